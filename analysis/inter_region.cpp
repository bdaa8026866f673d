#include "analysis/inter_region.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/road_closures.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/interrupt.h"
#include "core/local_graph.h"
#include "core/moments.h"
#include "core/random.h"

namespace sontix {

namespace {

using EdgeList = std::vector<std::pair<uint32_t, uint32_t>>;

// Every id the analysis reads must lie in the reduced graph (a record built
// by build_reduced_graph always does).
void check_reduced_graph(const ReducedGraph& reduced) {
    const uint32_t n = reduced.graph->node_count();
    auto fail = [](const std::string& what) {
        throw std::invalid_argument("inter_region_fragility: inconsistent reduced graph: " + what);
    };
    if (reduced.node_region.size() != n) fail("node_region does not have one entry per node");
    for (const auto& [id, v] : reduced.central_of)
        if (v >= n) fail("the central node of \"" + id + "\" is not a node");
    for (const auto& [pair, edges] : reduced.crossing_edges)
        for (const auto& [u, v] : edges)
            if (u >= n || v >= n) fail("a crossing edge names a node beyond the graph");
}

// Weight of the first arc u -> v in the graph's own order, 0 when none.
double first_arc_weight(const LocalGraph& graph, uint32_t u, uint32_t v) {
    for (const LocalArc& arc : graph.adjacency(u))
        if (arc.target == v) return arc.weight;
    return 0.0;
}

bool unreachable(double d) { return std::isinf(d) || d >= UNREACHED_DISTANCE; }

// Mean and sample deviation of the finite run values, and the share of
// unreachable ones (a NaN counts as finite, as the definition has it).
void summarize(InterRegionLevel& level) {
    if (level.run_values.empty()) return;
    const SampleMoments moments = sample_moments(level.run_values, [](double d) { return !unreachable(d); });
    level.disconnected_frac = static_cast<double>(level.run_values.size() - moments.count) /
                              static_cast<double>(level.run_values.size());
    if (moments.count == 0) return;
    level.mean_seconds = moments.mean;
    if (moments.count < 2) return;
    level.std_seconds = moments.std_dev;
}

// The runs of one pair: level 0 of the curve holds k_used closed entries,
// level i the first k_used - i of them.
void run_pair(const LocalGraph& local, uint32_t p, uint32_t q, const EdgeList& edges,
              const InterRegionFragilityConfig& config, InterRegionPairResult& pair) {
    if (config.monte_carlo_runs == 0) return;
    const std::vector<uint32_t> sources{p};
    const std::vector<std::vector<double>> intact{IncrementalSSSP::sssp(local, p, {})};
    EdgeList order;
    for (uint32_t r = 0; r < config.monte_carlo_runs; ++r) {
        check_interrupt();
        Rng64 rng(config.seed + r);
        order = edges;
        shuffle(order.begin(), order.end(), rng);
        ListedClosures closures;
        for (uint32_t i = 0; i < pair.k_used; ++i) closures.close(order[i].first, order[i].second);
        IncrementalSSSP search(local, sources, closures.roads(), intact);
        auto record = [&](uint32_t level) {
            const double d = search.dist[0][q];
            pair.curve[level].run_values.push_back(unreachable(d) ? INF_WEIGHT : d);
        };
        record(0);
        for (uint32_t w = 0; w < pair.k_used; ++w) {
            const auto [u, v] = order[pair.k_used - 1 - w];
            // A road comes back only with the last listed entry that closes it.
            if (closures.reopen(u, v)) search.restore_edge(u, v, first_arc_weight(local, u, v));
            record(w + 1);
        }
    }
}

}  // namespace

InterRegionFragilityResult inter_region_fragility(const ReducedGraph& reduced,
                                                  const InterRegionFragilityConfig& config) {
    check_count("inter_region_fragility", "monte_carlo_runs", config.monte_carlo_runs, MAX_MONTE_CARLO_RUNS);
    InterRegionFragilityResult result;
    if (!reduced.valid()) return result;
    check_reduced_graph(reduced);
    const ArrayGraph& graph = *reduced.graph;
    const ContractionResult ch = build_ch(graph);
    const CHQuery query(ch);
    const LocalGraph local = build_local_graph(graph);

    std::vector<RegionPair> keys;
    keys.reserve(reduced.crossing_edges.size());
    for (const auto& [key, edges] : reduced.crossing_edges) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [](const RegionPair& a, const RegionPair& b) {
        return a.region_a != b.region_a ? a.region_a < b.region_a : a.region_b < b.region_b;
    });
    // The pairs analysed, each with its central nodes and its intact
    // distance, before any run: every one keeps a value per run and level,
    // counted over all of them (a pair left out keeps none).
    struct Analysed {
        const EdgeList* edges;
        const std::string* a;
        const std::string* b;
        uint32_t p, q;
        double baseline;
    };
    std::vector<Analysed> analysed;
    uint64_t kept_levels = 0;
    for (const RegionPair& key : keys) {
        check_interrupt();
        const EdgeList& edges = reduced.crossing_edges.at(key);
        if (edges.empty()) continue;
        const std::string& a = reduced.node_region[edges[0].first];
        const std::string& b = reduced.node_region[edges[0].second];
        if (a.empty() || b.empty()) continue;
        const auto central_a = reduced.central_of.find(a);
        const auto central_b = reduced.central_of.find(b);
        if (central_a == reduced.central_of.end() || central_b == reduced.central_of.end()) continue;
        const uint32_t p = central_a->second, q = central_b->second;
        const double baseline = query.distance(p, q);
        if (baseline == INF_WEIGHT) continue;
        analysed.push_back({&edges, &a, &b, p, q, baseline});
        kept_levels += std::min<uint64_t>(edges.size(), config.k_max) + 1;
    }
    check_count("inter_region_fragility", "monte_carlo_runs x levels", config.monte_carlo_runs * kept_levels,
                MAX_TABLE_ENTRIES);

    for (const Analysed& analysis : analysed) {
        const EdgeList& edges = *analysis.edges;
        const uint32_t p = analysis.p, q = analysis.q;
        const double baseline = analysis.baseline;
        InterRegionPairResult pair;
        pair.source_region = *analysis.a;
        pair.target_region = *analysis.b;
        pair.baseline_seconds = baseline;
        pair.shared_border_edges = static_cast<uint32_t>(edges.size());
        pair.k_used = std::min(pair.shared_border_edges, config.k_max);
        pair.curve.resize(static_cast<size_t>(pair.k_used) + 1);
        for (uint32_t i = 0; i <= pair.k_used; ++i) pair.curve[i].k = pair.k_used - i;
        run_pair(local, p, q, edges, config, pair);

        double inflation = 0.0, disconnection = 0.0;
        for (InterRegionLevel& level : pair.curve) {
            check_interrupt();  // a level's moments pass over all its runs
            summarize(level);
            if (level.mean_seconds > 0.0) inflation += level.mean_seconds / baseline - 1.0;
            disconnection += level.disconnected_frac;
        }
        const double levels = static_cast<double>(pair.curve.size());
        pair.auc_inflation = baseline > 0.0 ? inflation / levels : 0.0;
        pair.auc_disconnection = disconnection / levels;
        result.pairs.push_back(std::move(pair));
    }
    return result;
}

}  // namespace sontix
