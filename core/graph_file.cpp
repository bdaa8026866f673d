/*
 * Reads and writes an ArrayGraph as a binary file. save_graph always writes version 2. load_graph
 * reads the file as a stream and load_graph_mmap reads it through a mapping, and both accept
 * versions 1 and 2. Each reader fills the offsets, targets, weights and coords arrays in file
 * order and splits version-1 records into separate target and weight arrays. It then hands the
 * arrays to checked, which builds the graph only if they pass the CSR check.
 */
#include "core/graph_file.h"

#include <stdexcept>

#include "core/binary_io.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr char MAGIC[] = "SNTX";
constexpr uint32_t VERSION = 2;

// The version-1 record: u32 target, 4 padding bytes, f64 weight.
struct TargetWeightV1 {
    uint32_t target;
    uint32_t padding;
    double weight;
};
// The file's version-1 records are 16 bytes each, so reading them as an array of this struct needs
// this exact size; the asserts stop a build whose padding differs.
static_assert(sizeof(TargetWeightV1) == 16);
static_assert(sizeof(Coord) == 16);

void check_version(uint32_t version) {
    if (version != 1 && version != 2)
        throw std::runtime_error("Unsupported graph version: " + std::to_string(version));
}

// Resizes both outputs to the record count and copies field by field, so an empty record array
// leaves targets and weights empty.
void split_v1(const std::vector<TargetWeightV1>& records, std::vector<uint32_t>& targets,
              std::vector<double>& weights) {
    targets.resize(records.size());
    weights.resize(records.size());
    for (size_t i = 0; i < records.size(); ++i) {
        check_interrupt_at(i);
        targets[i] = records[i].target;
        weights[i] = records[i].weight;
    }
}

// Any message from csr_violation becomes a runtime_error, so a file whose arrays break the
// invariants never produces a graph.
std::unique_ptr<ArrayGraph> checked(std::vector<uint32_t> offsets, std::vector<uint32_t> targets,
                                    std::vector<double> weights, std::vector<Coord> coords) {
    std::string problem = csr_violation(offsets, targets, weights, coords);
    if (!problem.empty()) throw std::runtime_error("Invalid graph file: " + problem);
    return std::make_unique<ArrayGraph>(std::move(offsets), std::move(targets), std::move(weights),
                                        std::move(coords));
}

}  // namespace

void save_graph(const ArrayGraph& graph, const std::string& path) {
    BinaryWriter out(path);
    out.write_magic(MAGIC);
    out.write_u32(VERSION);
    // Only 0 or 1 is written, and the readers test bit 0, so coords are read back exactly when
    // they were saved.
    uint32_t has_coords = graph.coords.empty() ? 0 : 1;
    out.write_u32(has_coords);
    out.write_vector(graph.offsets);
    out.write_vector(graph.targets);
    out.write_vector(graph.weights);
    if (has_coords) out.write_vector(graph.coords);
    out.finish();
}

std::unique_ptr<ArrayGraph> load_graph(const std::string& path) {
    BinaryReader in(path);
    return reading_file("graph file", path, [&] {
        in.read_magic(MAGIC);
        uint32_t version = in.read_u32();
        check_version(version);
        uint32_t has_coords = in.read_u32();
        std::vector<uint32_t> offsets = in.read_vector<uint32_t>();
        std::vector<uint32_t> targets;
        std::vector<double> weights;
        if (version == 1) {
            split_v1(in.read_vector<TargetWeightV1>(), targets, weights);
        } else {
            targets = in.read_vector<uint32_t>();
            weights = in.read_vector<double>();
        }
        std::vector<Coord> coords;
        // Only bit 0 decides: a stored 3 reads coords, a stored 2 does not.
        if (has_coords & 1u) coords = in.read_vector<Coord>();
        return checked(std::move(offsets), std::move(targets), std::move(weights), std::move(coords));
    });
}

std::unique_ptr<ArrayGraph> load_graph_mmap(const std::string& path) {
    std::vector<uint32_t> offsets, targets;
    std::vector<double> weights;
    std::vector<Coord> coords;
    {
        MappedFile file = MappedFile::open(path);
        reading_file("graph file", path, [&] {
            MappedCursor cursor =
                cursor_after_magic(file, MAGIC, "mmap: unexpected EOF", "mmap: invalid magic");
            uint32_t version = cursor.read_u32();
            check_version(version);
            uint32_t has_coords = cursor.read_u32();
            offsets = read_mapped_vector<uint32_t>(cursor);
            if (version == 1) {
                split_v1(read_mapped_vector<TargetWeightV1>(cursor), targets, weights);
            } else {
                targets = read_mapped_vector<uint32_t>(cursor);
                weights = read_mapped_vector<double>(cursor);
            }
            if (has_coords & 1u) coords = read_mapped_vector<Coord>(cursor);
        });
    }
    // The invariant check runs in its own reading_file call so its error also carries the file's
    // path.
    return reading_file("graph file", path, [&] {
        return checked(std::move(offsets), std::move(targets), std::move(weights), std::move(coords));
    });
}

}  // namespace sontix
