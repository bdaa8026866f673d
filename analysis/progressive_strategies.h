// The removal strategies of progressive fragility (progressive_fragility.h),
// for progressive_fragility itself, the tests and the benchmarks.
//
// Every strategy takes the candidates as (source, target) node ids of the
// input graph (edges of the area's subgraph), removes k = min(config.k_max,
// candidates - 1) of them, and returns k + 1 levels, level i holding k = i
// and level 0 the given baseline value. Only curve, removal_sequence and
// k_max_used are set; strategy_used stays at its default.
//
// MONTE_CARLO and GREEDY_BETWEENNESS score a state with the O-D degradation
// score (strategy_workspace.h) of a sample drawn on the subgraph; all k
// edges are removed at once and restored one by one, so one search per
// origin and k - 1 repairs give every level. A candidate that is not an edge
// of the subgraph is dropped; the levels past the edges left stay at 0.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/progressive_fragility.h"
#include "core/subgraph.h"

namespace sontix {

using EdgePairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The result a strategy starts from: k = min(config.k_max, candidate_count -
// 1) (0 without candidates) as k_max_used, and k + 1 levels, level i holding
// k = i and level 0 the baseline value.
ProgressiveFragilityResult strategy_levels(const ProgressiveFragilityConfig& config, size_t candidate_count,
                                           double baseline);

// The strategy signature. `graph`, `ch` and `shortcut_index` serve only the
// greedy-fragility county evaluations; the other two work on `subgraph`.
// `thread_count` (0: every hardware thread) serves the Monte Carlo runs.
using ProgressiveStrategy = ProgressiveFragilityResult (*)(
    const ArrayGraph& graph, const ContractionResult& ch, const ShortcutIndex& shortcut_index,
    const ProgressiveFragilityConfig& config, const EdgePairs& candidates, const SubgraphResult& subgraph,
    double baseline, uint32_t thread_count);

// monte_carlo_runs runs (a count above 2^31 - 1 runs none); run r removes the
// first k of the candidates shuffled by an mt19937_64 seeded with base_seed +
// r. The O-D sample: base_config.od_sample_count pairs, seed base_seed +
// 999999. Each level from 1 to k holds one value per run and their
// statistics; without an O-D pair, or with fewer than 2 candidates in the
// subgraph, no run is made. The runs share `thread_count` threads, each
// writing its own slot, and the statistics are taken afterwards in run
// order, so the result does not depend on the thread count. The runs go in
// batches of at most 2^20 values, so memory grows with the runs done.
ProgressiveFragilityResult run_monte_carlo(const ArrayGraph& graph, const ContractionResult& ch,
                                           const ShortcutIndex& shortcut_index,
                                           const ProgressiveFragilityConfig& config,
                                           const EdgePairs& candidates, const SubgraphResult& subgraph,
                                           double baseline, uint32_t thread_count = 1);

// The k candidates of highest edge betweenness in the subgraph
// (precomputed_betweenness, else edge_betweenness with
// base_config.betweenness_samples and seed), ties in candidate order, the
// score of an edge u -> v being that of every arc u -> v together. The O-D
// sample: max(20, base_config.od_sample_count) pairs, seed base_config.seed.
// Level j scores the j highest removed and names the j-th as removed_edge.
ProgressiveFragilityResult run_greedy_betweenness(const ArrayGraph& graph, const ContractionResult& ch,
                                                  const ShortcutIndex& shortcut_index,
                                                  const ProgressiveFragilityConfig& config,
                                                  const EdgePairs& candidates, const SubgraphResult& subgraph,
                                                  double baseline, uint32_t thread_count = 1);

// The betweenness of edge u -> v of `graph`: the scores of all its parallel
// arcs together (edge_betweenness credits only the lightest of them, which
// need not be the first stored), 0 without an arc u -> v. `edge_scores` is
// by arc id; an arc past its end counts 0. A NaN sum gives -infinity, so
// that it ranks last and a sort by score stays a strict order. Shared by the
// greedy-betweenness rankings of progressive and location fragility.
double edge_betweenness_of(const ArrayGraph& graph, std::span<const double> edge_scores, uint32_t u,
                           uint32_t v);

// k steps; each tries every candidate whose road is still open together with
// the edges removed so far and removes the one with the highest
// composite_index of county_fragility_index (base_config with those edges as
// blocked_edges, skip_spectral set under FAST_APPROXIMATE), the first on a
// tie. A removed edge closes its road both ways, so neither direction of it
// is tried again. Stops early (later levels at 0) when no score is above -1.
// A recompute_mode that is not a member throws std::invalid_argument.
//
// The numbers are those of running the county index per trial, bit for bit,
// computed once per call where the closures change nothing (the area, its
// bridges, accessibility and spectral measure, the O-D sample and its intact
// distances) and per trial only for the sample's origins whose shortest-path
// tree the trial road lies on, by a search of the subtree below it
// (core/closure_trials.h). Cost: one county preparation, one search per
// origin per step, and per trial the subtree searches.
ProgressiveFragilityResult run_greedy_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                const ShortcutIndex& shortcut_index,
                                                const ProgressiveFragilityConfig& config,
                                                const EdgePairs& candidates, double baseline);

// The same strategy computed literally, one county_fragility_index per trial:
// the reference of the tests and benchmarks (hours on real areas).
ProgressiveFragilityResult run_greedy_fragility_literal(const ArrayGraph& graph, const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ProgressiveFragilityConfig& config,
                                                        const EdgePairs& candidates, double baseline);

// run_greedy_fragility in the strategy signature (the subgraph and the thread
// count are not used).
ProgressiveFragilityResult greedy_fragility_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                     const ShortcutIndex& shortcut_index,
                                                     const ProgressiveFragilityConfig& config,
                                                     const EdgePairs& candidates,
                                                     const SubgraphResult& subgraph, double baseline,
                                                     uint32_t thread_count);

// Indexed by SelectionStrategy: greedy fragility, greedy betweenness, Monte Carlo.
inline constexpr ProgressiveStrategy selection_strategy_table[3] = {
    &greedy_fragility_strategy, &run_greedy_betweenness, &run_monte_carlo};

}  // namespace sontix
