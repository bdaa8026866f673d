// Analysis context: an area prepared once for repeated county fragility runs
// (analysis/county_fragility.h): the subgraph cut by a boundary, optionally
// shrunk by contracting chains of degree-2 nodes, its bridges and its entry
// points, with the time of each stage.
//
// Ids: `node_map` and the entry points' graph_node hold ids of the full graph
// the context was built from (recorded as `built_on`); entry points'
// subgraph_node and the bridges are ids of the analysis graph.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "analysis/accessibility.h"
#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"

namespace sontix {

struct AnalysisContextConfig {
    Polygon boundary;
    // Contract degree-2 chains when the subgraph has more than 100 nodes.
    bool simplify = true;
};

struct AnalysisContext {
    SubgraphResult subgraph;  // the cut, with its node maps
    // The analysis graph: the contracted graph when `simplified`, else the
    // subgraph's own graph (shared, not copied). Null for an empty area.
    std::shared_ptr<ArrayGraph> graph;
    // Per analysis-graph node its full-graph id; INVALID_NODE where none is known.
    std::vector<uint32_t> node_map;
    BridgeResult bridges;                  // of the analysis graph
    std::vector<EntryPoint> entry_points;  // of the analysis graph, ascending subgraph_node
    // Stage times in seconds (monotonic clock); 0 for a stage not run.
    double extract_seconds = 0.0;
    double simplify_seconds = 0.0;
    double bridges_seconds = 0.0;
    double entry_points_seconds = 0.0;
    double total_seconds = 0.0;
    uint32_t subgraph_nodes = 0;
    uint32_t subgraph_edges = 0;
    uint32_t analysis_nodes = 0;
    uint32_t analysis_edges = 0;
    double reduction_ratio = 1.0;  // analysis_nodes / subgraph_nodes
    bool simplified = false;
    // The full graph the context was built from.
    GraphIdentity built_on;

    // The area has at least one node; an invalid context counts as none.
    bool valid() const { return graph != nullptr && graph->node_count() != 0; }
};

// Cuts config.boundary out of `graph`; with config.simplify and more than 100
// subgraph nodes, contracts the subgraph's degree-2 chains (contract_degree2,
// nothing protected) and, when that leaves a node, makes the contracted
// graph the analysis graph (node_map through both maps); then the analysis
// graph's bridges and entry points. An area without nodes gives an invalid
// context with only extract_seconds set. `ch` and `shortcut_index` are only
// checked to belong with `graph` (check_same_hierarchy, std::invalid_argument),
// as the county calls that take the context check them. A simplified context leaves chain nodes out: an area
// node with a road out of the area that a chain swallowed is no entry point, and roads inside a chain cannot
// be closed in a county run. A boundary vertex that is not finite throws std::invalid_argument
// (check_polygon). Cost: the cut, one linear contraction, one bridge search and one hash lookup per outgoing
// edge of the analysis graph's nodes.
AnalysisContext build_analysis_context(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index,
                                       const AnalysisContextConfig& config);

// A context belongs with the full graph it was built from: throws
// std::invalid_argument when `graph` has other node or edge counts than the
// ones the context recorded, or is another graph of those counts
// (check_graph_identity).
void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph);

}  // namespace sontix
