/*
 * Writes and reads the contraction-hierarchy file. save_ch first packs the shortcut map into
 * 12-byte entries, and only then opens the file and writes the header, the two halves, levels,
 * order and the map. load_ch and load_ch_mmap each check magic and version, then hand a stream or
 * mapped Source to the same read_body. read_body reads the fields in the order save_ch writes
 * them, bridges the older layouts, validates the arrays and the map, and builds the ranked halves.
 */
#include "core/ch_file.h"

#include <cstring>
#include <memory>
#include <span>
#include <stdexcept>

#include "core/binary_io.h"
#include "core/ch_query.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr char MAGIC[] = "SXCH";
constexpr uint32_t VERSION = 4;
constexpr size_t MAP_ENTRY_BYTES = 12;  // u64 key + u32 middle, packed

// Versions 1 and 2: one record per arc instead of separate arrays.
struct ArcRecordV1 {
    uint32_t target;
    uint32_t padding;
    double weight;
};
// The record size must equal the 16 bytes each stored record takes (u32 target, 4 padding bytes,
// f64 weight).
static_assert(sizeof(ArcRecordV1) == 16);

void check_version(uint32_t version) {
    // Accepts versions 1 to VERSION only. For example, 0 and 5 both throw.
    if (version == 0 || version > VERSION)
        throw std::runtime_error("Unsupported CH version: " + std::to_string(version));
}

// The two readers differ only in where bytes come from; Source supplies
// read_u32(), vector<T>(), bytes(out, n) and left().
struct StreamSource {
    BinaryReader& in;
    uint32_t read_u32() { return in.read_u32(); }
    template <class T>
    std::vector<T> vector() {
        return in.read_vector<T>();
    }
    uint64_t left() { return in.bytes_left(); }
    void bytes(void* out, size_t n) { in.read_bytes(out, n, "Failed to read shortcut map"); }
    [[noreturn]] void short_map() { throw std::runtime_error("Failed to read shortcut map"); }
};

struct MappedSource {
    MappedCursor& cursor;
    uint32_t read_u32() { return cursor.read_u32(); }
    template <class T>
    std::vector<T> vector() {
        return read_mapped_vector<T>(cursor);
    }
    uint64_t left() { return cursor.size - cursor.pos; }
    void bytes(void* out, size_t n) { cursor.read_bytes(out, n); }
    [[noreturn]] void short_map() { throw std::runtime_error(cursor.eof_message); }
};

template <class Source>
void read_half(Source& src, uint32_t version, std::vector<uint32_t>& offsets, std::vector<uint32_t>& targets,
               std::vector<double>& weights, std::vector<uint32_t>& middles) {
    // Offsets, targets, weights, middles: the same order save_ch writes each half.
    offsets = src.template vector<uint32_t>();
    // Old records are split into the two arrays; their padding is dropped.
    if (version <= 2) {
        std::vector<ArcRecordV1> records = src.template vector<ArcRecordV1>();
        targets.resize(records.size());
        weights.resize(records.size());
        for (size_t i = 0; i < records.size(); ++i) {
            check_interrupt_at(i);
            targets[i] = records[i].target;
            weights[i] = records[i].weight;
        }
    } else {
        targets = src.template vector<uint32_t>();
        weights = src.template vector<double>();
    }
    middles = src.template vector<uint32_t>();
}

// Everything after the version field.
template <class Source>
ContractionResult read_body(Source& src, uint32_t version) {
    ContractionResult ch;
    // Set before reserve(m), so the buckets are sized for m entries at load factor 1.
    ch.shortcut_map.max_load_factor(1.0f);
    ch.num_nodes = src.read_u32();
    read_half(src, version, ch.up_offsets, ch.up_targets, ch.up_weights, ch.up_middle);
    read_half(src, version, ch.down_offsets, ch.down_targets, ch.down_weights, ch.down_middle);
    // Versions up to 3 store levels as u16, widened here to u32.
    if (version <= 3) {
        std::vector<uint16_t> narrow = src.template vector<uint16_t>();
        ch.levels.assign(narrow.begin(), narrow.end());
    } else {
        ch.levels = src.template vector<uint32_t>();
    }
    ch.order = src.template vector<uint32_t>();
    if (version >= 2) {
        const uint32_t m = src.read_u32();
        // Dividing the bytes left, instead of multiplying m, cannot overflow. It also rejects a
        // count the remaining bytes cannot hold before anything is allocated. For example, m = 10
        // with 100 bytes left gives 100 / 12 = 8, which is less than 10, so it throws.
        if (m > src.left() / MAP_ENTRY_BYTES) src.short_map();
        std::vector<unsigned char> raw;
        // The uint64_t keeps m * 12 from wrapping in 32 bits.
        fill_in_slices(raw, uint64_t{m} * MAP_ENTRY_BYTES,
                       [&](unsigned char* out, size_t count) { src.bytes(out, count); });
        ch.shortcut_map.reserve(m);
        for (size_t i = 0; i < m; ++i) {
            check_interrupt_at(i);
            uint64_t key;
            uint32_t middle;
            // Entry i starts at byte i * 12, with the key in bytes 0 to 7 and the middle in 8 to
            // 11. Entry 2 starts at byte 24. memcpy is used because packed entries need not be
            // aligned.
            std::memcpy(&key, raw.data() + i * MAP_ENTRY_BYTES, 8);
            std::memcpy(&middle, raw.data() + i * MAP_ENTRY_BYTES + 8, 4);
            ch.shortcut_map[key] = middle;  // a repeated key keeps its last middle
        }
    }
    // The map checks run only when the arrays are consistent. The version 1 map is rebuilt before
    // shortcut_map_violation, so it is checked like a stored one.
    std::string problem = hierarchy_violation(ch);
    if (problem.empty()) {
        // Version 1 stores no map, but the arcs carry their middles: the map
        // the build made is that of the lightest arc per pair.
        if (version == 1)
            add_lightest_middles(
                ch.num_nodes, [&](uint32_t x, bool up) { return half_arcs(ch, x, up); }, ch.shortcut_map);
        problem = shortcut_map_violation(ch);
    }
    if (!problem.empty()) throw std::runtime_error("Invalid CH file: " + problem);
    // rank_halves records the arrays' data pointers and sizes. CHQuery compares them before it
    // uses the ranked copy.
    ch.ranked = rank_halves(ch);
    ch.paired = std::make_shared<PairedGraph>();
    return ch;
}

}  // namespace

void save_ch(const ContractionResult& ch, const std::string& path) {
    // Checked before BinaryWriter opens the path, so an oversized map leaves the file untouched.
    if (ch.shortcut_map.size() > UINT32_MAX)
        throw std::runtime_error("Cannot write " + path + ": the shortcut map has " +
                                 std::to_string(ch.shortcut_map.size()) +
                                 " entries, more than its 32-bit count can hold");
    std::vector<unsigned char> raw;
    // The whole map is packed before the file is opened. Entries follow the map's iteration order.
    assign_in_slices(raw, ch.shortcut_map.size() * MAP_ENTRY_BYTES, static_cast<unsigned char>(0));
    size_t pos = 0;
    for (const auto& [key, middle] : ch.shortcut_map) {
        check_interrupt_at(pos / MAP_ENTRY_BYTES);
        std::memcpy(raw.data() + pos, &key, 8);
        std::memcpy(raw.data() + pos + 8, &middle, 4);
        pos += MAP_ENTRY_BYTES;
    }
    BinaryWriter out(path);
    out.write_magic(MAGIC);
    out.write_u32(VERSION);
    out.write_u32(ch.num_nodes);
    out.write_vector(ch.up_offsets);
    out.write_vector(ch.up_targets);
    out.write_vector(ch.up_weights);
    out.write_vector(ch.up_middle);
    out.write_vector(ch.down_offsets);
    out.write_vector(ch.down_targets);
    out.write_vector(ch.down_weights);
    out.write_vector(ch.down_middle);
    out.write_vector(ch.levels);
    out.write_vector(ch.order);
    // The check above keeps this count within 32 bits.
    out.write_u32(static_cast<uint32_t>(ch.shortcut_map.size()));
    // An empty map writes only its zero count.
    if (!raw.empty()) out.write_bytes(raw.data(), raw.size());
    out.finish();
}

ContractionResult load_ch(const std::string& path) {
    BinaryReader in(path);
    // The reader is opened outside reading_file, so an open failure carries no "in hierarchy file"
    // suffix.
    return reading_file("hierarchy file", path, [&] {
        in.read_magic(MAGIC);
        uint32_t version = in.read_u32();
        check_version(version);
        StreamSource src{in};
        return read_body(src, version);
    });
}

ContractionResult load_ch_mmap(const std::string& path) {
    // The mapping is opened outside reading_file, so MappedFile::open errors keep their own text.
    MappedFile file = MappedFile::open(path);
    return reading_file("hierarchy file", path, [&] {
        MappedCursor cursor =
            cursor_after_magic(file, MAGIC, "mmap CH: unexpected EOF", "mmap CH: invalid magic");
        uint32_t version = cursor.read_u32();
        check_version(version);
        MappedSource src{cursor};
        return read_body(src, version);
    });
}

}  // namespace sontix
