/*
 * Implements the three removal strategies behind progressive_fragility. Each one starts from
 * strategy_levels, which sizes the curve to k + 1 levels, and keeps only the candidates that
 * local_edge maps onto an arc of the subgraph. The removals are scored with score_removal_levels
 * against the O-D pairs of a StrategyWorkspace. Monte Carlo shuffles the local edges once per run
 * across a worker pool and then summarises each level over its runs. Greedy betweenness removes
 * the candidates of highest summed edge betweenness, highest first, and greedy fragility hands the
 * work to run_greedy_fragility. Levels past what can actually be removed keep their default
 * values.
 */
#include "analysis/progressive_strategies.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <memory>

#include "analysis/strategy_workspace.h"
#include "core/count_bounds.h"
#include "core/interrupt.h"
#include "core/moments.h"
#include "core/random.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

// Run counts above this value are treated as zero runs (see run_monte_carlo).
constexpr uint32_t MAX_RUNS = std::numeric_limits<int32_t>::max();
constexpr uint64_t OD_SEED_OFFSET = 999999;  // the Monte Carlo O-D sample's seed is base_seed + this
// Most values of one batch of Monte Carlo runs held apart from the result (8 MiB).
constexpr size_t BATCH_VALUES = size_t{1} << 20;

// Local ends of a candidate that is an edge of the subgraph (an arc u -> v
// exists), else nullopt.
std::optional<std::pair<uint32_t, uint32_t>> local_edge(const SubgraphResult& subgraph,
                                                        const std::pair<uint32_t, uint32_t>& candidate) {
    // Both ends are looked up by input-graph id; an end outside the subgraph makes the candidate
    // unusable.
    const auto a = subgraph.original_to_new.find(candidate.first);
    const auto b = subgraph.original_to_new.find(candidate.second);
    if (a == subgraph.original_to_new.end() || b == subgraph.original_to_new.end()) return std::nullopt;
    const std::span<const uint32_t> targets = subgraph.graph->outgoing_targets(a->second);
    // A linear scan of u's outgoing targets; a pair with no u -> v arc is rejected, even when v ->
    // u exists.
    if (std::find(targets.begin(), targets.end(), b->second) == targets.end()) return std::nullopt;
    return std::make_pair(a->second, b->second);
}

// Mean, spread and percentiles of one level's run values (in run order).
void summarize_runs(KLevelResult& level) {
    const std::vector<double>& values = level.run_values;
    const size_t n = values.size();
    // No runs leave every statistic at its default of 0.
    if (n == 0) return;
    const SampleMoments moments = sample_moments(values);
    level.mean_composite = moments.mean;
    // A single run keeps std_composite at 0.
    if (n >= 2) level.std_composite = moments.std_dev;
    std::vector<double> sorted = values;
    interruptible_sort(sorted.begin(), sorted.end());
    // Example: n = 50 reads sorted[12], [25], [37] and [45] for p25, p50, p75 and p90.
    level.p25 = sorted[25 * n / 100];
    level.p50 = sorted[n / 2];
    level.p75 = sorted[75 * n / 100];
    level.p90 = sorted[std::min(9 * n / 10, n - 1)];
    level.iqr = level.p75 - level.p25;
    size_t disconnected = 0;
    // Counted over the unsorted values; the order makes no difference to the count.
    for (double v : values) disconnected += v >= 0.99 ? 1 : 0;
    level.fraction_disconnected = static_cast<double>(disconnected) / static_cast<double>(n);
}

}  // namespace

double edge_betweenness_of(const ArrayGraph& graph, std::span<const double> edge_scores, uint32_t u,
                           uint32_t v) {
    double score = 0.0;
    // Adds up the scores of every parallel arc u -> v; arc ids beyond the score table add nothing.
    for (uint32_t id = graph.offsets[u]; id < graph.offsets[u + 1]; ++id)
        if (graph.targets[id] == v && id < edge_scores.size()) score += edge_scores[id];
    // A NaN sum becomes -INF_WEIGHT, which ranks last under the descending sort in
    // run_greedy_betweenness and keeps that comparison well defined.
    return std::isnan(score) ? -INF_WEIGHT : score;
}

ProgressiveFragilityResult strategy_levels(const ProgressiveFragilityConfig& config, size_t candidate_count,
                                           double baseline) {
    ProgressiveFragilityResult result;
    // Leaves at least one candidate unremoved; zero candidates give k = 0 and a single level.
    const uint32_t k =
        candidate_count == 0 ? 0 : static_cast<uint32_t>(std::min<size_t>(config.k_max, candidate_count - 1));
    result.k_max_used = k;
    result.curve.resize(static_cast<size_t>(k) + 1);
    for (uint32_t i = 0; i <= k; ++i) result.curve[i].k = i;
    // Level 0 holds the baseline, while the other levels start at 0 until they are scored.
    result.curve[0].mean_composite = baseline;
    return result;
}

ProgressiveFragilityResult run_monte_carlo(const ArrayGraph&, const ContractionResult&, const ShortcutIndex&,
                                           const ProgressiveFragilityConfig& config,
                                           const EdgePairs& candidates, const SubgraphResult& subgraph,
                                           double baseline, uint32_t thread_count) {
    ProgressiveFragilityResult result = strategy_levels(config, candidates.size(), baseline);
    const uint32_t k = result.k_max_used;
    if (k == 0 || !subgraph.graph) return result;

    EdgePairs run_edges;
    run_edges.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        // Candidates that are not arcs of the subgraph are dropped, so fewer edges can remain than
        // k.
        if (auto e = local_edge(subgraph, candidates[i])) run_edges.push_back(*e);
    }
    const StrategyWorkspace ws = build_strategy_baseline(*subgraph.graph, config.base_config.od_sample_count,
                                                         config.base_seed + OD_SEED_OFFSET);
    // Without O-D pairs, or with fewer than two local edges, every level after level 0 stays at 0.
    if (ws.od_pairs.empty() || run_edges.size() < 2) return result;

    // When candidates were dropped, levels can be below k; curve entries past levels keep no run
    // values.
    const uint32_t levels = static_cast<uint32_t>(std::min<size_t>(k, run_edges.size()));
    const uint32_t runs = config.monte_carlo_runs > MAX_RUNS ? 0 : config.monte_carlo_runs;
    // Refuses a runs x levels product above MAX_TABLE_ENTRIES before any run is started.
    check_count("progressive_fragility", "monte_carlo_runs x levels", uint64_t{runs} * levels,
                MAX_TABLE_ENTRIES);

    const uint64_t wanted_threads = thread_count == 0 ? hardware_threads() : thread_count;
    // Never more threads than runs, and at least one thread.
    WorkerPool pool(static_cast<uint32_t>(std::min<uint64_t>(wanted_threads, std::max<uint32_t>(runs, 1))));
    std::vector<std::unique_ptr<StrategySearch>> searches;
    // Each thread reuses its own order buffer and search object, so runs on different threads
    // share no mutable state.
    std::vector<EdgePairs> orders(pool.thread_count());
    for (uint32_t t = 0; t < pool.thread_count(); ++t)
        searches.push_back(std::make_unique<StrategySearch>(ws.adjacency));

    // The runs go in batches, each batch's values appended to the levels in
    // run order, so memory grows with the runs done and no runs x levels
    // table is set up before the first run (both counts are bounded, their
    // product need not fit in memory). A level's values grow in a deque,
    // whose blocks are never moved or doubled, and become its run_values at
    // the end: at most one level is ever held twice. A batch holds at most
    // BATCH_VALUES values, and at least one run per thread.
    const size_t batch = std::max<size_t>(pool.thread_count(), BATCH_VALUES / levels);
    std::vector<double> values;  // run first + i's level j at [i x levels + j - 1]
    std::vector<std::deque<double>> grown(levels);
    for (size_t first = 0; first < runs; first += batch) {
        const size_t count = std::min<size_t>(batch, runs - first);
        values.resize(count * levels);
        pool.run(
            count,
            [&](uint32_t t, size_t i) {
                check_interrupt();
                EdgePairs& order = orders[t];
                // The order is reset from run_edges on every run, so one run's shuffle never
                // carries into the next.
                order = run_edges;
                Rng64 rng(config.base_seed + first + i);
                // Only the first `levels` positions of the shuffle are read.
                shuffle_prefix(order.begin(), order.end(), levels, rng);
                const std::vector<double> scores = score_removal_levels(ws, order, levels, *searches[t]);
                // Each run writes only its own slice of values, so no two threads touch the same
                // entries.
                std::copy(scores.begin(), scores.end(),
                          values.begin() + static_cast<std::ptrdiff_t>(i * levels));
            },
            1);
        // Appends the batch level by level in run order, so run_values end up in run order.
        for (uint32_t j = 0; j < levels; ++j)
            for (size_t i = 0; i < count; ++i) grown[j].push_back(values[i * levels + j]);
    }
    // A level's summary sorts its runs: up to a tenth of a second each.
    for (uint32_t j = 1; j <= levels; ++j) {
        check_interrupt();
        result.curve[j].run_values.assign(grown[j - 1].begin(), grown[j - 1].end());
        // Swapping with an empty deque frees its blocks right after the copy, so at most one level
        // is held twice.
        std::deque<double>().swap(grown[j - 1]);
    }
    for (uint32_t j = 1; j <= levels; ++j) {
        check_interrupt();
        summarize_runs(result.curve[j]);
    }
    return result;
}

ProgressiveFragilityResult run_greedy_betweenness(const ArrayGraph&, const ContractionResult&,
                                                  const ShortcutIndex&,
                                                  const ProgressiveFragilityConfig& config,
                                                  const EdgePairs& candidates, const SubgraphResult& subgraph,
                                                  double baseline, uint32_t) {
    ProgressiveFragilityResult result = strategy_levels(config, candidates.size(), baseline);
    const uint32_t k = result.k_max_used;
    if (k == 0 || !subgraph.graph) return result;
    const ArrayGraph& area = *subgraph.graph;

    BetweennessResult computed;
    const BetweennessResult* betweenness = config.precomputed_betweenness;
    // With no precomputed table, betweenness is computed on the area with range_limit 0,
    // base_config.betweenness_samples sources and base_config.seed.
    if (betweenness == nullptr) {
        BetweennessConfig bc;
        bc.sample_sources = config.base_config.betweenness_samples;
        bc.range_limit = 0.0;
        bc.seed = config.base_config.seed;
        computed = edge_betweenness(area, bc);
        betweenness = &computed;
    }
    const std::vector<double>& edge_scores = betweenness->edge_scores;

    struct Ranked {
        std::pair<uint32_t, uint32_t> candidate;
        std::pair<uint32_t, uint32_t> local;
        double score;
    };
    std::vector<Ranked> ranked;
    ranked.reserve(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        const auto e = local_edge(subgraph, candidates[i]);
        if (!e) continue;
        // The score sums all parallel arcs between the local ends.
        ranked.push_back({candidates[i], *e, edge_betweenness_of(area, edge_scores, e->first, e->second)});
    }
    if (ranked.empty()) return result;
    // A stable sort, so candidates with equal scores keep their candidate order.
    interruptible_stable_sort(ranked.begin(), ranked.end(),
                              [](const Ranked& a, const Ranked& b) { return a.score > b.score; });
    const uint32_t levels = static_cast<uint32_t>(std::min<size_t>(k, ranked.size()));

    // At least 20 O-D pairs are used, whatever od_sample_count says; the seed is base_config.seed,
    // not base_seed as under Monte Carlo.
    const uint32_t pair_count = std::max<uint32_t>(20, config.base_config.od_sample_count);
    const StrategyWorkspace ws = build_strategy_baseline(area, pair_count, config.base_config.seed);
    if (ws.od_pairs.empty()) return result;
    EdgePairs removal(levels);
    // The removal order is the top `levels` entries of the ranking, given by their local ends.
    for (uint32_t j = 0; j < levels; ++j) removal[j] = ranked[j].local;
    StrategySearch search(ws.adjacency);
    const std::vector<double> scores = score_removal_levels(ws, removal, levels, search);
    for (uint32_t j = 1; j <= levels; ++j) {
        result.curve[j].mean_composite = scores[j - 1];
        // Records the candidate in input-graph ids, not its local ends.
        result.curve[j].removed_edge = ranked[j - 1].candidate;
        result.removal_sequence.push_back(ranked[j - 1].candidate);
    }
    return result;
}

ProgressiveFragilityResult greedy_fragility_strategy(const ArrayGraph& graph, const ContractionResult& ch,
                                                     const ShortcutIndex& shortcut_index,
                                                     const ProgressiveFragilityConfig& config,
                                                     const EdgePairs& candidates, const SubgraphResult&,
                                                     double baseline, uint32_t) {
    // The subgraph and the thread count are not passed on.
    return run_greedy_fragility(graph, ch, shortcut_index, config, candidates, baseline);
}

}  // namespace sontix
