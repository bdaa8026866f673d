// Exact and approximate replacement paths against brute force: Dijkstra on the
// graph with every copy of the blocked route edge removed.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "analysis/bernstein.h"
#include "analysis/replacement_paths.h"
#include "analysis/route_fragility.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "core/shortcut_index.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;

namespace {

// Shortest source-target distance on `graph` without any edge tail -> head.
double blocked_distance(const ArrayGraph& graph, uint32_t source, uint32_t target, uint32_t tail,
                        uint32_t head) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < graph.node_count(); ++u)
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
            if (!(u == tail && graph.targets[e] == head))
                edges.push_back({u, graph.targets[e], graph.weights[e], 0.0, {}});
    return dijkstra_pair(ArrayGraph(graph.node_count(), std::move(edges)), source, target);
}

// The route is a shortest path whose entries follow it edge by edge.
void expect_route_shape(const ArrayGraph& graph, const FragilityResult& r, uint32_t source, uint32_t target) {
    EXPECT_EQ(r.primary_distance, dijkstra_pair(graph, source, target));
    if (r.primary_distance == INF) {
        EXPECT_TRUE(r.primary_path.empty());
        EXPECT_TRUE(r.edge_fragilities.empty());
        return;
    }
    ASSERT_FALSE(r.primary_path.empty());
    EXPECT_EQ(r.primary_path.front(), source);
    EXPECT_EQ(r.primary_path.back(), target);
    ASSERT_EQ(r.edge_fragilities.size(), r.primary_path.size() - 1);
    for (size_t i = 0; i < r.edge_fragilities.size(); ++i) {
        EXPECT_EQ(r.edge_fragilities[i].source, r.primary_path[i]);
        EXPECT_EQ(r.edge_fragilities[i].target, r.primary_path[i + 1]);
        const EdgeFragility& f = r.edge_fragilities[i];
        if (f.replacement_distance == INF)
            EXPECT_EQ(f.fragility_ratio, INF);
        else
            EXPECT_DOUBLE_EQ(f.fragility_ratio, f.replacement_distance / r.primary_distance);
    }
}

enum class Roads { TwoWay, OneWay, Mixed };

// n nodes, m road segments between random distinct or equal nodes (self-loops
// and parallel edges happen); two-way segments get both directions at one
// weight. Integer weights (0 included) keep every sum exact.
ArrayGraph random_roads(uint32_t n, uint32_t m, Roads roads, bool integer_weights, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < m; ++i) {
        uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1);
        uint32_t v = uniform_int<uint32_t>(rng, 0, n - 1);
        double w =
            integer_weights ? static_cast<double>(uniform_int<int>(rng, 0, 9)) : uniform_real(rng, 0.1, 10.0);
        bool two_way = roads == Roads::TwoWay || (roads == Roads::Mixed && uniform_int<int>(rng, 0, 2) != 0);
        edges.push_back({u, v, w, 0.0, {}});
        if (two_way) edges.push_back({v, u, w, 0.0, {}});
        if (uniform_int<int>(rng, 0, 9) == 0)  // a parallel copy, never lighter
            edges.push_back({u, v, w + static_cast<double>(uniform_int<int>(rng, 0, 3)), 0.0, {}});
    }
    return ArrayGraph(n, std::move(edges));
}

}  // namespace

//   0 --1--> 1 --1--> 2        the route 0 -> 1 -> 2 (length 2)
//   ^ \      |        ^
//   |  10    1        |
//   1   \    v        |
//   +---- 3 <+        |        3 -> 0 (1) pulls node 3's way to the target
//          \----10----+        back over the blocked edge 0 -> 1
TEST(HershbergerSuri, OneWayDetourHiddenBehindTheBlockedEdge) {
    ArrayGraph g(4, {{0, 1, 1}, {1, 2, 1}, {1, 3, 1}, {3, 0, 1}, {0, 3, 10}, {3, 2, 10}});
    FragilityResult r = hershberger_suri(g, 0, 2);
    ASSERT_EQ(r.primary_path, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(r.edge_fragilities.size(), 2u);
    EXPECT_EQ(r.edge_fragilities[0].replacement_distance, 20.0);  // 0 -> 3 -> 2
    EXPECT_EQ(r.edge_fragilities[0].fragility_ratio, 10.0);
    EXPECT_EQ(r.edge_fragilities[1].replacement_distance, 12.0);  // 0 -> 1 -> 3 -> 2
}

TEST(HershbergerSuri, DegenerateRoutes) {
    ArrayGraph g(3, {{0, 1, 2.0}});
    FragilityResult none = hershberger_suri(g, 0, 2);
    EXPECT_EQ(none.primary_distance, INF);
    EXPECT_TRUE(none.primary_path.empty());
    EXPECT_TRUE(none.edge_fragilities.empty());

    FragilityResult same = hershberger_suri(g, 1, 1);
    EXPECT_EQ(same.primary_distance, 0.0);
    EXPECT_EQ(same.primary_path, std::vector<uint32_t>{1});
    EXPECT_TRUE(same.edge_fragilities.empty());

    FragilityResult bridge = hershberger_suri(g, 0, 1);  // one edge, nothing else
    ASSERT_EQ(bridge.edge_fragilities.size(), 1u);
    EXPECT_EQ(bridge.edge_fragilities[0].replacement_distance, INF);
    EXPECT_EQ(bridge.edge_fragilities[0].fragility_ratio, INF);
}

//   0 <-> 1 <-> 2 <-> 3 <-> 0, all weight 1, from 0 to 2: each route edge can
//   be avoided over the other side at the same length.
TEST(HershbergerSuri, FourCycleEqualDetour) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < 4; ++u) {
        edges.push_back({u, (u + 1) % 4, 1.0, 0.0, {}});
        edges.push_back({(u + 1) % 4, u, 1.0, 0.0, {}});
    }
    FragilityResult r = hershberger_suri(ArrayGraph(4, edges), 0, 2);
    ASSERT_EQ(r.edge_fragilities.size(), 2u);
    for (const EdgeFragility& f : r.edge_fragilities) {
        EXPECT_EQ(f.replacement_distance, 2.0);
        EXPECT_EQ(f.fragility_ratio, 1.0);
    }
}

//   0 ==> 1 --> 2 --> 3     route 0 -> 1 -> 2 -> 3 (unit weights); a second,
//          \___5___/        heavier 0 -> 1 is blocked with the route edge, a
//                           chord 1 -> 3 (5) avoids exactly edges 1 and 2;
//   4 -> 2 and 1 -> 5 lead nowhere useful (4 unreachable, 5 a dead end).
TEST(HershbergerSuri, ParallelCopyChordAndDeadEnds) {
    ArrayGraph g(6, {{0, 1, 1}, {0, 1, 3}, {1, 2, 1}, {2, 3, 1}, {1, 3, 5}, {4, 2, 1}, {1, 5, 1}});
    FragilityResult r = hershberger_suri(g, 0, 3);
    ASSERT_EQ(r.primary_path, (std::vector<uint32_t>{0, 1, 2, 3}));
    EXPECT_EQ(r.edge_fragilities[0].replacement_distance, INF);
    EXPECT_EQ(r.edge_fragilities[1].replacement_distance, 6.0);
    EXPECT_EQ(r.edge_fragilities[2].replacement_distance, 6.0);
}

struct RandomCase {
    Roads roads;
    bool integer_weights;
    uint32_t nodes, segments;
};

std::string random_case_name(const ::testing::TestParamInfo<RandomCase>& info) {
    static const char* const roads[] = {"TwoWay", "OneWay", "Mixed"};
    return std::string(roads[static_cast<int>(info.param.roads)]) +
           (info.param.integer_weights ? "Integer" : "Real") + std::to_string(info.index);
}

class ReplacementRandom : public ::testing::TestWithParam<RandomCase> {};

TEST_P(ReplacementRandom, ExactEqualsBruteForceAndApproximationKeepsItsBounds) {
    const RandomCase c = GetParam();
    Rng64 pick(7);
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        ArrayGraph g = random_roads(c.nodes, c.segments, c.roads, c.integer_weights, seed);
        for (int q = 0; q < 4; ++q) {
            uint32_t s = uniform_int<uint32_t>(pick, 0, c.nodes - 1);
            uint32_t t = uniform_int<uint32_t>(pick, 0, c.nodes - 1);
            FragilityResult exact = hershberger_suri(g, s, t);
            expect_route_shape(g, exact, s, t);
            std::vector<double> truth;
            for (const EdgeFragility& f : exact.edge_fragilities) {
                truth.push_back(blocked_distance(g, s, t, f.source, f.target));
                if (c.integer_weights)
                    EXPECT_EQ(f.replacement_distance, truth.back()) << "seed " << seed;
                else if (truth.back() == INF)
                    EXPECT_EQ(f.replacement_distance, INF) << "seed " << seed;
                else
                    EXPECT_NEAR(f.replacement_distance, truth.back(), 1e-9 * truth.back());
            }
            for (double epsilon : {1e-12, 0.05, 0.3, 2.0}) {
                FragilityResult approx = bernstein_approx(g, s, t, BernsteinConfig{epsilon});
                expect_route_shape(g, approx, s, t);
                ASSERT_EQ(approx.edge_fragilities.size(), truth.size());
                for (size_t i = 0; i < truth.size(); ++i) {
                    double d = approx.edge_fragilities[i].replacement_distance;
                    if (truth[i] == INF) {
                        EXPECT_EQ(d, INF);
                        continue;
                    }
                    EXPECT_GE(d, truth[i] * (1 - 1e-12)) << "seed " << seed << " eps " << epsilon;
                    EXPECT_LE(d, truth[i] * (1 + epsilon) * (1 + 1e-12)) << "seed " << seed;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, ReplacementRandom,
    ::testing::Values(RandomCase{Roads::TwoWay, true, 30, 45}, RandomCase{Roads::OneWay, true, 30, 90},
                      RandomCase{Roads::Mixed, true, 40, 80}, RandomCase{Roads::OneWay, false, 30, 90},
                      RandomCase{Roads::Mixed, false, 60, 110}, RandomCase{Roads::TwoWay, false, 50, 90}),
    random_case_name);

TEST(BernsteinBreakpoints, GeometricBlocksOfAUnitRoute) {
    std::vector<double> prefix(101);
    for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<double>(i);
    EXPECT_EQ(bernstein_breakpoints(prefix, 0.1),
              (std::vector<uint64_t>{0,  10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31,
                                     34, 37, 41, 45, 50, 55, 61, 67, 74, 81, 89, 98, 100}));
    EXPECT_EQ(bernstein_breakpoints(prefix, 1.0), (std::vector<uint64_t>{0, 100}));
    EXPECT_EQ(bernstein_breakpoints(std::vector<double>(5, 0.0), 0.1),
              (std::vector<uint64_t>{0, 4}));  // a route of length 0
}

TEST(BernsteinBreakpoints, TinyEpsilonEndsAndMarksEveryPosition) {
    // Boundaries that only grow by 1 + epsilon from epsilon x L reach L after
    // about ln(1 / epsilon) / epsilon steps: never at 1e-300 and 1e-17 (1 + 1e-17
    // == 1 in doubles), after some 3e16 at 1e-15. A walk that does not move on
    // to the next position runs for ever here, and the test runner's timeout
    // fails it.
    std::vector<double> prefix(20001);
    for (size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<double>(i);
    for (double epsilon : {1e-300, 1e-17, 1e-15, 1e-9}) {
        std::vector<uint64_t> b = bernstein_breakpoints(prefix, epsilon);
        ASSERT_EQ(b.size(), prefix.size()) << epsilon;
        for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], i);
    }
}

//   0 -> 1 -> 2 -> 3 -> 4 -> 5 -> 6 (unit, one-way) with the detour
//   3 -> 7 -> 5 (1 + 1): a block that spans the whole route must not lend that
//   detour to edges 0..2 or 5, whose blocking leaves no route at all.
TEST(BernsteinApprox, WideBlocksNeverCreditADetourToEdgesItUses) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < 6; ++u) edges.push_back({u, u + 1, 1.0, 0.0, {}});
    edges.push_back({3, 7, 1.0, 0.0, {}});
    edges.push_back({7, 5, 1.0, 0.0, {}});
    ArrayGraph g(8, edges);
    for (double epsilon : {0.1, 1.0, 5.0}) {
        FragilityResult r = bernstein_approx(g, 0, 6, BernsteinConfig{epsilon});
        ASSERT_EQ(r.edge_fragilities.size(), 6u);
        const double expected[] = {INF, INF, INF, 6.0, 6.0, INF};
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(r.edge_fragilities[i].replacement_distance, expected[i]) << epsilon << " " << i;
    }
}

TEST(BernsteinApprox, EveryPositionABreakpointGivesTheExactAnswers) {
    // 1e-9 on routes of at most a few dozen edges with weights up to 10: every
    // position is a breakpoint, so every block is one edge.
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        ArrayGraph g = random_roads(40, 90, Roads::Mixed, false, seed);
        for (uint32_t s = 0; s < 40; s += 7) {
            FragilityResult exact = hershberger_suri(g, s, 39 - s);
            FragilityResult approx = bernstein_approx(g, s, 39 - s, BernsteinConfig{1e-9});
            ASSERT_EQ(approx.edge_fragilities.size(), exact.edge_fragilities.size());
            for (size_t i = 0; i < exact.edge_fragilities.size(); ++i)
                EXPECT_EQ(approx.edge_fragilities[i].replacement_distance,
                          exact.edge_fragilities[i].replacement_distance);
        }
    }
}

TEST(BernsteinApprox, RejectsEpsilonThatIsNotFiniteAndPositive) {
    ArrayGraph g(2, {{0, 1, 1.0}});
    for (double epsilon : {0.0, -0.1, INF, -INF, std::nan("")})
        EXPECT_THROW(bernstein_approx(g, 0, 1, BernsteinConfig{epsilon}), std::invalid_argument);
    EXPECT_NO_THROW(bernstein_approx(g, 0, 1, BernsteinConfig{1e-300}));
    EXPECT_NO_THROW(bernstein_approx(g, 0, 1, BernsteinConfig{1e300}));
}

// The blocked hierarchy queries answer the same question edge by edge.
TEST(HershbergerSuri, EqualsRouteFragilityOnTheSameRoute) {
    size_t compared = 0;
    for (uint64_t seed = 1; seed <= 15; ++seed) {
        ArrayGraph g = random_roads(50, 110, seed % 3 == 0 ? Roads::OneWay : Roads::Mixed, true, seed);
        ContractionResult ch = build_ch(g);
        ShortcutIndex index(ch);
        Rng64 pick(seed);
        for (int q = 0; q < 6; ++q) {
            uint32_t s = uniform_int<uint32_t>(pick, 0, 49), t = uniform_int<uint32_t>(pick, 0, 49);
            FragilityResult exact = hershberger_suri(g, s, t);
            FragilityResult blocked = route_fragility(ch, index, g, s, t);
            EXPECT_EQ(exact.primary_distance, blocked.primary_distance);
            // Of several equally short routes the two may pick different ones.
            if (exact.primary_path != blocked.primary_path) continue;
            for (size_t i = 0; i < exact.edge_fragilities.size(); ++i, ++compared)
                EXPECT_EQ(exact.edge_fragilities[i].replacement_distance,
                          blocked.edge_fragilities[i].replacement_distance);
        }
    }
    EXPECT_GT(compared, 100u);
}
