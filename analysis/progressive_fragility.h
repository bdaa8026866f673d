// Progressive fragility: how the road network of an area degrades as its
// edges are taken out one after another.
//
// The area is the subgraph inside base_config.boundary; its edges (all, those
// edge_filter keeps, or those an EdgeSampler draws) are the candidates, and k
// of them are removed by one of three strategies (progressive_strategies.h):
//   MONTE_CARLO          random orders, one per run; each level carries the
//                        runs' O-D degradation scores and their statistics
//   GREEDY_BETWEENNESS   the k candidates of highest edge betweenness
//   GREEDY_FRAGILITY     at each step the candidate whose removal raises the
//                        county fragility index most
// The degradation curve has k + 1 levels (level i: i edges removed; level 0
// reads 0), summarised by its areas, the first level above a critical value
// and its largest single-step rise. Removing an edge closes its road: every
// arc between its two ends, both ways (so a removal sequence can list both
// directions of a two-way road, the road opening again only when neither is
// removed). Edges are (source, target) node ids of the input graph.
//
// Scales: the O-D degradation score is 0 for the intact area, 0.52 when
// every sampled pair is cut off, up to 1.0 with stretched detours; so
// fraction_disconnected (values >= 0.99) and a critical level of 0.7 do not
// see an area that is merely cut apart.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "analysis/betweenness.h"
#include "analysis/county_fragility.h"
#include "analysis/edge_sampler.h"
#include "analysis/selection_strategy.h"
#include "core/categories.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

// FAST_APPROXIMATE: the greedy-fragility evaluations skip the spectral
// measures (their connectivity score is then 1.0). Any other value is
// refused (std::invalid_argument).
enum class RecomputeMode : int32_t {
    FULL_RECOMPUTE = 0,
    FAST_APPROXIMATE = 1,
};

constexpr bool is_member(RecomputeMode m) {
    return m == RecomputeMode::FULL_RECOMPUTE || m == RecomputeMode::FAST_APPROXIMATE;
}

struct ProgressiveFragilityConfig {
    // The area (boundary), the O-D sample (od_sample_count, seed), betweenness
    // sampling, and every option of the greedy-fragility county evaluations.
    CountyFragilityConfig base_config;
    SelectionStrategy selection_strategy = SelectionStrategy::MONTE_CARLO;
    uint32_t k_max = 5;              // edges to remove when k_max_fraction <= 0
    float k_max_fraction = 0.0f;     // when > 0: k = trunc(fraction x candidates), 32-bit floats
    uint32_t monte_carlo_runs = 50;  // at most MAX_MONTE_CARLO_RUNS
    uint64_t base_seed = 42;         // Monte Carlo orders (run r: base_seed + r) and its O-D sample
    // Keeps the candidate edges, by edge id of the area's subgraph; empty = all.
    EdgePredicate edge_filter;
    std::optional<SamplerConfig> sampler_config;  // when set, an EdgeSampler draws the candidates
    RecomputeMode recompute_mode = RecomputeMode::FULL_RECOMPUTE;
    // Edge betweenness of the area's subgraph for GREEDY_BETWEENNESS, not
    // owned; null = computed. Edge ids beyond its table score 0.
    const BetweennessResult* precomputed_betweenness = nullptr;
    double critical_k_threshold = 0.7;   // not NaN
    double jump_detection_delta = 0.15;  // in hundredths: a jump rises by more than delta x 0.01; not NaN
};

// One level of the curve: the state with k edges removed.
struct KLevelResult {
    uint32_t k = 0;
    double mean_composite = 0.0;  // the degradation (mean over the runs under MONTE_CARLO)
    // MONTE_CARLO only, over the n run values sorted ascending: sample
    // standard deviation (n - 1; 0 when n < 2), sorted[25n/100], [n/2],
    // [75n/100], [min(9n/10, n - 1)], p75 - p25, the share of values >= 0.99.
    double std_composite = 0.0;
    double p25 = 0.0;
    double p50 = 0.0;
    double p75 = 0.0;
    double p90 = 0.0;
    double iqr = 0.0;
    double fraction_disconnected = 0.0;
    std::vector<double> run_values;  // MONTE_CARLO: one per run, in run order
    // Greedy strategies: the edge whose removal reached this level.
    std::pair<uint32_t, uint32_t> removed_edge{INVALID_NODE, INVALID_NODE};
};

struct ProgressiveFragilityResult {
    std::vector<KLevelResult> curve;  // k + 1 levels, level i holding k = i
    double auc_raw = 0.0;             // sum of mean_composite over the levels
    double auc_normalized = 0.0;      // auc_raw / (k + 1)
    double auc_excess = 0.0;          // auc_raw / k
    int32_t critical_k = -1;          // first level above critical_k_threshold
    bool jump_detected = false;
    int32_t jump_at_k = -1;  // level at which the largest rise ends (the earliest of equals)
    double jump_magnitude = 0.0;
    // Greedy strategies: the removed edges in removal order (empty under MONTE_CARLO).
    std::vector<std::pair<uint32_t, uint32_t>> removal_sequence;
    SelectionStrategy strategy_used = SelectionStrategy::MONTE_CARLO;
    uint32_t subgraph_nodes = 0;
    uint32_t subgraph_edges = 0;
    uint32_t k_max_used = 0;  // the k used
};

// Checks the options before any work, in this order, each failure throwing
// std::invalid_argument with a message starting "progressive_fragility: ":
// a boundary of fewer than 3 vertices; k_max 0 without a positive
// k_max_fraction; under MONTE_CARLO monte_carlo_runs 0 or above
// MAX_MONTE_CARLO_RUNS; base_config.od_sample_count 0 under any strategy but
// GREEDY_FRAGILITY; a selection_strategy that is not a member ("unknown
// selection strategy"); a recompute_mode that is not a member;
// critical_k_threshold or jump_detection_delta NaN (an infinity means
// "never"); what check_sampler_config refuses in sampler_config; then
// whatever check_county_config refuses in base_config
// (under any strategy: an od_sample_count above MAX_OD_SAMPLE_COUNT, weights
// not finite or too large for the composite, a boundary vertex not finite).
// Then `ch`, `shortcut_index` and `graph` must belong together
// (check_same_hierarchy). An area of fewer than 2 nodes, fewer than 2
// candidates or k = 0 returns the sizes found so far and an empty curve;
// otherwise under GREEDY_FRAGILITY, before any removal, weights whose
// composite bound (composite_magnitude_bound) times k is above
// MAX_COMPOSITE_MAGNITUDE throw "weights are too large for k levels" (the
// areas under the curve add k composites). k = min(k_max, or trunc(k_max_fraction x n) in 32-bit floats,
// and n - 1) for n candidates.
//
// The Monte Carlo runs share `thread_count` threads (0: every hardware
// thread), as does a dispersed candidate sample; the result is the same for
// every count. Checks for an interrupt per run, per origin and per trial.
ProgressiveFragilityResult progressive_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index,
                                                 const ProgressiveFragilityConfig& config,
                                                 uint32_t thread_count = 1);

// The summary fields of `result` from its curve (k + 1 levels): level 0 is
// set to k = 0 and 0.0, then the areas, critical_k and the largest jump.
void summarize_progressive_curve(ProgressiveFragilityResult& result,
                                 const ProgressiveFragilityConfig& config);

}  // namespace sontix
