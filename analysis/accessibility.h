// Accessibility of an area: its entry points (area nodes with a road leading
// out of the area) and how well they are connected to each other through the
// whole network.
//
// Ids: `graph_node` and every outside target are ids of the full graph;
// `subgraph_node` is the node's id in the area's own graph (the subgraph, or
// the graph of an analysis context).
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "analysis/fragility_result.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"

namespace sontix {

struct EntryPoint {
    uint32_t graph_node = 0;
    uint32_t subgraph_node = 0;
    // Full-graph targets of the node's outgoing edges that lie outside the
    // area, in the node's edge order; duplicates kept.
    std::vector<uint32_t> outside_targets;
};

struct AccessibilityResult {
    std::vector<EntryPoint> entry_points;  // ascending subgraph_node
    // Route fragility between entry points, from the lower entry position to
    // the higher one; filled only for areas of at most 5,000 nodes.
    std::vector<FragilityResult> entry_routes;
    // 0 .. 1, higher when the entry points are better connected; 0 with
    // fewer than two entry points.
    double accessibility_score = 0.0;
};

// Entry points of an area of `area_nodes` nodes whose node t is full-graph
// node node_map[t] (INVALID_NODE, or t past the end of node_map: skipped):
// those with an outgoing full-graph edge to a node that is not a key of
// `inside` (the area's full-graph ids). Ascending t. One hash lookup per
// outgoing edge of the area's nodes. node_map ids must be below graph's node
// count.
std::vector<EntryPoint> find_entry_points(const ArrayGraph& graph, uint32_t area_nodes,
                                          const std::vector<uint32_t>& node_map,
                                          const std::unordered_map<uint32_t, uint32_t>& inside);

// Entry points of `subgraph` (cut from `graph` by extract_subgraph) and their
// score:
// - at most 5,000 area nodes: route fragility (as route_fragility gives it)
//   of the entry pairs (a, b), a < b, in lexicographic order, keeping those
//   with a route until min(E(E - 1)/2, 10) are kept; the score is
//   1 / (mean + 1) over the routes' largest finite ratios (routes whose
//   largest ratio is +inf, every edge a bridge, are left out), 0 when none
//   is finite. One route query and one blocked query serve every pair.
// - more than 5,000: hierarchy distances between the first min(E, 10)
//   entries of a shuffle (mt19937_64 seeded with 42) for up to
//   min(E(E - 1)/2, 5) pairs; the score is the reachable share.
// An empty subgraph gives the empty result. Throws std::invalid_argument
// when `ch`, `shortcut_index` and `graph` do not belong together
// (check_same_hierarchy).
AccessibilityResult analyze_accessibility(const ArrayGraph& graph, const ContractionResult& ch,
                                          const ShortcutIndex& shortcut_index,
                                          const SubgraphResult& subgraph);

}  // namespace sontix
