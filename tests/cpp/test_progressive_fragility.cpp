// Progressive fragility: the option checks in their order, the removal
// count, the curve summary, and each strategy against an independent form:
// Monte Carlo and greedy-betweenness levels against plain Dijkstra on the
// area without the first j removed roads, the betweenness ranking against
// edge_betweenness, and the fast greedy-fragility search against one
// county_fragility_index per trial.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/progressive_fragility.h"
#include "analysis/progressive_strategies.h"
#include "analysis/strategy_workspace.h"
#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"
#include "county_fixtures.h"

namespace sontix {
namespace {

using namespace testing;

// AreaNetwork supplies graph, ch and index, the three inputs progressive_fragility takes. run
// passes them on with a config and a thread count that defaults to 1.
struct Network : AreaNetwork {
    using AreaNetwork::AreaNetwork;

    ProgressiveFragilityResult run(const ProgressiveFragilityConfig& config, uint32_t threads = 1) const {
        return progressive_fragility(graph, ch, index, config, threads);
    }
};

// The area is grid_box(side). k_max defaults to 5, and every other field keeps its default.
ProgressiveFragilityConfig config_for(uint32_t side, SelectionStrategy strategy, uint32_t k = 5) {
    ProgressiveFragilityConfig config;
    config.base_config.boundary = grid_box(side);
    config.selection_strategy = strategy;
    config.k_max = k;
    return config;
}

// Every subgraph edge as (source, target) ids of the input graph.
EdgePairs area_edges(const SubgraphResult& sub) {
    // Edges come out in the subgraph's CSR order, so position e here is subgraph edge e. The
    // betweenness tests rely on this to map a score index to a road.
    EdgePairs edges;
    const ArrayGraph& a = *sub.graph;
    for (uint32_t u = 0; u < a.node_count(); ++u)
        for (uint32_t e = a.offsets[u]; e < a.offsets[u + 1]; ++e)
            edges.emplace_back(sub.new_to_original[u], sub.new_to_original[a.targets[e]]);
    return edges;
}

// The O-D degradation score of `ws` with the roads of `removed` (input-graph
// ids) closed, from plain Dijkstra on a copy of the area without them.
double fresh_score(const SubgraphResult& sub, const StrategyWorkspace& ws, const EdgePairs& removed) {
    // Closed roads are keyed in subgraph ids through original_to_new, and at throws if a removed
    // road lies outside the area. The key ignores direction, matching how the tests below detect a
    // road removed the other way round.
    std::unordered_set<uint64_t> closed;
    for (auto [a, b] : removed)
        closed.insert(undirected_edge_key(sub.original_to_new.at(a), sub.original_to_new.at(b)));
    std::vector<double> current;
    // One search per pair, from its origin over the area minus the closed roads, reads the
    // destination's distance. od_degradation_score turns these current distances into the score.
    for (const OdPair& p : ws.od_pairs)
        current.push_back(distances_without_roads(*sub.graph, p.origin, closed)[p.destination]);
    return od_degradation_score(ws.od_pairs, current);
}

TEST(ProgressiveFragility, OptionChecksInOrder) {
    const Network net(random_area(4, 3, 1));
    const std::string p = "progressive_fragility: ";
    struct Case {
        std::string name;
        void (*change)(ProgressiveFragilityConfig&);
        std::string message;  // empty: no exception
    };
    const std::vector<Case> cases{
        {"two vertices, everything else wrong too",
         [](ProgressiveFragilityConfig& c) {
             // Only two vertices remain. The other three faults must go unreported, because the
             // boundary is checked before all of them.
             c.base_config.boundary.vertices.resize(2);
             c.k_max = 0;
             c.monte_carlo_runs = 0;
             c.base_config.od_sample_count = 0;
         },
         p + "boundary polygon must have at least 3 vertices"},
        {"no k", [](ProgressiveFragilityConfig& c) { c.k_max = 0, c.monte_carlo_runs = 0; },
         p + "k_max must be > 0 or k_max_fraction must be > 0"},
        {"NaN fraction", [](ProgressiveFragilityConfig& c) { c.k_max = 0, c.k_max_fraction = std::nanf(""); },
         p + "k_max_fraction must not be NaN"},
        {"NaN fraction beside k_max", [](ProgressiveFragilityConfig& c) { c.k_max_fraction = std::nanf(""); },
         p + "k_max_fraction must not be NaN"},
        {"no runs",
         [](ProgressiveFragilityConfig& c) { c.monte_carlo_runs = 0, c.base_config.od_sample_count = 0; },
         p + "monte_carlo_runs must be > 0 for MONTE_CARLO strategy"},
        {"too many runs", [](ProgressiveFragilityConfig& c) { c.monte_carlo_runs = 2147483647u; },
         p + "monte_carlo_runs must be at most 1000000, not 2147483647"},
        {"one run too many",
         [](ProgressiveFragilityConfig& c) { c.monte_carlo_runs = MAX_MONTE_CARLO_RUNS + 1; },
         p + "monte_carlo_runs must be at most 1000000, not 1000001"},
        {"no pairs", [](ProgressiveFragilityConfig& c) { c.base_config.od_sample_count = 0; },
         p + "od_sample_count must be > 0 for MC/greedy-betweenness"},
        {"no pairs, betweenness",
         [](ProgressiveFragilityConfig& c) {
             // Greedy betweenness needs pairs, just as Monte Carlo does.
             c.selection_strategy = SelectionStrategy::GREEDY_BETWEENNESS;
             c.base_config.od_sample_count = 0;
         },
         p + "od_sample_count must be > 0 for MC/greedy-betweenness"},
        {"no pairs, strategy 3",
         [](ProgressiveFragilityConfig& c) {
             // An out-of-range strategy with no pairs still gets the pair-count message. That
             // check covers every strategy but greedy fragility, and it runs before the strategy
             // is recognised.
             c.selection_strategy = static_cast<SelectionStrategy>(3);
             c.base_config.od_sample_count = 0;
         },
         p + "od_sample_count must be > 0 for MC/greedy-betweenness"},
        {"too many draws", [](ProgressiveFragilityConfig& c) { c.base_config.od_sample_count = 4294967295u; },
         p + "od_sample_count must be at most 1000000, not 4294967295"},
        {"too many draws under greedy fragility",
         [](ProgressiveFragilityConfig& c) {
             // Greedy fragility may have zero pairs, but not more than MAX_OD_SAMPLE_COUNT.
             c.selection_strategy = SelectionStrategy::GREEDY_FRAGILITY;
             c.base_config.od_sample_count = MAX_OD_SAMPLE_COUNT + 1;
         },
         p + "od_sample_count must be at most 1000000, not 1000001"},
        {"strategy 3",
         [](ProgressiveFragilityConfig& c) { c.selection_strategy = static_cast<SelectionStrategy>(3); },
         p + "unknown selection strategy"},
        {"NaN spacing of the candidates' sampler",
         [](ProgressiveFragilityConfig& c) {
             // The sampler's own check reports without the progressive_fragility prefix.
             SamplerConfig sampler;
             sampler.strategy = SamplingStrategy::CLUSTER_DISPERSED;
             sampler.min_spacing_m = std::nan("");
             c.sampler_config = sampler;
         },
         "min_spacing_m must not be NaN"},
        {"strategy -1",
         [](ProgressiveFragilityConfig& c) { c.selection_strategy = static_cast<SelectionStrategy>(-1); },
         p + "unknown selection strategy"},
        {"strategy 3 with too many draws",
         [](ProgressiveFragilityConfig& c) {
             // Here the unknown-strategy check wins over the draw limit, so the strategy is
             // checked before the pair count's upper bound.
             c.selection_strategy = static_cast<SelectionStrategy>(3);
             c.base_config.od_sample_count = 4294967295u;
         },
         p + "unknown selection strategy"},
        // Only greedy fragility reads the mode, but no strategy takes a
        // value outside the members.
        {"recompute mode -1",
         [](ProgressiveFragilityConfig& c) { c.recompute_mode = static_cast<RecomputeMode>(-1); },
         p + "recompute_mode is not a RecomputeMode member"},
        {"recompute mode 5 under greedy fragility",
         [](ProgressiveFragilityConfig& c) {
             c.selection_strategy = SelectionStrategy::GREEDY_FRAGILITY;
             c.recompute_mode = static_cast<RecomputeMode>(5);
         },
         p + "recompute_mode is not a RecomputeMode member"},
        {"NaN critical threshold",
         [](ProgressiveFragilityConfig& c) { c.critical_k_threshold = std::nan(""); },
         p + "critical_k_threshold must not be NaN"},
        {"NaN jump delta", [](ProgressiveFragilityConfig& c) { c.jump_detection_delta = -std::nan(""); },
         p + "jump_detection_delta must not be NaN"},
        {"candidates' sampler of an unknown strategy",
         [](ProgressiveFragilityConfig& c) {
             SamplerConfig sampler;
             sampler.strategy = static_cast<SamplingStrategy>(5);
             c.sampler_config = sampler;
         },
         "strategy is not a SamplingStrategy member"},
        {"NaN weight of the candidates' sampler",
         [](ProgressiveFragilityConfig& c) {
             // The message names the offending index and its value.
             SamplerConfig sampler;
             sampler.strategy = SamplingStrategy::IMPORTANCE_WEIGHTED;
             sampler.weights = {1.0, std::nan(""), 2.0};
             c.sampler_config = sampler;
         },
         "weights must not be NaN: weights[1] is nan"},
        {"infinite thresholds mean never",
         [](ProgressiveFragilityConfig& c) {
             // Infinite thresholds pass validation; their effect on the result is checked after
             // the loop.
             c.critical_k_threshold = std::numeric_limits<double>::infinity();
             c.jump_detection_delta = std::numeric_limits<double>::infinity();
         },
         ""},
        {"no pairs under greedy fragility",
         [](ProgressiveFragilityConfig& c) {
             // Greedy fragility is the one strategy allowed zero pairs.
             c.selection_strategy = SelectionStrategy::GREEDY_FRAGILITY;
             c.base_config.od_sample_count = 0;
             c.k_max = 1;
         },
         ""},
        {"most runs allowed, another strategy",
         [](ProgressiveFragilityConfig& c) {
             // The limit on runs binds only under Monte Carlo.
             c.selection_strategy = SelectionStrategy::GREEDY_BETWEENNESS;
             c.monte_carlo_runs = 4294967295u;
         },
         ""},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh copy: Monte Carlo, k_max 2, three runs, on the side-4
        // grid.
        ProgressiveFragilityConfig config = config_for(4, SelectionStrategy::MONTE_CARLO, 2);
        config.monte_carlo_runs = 3;
        c.change(config);
        if (c.message.empty()) {
            EXPECT_NO_THROW(net.run(config)) << c.name;
            continue;
        }
        try {
            net.run(config);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::invalid_argument& e) {
            // The message is compared whole, not by substring, so the prefix and wording are part
            // of the contract.
            EXPECT_EQ(e.what(), c.message) << c.name;
        }
    }

    // An area without enough to remove returns, the strategy kept; an
    // unknown strategy is refused there too, never returned as
    // strategy_used.
    ProgressiveFragilityConfig nowhere = config_for(4, SelectionStrategy::GREEDY_BETWEENNESS);
    // This box leaves nothing to remove, so the run returns early with an empty curve and -1
    // markers.
    nowhere.base_config.boundary = box(10.0, 10.0, 11.0, 11.0);
    const ProgressiveFragilityResult r = net.run(nowhere);
    EXPECT_EQ(r.strategy_used, SelectionStrategy::GREEDY_BETWEENNESS);
    EXPECT_TRUE(r.curve.empty());
    EXPECT_EQ(r.critical_k, -1);
    EXPECT_EQ(r.jump_at_k, -1);
    nowhere.selection_strategy = static_cast<SelectionStrategy>(3);
    // Validation runs before that early return.
    EXPECT_THROW(net.run(nowhere), std::invalid_argument);

    // Thresholds of +inf are never crossed: the same curve, no critical k
    // and no jump; -inf thresholds put both at the first rise.
    ProgressiveFragilityConfig usual = config_for(4, SelectionStrategy::GREEDY_BETWEENNESS);
    usual.base_config.od_sample_count = 30;
    const ProgressiveFragilityResult base = net.run(usual);
    ProgressiveFragilityConfig never = usual;
    // +inf for both thresholds is never reached, and the curve itself must not change.
    never.critical_k_threshold = never.jump_detection_delta = std::numeric_limits<double>::infinity();
    const ProgressiveFragilityResult none = net.run(never);
    ASSERT_EQ(none.curve.size(), base.curve.size());
    for (size_t i = 0; i < base.curve.size(); ++i)
        EXPECT_EQ(none.curve[i].mean_composite, base.curve[i].mean_composite);
    EXPECT_EQ(none.critical_k, -1);
    EXPECT_FALSE(none.jump_detected);
    ProgressiveFragilityConfig always = usual;
    // -inf makes level 1 critical and counts any rise as a jump. A jump is therefore detected
    // exactly when some level exceeds the one before it.
    always.critical_k_threshold = always.jump_detection_delta = -std::numeric_limits<double>::infinity();
    const ProgressiveFragilityResult all = net.run(always);
    EXPECT_EQ(all.critical_k, 1);
    // first_rise is the first level i ≥ 1 whose mean is strictly above that of level i - 1. If the
    // curve never rises, it equals the curve size.
    size_t first_rise = 1;
    while (first_rise < base.curve.size() &&
           !(base.curve[first_rise].mean_composite > base.curve[first_rise - 1].mean_composite))
        ++first_rise;
    EXPECT_EQ(all.jump_detected, first_rise < base.curve.size());

    // Objects that do not belong together.
    const Network other(random_area(3, 2, 2));
    const ProgressiveFragilityConfig config = config_for(4, SelectionStrategy::MONTE_CARLO);
    // Mixing net's graph with the other network's ch and index is refused, and so is mixing net's
    // graph and ch with other's index.
    EXPECT_THROW(progressive_fragility(net.graph, other.ch, other.index, config), std::invalid_argument);
    EXPECT_THROW(progressive_fragility(net.graph, net.ch, other.index, config), std::invalid_argument);
}

TEST(ProgressiveFragility, RemovalCount) {
    const Network net(random_area(4, 3, 1));
    struct Case {
        uint32_t k_max;
        float fraction;
        uint32_t candidates;
        uint32_t k;
    };
    const float inf = std::numeric_limits<float>::infinity();
    // k follows from k_max, the fraction and the candidate count n. A fraction of 0.5 of 10 floors
    // to 5, 0.1 of 5 to 0, and 0.25 of 10 to 2. A fraction of 0 or below leaves k_max, capped at n
    // - 1: 100 with 8 candidates gives 7. Huge or infinite fractions cap at 9 of 10, and one
    // candidate gives 0.
    for (const Case& c : std::vector<Case>{{0, 0.5f, 10, 5},
                                           {5, 0.1f, 5, 0},
                                           {100, 0.0f, 8, 7},
                                           {0, 1e30f, 10, 9},
                                           {0, inf, 10, 9},
                                           {9, 0.25f, 10, 2},
                                           {3, -1.0f, 10, 3},
                                           {3, 0.0f, 1, 0}}) {
        ProgressiveFragilityConfig config = config_for(4, SelectionStrategy::GREEDY_BETWEENNESS, c.k_max);
        config.k_max_fraction = c.fraction;
        const uint32_t n = c.candidates;
        // Only edge ids below n pass the filter, so n sets the candidate count.
        config.edge_filter = [n](uint32_t e) { return e < n; };
        const ProgressiveFragilityResult r = net.run(config);
        EXPECT_EQ(r.k_max_used, c.k) << c.k_max << " " << c.fraction << " " << n;
        // Levels 0 to k, or none at all when k is 0.
        EXPECT_EQ(r.curve.size(), c.k == 0 ? 0u : c.k + 1);
        EXPECT_EQ(r.subgraph_nodes, 18u);  // 16 grid nodes, P and S
        if (c.k == 0) {
            EXPECT_EQ(r.critical_k, -1);
        }
    }
}

TEST(ProgressiveFragility, CurveSummary) {
    ProgressiveFragilityConfig config;
    struct Case {
        std::vector<double> means;  // level 0 first
        double auc_raw;
        int32_t critical_k;
        int32_t jump_at_k;
        double jump;
    };
    // auc_raw is the plain sum of the level means, with level 0 read as 0: 0 + 0.2 + 0.25 + 0.9 =
    // 1.35. The jump is the largest rise between neighbouring levels, reported at the higher
    // level, as 0.25 to 0.9 at k = 3 is.
    for (const Case& c : std::vector<Case>{
             {{0.4, 0.2, 0.25, 0.9}, 1.35, 3, 3, 0.65},           // level 0 reads 0 whatever it held
             {{0.0, 0.001, 0.002, 0.0025}, 0.0055, -1, -1, 0.0},  // no step above 0.0015
             {{0.0, 0.3, 0.2, 0.5}, 1.0, -1, 1, 0.3},             // equal rises: the earliest
             {{0.0, 0.71, 0.7, 0.0}, 1.41, 1, 1, 0.71},
         }) {
        ProgressiveFragilityResult r;
        for (size_t i = 0; i < c.means.size(); ++i) {
            KLevelResult level;
            // Every level is given k = 7, so the check below shows that level 0 is rewritten to k
            // = 0.
            level.k = 7;
            level.mean_composite = c.means[i];
            r.curve.push_back(level);
        }
        summarize_progressive_curve(r, config);
        // k is the last level, 3 in every case. auc_normalized divides by 4 and auc_excess by 3,
        // so 1.35 gives 0.3375 and 0.45.
        const double k = static_cast<double>(c.means.size() - 1);
        EXPECT_EQ(r.curve[0].k, 0u);
        EXPECT_EQ(r.curve[0].mean_composite, 0.0);
        EXPECT_NEAR(r.auc_raw, c.auc_raw, 1e-12);
        EXPECT_NEAR(r.auc_normalized, c.auc_raw / (k + 1), 1e-12);
        EXPECT_NEAR(r.auc_excess, c.auc_raw / k, 1e-12);
        EXPECT_EQ(r.critical_k, c.critical_k);
        EXPECT_EQ(r.jump_detected, c.jump_at_k != -1);
        EXPECT_EQ(r.jump_at_k, c.jump_at_k);
        EXPECT_NEAR(r.jump_magnitude, c.jump, 1e-12);
    }
}

TEST(ProgressiveFragility, MonteCarloRunValuesEqualFreshScores) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        const Network net(random_area(5, 4, seed));
        ProgressiveFragilityConfig config = config_for(5, SelectionStrategy::MONTE_CARLO, 6);
        config.monte_carlo_runs = 9;
        config.base_seed = seed * 10;
        config.base_config.od_sample_count = 30;
        const ProgressiveFragilityResult r = net.run(config);
        ASSERT_EQ(r.k_max_used, 6u);
        ASSERT_EQ(r.curve.size(), 7u);
        // Monte Carlo keeps no removal sequence, and level 0 records no runs.
        EXPECT_TRUE(r.removal_sequence.empty());
        EXPECT_TRUE(r.curve[0].run_values.empty());

        const SubgraphResult sub = extract_subgraph(net.graph, grid_box(5));
        const EdgePairs candidates = area_edges(sub);  // both directions of every two-way road
        // The pairs come from base_seed + 999999.
        const StrategyWorkspace ws = build_strategy_baseline(*sub.graph, 30, config.base_seed + 999999);
        for (uint32_t run = 0; run < 9; ++run) {
            EdgePairs order = candidates;
            // Run r shuffles every candidate with Rng64(base_seed + r), and level j closes the
            // first j of that order.
            Rng64 rng(config.base_seed + run);
            shuffle(order.begin(), order.end(), rng);
            for (uint32_t j = 1; j <= 6; ++j) {
                ASSERT_EQ(r.curve[j].run_values.size(), 9u);
                const EdgePairs removed(order.begin(), order.begin() + j);
                // Exact equality: each run value must equal the fresh score bit for bit.
                EXPECT_EQ(r.curve[j].run_values[run], fresh_score(sub, ws, removed))
                    << seed << " run " << run;
            }
        }
        // The statistics of each level, as their definitions read.
        for (uint32_t j = 1; j <= 6; ++j) {
            const KLevelResult& level = r.curve[j];
            std::vector<double> v = level.run_values;
            double sum = 0.0, squares = 0.0;
            for (double x : v) sum += x;
            const double mean = sum / 9.0;
            for (double x : v) squares += (x - mean) * (x - mean);
            std::sort(v.begin(), v.end());
            EXPECT_EQ(level.mean_composite, mean);
            // Sample standard deviation, dividing by 9 - 1 = 8.
            EXPECT_EQ(level.std_composite, std::sqrt(squares / 8.0));
            // With 9 sorted values, p25, p50, p75 and p90 are the entries at indices 2, 4, 6 and
            // 8.
            EXPECT_EQ(level.p25, v[2]);
            EXPECT_EQ(level.p50, v[4]);
            EXPECT_EQ(level.p75, v[6]);
            EXPECT_EQ(level.p90, v[8]);
            EXPECT_EQ(level.iqr, v[6] - v[2]);
            // A run counts as disconnected at a score of 0.99 or more.
            const auto high = std::count_if(v.begin(), v.end(), [](double x) { return x >= 0.99; });
            EXPECT_EQ(level.fraction_disconnected, static_cast<double>(high) / 9.0);
        }
        // The same for any thread count.
        for (uint32_t threads : {2u, 4u, 0u}) {
            const ProgressiveFragilityResult t = net.run(config, threads);
            for (uint32_t j = 0; j <= 6; ++j) EXPECT_EQ(t.curve[j].run_values, r.curve[j].run_values);
            EXPECT_EQ(t.auc_raw, r.auc_raw);
        }
    }
}

TEST(ProgressiveFragility, MonteCarloWithoutPairs) {
    // Zero-weight roads only: every pair lies at distance 0 and is not kept,
    // so no run is made and the levels carry nothing.
    ArrayGraph g = graph_of(3, {{0, 1, 0.0}, {1, 0, 0.0}, {1, 2, 0.0}, {2, 1, 0.0}});
    g.coords = {{0, 0}, {0, 0.01}, {0, 0.02}};
    const Network net(std::move(g));
    ProgressiveFragilityConfig config = config_for(3, SelectionStrategy::MONTE_CARLO, 2);
    // k_max 2 still yields levels 0, 1 and 2, each at 0 with no run values.
    const ProgressiveFragilityResult r = net.run(config);
    ASSERT_EQ(r.curve.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.curve[i].k, i);
        EXPECT_EQ(r.curve[i].mean_composite, 0.0);
        EXPECT_TRUE(r.curve[i].run_values.empty());
    }
    EXPECT_EQ(r.auc_raw, 0.0);
}

TEST(ProgressiveFragility, MonteCarloKeepsRoadsAtTheUnreachedWeight) {
    // A 3 x 3 grid whose bottom row of roads weighs exactly the unreached
    // distance: those roads reach nothing, yet they are candidates like the
    // others, so every level up to k = candidates - 1 carries all its runs.
    std::vector<Edge> edges;
    // Row 0's horizontal roads get UNREACHED_DISTANCE, the other horizontals 1 + v, and every
    // vertical 2. That makes twelve roads and 24 arcs, so k_max 100 caps at 24 - 1 = 23.
    for (uint32_t r = 0; r < 3; ++r)
        for (uint32_t c = 0; c < 3; ++c) {
            const uint32_t v = r * 3 + c;
            const double w = r == 0 ? UNREACHED_DISTANCE : 1.0 + v;
            if (c < 2) add_two_way(edges, v, v + 1, w);
            if (r < 2) add_two_way(edges, v, v + 3, 2.0);
        }
    ArrayGraph g(9, std::move(edges));
    g.coords = grid_coords(3);
    const Network net(std::move(g));
    ProgressiveFragilityConfig config = config_for(3, SelectionStrategy::MONTE_CARLO, 100);
    config.monte_carlo_runs = 5;
    config.base_config.od_sample_count = 20;
    const ProgressiveFragilityResult r = net.run(config);
    ASSERT_EQ(r.k_max_used, 23u);
    ASSERT_EQ(r.curve.size(), 24u);

    const SubgraphResult sub = extract_subgraph(net.graph, grid_box(3));
    const StrategyWorkspace ws = build_strategy_baseline(*sub.graph, 20, config.base_seed + 999999);
    // Pairs must exist, or every level would carry no runs, as in the previous test.
    ASSERT_FALSE(ws.od_pairs.empty());
    for (uint32_t run = 0; run < 5; ++run) {
        EdgePairs order = area_edges(sub);
        Rng64 rng(config.base_seed + run);
        shuffle(order.begin(), order.end(), rng);
        for (uint32_t j = 1; j <= 23; ++j) {
            ASSERT_EQ(r.curve[j].run_values.size(), 5u) << j;
            const EdgePairs removed(order.begin(), order.begin() + j);
            EXPECT_EQ(r.curve[j].run_values[run], fresh_score(sub, ws, removed))
                << "run " << run << " level " << j;
        }
    }
}

TEST(ProgressiveFragility, GreedyBetweennessRemovesTheMostCentral) {
    for (uint64_t seed = 1; seed <= 4; ++seed) {
        // Real weights: no two betweenness scores tie.
        ArrayGraph grid = random_grid(5, seed, 50.0, true, false);
        grid.coords = grid_coords(5);
        const Network net(std::move(grid));
        const SubgraphResult sub = extract_subgraph(net.graph, grid_box(5));
        const BetweennessResult b = edge_betweenness(*sub.graph, {});
        std::vector<uint32_t> by_score(b.edge_scores.size());
        std::iota(by_score.begin(), by_score.end(), 0u);
        // A stable sort by descending score keeps tied edges in id order.
        std::stable_sort(by_score.begin(), by_score.end(),
                         [&](uint32_t x, uint32_t y) { return b.edge_scores[x] > b.edge_scores[y]; });
        const EdgePairs edges = area_edges(sub);

        ProgressiveFragilityConfig config = config_for(5, SelectionStrategy::GREEDY_BETWEENNESS, 6);
        config.base_config.od_sample_count = 25;
        const ProgressiveFragilityResult r = net.run(config);
        ASSERT_EQ(r.removal_sequence.size(), 6u);
        // The pairs here come from base_config.seed, not from the Monte Carlo offset.
        const StrategyWorkspace ws = build_strategy_baseline(*sub.graph, 25, config.base_config.seed);
        for (uint32_t j = 1; j <= 6; ++j) {
            // Level j removes the j-th road of a ranking computed once on the intact area, not one
            // recomputed after each removal.
            EXPECT_EQ(r.removal_sequence[j - 1], edges[by_score[j - 1]]);
            EXPECT_EQ(r.curve[j].removed_edge, edges[by_score[j - 1]]);
            const EdgePairs removed(r.removal_sequence.begin(), r.removal_sequence.begin() + j);
            EXPECT_EQ(r.curve[j].mean_composite, fresh_score(sub, ws, removed)) << seed << " level " << j;
            // Level j of a run of k = j is level j of the run of k = 6.
            config.k_max = j;
            const ProgressiveFragilityResult shorter = net.run(config);
            EXPECT_EQ(shorter.curve.back().mean_composite, r.curve[j].mean_composite);
            // Restored for the next level's comparison.
            config.k_max = 6;
        }

        // A given betweenness ranks instead (ids past its end score 0).
        BetweennessResult given;
        // Only three scores are given. Ids 2 and 1 rank first, then id 0 wins the zero-score tie
        // by coming first.
        given.edge_scores.assign(3, 0.0);
        given.edge_scores[2] = 5.0;
        given.edge_scores[1] = 4.0;
        config.precomputed_betweenness = &given;
        config.k_max = 3;
        const ProgressiveFragilityResult p = net.run(config);
        EXPECT_EQ(p.removal_sequence, (EdgePairs{edges[2], edges[1], edges[0]}));
    }
}

TEST(ProgressiveFragility, BetweennessOfParallelArcsCountsForTheirRoad) {
    // 0 - 1 - 2 in a line; the road 1 -> 2 has a lighter and a heavier arc
    // (betweenness credits only the lighter). Both candidates of 1 -> 2 rank
    // with the road's whole score, not the heavier arc's 0.
    ArrayGraph g = graph_of(3, {{0, 1, 1.0}, {1, 0, 1.0}, {1, 2, 1.0}, {1, 2, 3.0}, {2, 1, 1.0}});
    g.coords = {{0, 0}, {0, 0.01}, {0, 0.02}};
    const Network net(std::move(g));
    const SubgraphResult sub = extract_subgraph(net.graph, grid_box(3));
    ProgressiveFragilityConfig config;
    config.k_max = 2;
    // Called directly with the area's candidates in CSR order.
    const ProgressiveFragilityResult r =
        run_greedy_betweenness(net.graph, net.ch, net.index, config, area_edges(sub), sub, 0.0);
    // Arc scores: 0->1 2, 1->0 2, 1->2 (light) 2, 1->2 (heavy) 0, 2->1 2:
    // 1 -> 2 scores 2 as a road and ties the first candidate.
    EXPECT_EQ(r.removal_sequence, (EdgePairs{{0, 1}, {1, 0}}));
    // With k = 4, all five candidates tie at 2, so the first four in candidate order are taken,
    // both 1 -> 2 arcs among them.
    config.k_max = 4;
    const ProgressiveFragilityResult all =
        run_greedy_betweenness(net.graph, net.ch, net.index, config, area_edges(sub), sub, 0.0);
    EXPECT_EQ(all.removal_sequence, (EdgePairs{{0, 1}, {1, 0}, {1, 2}, {1, 2}}));
}

// Compares the count, the sequence, and each level's k, mean and removed road exactly.
void expect_same_curve(const ProgressiveFragilityResult& a, const ProgressiveFragilityResult& b) {
    EXPECT_EQ(a.k_max_used, b.k_max_used);
    EXPECT_EQ(a.removal_sequence, b.removal_sequence);
    ASSERT_EQ(a.curve.size(), b.curve.size());
    for (size_t i = 0; i < a.curve.size(); ++i) {
        EXPECT_EQ(a.curve[i].k, b.curve[i].k);
        EXPECT_EQ(a.curve[i].mean_composite, b.curve[i].mean_composite) << "level " << i;
        EXPECT_EQ(a.curve[i].removed_edge, b.curve[i].removed_edge);
    }
}

TEST(ProgressiveFragility, GreedyFragilityEqualsOneCountyIndexPerTrial) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        // Grid sides are 4, 5, 3, 4, 5, 3 for seeds 1 to 6.
        const uint32_t side = 3 + static_cast<uint32_t>(seed % 3);
        const Network net(random_area(side, 3, seed));
        const SubgraphResult sub = extract_subgraph(net.graph, grid_box(side));
        const EdgePairs all = area_edges(sub);
        ProgressiveFragilityConfig config = config_for(side, SelectionStrategy::GREEDY_FRAGILITY, 4);
        config.base_config.seed = seed;
        // For pair counts 0, 3 and 40, under both modes, the fast search must match the literal
        // one exactly.
        for (uint32_t od : {0u, 3u, 40u})
            for (RecomputeMode mode : {RecomputeMode::FULL_RECOMPUTE, RecomputeMode::FAST_APPROXIMATE}) {
                config.base_config.od_sample_count = od;
                config.recompute_mode = mode;
                const Network& n = net;
                expect_same_curve(run_greedy_fragility(n.graph, n.ch, n.index, config, all, 0.25),
                                  run_greedy_fragility_literal(n.graph, n.ch, n.index, config, all, 0.25));
            }
        // The strategy alone refuses a mode outside the members too.
        config.recompute_mode = static_cast<RecomputeMode>(2);
        EXPECT_THROW(run_greedy_fragility(net.graph, net.ch, net.index, config, all, 0.25),
                     std::invalid_argument);
        EXPECT_THROW(run_greedy_fragility_literal(net.graph, net.ch, net.index, config, all, 0.25),
                     std::invalid_argument);
        // Up to 6 candidates, every level the first maximum over the trials.
        config.base_config.od_sample_count = 60;
        config.recompute_mode = RecomputeMode::FULL_RECOMPUTE;
        // Only the first six candidates, so the brute force below stays small.
        const EdgePairs few(all.begin(), all.begin() + 6);
        const ProgressiveFragilityResult r =
            run_greedy_fragility(net.graph, net.ch, net.index, config, few, 0.0);
        EdgePairs removed;
        // Stops at k_max_used, or sooner if the curve has no further level.
        for (uint32_t step = 1; step <= r.k_max_used && step < r.curve.size(); ++step) {
            double best = -1.0;
            std::pair<uint32_t, uint32_t> winner{INVALID_NODE, INVALID_NODE};
            for (const auto& c : few) {
                // A candidate whose road is already closed, in either direction, is skipped.
                bool closed = false;
                const uint64_t key = undirected_edge_key(c.first, c.second);
                for (const auto& x : removed) closed |= undirected_edge_key(x.first, x.second) == key;
                if (closed) continue;
                CountyFragilityConfig trial = config.base_config;
                trial.blocked_edges = removed;
                trial.blocked_edges.push_back(c);
                // One county_fragility_index per trial, with all earlier removals plus this
                // candidate blocked.
                const double score =
                    county_fragility_index(net.graph, net.ch, net.index, trial, nullptr).composite_index;
                // Strict > keeps the first candidate among equal scores.
                if (score > best) best = score, winner = c;
            }
            // No open candidate is left.
            if (winner.first == INVALID_NODE) break;
            EXPECT_EQ(r.curve[step].mean_composite, best);
            EXPECT_EQ(r.curve[step].removed_edge, winner);
            removed.push_back(winner);
        }
    }
}

TEST(ProgressiveFragility, GreedyFragilityModesAndReverseRoads) {
    const Network net(random_area(5, 4, 7));
    ProgressiveFragilityConfig config = config_for(5, SelectionStrategy::GREEDY_FRAGILITY, 5);
    config.base_config.od_sample_count = 80;
    // Both modes must pick the same roads; their level values differ by one constant from level 1
    // on.
    const ProgressiveFragilityResult full = net.run(config);
    config.recompute_mode = RecomputeMode::FAST_APPROXIMATE;
    const ProgressiveFragilityResult fast = net.run(config);
    ASSERT_EQ(full.removal_sequence.size(), 5u);
    EXPECT_EQ(full.removal_sequence, fast.removal_sequence);
    // Level 0 reads 0 in both; every later level differs by the same
    // connectivity term.
    const double offset = full.curve[1].mean_composite - fast.curve[1].mean_composite;
    for (size_t i = 2; i < full.curve.size(); ++i)
        EXPECT_NEAR(full.curve[i].mean_composite - fast.curve[i].mean_composite, offset, 1e-12);
    // A removed road is never removed again the other way round.
    std::unordered_set<uint64_t> roads;
    // insert returns false for a road seen before, in either direction.
    for (auto [a, b] : full.removal_sequence) EXPECT_TRUE(roads.insert(undirected_edge_key(a, b)).second);
    EXPECT_EQ(full.strategy_used, SelectionStrategy::GREEDY_FRAGILITY);
    EXPECT_EQ(full.curve[0].mean_composite, 0.0);
}

}  // namespace
}  // namespace sontix
