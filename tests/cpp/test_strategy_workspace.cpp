// The strategy workspace of progressive fragility: the O-D sample against the
// drawing loop written out attempt by attempt, the blocked search and the
// repair after each reopening against plain Dijkstra on a copy without the
// closed roads, and the degradation score on hand-computed states.
#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "analysis/strategy_workspace.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "fragility_fixtures.h"

namespace sontix {
namespace {

using testing::graph_of;
using testing::INF;
using testing::random_multigraph;
constexpr auto oracle = testing::distances_without_roads;

// The drawing loop one attempt at a time, each origin's row from a full search.
std::vector<OdPair> literal_sample(const ArrayGraph& graph, uint32_t count, uint64_t seed) {
    const uint32_t n = graph.node_count();
    const uint32_t wanted = count == 0 ? 20 : count;
    Rng64 rng(seed);
    std::unordered_map<uint32_t, std::vector<double>> rows;
    std::vector<OdPair> pairs;
    for (uint32_t attempt = 0; attempt < 5 * wanted && pairs.size() < wanted; ++attempt) {
        const uint32_t o = uniform_int<uint32_t>(rng, 0, n - 1);
        const uint32_t d = uniform_int<uint32_t>(rng, 0, n - 1);
        if (o == d) continue;
        auto it = rows.find(o);
        if (it == rows.end()) it = rows.emplace(o, dijkstra(graph, o).dist).first;
        const double dist = it->second[d];
        if (dist < INF && dist > 0.0) pairs.push_back({o, d, dist});
    }
    return pairs;
}

TEST(StrategyWorkspace, SampleEqualsTheAttemptByAttemptLoop) {
    // Sparse one-way graphs leave many attempts unreachable, so the sample
    // takes several batches; zero weights give pairs at distance 0.
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const ArrayGraph g = random_multigraph(30, seed % 2 ? 25 : 60, seed, 5.0);
        for (uint32_t count : {0u, 1u, 7u, 40u}) {
            const StrategyWorkspace ws = build_strategy_baseline(g, count, seed * 3);
            const std::vector<OdPair> expected = literal_sample(g, count, seed * 3);
            ASSERT_EQ(ws.od_pairs.size(), expected.size()) << seed << " " << count;
            for (size_t i = 0; i < expected.size(); ++i) {
                EXPECT_EQ(ws.od_pairs[i].origin, expected[i].origin);
                EXPECT_EQ(ws.od_pairs[i].destination, expected[i].destination);
                EXPECT_EQ(ws.od_pairs[i].baseline_distance, expected[i].baseline_distance);
            }
            // Origins once each, in order of first appearance; every pair in its origin's group.
            std::vector<uint32_t> first_seen;
            for (const OdPair& p : ws.od_pairs)
                if (std::find(first_seen.begin(), first_seen.end(), p.origin) == first_seen.end())
                    first_seen.push_back(p.origin);
            EXPECT_EQ(ws.origins, first_seen);
            ASSERT_EQ(ws.origin_offsets.size(), ws.origins.size() + 1);
            ASSERT_EQ(ws.by_origin.size(), ws.od_pairs.size());
            for (size_t o = 0; o < ws.origins.size(); ++o)
                for (uint32_t j = ws.origin_offsets[o]; j < ws.origin_offsets[o + 1]; ++j) {
                    EXPECT_EQ(ws.od_pairs[ws.by_origin[j]].origin, ws.origins[o]);
                    if (j > ws.origin_offsets[o]) {
                        EXPECT_LT(ws.by_origin[j - 1], ws.by_origin[j]);
                    }
                }
        }
    }
}

TEST(StrategyWorkspace, SmallSamples) {
    // Two nodes joined both ways: every attempt with two different nodes
    // keeps its pair, so pairs repeat.
    const ArrayGraph two = graph_of(2, {{0, 1, 3.0}, {1, 0, 3.0}});
    const StrategyWorkspace ws = build_strategy_baseline(two, 5, 42);
    EXPECT_EQ(ws.od_pairs.size(), 5u);
    EXPECT_LE(ws.origins.size(), 2u);
    for (const OdPair& p : ws.od_pairs) EXPECT_EQ(p.baseline_distance, 3.0);
    // Zero-weight roads give only pairs at distance 0, which are not kept.
    EXPECT_TRUE(build_strategy_baseline(graph_of(2, {{0, 1, 0.0}, {1, 0, 0.0}}), 5, 42).od_pairs.empty());
    EXPECT_TRUE(build_strategy_baseline(graph_of(1, {}), 5, 42).od_pairs.empty());
    EXPECT_TRUE(build_strategy_baseline(ArrayGraph(), 5, 42).od_pairs.empty());
    // 0 asks for 20 pairs.
    EXPECT_EQ(build_strategy_baseline(random_multigraph(20, 80, 3, 5.0), 0, 42).od_pairs.size(), 20u);
}

// Random directed multigraphs (one-way roads, parallel arcs of different
// weights, zero weights, self-loops): the blocked search equals Dijkstra
// without the roads, and after each reopening (random roads, random order)
// the repaired table equals a fresh search.
TEST(StrategyWorkspace, RepairedTablesEqualFreshSearches) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        const ArrayGraph g = random_multigraph(25, 45, seed, 10.0, seed % 3 == 0);
        const LocalGraph local = build_local_graph(g);
        Rng64 rng(seed + 1000);
        std::vector<std::pair<uint32_t, uint32_t>> roads;  // closed roads, arcs of the graph
        for (int i = 0; i < 8; ++i) {
            const uint32_t e = uniform_int<uint32_t>(rng, 0, g.edge_count() - 1);
            const uint32_t u = static_cast<uint32_t>(std::upper_bound(g.offsets.begin(), g.offsets.end(), e) -
                                                     g.offsets.begin() - 1);
            roads.emplace_back(u, g.targets[e]);
        }
        roads.emplace_back(3, 17);  // not necessarily a road of the graph
        StrategySearch search(local);
        for (uint32_t source : {0u, 5u, 24u}) {
            std::unordered_set<uint64_t> closed;
            for (auto [u, v] : roads) {
                search.block(u, v);
                closed.insert(undirected_edge_key(u, v));
            }
            search.dijkstra_skip_blocked(source);
            ASSERT_EQ(search.table(), oracle(g, source, closed)) << seed;
            std::vector<std::pair<uint32_t, uint32_t>> order = roads;
            shuffle(order.begin(), order.end(), rng);
            for (auto [u, v] : order) {
                if (!closed.erase(undirected_edge_key(u, v))) continue;  // listed twice
                search.repair_distances_after_restore(u, v);
                ASSERT_EQ(search.table(), oracle(g, source, closed)) << seed << " reopened " << u << "-" << v;
            }
        }
    }
}

TEST(StrategyWorkspace, OneWayRoadReopensOnlyItsDirection) {
    // 0 -> 1 (one-way, 1), 1 -> 2 (1), 0 -> 2 (10), 2 -> 0 (10), and two
    // parallel arcs 2 -> 1 (4 and 2). Reopening {0, 1} must not let 1 reach 0.
    const ArrayGraph g =
        graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 10.0}, {2, 0, 10.0}, {2, 1, 4.0}, {2, 1, 2.0}});
    const LocalGraph local = build_local_graph(g);
    StrategySearch search(local);
    search.block(0, 1);
    search.block(1, 2);
    search.dijkstra_skip_blocked(1);
    EXPECT_EQ(search.table(), (std::vector<double>{UNREACHED_DISTANCE, 0.0, UNREACHED_DISTANCE}));
    search.repair_distances_after_restore(1, 0);
    EXPECT_EQ(search.table(), (std::vector<double>{UNREACHED_DISTANCE, 0.0, UNREACHED_DISTANCE}));
    search.repair_distances_after_restore(2, 1);
    EXPECT_EQ(search.table(), (std::vector<double>{11.0, 0.0, 1.0}));
    search.block(1, 2);
    search.dijkstra_skip_blocked(2);  // 2 -> 1 over the lighter parallel arc
    EXPECT_EQ(search.table(), (std::vector<double>{10.0, 11.0, 0.0}));
    search.repair_distances_after_restore(1, 2);
    EXPECT_EQ(search.table(), (std::vector<double>{10.0, 2.0, 0.0}));
}

TEST(StrategyWorkspace, DegradationScores) {
    const std::vector<OdPair> four{{0, 1, 1.0}, {0, 2, 2.0}, {1, 2, 4.0}, {2, 0, 0.5}};
    const double U = UNREACHED_DISTANCE;
    struct Case {
        std::vector<double> current;
        double score;
    };
    const std::vector<Case> cases{
        {{1.0, 2.0, 4.0, 0.5}, 0.0},                   // intact
        {{2.0, 4.0, 8.0, U}, 0.6 * 0.25 + 0.4 * 0.2},  // 3 of 4 at twice: 0.23
        {{U, U, U, U}, 0.6 + 0.4 * -0.2},              // none reached: 0.52
        {{INF, U, 2 * U, INF}, 0.52},                  // everything at or above U is unreached
        {{100.0, 200.0, 400.0, 50.0}, 0.4},            // stretch capped at 1
    };
    for (const Case& c : cases) EXPECT_NEAR(od_degradation_score(four, c.current), c.score, 1e-15);
    EXPECT_EQ(od_degradation_score(four, std::vector<double>{1.0, 2.0, 4.0, 0.5}), 0.0);
    EXPECT_EQ(od_degradation_score({}, std::vector<double>{}), 0.0);
}

TEST(StrategyWorkspace, LevelsEqualFreshSearchesWithRepeatedRoads) {
    for (uint64_t seed = 1; seed <= 15; ++seed) {
        const ArrayGraph g = random_multigraph(30, 70, seed, 10.0);
        const StrategyWorkspace ws = build_strategy_baseline(g, 25, seed);
        ASSERT_FALSE(ws.od_pairs.empty());
        // A removal order over arcs of the graph, both directions of some roads listed.
        Rng64 rng(seed * 11);
        std::vector<std::pair<uint32_t, uint32_t>> removal;
        for (int i = 0; i < 10; ++i) {
            const uint32_t e = uniform_int<uint32_t>(rng, 0, g.edge_count() - 1);
            const uint32_t u = static_cast<uint32_t>(std::upper_bound(g.offsets.begin(), g.offsets.end(), e) -
                                                     g.offsets.begin() - 1);
            removal.emplace_back(u, g.targets[e]);
            if (i % 3 == 0) removal.emplace_back(g.targets[e], u);
        }
        StrategySearch search(ws.adjacency);
        const uint32_t k = static_cast<uint32_t>(removal.size());
        const std::vector<double> levels = score_removal_levels(ws, removal, k, search);
        ASSERT_EQ(levels.size(), k);
        for (uint32_t j = 1; j <= k; ++j) {
            std::unordered_set<uint64_t> closed;
            for (uint32_t i = 0; i < j; ++i)
                closed.insert(undirected_edge_key(removal[i].first, removal[i].second));
            std::vector<double> current;
            for (const OdPair& p : ws.od_pairs) current.push_back(oracle(g, p.origin, closed)[p.destination]);
            EXPECT_EQ(levels[j - 1], od_degradation_score(ws.od_pairs, current)) << seed << " level " << j;
        }
        // The search is left with no road closed.
        search.dijkstra_skip_blocked(ws.origins[0]);
        EXPECT_EQ(search.table(), oracle(g, ws.origins[0], {}));
    }
}

}  // namespace
}  // namespace sontix
