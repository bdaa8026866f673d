// Inter-region fragility against plain Dijkstra on the reduced graph without
// every arc whose road is named by one of the first k shuffled entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "analysis/inter_region.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "fragility_fixtures.h"
#include "geo/reduced_graph.h"

using namespace sontix;
using sontix::testing::INF;

namespace {

// Distance p -> q without every arc whose road key is in `closed`.
double distance_without(const ArrayGraph& g, uint32_t p, uint32_t q,
                        const std::unordered_set<uint64_t>& closed) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            if (!closed.count(undirected_edge_key(u, g.targets[e])))
                edges.push_back({u, g.targets[e], g.weights[e]});
    return dijkstra_pair(ArrayGraph(g.node_count(), std::move(edges)), p, q);
}

// Every run value and statistic of `result`, recomputed from scratch.
void expect_matches_oracle(const ReducedGraph& rg, const InterRegionFragilityConfig& config,
                           const InterRegionFragilityResult& result) {
    std::vector<RegionPair> keys;
    for (const auto& [key, edges] : rg.crossing_edges) keys.push_back(key);
    std::sort(keys.begin(), keys.end(), [](RegionPair a, RegionPair b) {
        return std::make_pair(a.region_a, a.region_b) < std::make_pair(b.region_a, b.region_b);
    });
    size_t next = 0;
    for (const RegionPair& key : keys) {
        const auto& edges = rg.crossing_edges.at(key);
        const std::string& a = rg.node_region[edges[0].first];
        const std::string& b = rg.node_region[edges[0].second];
        if (!rg.central_of.count(a) || !rg.central_of.count(b)) continue;
        const uint32_t p = rg.central_of.at(a), q = rg.central_of.at(b);
        const double baseline = dijkstra_pair(*rg.graph, p, q);
        if (baseline == INF) continue;
        ASSERT_LT(next, result.pairs.size());
        const InterRegionPairResult& pair = result.pairs[next++];
        EXPECT_EQ(pair.source_region, a);
        EXPECT_EQ(pair.target_region, b);
        EXPECT_EQ(pair.baseline_seconds, baseline);
        EXPECT_EQ(pair.shared_border_edges, edges.size());
        const uint32_t k_used = std::min<uint32_t>(static_cast<uint32_t>(edges.size()), config.k_max);
        ASSERT_EQ(pair.k_used, k_used);
        ASSERT_EQ(pair.curve.size(), k_used + 1);
        for (uint32_t r = 0; r < config.monte_carlo_runs; ++r) {
            Rng64 rng(config.seed + r);
            auto order = edges;
            shuffle(order.begin(), order.end(), rng);
            for (uint32_t level = 0; level <= k_used; ++level) {
                const uint32_t k = k_used - level;
                EXPECT_EQ(pair.curve[level].k, k);
                std::unordered_set<uint64_t> closed;
                for (uint32_t i = 0; i < k; ++i)
                    closed.insert(undirected_edge_key(order[i].first, order[i].second));
                ASSERT_EQ(pair.curve[level].run_values.size(), config.monte_carlo_runs);
                EXPECT_EQ(pair.curve[level].run_values[r], distance_without(*rg.graph, p, q, closed))
                    << a << "-" << b << " run " << r << " k " << k;
            }
        }
        double inflation = 0.0, disconnection = 0.0;
        for (const InterRegionLevel& level : pair.curve) {
            std::vector<double> finite;
            for (double d : level.run_values)
                if (d != INF) finite.push_back(d);
            const double runs = static_cast<double>(level.run_values.size());
            EXPECT_DOUBLE_EQ(level.disconnected_frac,
                             runs ? (runs - static_cast<double>(finite.size())) / runs : 0.0);
            double mean = 0.0, var = 0.0;
            for (double d : finite) mean += d / static_cast<double>(finite.size());
            for (double d : finite) var += (d - mean) * (d - mean);
            EXPECT_NEAR(level.mean_seconds, mean, 1e-9 * (1 + mean));
            EXPECT_NEAR(level.std_seconds,
                        finite.size() > 1 ? std::sqrt(var / static_cast<double>(finite.size() - 1)) : 0.0,
                        1e-9 * (1 + mean));
            if (level.mean_seconds > 0) inflation += level.mean_seconds / baseline - 1.0;
            disconnection += level.disconnected_frac;
        }
        EXPECT_NEAR(pair.auc_inflation,
                    baseline > 0 ? inflation / static_cast<double>(pair.curve.size()) : 0.0, 1e-12);
        EXPECT_NEAR(pair.auc_disconnection, disconnection / static_cast<double>(pair.curve.size()), 1e-12);
    }
    EXPECT_EQ(next, result.pairs.size());
}

// A reduced graph written by hand: `edges` with integer weights, regions
// per node, centrals per region; crossing edges in CSR order.
ReducedGraph hand_reduced(uint32_t n, std::vector<Edge> edges, const std::vector<int32_t>& region,
                          const std::vector<uint32_t>& centrals) {
    ReducedGraph rg;
    rg.graph = std::make_unique<ArrayGraph>(n, std::move(edges));
    for (uint32_t v = 0; v < n; ++v) {
        rg.node_region.push_back("R" + std::to_string(region[v]));
        rg.reduced_to_original.push_back(v);
        rg.original_to_reduced[v] = v;
    }
    rg.is_central.assign(n, false);
    for (size_t r = 0; r < centrals.size(); ++r) {
        rg.central_of["R" + std::to_string(r)] = centrals[r];
        rg.is_central[centrals[r]] = true;
    }
    const ArrayGraph& g = *rg.graph;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            const int32_t a = region[u], b = region[g.targets[e]];
            if (a != b)
                rg.crossing_edges[RegionPair{std::min(a, b), std::max(a, b)}].emplace_back(u, g.targets[e]);
        }
    return rg;
}

}  // namespace

TEST(InterRegionFragility, TwoWayRoadsParallelArcsAndOneWayStreets) {
    //        x1 ==== y1        a two-way road (1 each way) and a parallel
    //  P <  /  ----   \  > Q   arc x1 -> y1 of weight 5; a one-way street
    //        x2 ---> y2        x2 -> y2 of weight 10. Region 0: P, x1, x2;
    //                          region 1: Q, y1, y2.
    const uint32_t P = 0, x1 = 1, x2 = 2, Q = 3, y1 = 4, y2 = 5;
    std::vector<Edge> edges = {{P, x1, 1},   {x1, P, 1},  {P, x2, 1}, {x2, P, 1}, {x1, y1, 1}, {x1, y1, 5},
                               {x2, y2, 10}, {y1, x1, 1}, {Q, y1, 1}, {y1, Q, 1}, {Q, y2, 1},  {y2, Q, 1}};
    ReducedGraph rg = hand_reduced(6, edges, {0, 0, 0, 1, 1, 1}, {P, Q});
    ASSERT_EQ(rg.crossing_edges.at(RegionPair{0, 1}).size(), 4u);
    InterRegionFragilityConfig config;
    config.monte_carlo_runs = 40;
    for (uint32_t k_max : {0u, 1u, 2u, 3u, 20u}) {
        config.k_max = k_max;
        expect_matches_oracle(rg, config, inter_region_fragility(rg, config));
    }
    // With everything closed the two centrals are cut apart in every run.
    config.k_max = 20;
    const InterRegionFragilityResult all = inter_region_fragility(rg, config);
    ASSERT_EQ(all.pairs.size(), 1u);
    const InterRegionPairResult& pair = all.pairs[0];
    EXPECT_EQ(pair.k_used, 4u);
    EXPECT_EQ(pair.curve[0].k, 4u);
    EXPECT_EQ(pair.curve[0].disconnected_frac, 1.0);
    EXPECT_EQ(pair.curve[0].mean_seconds, 0.0);
    EXPECT_EQ(pair.curve[0].run_values[0], INF);
    EXPECT_EQ(pair.curve[4].run_values, std::vector<double>(40, 3.0));
    EXPECT_EQ(pair.curve[4].std_seconds, 0.0);
    EXPECT_EQ(pair.baseline_seconds, 3.0);
}

// Distances above about 1e154 square beyond the largest double: the spread
// of the runs is still that of the same graph with weights 2^1000 smaller,
// scaled (a power of two scales every distance exactly).
TEST(InterRegionFragility, SpreadOfHugeDistances) {
    const double scale = std::ldexp(1.0, 1000);
    std::vector<Edge> edges = {{0, 1, 1}, {1, 0, 1}, {0, 2, 3}, {2, 0, 3}, {1, 3, 1}, {3, 1, 1}, {2, 4, 2},
                               {4, 2, 2}, {3, 5, 1}, {5, 3, 1}, {4, 5, 4}, {5, 4, 4}, {1, 4, 6}, {4, 1, 6}};
    std::vector<Edge> huge = edges;
    for (Edge& e : huge) e.weight *= scale;
    const std::vector<int32_t> region = {0, 0, 0, 1, 1, 1};
    InterRegionFragilityConfig config;
    config.monte_carlo_runs = 30;
    config.k_max = 3;
    const InterRegionFragilityResult plain =
        inter_region_fragility(hand_reduced(6, edges, region, {0, 5}), config);
    const InterRegionFragilityResult big =
        inter_region_fragility(hand_reduced(6, huge, region, {0, 5}), config);
    ASSERT_EQ(plain.pairs.size(), 1u);
    ASSERT_EQ(big.pairs.size(), 1u);
    bool spread = false;
    for (size_t level = 0; level < plain.pairs[0].curve.size(); ++level) {
        SCOPED_TRACE(level);
        const InterRegionLevel& a = plain.pairs[0].curve[level];
        const InterRegionLevel& b = big.pairs[0].curve[level];
        EXPECT_EQ(b.disconnected_frac, a.disconnected_frac);
        EXPECT_EQ(b.mean_seconds, a.mean_seconds * scale);
        ASSERT_TRUE(std::isfinite(b.std_seconds));
        EXPECT_NEAR(b.std_seconds / scale, a.std_seconds, 1e-12 * (1.0 + a.std_seconds));
        spread = spread || a.std_seconds > 0.0;
    }
    EXPECT_TRUE(spread);  // some level's runs differ, so the scaled path ran
}

TEST(InterRegionFragility, RandomReducedGraphs) {
    for (uint64_t seed : {1, 2, 3, 4}) {
        const ArrayGraph road = sontix::testing::random_multigraph(120, 260, seed);
        Rng64 rng(seed);
        std::vector<int32_t> region(road.node_count());
        for (int32_t& r : region) r = uniform_int<int32_t>(rng, 0, 3);
        ReducedGraphConfig degree;
        degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
        std::vector<RegionInfo> infos;
        for (int r = 0; r < 4; ++r) infos.push_back({"R" + std::to_string(r), {}});
        const ReducedGraph rg = build_reduced_graph(road, build_ch(road), region, infos, degree);
        InterRegionFragilityConfig config;
        config.k_max = 6;
        config.monte_carlo_runs = 5;
        config.seed = seed;
        const InterRegionFragilityResult result = inter_region_fragility(rg, config);
        EXPECT_FALSE(result.pairs.empty());
        expect_matches_oracle(rg, config, result);
    }
}

TEST(InterRegionFragility, SeedsRunsAndDegenerateInputs) {
    const ArrayGraph road = sontix::testing::random_multigraph(80, 200, 9);
    Rng64 rng(9);
    std::vector<int32_t> region(road.node_count());
    for (int32_t& r : region) r = uniform_int<int32_t>(rng, 0, 2);
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    const ReducedGraph rg =
        build_reduced_graph(road, build_ch(road), region, {{"a", {}}, {"b", {}}, {"c", {}}}, degree);

    InterRegionFragilityConfig config;
    config.seed = 100;
    const auto first = inter_region_fragility(rg, config);
    const auto again = inter_region_fragility(rg, config);
    config.seed = 101;
    const auto shifted = inter_region_fragility(rg, config);
    ASSERT_FALSE(first.pairs.empty());
    ASSERT_EQ(first.pairs.size(), shifted.pairs.size());
    for (size_t i = 0; i < first.pairs.size(); ++i) {
        for (size_t level = 0; level < first.pairs[i].curve.size(); ++level) {
            const auto& values = first.pairs[i].curve[level].run_values;
            EXPECT_EQ(values, again.pairs[i].curve[level].run_values);
            for (size_t r = 1; r < values.size(); ++r)
                EXPECT_EQ(values[r], shifted.pairs[i].curve[level].run_values[r - 1]);
        }
    }

    // No runs: the levels are there, without values or statistics.
    config.monte_carlo_runs = 0;
    for (const auto& pair : inter_region_fragility(rg, config).pairs) {
        EXPECT_EQ(pair.curve.size(), pair.k_used + 1);
        EXPECT_EQ(pair.auc_inflation, 0.0);
        EXPECT_EQ(pair.auc_disconnection, 0.0);
        for (const auto& level : pair.curve) {
            EXPECT_TRUE(level.run_values.empty());
            EXPECT_EQ(level.mean_seconds + level.std_seconds + level.disconnected_frac, 0.0);
        }
    }

    // Runs beyond MAX_MONTE_CARLO_RUNS are refused before anything else,
    // even with nothing to run them on.
    for (uint32_t runs : {MAX_MONTE_CARLO_RUNS + 1, UINT32_MAX}) {
        config.monte_carlo_runs = runs;
        EXPECT_THROW(inter_region_fragility(rg, config), std::invalid_argument) << runs;
        EXPECT_THROW(inter_region_fragility(ReducedGraph{}, config), std::invalid_argument) << runs;
    }

    // A reduced graph without a graph, or without nodes, has no pairs.
    EXPECT_TRUE(inter_region_fragility(ReducedGraph{}).pairs.empty());
    ReducedGraph empty;
    empty.graph = std::make_unique<ArrayGraph>();
    EXPECT_TRUE(inter_region_fragility(empty).pairs.empty());

    // Centrals that cannot reach each other: the pair is left out. A pair
    // whose region has no central, or an empty id, too.
    ReducedGraph one_way = hand_reduced(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {0, 0, 1, 1}, {0, 3});
    EXPECT_EQ(inter_region_fragility(one_way).pairs.size(), 1u);
    // The first crossing edge leaves region 0, whose central reaches nothing.
    ReducedGraph cut = hand_reduced(4, {{1, 2, 1}, {2, 3, 1}, {3, 2, 1}}, {0, 0, 1, 1}, {0, 3});
    EXPECT_TRUE(inter_region_fragility(cut).pairs.empty());
    one_way.central_of.erase("R1");
    EXPECT_TRUE(inter_region_fragility(one_way).pairs.empty());
    ReducedGraph unnamed = hand_reduced(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {0, 0, 1, 1}, {0, 3});
    for (uint32_t v : {0u, 1u}) unnamed.node_region[v] = "";
    unnamed.central_of[""] = 0;
    EXPECT_TRUE(inter_region_fragility(unnamed).pairs.empty());

    // A record whose ids leave the graph is refused, not read.
    ReducedGraph broken = hand_reduced(4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}}, {0, 0, 1, 1}, {0, 3});
    broken.crossing_edges.begin()->second.emplace_back(7, 1);
    EXPECT_THROW(inter_region_fragility(broken), std::invalid_argument);
}

TEST(InterRegionFragility, ValuesKeptOverTheRunsAreBounded) {
    // 600 roads cross between two regions, so a pair keeps 601 levels: a
    // million runs (each count within its bound) would keep 4.8 GB of
    // values, grown run by run. Refused before the first run; two runs
    // go ahead.
    constexpr uint32_t roads = 600;
    std::vector<Edge> edges;
    std::vector<int32_t> region(2 * roads);
    for (uint32_t i = 0; i < roads; ++i) {
        region[roads + i] = 1;
        edges.push_back({i, roads + i, 1.0});
        edges.push_back({roads + i, i, 1.0});
        if (i + 1 < roads) {
            for (const uint32_t side : {0u, roads}) {
                edges.push_back({side + i, side + i + 1, 1.0});
                edges.push_back({side + i + 1, side + i, 1.0});
            }
        }
    }
    const ReducedGraph rg = hand_reduced(2 * roads, edges, region, {0, roads});
    InterRegionFragilityConfig config;
    config.k_max = roads;
    config.monte_carlo_runs = 1'000'000;
    try {
        inter_region_fragility(rg, config);
        ADD_FAILURE() << "a million runs of 601 levels were not refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(
            std::string(e.what()),
            "inter_region_fragility: monte_carlo_runs x levels must be at most 536870912, not 601000000");
    }
    config.monte_carlo_runs = 2;
    const auto result = inter_region_fragility(rg, config);
    ASSERT_EQ(result.pairs.size(), 1u);
    EXPECT_EQ(result.pairs[0].curve.size(), roads + 1u);
}

TEST(InterRegionFragility, ValuesKeptAreCountedOverThePairsAnalysed) {
    // Regions 0 {P, a}, 1 {Q, x}, 2 {Z, y}: a two-way road a - x, and
    // 53,686 parallel one-way arcs y -> x. With y as the central node of
    // region 2, its pair keeps 53,687 levels: within the bound alone for
    // 10,000 runs, not together with the three levels of pair 0-1. With
    // the isolated node Z as the central node, pair 1-2 is left out and
    // keeps nothing: the runs of pair 0-1 go ahead.
    const uint32_t P = 0, a = 1, Q = 2, x = 3, Z = 4, y = 5;
    constexpr uint32_t parallel = 53'686;
    std::vector<Edge> edges = {{P, a, 1}, {a, P, 1}, {a, x, 2}, {x, a, 2}, {x, Q, 1}, {Q, x, 1}};
    for (uint32_t i = 0; i < parallel; ++i) edges.push_back({y, x, 1.0 + i % 3});
    const std::vector<int32_t> region = {0, 0, 1, 1, 2, 2};
    InterRegionFragilityConfig config;
    config.k_max = parallel;
    config.monte_carlo_runs = 10'000;
    ASSERT_LE(uint64_t{parallel + 1} * config.monte_carlo_runs, MAX_TABLE_ENTRIES);
    try {
        inter_region_fragility(hand_reduced(6, edges, region, {P, Q, y}), config);
        ADD_FAILURE() << "two pairs of 53,690 levels and 10,000 runs were not refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(
            e.what(),
            "inter_region_fragility: monte_carlo_runs x levels must be at most 536870912, not 536900000");
    }

    const ReducedGraph apart = hand_reduced(6, edges, region, {P, Q, Z});
    const InterRegionFragilityResult result = inter_region_fragility(apart, config);
    ASSERT_EQ(result.pairs.size(), 1u);
    const InterRegionPairResult& pair = result.pairs[0];
    EXPECT_EQ(pair.source_region, "R0");
    EXPECT_EQ(pair.target_region, "R1");
    ASSERT_EQ(pair.curve.size(), 3u);
    // Run r depends on seed + r only: the first runs are those of a short
    // study, which plain Dijkstra checks.
    InterRegionFragilityConfig few = config;
    few.monte_carlo_runs = 3;
    const InterRegionFragilityResult short_study = inter_region_fragility(apart, few);
    expect_matches_oracle(apart, few, short_study);
    ASSERT_EQ(short_study.pairs.size(), 1u);
    for (size_t level = 0; level < 3; ++level) {
        const std::vector<double>& values = pair.curve[level].run_values;
        ASSERT_EQ(values.size(), config.monte_carlo_runs);
        EXPECT_EQ(std::vector<double>(values.begin(), values.begin() + 3),
                  short_study.pairs[0].curve[level].run_values);
    }
}
