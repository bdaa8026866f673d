// Restoration curve of a location: the isolation score after every prefix of
// an ordered list of closed roads, from one incremental search.
//
// All listed roads are closed at once and reopened one by one in reverse
// order; after each reopening the distances are repaired, not recomputed.
// A road is the undirected pair of its local ends (undirected_edge_key):
// closing it blocks every arc between them both ways, and reopening it gives
// back exactly the arcs the local graph holds, each at its own weight.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/local_graph.h"

namespace sontix {

// An arc of a location's study area that lies on a shortest path from the
// location: local ends u -> v and weight, and the same two nodes as ids of
// the input graph. In a degree-2 contracted area u -> v may stand for a whole
// chain, and orig_u, orig_v are then the chain's two end junctions.
struct SpEdge {
    uint32_t u = 0;
    uint32_t v = 0;
    double weight = 0.0;
    uint32_t orig_u = 0;
    uint32_t orig_v = 0;
};

// Entry j of the result (k + 1 entries) is the isolation score
// (isolation_score.h) of the samples seen from `source` with the first
// k - j listed edges closed: entry 0 with all k closed, entry k with none.
// Listed edges may share a road (parallel arcs, both directions of a road):
// a road reopens only when the last listed edge carrying it comes back, and
// until then the level repeats the score before it.
//
// `baseline`, when given, holds the intact-graph distances from `source`
// (one row), which spares one full search. Throws std::invalid_argument
// unless 1 <= k <= edges.size() and sector_count >= 1; node ids must be
// below the graph's node count. Cost: one search with the k roads closed and
// k repairs, plus one pass over the samples per reopened road.
std::vector<double> score_removal_restoration(const LocalGraph& graph, uint32_t source,
                                              std::span<const SpEdge> edges, uint32_t k,
                                              std::span<const uint32_t> samples,
                                              std::span<const uint32_t> sample_sectors, uint32_t sector_count,
                                              const std::vector<std::vector<double>>* baseline = nullptr);

}  // namespace sontix
