// Graph simplification: the stages that make a smaller road graph (edge
// filtering, degree-2 contraction, hierarchy level pruning), the pipeline that
// runs them in that order, and the estimate of how much the result stretches
// shortest distances.
//
// Every stage renumbers nodes densely and returns the new graph with the node
// maps both ways (new id -> id in the graph it was given, and back). A new
// graph carries the kept nodes' coordinates when the given graph has
// coordinates, and none when it has none. Weights keep the given graph's unit.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/categories.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

// Quality figures of a simplification (estimate_degradation) and the node and
// edge counts of each stage (simplify_graph). Stretches are ratios >= 1 of a
// simplified trip to the original one; 0.0 while no pair was measured.
struct DegradationReport {
    struct StageReport {
        std::string stage_name;  // "edge_category_filter", "degree2_contraction", "ch_level_pruning"
        uint32_t nodes_before = 0;
        uint32_t nodes_after = 0;
        uint32_t edges_before = 0;
        uint32_t edges_after = 0;
    };

    uint32_t od_pairs_sampled = 0;
    double max_stretch = 0.0;
    double p99_stretch = 0.0;
    double p95_stretch = 0.0;
    double p90_stretch = 0.0;
    double median_stretch = 0.0;
    double mean_stretch = 0.0;
    uint32_t pairs_connected_before = 0;
    uint32_t pairs_connected_after = 0;
    uint32_t pairs_disconnected = 0;
    double connectivity_ratio = 0.0;
    uint32_t original_bridges = 0;
    uint32_t preserved_bridges = 0;
    bool all_bridges_preserved = true;
    std::vector<StageReport> stages;
};

struct SimplificationResult {
    std::shared_ptr<ArrayGraph> graph;                       // null only in a default result
    std::vector<uint32_t> new_to_original;                   // new id -> id in the given graph
    std::unordered_map<uint32_t, uint32_t> original_to_new;  // the reverse, for every kept node
    uint32_t original_nodes = 0;
    uint32_t original_edges = 0;
    uint32_t simplified_nodes = 0;
    uint32_t simplified_edges = 0;
    DegradationReport degradation;
};

struct SimplificationConfig {
    bool contract_degree2 = true;
    EdgePredicate edge_filter;  // empty: no edge-filter stage
    // Share of nodes, by hierarchy level, kept by the level stage; the stage
    // runs only with a hierarchy and a value below 1.0 (NaN skips it).
    double ch_level_keep_fraction = 1.0;
    bool preserve_bridges = true;         // protect bridge ends in the degree-2 and level stages
    bool estimate_degradation = true;     // with a hierarchy only
    uint32_t degradation_samples = 1000;  // at most MAX_SAMPLE_COUNT when the estimate runs
    uint64_t seed = 42;
};

// Keeps the arcs `edge_filter` accepts (called once per edge id, in
// ascending order) and the nodes they touch, in ascending given id; each node
// keeps its surviving arcs in their given order. An empty predicate throws
// std::bad_function_call at the first arc. O(n + m) plus the calls.
SimplificationResult filter_edges(const ArrayGraph& graph, const EdgePredicate& edge_filter);

// Replaces every chain of nodes with exactly two distinct neighbours (ignoring
// direction and counting a self-loop's node as its own neighbour) by arcs
// between the junctions at its ends. Nodes in either set are never removed.
// A chain gives the arc a -> b only when every hop from a to b has an arc in
// that direction, weighted with the sum of each hop's lightest such arc (so
// distances between kept nodes equal the given graph's); likewise b -> a. A
// chain that returns to its own junction, and a ring of chain nodes, are
// removed without replacement. Kept nodes: those with neighbours in ascending
// id, then those without. Each kept node's arcs: its direct arcs to kept
// nodes in given order, then its chain arcs. O(n + m).
SimplificationResult contract_degree2(const ArrayGraph& graph,
                                      const std::unordered_set<uint32_t>& protected_nodes,
                                      const std::unordered_set<uint32_t>& keep_nodes);

// Keeps the nodes whose level in `ch.levels` (only field read; at least one
// entry per node, else std::invalid_argument) is at least the level at index
// (1 - keep_fraction) x L, clamped to [0, L - 1], of the sorted levels, plus
// `protected_nodes`, and the arcs between kept nodes. keep_fraction >= 1 or
// NaN gives an equal copy with identity maps. O(n + m).
SimplificationResult prune_by_ch_level(const ArrayGraph& graph, const ContractionResult& ch,
                                       double keep_fraction,
                                       const std::unordered_set<uint32_t>& protected_nodes);

// Samples origin-destination pairs of `original` (uniform node draws from a
// generator seeded with `seed`, at most 3 x samples attempts) and compares
// each connected pair's hierarchy distance with the trip through the nearest
// kept nodes (origin: forward search; destination: backward search, so the
// access runs towards it; both within 600.0 weight units) and the simplified
// graph's distance, which a hierarchy built here answers. Also counts the
// original's bridges that the simplified graph still joins in a direction the
// original has. `stages` comes back empty. Throws std::invalid_argument when
// `ch` does not describe `original` (check_hierarchy_graph) and when
// `samples` exceeds MAX_SAMPLE_COUNT (each keeps a stretch and costs up to
// three attempts of two queries and two searches; a pair may repeat).
DegradationReport estimate_degradation(const ArrayGraph& original, const ContractionResult& ch,
                                       const ArrayGraph& simplified,
                                       const std::vector<uint32_t>& new_to_original,
                                       const std::unordered_map<uint32_t, uint32_t>& original_to_new,
                                       uint32_t samples, uint64_t seed);

// Runs the stages in the order edge filter (when config.edge_filter holds a
// callable), degree-2 contraction (config.contract_degree2), level pruning
// (with `ch` and a keep fraction below 1), then the estimate (with `ch` and
// config.estimate_degradation). With preserve_bridges, the ends of the
// input's bridges survive the last two stages. Maps relate the result to the
// input; `degradation.stages` lists the stages run. Without any stage the
// result's graph is an equal copy. `shortcut_index` is not used, but when it
// is given with `ch` it must have been built on it. Throws
// std::invalid_argument when `ch` does not describe `graph`, the index
// belongs to another hierarchy, or the estimate is to run and
// degradation_samples exceeds MAX_SAMPLE_COUNT (checked before any stage).
SimplificationResult simplify_graph(const ArrayGraph& graph, const ContractionResult* ch,
                                    const ShortcutIndex* shortcut_index, SimplificationConfig config);

}  // namespace sontix
