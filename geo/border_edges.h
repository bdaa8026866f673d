// Edges that cross region borders: per pair of regions, how many directed
// edges join them and how heavy they are, and the nodes on region
// boundaries. Both scan the CSR edges once, in node order and, within a
// node, in edge order; O(n + m).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/graph.h"
#include "geo/regions.h"

namespace sontix {

// Two region indices, smaller first.
struct RegionPair {
    int32_t region_a = 0;
    int32_t region_b = 0;

    bool operator==(const RegionPair& other) const = default;
};

// Hash of a pair: region_a << 32 | region_b, both as unsigned 32-bit values.
struct RegionPairHash {
    size_t operator()(const RegionPair& pair) const {
        return std::hash<uint64_t>{}(
            edge_key(static_cast<uint32_t>(pair.region_a), static_cast<uint32_t>(pair.region_b)));
    }
};

struct BorderEdgeSummary {
    RegionPair regions;
    uint32_t edge_count = 0;  // directed edges between the two regions, both directions
    double total_weight = 0.0;
    double min_weight = 0.0;
    double max_weight = 0.0;
    double override_weight = 0.0;  // 0 as summarised; coarsening may use it instead of min_weight
};

// What a summary is computed from: the graph, and the region index of the
// assignment (its regions' ids, labels and boundaries play no part).
struct BorderSource {
    GraphIdentity graph;
    uint64_t region_index_checksum = 0;  // array_checksum of region_index
};

struct BorderEdgeResult {
    std::unordered_map<RegionPair, BorderEdgeSummary, RegionPairHash> summaries;  // pairs joined by an edge
    uint32_t total_border_edges = 0;  // sum of edge_count over the pairs
    uint32_t connected_pairs = 0;     // number of pairs
    uint32_t unassigned_edges = 0;    // directed edges with exactly one assigned end
    // Set by summarize_border_edges; a summary assembled by hand has none and
    // is checked by its pairs alone.
    std::optional<BorderSource> made_from;
};

// Every unassigned node; every assigned node with an outgoing edge that
// leaves its region, together with the target of its first such edge.
// Throws std::invalid_argument when the assignment is not the graph's
// (check_assignment_graph).
std::unordered_set<uint32_t> boundary_nodes(const ArrayGraph& graph, const RegionAssignment& assignment);

// Edges inside a region, and between two unassigned nodes, are not counted.
// Records the graph and region index in `made_from`. Throws as
// boundary_nodes.
BorderEdgeResult summarize_border_edges(const ArrayGraph& graph, const RegionAssignment& assignment);

// A summary used with a graph and a region index must have been computed
// from them: for a summary that records its source (`made_from`), throws
// std::invalid_argument when `graph` is another graph (check_graph_identity)
// or `region_index` another index (then the counts and weights would be
// another assignment's). O(n), O(1) more once the graph's checksum is cached.
void check_border_source(const BorderEdgeResult& border, const ArrayGraph& graph,
                         const std::vector<int32_t>& region_index);

}  // namespace sontix
