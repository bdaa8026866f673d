// FourHeap and the reference searches, checked against brute force.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/random.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;

namespace {

// Bellman-Ford: an oracle that shares nothing with Dijkstra.
std::vector<double> bellman_ford(const ArrayGraph& g, uint32_t s) {
    // Every node starts at INF except the source. INF plus any weight stays INF, and that is never
    // less than a target's distance, so an unreachable node relaxes nothing.
    std::vector<double> dist(g.node_count(), INF);
    dist[s] = 0;
    // Each round relaxes every edge once. With non-negative weights the distances settle within
    // node_count - 1 rounds, and a round that changes nothing ends the loop early.
    for (uint32_t round = 0; round < g.node_count(); ++round) {
        bool changed = false;
        for (uint32_t u = 0; u < g.node_count(); ++u)
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
                if (dist[u] + g.weights[e] < dist[g.targets[e]]) {
                    dist[g.targets[e]] = dist[u] + g.weights[e];
                    changed = true;
                }
        if (!changed) break;
    }
    return dist;
}

// Random directed graph with one-way, parallel, self-loop and zero-weight edges.
ArrayGraph random_directed(uint32_t n, uint32_t m, uint64_t seed) {
    Rng64 g(seed);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t u = uniform_int<uint32_t>(g, 0, n - 1), v = uniform_int<uint32_t>(g, 0, n - 1);
        // One weight in five is 0; the rest are whole numbers from the floor of a value between 1
        // and 20. Whole weights keep every path sum exact, so the tests below can compare doubles
        // with ASSERT_EQ.
        double w = uniform_int<uint32_t>(g, 0, 4) == 0 ? 0.0 : std::floor(uniform_real(g, 1.0, 20.0));
        edges.push_back({u, v, w});
        // The edges for i = 0, 7, ..., 119 get a copy one heavier: 18 extra edges for m = 120.
        // When u equals v the edge is a self-loop.
        if (i % 7 == 0) edges.push_back({u, v, w + 1.0});  // parallel, heavier
    }
    return ArrayGraph(n, std::move(edges));
}

}  // namespace

TEST(FourHeap, PopsInKeyOrderAndReusesStorage) {
    FourHeap heap;
    for (int round = 0; round < 2; ++round) {
        // 37 and 100 share no factor, so the keys (i * 37) % 100 give each of 0..99 once. With the
        // duplicate below, 101 pops are expected.
        for (uint32_t i = 0; i < 100; ++i) heap.push(i, static_cast<double>((i * 37) % 100));
        heap.push(5, 3.0);  // duplicate key
        double last = -1;
        size_t popped = 0;
        while (!heap.empty()) {
            auto [node, key] = heap.pop();
            (void)node;
            ASSERT_GE(key, last);
            last = key;
            ++popped;
        }
        EXPECT_EQ(popped, 101u);
        // After clear, a second round runs on the same heap. The assertion after the loop expects
        // the entries to still hold at least 101 slots.
        heap.clear();
    }
    EXPECT_GE(heap.entries.size(), 101u);
}

TEST(Dijkstra, MatchesBellmanFordOnRandomGraphs) {
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        ArrayGraph g = random_directed(40, 120, seed);
        for (uint32_t s = 0; s < g.node_count(); s += 7) {
            DijkstraResult r = dijkstra(g, s);
            std::vector<double> oracle = bellman_ford(g, s);
            // One search object serves every target of this source, so each distance call must not
            // be disturbed by the one before.
            DijkstraSearch search(g);
            for (uint32_t t = 0; t < g.node_count(); ++t) {
                ASSERT_EQ(r.dist[t], oracle[t]) << "seed " << seed << " " << s << "->" << t;
                ASSERT_EQ(dijkstra_pair(g, s, t), oracle[t]);
                ASSERT_EQ(search.distance(s, t), oracle[t]);
                // The predecessor chain is a real path of the reported length.
                std::vector<uint32_t> path = reconstruct_path(r, s, t);
                if (oracle[t] == INF) {
                    ASSERT_TRUE(path.empty());
                    continue;
                }
                ASSERT_EQ(path.front(), s);
                ASSERT_EQ(path.back(), t);
                double length = 0;
                // Parallel edges with different weights exist, so each step of the path takes the
                // lightest edge between its two nodes. That is the edge a shortest path would use.
                for (size_t i = 0; i + 1 < path.size(); ++i) {
                    double best = INF;
                    for (uint32_t e = g.offsets[path[i]]; e < g.offsets[path[i] + 1]; ++e)
                        if (g.targets[e] == path[i + 1]) best = std::min(best, g.weights[e]);
                    length += best;
                }
                ASSERT_EQ(length, oracle[t]);
            }
        }
    }
}

TEST(Dijkstra, SourceWithoutEdgesAndUnreachableTargets) {
    ArrayGraph g(3, {{1, 0, 1.0}});
    DijkstraResult r = dijkstra(g, 0);
    EXPECT_EQ(r.dist, (std::vector<double>{0.0, INF, INF}));
    EXPECT_EQ(r.pred, (std::vector<uint32_t>{INVALID_NODE, INVALID_NODE, INVALID_NODE}));
    EXPECT_EQ(dijkstra_pair(g, 0, 2), INF);
    EXPECT_EQ(dijkstra_pair(g, 2, 2), 0.0);
    EXPECT_EQ(reconstruct_path(r, 0, 0), std::vector<uint32_t>{0});
    EXPECT_TRUE(reconstruct_path(r, 0, 1).empty());
    EXPECT_TRUE(reconstruct_path(r, 0, INVALID_NODE).empty());
}

TEST(Dijkstra, InfiniteWeightsNeverProduceNaN) {
    // The edge 1 -> 2 of weight 0 after an INF edge gives INF + 0. This stays INF; it would become
    // NaN only through INF - INF.
    ArrayGraph g(3, {{0, 1, INF}, {1, 2, 0.0}});
    DijkstraResult r = dijkstra(g, 0);
    EXPECT_EQ(r.dist[1], INF);
    EXPECT_EQ(r.dist[2], INF);
    EXPECT_EQ(dijkstra_pair(g, 0, 2), INF);
}

TEST(DijkstraSearch, ReusedWorkspaceStaysCorrectAcrossManyQueries) {
    auto g = make_grid_graph(12, 12);
    DijkstraSearch search(*g);
    for (uint32_t s = 0; s < 144; s += 5)
        for (uint32_t t = 0; t < 144; t += 3) {
            // Node index is row * 12 + column, and the expected distance is the Manhattan
            // distance. For example, s = 5 (row 0, column 5) and t = 27 (row 2, column 3) give 2 +
            // 2 = 4.
            double manhattan = std::abs(int(s / 12) - int(t / 12)) + std::abs(int(s % 12) - int(t % 12));
            ASSERT_EQ(search.distance(s, t), manhattan);
        }
}
