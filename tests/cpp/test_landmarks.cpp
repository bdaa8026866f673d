// ALT landmarks: the tables against Dijkstra, the farthest-node choice, and
// the bound against exact distances on one-way and two-way graphs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/landmarks.h"
#include "fragility_fixtures.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// Exact distance matrix by one Dijkstra per source.
std::vector<std::vector<double>> all_pairs(const ArrayGraph& g) {
    std::vector<std::vector<double>> d;
    for (uint32_t s = 0; s < g.node_count(); ++s) d.push_back(dijkstra(g, s).dist);
    return d;
}

}  // namespace

TEST(Landmarks, BoundNeverExceedsExactDistance) {
    // Integer weights, so every sum is exact and the bound may be compared
    // to the bit; one-way, two-way and parallel arcs, zero weights, loops.
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const ArrayGraph g = seed % 3 == 0 ? random_grid(9, seed) : random_multigraph(80, 200, seed);
        const LandmarkData lm = precompute_landmarks(g, 1 + static_cast<uint32_t>(seed % 6), seed);
        const auto exact = all_pairs(g);
        size_t tight = 0;
        for (uint32_t s = 0; s < g.node_count(); ++s)
            for (uint32_t t = 0; t < g.node_count(); ++t) {
                const double lb = lm.lower_bound(s, t);
                ASSERT_GE(lb, 0.0);
                ASSERT_LE(lb, exact[s][t]) << "seed " << seed << ": " << s << " -> " << t;
                tight += exact[s][t] < INF && lb == exact[s][t];
            }
        EXPECT_GT(tight, g.node_count()) << "the bound is useful, not only 0";
    }
}

TEST(Landmarks, OneWayCycleBoundIsExactWithEveryNodeALandmark) {
    // 0 -> 1 -> 2 -> 0: the absolute differences would give d(2, 0) >= 2 from
    // a landmark at 0; the one-sided ones never overshoot, and with every node
    // a landmark (target as landmark: d(s, t) - 0) they are exact.
    const ArrayGraph g = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 1.0}});
    const LandmarkData lm = precompute_landmarks(g, 3, 5);
    ASSERT_EQ(lm.num_landmarks, 3u);
    const auto exact = all_pairs(g);
    for (uint32_t s = 0; s < 3; ++s)
        for (uint32_t t = 0; t < 3; ++t) EXPECT_EQ(lm.lower_bound(s, t), exact[s][t]) << s << " -> " << t;
}

TEST(Landmarks, TablesAreDijkstraFromAndToFarthestNodes) {
    // A small multigraph, and a grid with one-way streets large enough for the
    // two searches of a landmark to run side by side. Real positive weights.
    struct Case {
        ArrayGraph graph;
        uint32_t count;
        uint32_t node_step;  // nodes checked against a one-to-one search
    };
    const Case cases[] = {{random_multigraph(60, 150, 9, 20.0, true), 5, 1},
                          {random_grid(150, 4, 100.0, true), 4, 331}};
    for (const Case& c : cases) {
        const ArrayGraph& g = c.graph;
        const LandmarkData lm = precompute_landmarks(g, c.count, 3);
        ASSERT_EQ(lm.num_landmarks, c.count);
        ASSERT_EQ(lm.from_landmark.size(), lm.num_landmarks);
        ASSERT_EQ(lm.to_landmark.size(), lm.num_landmarks);
        const uint32_t n = g.node_count();
        EXPECT_EQ(lm.node_count(), n);
        std::vector<double> nearest(n, INF);
        for (uint32_t i = 0; i < lm.num_landmarks; ++i) {
            // The landmark is the one node at distance 0 both ways (weights
            // are positive reals, so no other node is).
            std::vector<uint32_t> zero;
            for (uint32_t v = 0; v < n; ++v)
                if (lm.from_landmark[i][v] == 0.0 && lm.to_landmark[i][v] == 0.0) zero.push_back(v);
            ASSERT_EQ(zero.size(), 1u);
            const uint32_t l = zero[0];
            if (i > 0) {
                // Farthest finite node from the earlier landmarks, smallest id on ties.
                uint32_t expected = 0;
                for (uint32_t v = 0; v < n; ++v)
                    if (nearest[v] < INF && (nearest[expected] == INF || nearest[v] > nearest[expected]))
                        expected = v;
                EXPECT_EQ(l, expected) << n << " nodes, landmark " << i;
            }
            EXPECT_EQ(lm.from_landmark[i], dijkstra(g, l).dist);
            for (uint32_t v = 0; v < n; v += c.node_step) {
                // Summed from the other end: equal up to the rounding of long sums.
                const double exact = dijkstra_pair(g, v, l);
                if (exact == INF)
                    EXPECT_EQ(lm.to_landmark[i][v], INF) << v;
                else
                    EXPECT_NEAR(lm.to_landmark[i][v], exact, 1e-12 * exact) << v;
            }
            for (uint32_t v = 0; v < n; ++v) nearest[v] = std::min(nearest[v], lm.from_landmark[i][v]);
        }
        // Same graph, count and seed: same tables.
        const LandmarkData again = precompute_landmarks(g, c.count, 3);
        EXPECT_EQ(again.from_landmark, lm.from_landmark);
        EXPECT_EQ(again.to_landmark, lm.to_landmark);
    }
}

TEST(Landmarks, TwoWayPathBoundIsExact) {
    const ArrayGraph g = two_way_path(40);
    for (uint64_t seed : {1, 2, 3}) {
        const LandmarkData lm = precompute_landmarks(g, 2, seed);
        ASSERT_EQ(lm.num_landmarks, 2u);
        for (uint32_t s = 0; s < 40; ++s)
            for (uint32_t t = 0; t < 40; ++t)
                ASSERT_EQ(lm.lower_bound(s, t), std::abs(double(s) - double(t))) << s << " -> " << t;
    }
}

TEST(Landmarks, DegenerateInputs) {
    const ArrayGraph path = two_way_path(5);
    const LandmarkData none = precompute_landmarks(path, 0, 42);
    EXPECT_EQ(none.num_landmarks, 0u);
    EXPECT_TRUE(none.from_landmark.empty() && none.to_landmark.empty());
    EXPECT_EQ(none.lower_bound(0, 4), 0.0);
    EXPECT_EQ(none.node_count(), 0u);
    EXPECT_EQ(precompute_landmarks(ArrayGraph(), 16, 42).num_landmarks, 0u);

    // One node: one landmark; the second choice finds no positive distance.
    const LandmarkData single = precompute_landmarks(graph_of(1, {}), 16, 42);
    EXPECT_EQ(single.num_landmarks, 1u);
    EXPECT_EQ(single.from_landmark[0], std::vector<double>{0.0});
    EXPECT_EQ(single.lower_bound(0, 0), 0.0);

    // More landmarks asked than nodes: at most n.
    EXPECT_EQ(precompute_landmarks(path, 16, 42).num_landmarks, 5u);

    // Zero-weight arcs: a node at distance 0 from a landmark is never chosen.
    const ArrayGraph zero = graph_of(3, {{0, 1, 0.0}, {1, 0, 0.0}, {1, 2, 0.0}, {2, 1, 0.0}});
    const LandmarkData z = precompute_landmarks(zero, 3, 42);
    EXPECT_EQ(z.num_landmarks, 1u);
    EXPECT_EQ(z.lower_bound(0, 2), 0.0);
}

// A count capped at the node count alone would make two n x n tables: past
// MAX_TABLE_ENTRIES per table it is refused, naming the count, before any
// search; the largest count that fits is named too.
TEST(Landmarks, TablesBeyondTheEntryBoundAreRefused) {
    const auto grid = make_grid_graph(200, 200);  // 40,000 nodes: 1.6e9 entries a table at the cap
    const uint64_t fits = MAX_TABLE_ENTRIES / grid->node_count();
    for (uint32_t count : {UINT32_MAX, grid->node_count(), static_cast<uint32_t>(fits + 1)}) {
        try {
            precompute_landmarks(*grid, count, 1);
            ADD_FAILURE() << count;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(
                          "precompute_landmarks: num_landmarks = " + std::to_string(count), 0),
                      0u)
                << e.what();
            EXPECT_NE(std::string(e.what()).find("at most " + std::to_string(fits) + " landmarks"),
                      std::string::npos)
                << e.what();
        }
    }
}

// Tables of another graph with the same node count overestimate: the path
// with every weight doubled bounds d(0, 19) by 38 on the unit path, where it
// is 19. Such data are refused; data that do not know their graph are paired
// by their tables' length, and empty data with any graph.
TEST(Landmarks, TablesOfAnotherGraphOfTheSameSizeAreRefused) {
    const ArrayGraph g = two_way_path(20);
    ArrayGraph doubled = two_way_path(20);
    for (double& w : doubled.weights) w *= 2.0;
    const LandmarkData own = precompute_landmarks(g, 2, 1);
    const LandmarkData foreign = precompute_landmarks(doubled, 2, 1);
    EXPECT_GT(foreign.lower_bound(0, 19), dijkstra(g, 0).dist[19]);
    EXPECT_NO_THROW(check_landmark_graph(own, g));
    EXPECT_NO_THROW(check_landmark_graph(own, two_way_path(20)));  // an equal graph
    EXPECT_THROW(check_landmark_graph(foreign, g), std::invalid_argument);
    EXPECT_THROW(check_landmark_graph(own, doubled), std::invalid_argument);
    EXPECT_THROW(check_landmark_graph(own, two_way_path(21)), std::invalid_argument);

    LandmarkData unrecorded = foreign;
    unrecorded.built_on.reset();
    EXPECT_NO_THROW(check_landmark_graph(unrecorded, g));
    EXPECT_THROW(check_landmark_graph(unrecorded, two_way_path(21)), std::invalid_argument);
    EXPECT_NO_THROW(check_landmark_graph(precompute_landmarks(doubled, 0, 1), g));
}

TEST(Landmarks, TwoComponentsBoundIsZeroInTheOtherOne) {
    // Two two-way paths 0..4 and 5..9; the first landmark's component holds
    // every landmark, and the other component's pairs get bound 0.
    EdgePairs roads;
    for (uint32_t v = 0; v < 9; ++v)
        if (v != 4) roads.emplace_back(v, v + 1);
    const ArrayGraph g = two_way_graph(10, roads);
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        const LandmarkData lm = precompute_landmarks(g, 8, seed);
        ASSERT_EQ(lm.num_landmarks, 5u);
        const uint32_t own = lm.from_landmark[0][0] < INF ? 0 : 5;
        const uint32_t other = 5 - own;
        for (uint32_t i = 0; i < lm.num_landmarks; ++i) {
            EXPECT_LT(lm.from_landmark[i][own], INF);
            EXPECT_EQ(lm.from_landmark[i][other], INF);
        }
        EXPECT_EQ(lm.lower_bound(other, other + 4), 0.0);
        EXPECT_EQ(lm.lower_bound(other + 4, other), 0.0);
        EXPECT_EQ(lm.lower_bound(own, own + 4), 4.0);
    }
}

TEST(Landmarks, InterruptStopsTheBuild) {
    struct Interrupted {};
    set_interrupt_check([] { throw Interrupted{}; });
    EXPECT_THROW(precompute_landmarks(two_way_path(10), 4, 1), Interrupted);
    set_interrupt_check(nullptr);
    EXPECT_EQ(precompute_landmarks(two_way_path(10), 4, 1).num_landmarks, 4u);
}
