// Region coarsening: one node per region of an assignment, joined both ways
// when enough road edges cross between two regions. Also the weighted-arc
// triple and its packing into CSR arrays, shared with reduced region graphs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/graph.h"
#include "geo/border_edges.h"
#include "geo/regions.h"

namespace sontix {

struct WeightedArc {
    uint32_t source = 0;
    uint32_t target = 0;
    double weight = 0.0;
};

// Ascending by source, then target (not stable: the order of arcs with equal
// ends is unspecified).
void sort_arcs_by_endpoints(std::vector<WeightedArc>::iterator first,
                            std::vector<WeightedArc>::iterator last);

// Sorts `arcs` and packs them into a graph of `node_count` nodes (every
// source and target below it), so each node's targets ascend; `coords` is
// empty or one per node.
ArrayGraph pack_arcs(uint32_t node_count, std::vector<WeightedArc>& arcs, std::vector<Coord> coords);

struct CoarseningConfig {
    // 1: a pair's override_weight when it is > 0, else its min_weight; any
    // other value: min_weight.
    uint32_t weight_mode = 0;
    bool compute_centroids = true;  // region node at the mean of its members' coordinates
    uint32_t min_border_edges = 1;  // a pair is joined from this many crossing edges on
};

// One entry per region, region order; node k of `graph` is region k.
struct CoarseningResult {
    std::unique_ptr<ArrayGraph> graph;  // null when the assignment has no regions
    std::vector<uint32_t> coarse_to_region;
    std::vector<std::string> region_labels;
    std::vector<std::string> region_ids;
    std::vector<uint32_t> node_counts;
    std::vector<uint32_t> internal_edge_counts;  // directed edges with both ends in the region
};

// `border_edges` is summarize_border_edges of the same graph and assignment.
// Each joined pair gives one arc each way, of the same weight. Centroids are
// plain means of degrees, (0, 0) for a region without a member that has a
// coordinate, except that the longitude of a region whose members lie on
// both sides of the 180th meridian is their mean along the narrowest arc
// holding them (longitude_arc), within [-180, 180]; without
// compute_centroids the graph has no coordinates.
// Throws std::invalid_argument when the assignment is not the graph's
// (check_assignment_graph), or, with regions, a pair of border_edges is not
// below the region count or the summary was computed from another graph or
// region index (check_border_source). O(n + m + pairs log pairs).
CoarseningResult coarsen_graph(const ArrayGraph& graph, const RegionAssignment& assignment,
                               const BorderEdgeResult& border_edges, const CoarseningConfig& config = {});

}  // namespace sontix
