/*
 * Prepares an area once for later analyses. It cuts the boundary out of the full graph, contracts
 * degree-2 chains when asked and the area is large enough, and builds the map from analysis-graph
 * nodes to full-graph ids. Bridges and entry points are then found on that analysis graph, and
 * each stage is timed. check_context_graph later compares the recorded identity of the full graph
 * with the graph a caller passes.
 */
#include "analysis/analysis_context.h"

#include <chrono>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "core/interrupt.h"
#include "core/simplification.h"

namespace sontix {

namespace {

// Subgraphs of 100 nodes or fewer are never contracted.
constexpr uint32_t MIN_NODES_TO_SIMPLIFY = 101;

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    return static_cast<double>(elapsed.count()) / 1e9;
}

}  // namespace

AnalysisContext build_analysis_context(const ArrayGraph& graph, const ContractionResult& ch,
                                       const ShortcutIndex& shortcut_index,
                                       const AnalysisContextConfig& config) {
    check_same_hierarchy(ch, shortcut_index, graph);
    const Clock::time_point t0 = Clock::now();
    AnalysisContext context;
    // The identity is recorded before any work, so that check_context_graph can compare it later.
    context.built_on = graph.identity();
    const Clock::time_point t1 = Clock::now();
    context.subgraph = extract_subgraph(graph, config.boundary);
    context.extract_seconds = seconds_since(t1);
    const std::shared_ptr<ArrayGraph>& sub = context.subgraph.graph;
    // An empty area leaves the graph null, which valid() reports as invalid, with only
    // extract_seconds set.
    if (!sub || sub->node_count() == 0) return context;
    context.subgraph_nodes = sub->node_count();
    context.subgraph_edges = sub->edge_count();

    if (config.simplify && context.subgraph_nodes >= MIN_NODES_TO_SIMPLIFY) {
        check_interrupt();
        const Clock::time_point s = Clock::now();
        // The empty arguments protect no node from contraction.
        SimplificationResult contracted = contract_degree2(*sub, {}, {});
        context.simplify_seconds = seconds_since(s);
        // If contraction leaves no node, its result is dropped and the uncontracted subgraph is
        // used below.
        if (contracted.graph && contracted.graph->node_count() > 0) {
            context.graph = std::move(contracted.graph);
            context.simplified = true;
            const std::vector<uint32_t>& to_subgraph = context.subgraph.new_to_original;
            context.node_map.reserve(contracted.new_to_original.size());
            for (size_t i = 0; i < contracted.new_to_original.size(); ++i) {
                check_interrupt_at(i);
                const uint32_t v = contracted.new_to_original[i];
                // This composes the two maps: contracted node i becomes subgraph node v, then
                // full-graph id to_subgraph[v]. An out-of-range v gives INVALID_NODE, which
                // find_entry_points skips.
                context.node_map.push_back(v < to_subgraph.size() ? to_subgraph[v] : INVALID_NODE);
            }
        }
    }
    if (!context.simplified) {
        // The subgraph's graph is shared through the pointer, not copied.
        context.graph = sub;
        context.node_map = context.subgraph.new_to_original;
    }
    context.analysis_nodes = context.graph->node_count();
    context.analysis_edges = context.graph->edge_count();
    // subgraph_nodes is non-zero here; for example, 1000 subgraph nodes contracted to 400 give a
    // ratio of 0.4.
    context.reduction_ratio =
        static_cast<double>(context.analysis_nodes) / static_cast<double>(context.subgraph_nodes);

    check_interrupt();
    const Clock::time_point b = Clock::now();
    context.bridges = find_bridges(*context.graph);
    context.bridges_seconds = seconds_since(b);
    const Clock::time_point e = Clock::now();
    context.entry_points =
        find_entry_points(graph, context.analysis_nodes, context.node_map, context.subgraph.original_to_new);
    context.entry_points_seconds = seconds_since(e);
    context.total_seconds = seconds_since(t0);
    return context;
}

void check_context_graph(const AnalysisContext& context, const ArrayGraph& graph) {
    const GraphIdentity& built_on = context.built_on;
    // Counts are compared first so that the error can name both sizes; graphs with equal counts
    // still go through check_graph_identity.
    if (built_on.node_count != graph.node_count() || built_on.edge_count != graph.edge_count())
        throw std::invalid_argument(
            "the analysis context was built from another graph (" + std::to_string(built_on.node_count) +
            " nodes and " + std::to_string(built_on.edge_count) + " edges, not " +
            std::to_string(graph.node_count()) + " and " + std::to_string(graph.edge_count()) + ")");
    check_graph_identity(built_on, graph, "analysis context");
}

}  // namespace sontix
