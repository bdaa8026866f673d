#include "geo/region_file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/binary_io.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr char MAGIC[4] = {'S', 'X', 'Q', 'D'};
constexpr uint32_t VERSION = 1;
constexpr uint64_t U32_MAX = std::numeric_limits<uint32_t>::max();

uint32_t checked_u32(uint64_t value, const char* what, const std::string& path) {
    if (value > U32_MAX)
        throw std::runtime_error("Cannot save region assignment to " + path + ": " + what + " " +
                                 std::to_string(value) + " does not fit in 32 bits");
    return static_cast<uint32_t>(value);
}

}  // namespace

void save_region_assignment(const RegionAssignment& assignment, const std::string& path) {
    const uint64_t region_count = assignment.regions.size();
    if (assignment.region_node_counts.size() != region_count)
        throw std::invalid_argument("the region assignment has " +
                                    std::to_string(assignment.region_node_counts.size()) +
                                    " node counts for " + std::to_string(region_count) + " regions");
    // The reader refuses what this would write.
    if (const std::optional<std::string> repeated = repeated_region_id(assignment.regions))
        throw std::invalid_argument("the region assignment's " + *repeated);
    const uint32_t n = checked_u32(assignment.region_index.size(), "node count", path);
    const uint32_t r = checked_u32(region_count, "region count", path);
    for (const RegionSpec& region : assignment.regions) {
        checked_u32(region.region_id.size(), "region id length", path);
        checked_u32(region.label.size(), "label length", path);
    }

    BinaryWriter out(path, "Cannot open for writing: ");
    out.write_magic(MAGIC);
    out.write_u32(VERSION);
    out.write_u32(n);
    out.write_u32(r);
    out.write_u32(assignment.unassigned_count);
    out.write_bytes(assignment.region_index.data(), assignment.region_index.size() * sizeof(int32_t));
    out.write_bytes(assignment.region_node_counts.data(),
                    assignment.region_node_counts.size() * sizeof(uint32_t));
    for (const RegionSpec& region : assignment.regions) {
        out.write_u32(static_cast<uint32_t>(region.region_id.size()));
        out.write_bytes(region.region_id.data(), region.region_id.size());
        out.write_u32(static_cast<uint32_t>(region.label.size()));
        out.write_bytes(region.label.data(), region.label.size());
    }
    out.finish();
}

RegionAssignment load_region_assignment(const std::string& path) {
    BinaryReader in(path, "Cannot open for reading: ");
    const std::string bad_magic = "Invalid region assignment file (bad magic): " + path;
    const std::string invalid = "Invalid region assignment file: " + path;
    char magic[4];
    in.read_bytes(magic, 4, bad_magic.c_str());
    if (std::memcmp(magic, MAGIC, 4) != 0) throw std::runtime_error(bad_magic);

    auto read_u32 = [&] {
        uint32_t value = 0;
        in.read_bytes(&value, sizeof(value), invalid.c_str());
        return value;
    };
    const uint32_t version = read_u32();
    if (version != VERSION)
        throw std::runtime_error(
            in_file("Unsupported version " + std::to_string(version), "region assignment file", path));
    const uint32_t n = read_u32();
    const uint32_t r = read_u32();

    RegionAssignment assignment;
    assignment.unassigned_count = read_u32();
    // Every count is bounded by the bytes that could hold it before anything
    // is reserved: N indices, R counts and R records of at least 8 bytes.
    if (uint64_t{n} * 4 > in.bytes_left()) throw std::runtime_error(invalid);
    in.read_array(assignment.region_index, n, invalid.c_str());
    if (uint64_t{r} * 12 > in.bytes_left()) throw std::runtime_error(invalid);
    in.read_array(assignment.region_node_counts, r, invalid.c_str());
    assignment.regions.resize(r);
    auto read_string = [&](std::string& out) {
        const uint32_t length = read_u32();
        if (length > in.bytes_left()) throw std::runtime_error(invalid);
        out.resize(length);
        in.read_bytes(out.data(), length, invalid.c_str());
    };
    // Ids and labels reach Python as str: text that is not UTF-8 is refused
    // here rather than when it is first read.
    for (uint32_t k = 0; k < r; ++k) {
        if (k % 4096 == 0) check_interrupt();
        RegionSpec& region = assignment.regions[k];
        read_string(region.region_id);
        read_string(region.label);
        if (!valid_utf8(region.region_id) || !valid_utf8(region.label))
            throw std::runtime_error("Invalid region assignment file (region " + std::to_string(k) +
                                     " has an id or label that is not UTF-8): " + path);
    }

    // Ids name the regions in what is built from an assignment; a file that
    // gives two regions one id is refused here, not by a later call.
    if (const std::optional<std::string> repeated = repeated_region_id(assignment.regions))
        throw std::runtime_error(in_file(*repeated, "region assignment file", path));

    // The operations that read an assignment index per-region arrays with
    // region_index and trust the counts; a file must agree with itself.
    std::vector<uint32_t> counted(r, 0);
    uint64_t unassigned = 0;
    for (size_t v = 0; v < assignment.region_index.size(); ++v) {
        if (v % (1 << 20) == 0) check_interrupt();
        const int32_t index = assignment.region_index[v];
        if (index == -1)
            ++unassigned;
        else if (index < 0 || static_cast<uint32_t>(index) >= r)
            throw std::runtime_error(invalid);
        else
            ++counted[static_cast<uint32_t>(index)];
    }
    if (counted != assignment.region_node_counts || unassigned != assignment.unassigned_count)
        throw std::runtime_error(invalid);
    return assignment;
}

}  // namespace sontix
