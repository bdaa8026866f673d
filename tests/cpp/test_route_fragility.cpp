// Route fragility (single and batch), the bottleneck scan, and the two
// validators, against leave-one-out Dijkstra.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/bernstein.h"
#include "analysis/replacement_paths.h"
#include "analysis/route_fragility.h"
#include "analysis/validate_fragility.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"
#include "geo/osm_loader.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// Equal to the bit (so NaN equals NaN).
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Owns a graph, the hierarchy built on it and the shortcut index built on that hierarchy. Members
// are initialised in declaration order, so `ch` is built from the `graph` member after the move
// and `idx` reads the finished `ch`. Reordering the fields would build from a moved-from argument
// or an unconstructed hierarchy.
struct Built {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex idx;
    explicit Built(ArrayGraph g) : graph(std::move(g)), ch(build_ch(graph)), idx(ch) {}
};

// Every entry of `r` against Dijkstra on the graph without that route edge;
// the route itself against Dijkstra and the graph's edges. `tolerance` is
// relative (0: equal to the bit).
void expect_matches_brute_force(const ArrayGraph& g, uint32_t s, uint32_t t, const FragilityResult& r,
                                double tolerance = 0.0) {
    // Plain Dijkstra on the full graph is the reference for the route length.
    const double primary = dijkstra_pair(g, s, t);
    // A relative bound is meaningless when the expected value is INF, because tolerance * INF is
    // infinite. Such entries, and every entry at tolerance 0, are compared exactly.
    auto near = [&](double got, double expected) {
        if (tolerance == 0.0 || expected == INF)
            EXPECT_EQ(got, expected) << s << " -> " << t;
        else
            EXPECT_NEAR(got, expected, tolerance * expected) << s << " -> " << t;
    };
    near(r.primary_distance, primary);
    // With no route, or with s == t, there are no route edges to block. The path is just {s} for s
    // == t and empty when t is unreachable.
    if (primary == INF || s == t) {
        EXPECT_EQ(r.primary_path, s == t ? std::vector<uint32_t>{s} : std::vector<uint32_t>{});
        EXPECT_TRUE(r.edge_fragilities.empty());
        return;
    }
    // A route of k nodes has k - 1 edges, one entry each. ASSERT stops the test here, so the
    // indexing of `primary_path[i + 1]` below stays in range.
    ASSERT_EQ(r.edge_fragilities.size() + 1, r.primary_path.size());
    EXPECT_EQ(r.primary_path.front(), s);
    EXPECT_EQ(r.primary_path.back(), t);
    for (size_t i = 0; i < r.edge_fragilities.size(); ++i) {
        const EdgeFragility& e = r.edge_fragilities[i];
        EXPECT_EQ(e.source, r.primary_path[i]);
        EXPECT_EQ(e.target, r.primary_path[i + 1]);
        // The reference replacement is the s -> t distance with only this one (source, target)
        // pair blocked.
        const double expected = brute_force_blocked(g, s, t, {{e.source, e.target}});
        near(e.replacement_distance, expected);
        // Ratio rule: INF when no detour exists. It is exactly 1.0 when the detour equals the
        // route, which also covers 0 / 0 on zero-length routes. Otherwise it is the quotient,
        // compared bit for bit.
        if (expected == INF)
            EXPECT_EQ(e.fragility_ratio, INF);
        else if (e.replacement_distance == r.primary_distance)
            EXPECT_EQ(e.fragility_ratio, 1.0);  // also 0 / 0
        else
            EXPECT_TRUE(same_bits(e.fragility_ratio, e.replacement_distance / r.primary_distance));
    }
}

// Compares two results bit for bit, so NaN fields match NaN and results must agree exactly, not
// just within rounding.
bool same_results(const FragilityResult& a, const FragilityResult& b) {
    if (a.primary_path != b.primary_path || a.edge_fragilities.size() != b.edge_fragilities.size())
        return false;
    if (!same_bits(a.primary_distance, b.primary_distance)) return false;
    for (size_t i = 0; i < a.edge_fragilities.size(); ++i) {
        const EdgeFragility &x = a.edge_fragilities[i], &y = b.edge_fragilities[i];
        if (x.source != y.source || x.target != y.target ||
            !same_bits(x.replacement_distance, y.replacement_distance) ||
            !same_bits(x.fragility_ratio, y.fragility_ratio))
            return false;
    }
    return true;
}

//   0 --1--> 1 --1--> 2 --3--> 4        both roads from 0 to 2 are equally
//   |                 ^                 long; 2 -> 4 is the only way to 4
//   +--1--> 3 ---1----+
ArrayGraph drawn_graph() { return ArrayGraph(5, {{0, 1, 1}, {1, 2, 1}, {0, 3, 1}, {3, 2, 1}, {2, 4, 3}}); }

}  // namespace

// Route 0 -> 4 has length 5 either via 1 or via 3. Blocking 0 -> 1 or 1 -> 2 leaves the other
// branch of equal length. Blocking 2 -> 4 leaves nothing.
TEST(RouteFragility, DrawnFixture) {
    Built b(drawn_graph());
    FragilityResult r = route_fragility(b.ch, b.idx, b.graph, 0, 4);
    EXPECT_EQ(r.primary_distance, 5.0);
    ASSERT_EQ(r.edge_fragilities.size(), 3u);
    EXPECT_EQ(r.edge_fragilities[0].fragility_ratio, 1.0);  // the equally long road
    EXPECT_EQ(r.edge_fragilities[1].fragility_ratio, 1.0);
    EXPECT_EQ(r.edge_fragilities[2].replacement_distance, INF);  // the bridge
    EXPECT_EQ(r.edge_fragilities[2].fragility_ratio, INF);
    // The bridge has the largest ratio (INF), so the scan picks index 2.
    EXPECT_EQ(r.bottleneck_index(), 2u);
    EXPECT_EQ(r.bottleneck(), &r.edge_fragilities[2]);
    EXPECT_TRUE(r.valid());

    // A one-edge route still has one entry, and the bottleneck is that entry.
    FragilityResult one = route_fragility(b.ch, b.idx, b.graph, 2, 4);  // a route of one edge
    ASSERT_EQ(one.edge_fragilities.size(), 1u);
    EXPECT_EQ(one.bottleneck_index(), 0u);

    // The same start and end give distance 0, a one-node path and no entries. The result is still
    // valid, but there is no bottleneck.
    FragilityResult same = route_fragility(b.ch, b.idx, b.graph, 3, 3);
    EXPECT_EQ(same.primary_distance, 0.0);
    EXPECT_EQ(same.primary_path, std::vector<uint32_t>{3});
    EXPECT_TRUE(same.edge_fragilities.empty());
    EXPECT_TRUE(same.valid());
    EXPECT_EQ(same.bottleneck(), nullptr);

    // Node 4 has no outgoing edges, so 4 -> 0 is unreachable. `bottleneck_index` still returns 0
    // when there are no entries.
    FragilityResult none = route_fragility(b.ch, b.idx, b.graph, 4, 0);
    EXPECT_EQ(none.primary_distance, INF);
    EXPECT_TRUE(none.primary_path.empty());
    EXPECT_TRUE(none.edge_fragilities.empty());
    EXPECT_FALSE(none.valid());
    EXPECT_EQ(none.bottleneck_index(), 0u);
}

TEST(RouteFragility, ZeroLengthRouteWithZeroLengthDetourHasRatioOne) {
    //  0 -0-> 1 -0-> 2 -0-> 3, with 0 -0-> 4 -0-> 2 beside the first two
    //  edges: blocking either of them leaves a detour of length 0, as long
    //  as the route (ratio 1, not 0 / 0); 2 -> 3 is a bridge (ratio +inf).
    Built b(ArrayGraph(5, {{0, 1, 0}, {1, 2, 0}, {0, 4, 0}, {4, 2, 0}, {2, 3, 0}}));
    // All four implementations must agree on this degenerate case: single route, a one-pair batch,
    // `hershberger_suri` and `bernstein_approx` with a default config.
    std::vector<FragilityResult> results = {
        route_fragility(b.ch, b.idx, b.graph, 0, 3), batch_fragility(b.ch, b.idx, b.graph, {{0, 3}})[0],
        hershberger_suri(b.graph, 0, 3), bernstein_approx(b.graph, 0, 3, {})};
    for (const FragilityResult& r : results) {
        ASSERT_EQ(r.edge_fragilities.size(), 3u);
        EXPECT_EQ(r.edge_fragilities[0].fragility_ratio, 1.0);
        EXPECT_EQ(r.edge_fragilities[1].fragility_ratio, 1.0);
        EXPECT_EQ(r.edge_fragilities[2].fragility_ratio, INF);
        EXPECT_EQ(r.bottleneck_index(), 2u);
        EXPECT_TRUE(r.valid());
    }
}

// The table shows the scan's rules: NaN ratios are skipped, the largest ratio wins, INF beats any
// finite value, and ties go to the earliest index. An all-NaN or empty list gives 0. For example,
// {1.0, nan, 3.0, 3.0} gives 2, the first of the two 3.0s.
TEST(RouteFragility, BottleneckScanTable) {
    const double nan = std::nan("");
    struct Case {
        std::vector<double> ratios;
        size_t expected;
    };
    const Case cases[] = {
        {{}, 0},
        {{2.0}, 0},
        {{nan}, 0},
        {{nan, nan}, 0},
        {{nan, 1.0, 2.0}, 2},
        {{nan, 3.0, 1.0}, 1},
        {{1.0, nan, 3.0, 3.0}, 2},
        {{INF, 2.0}, 0},
        {{2.0, INF, nan}, 1},
        {{1.5, 1.5}, 0},
        {{0.0, -1.0}, 0},
    };
    for (const Case& c : cases) {
        FragilityResult r;
        r.primary_distance = 1.0;
        // The replacement distance and the ratio are both set to the table value. Only the ratio
        // matters to the scan.
        for (double ratio : c.ratios) r.edge_fragilities.push_back({0, 1, ratio, ratio});
        EXPECT_EQ(r.bottleneck_index(), c.expected) << ::testing::PrintToString(c.ratios);
        // `bottleneck()` is null only for an empty list. With all NaN ratios it still points at
        // entry 0.
        EXPECT_EQ(r.bottleneck(), c.ratios.empty() ? nullptr : &r.edge_fragilities[c.expected]);
    }
    // `valid()` holds for 0, 1 and -INF but not for INF or NaN. This matches a test of
    // `primary_distance < INF`, which NaN fails.
    FragilityResult r;
    for (double d : {0.0, 1.0, -INF}) {
        r.primary_distance = d;
        EXPECT_TRUE(r.valid()) << d;
    }
    for (double d : {INF, nan}) {
        r.primary_distance = d;
        EXPECT_FALSE(r.valid()) << d;
    }
}

TEST(RouteFragility, EveryEntryEqualsLeaveOneOutDijkstra) {
    struct Case {
        const char* name;
        ArrayGraph graph;
        double tolerance;
    };
    // Real-valued weights get a relative tolerance of 1e-9. The hierarchy and Dijkstra may add the
    // same path's weights in different orders, so the last bits can differ.
    Case cases[] = {
        {"multigraph", random_multigraph(250, 520, 21), 0.0},
        {"zero weights", random_multigraph(150, 400, 22, 2.0), 0.0},
        {"grid", random_grid(16, 23), 0.0},
        {"real weights", random_multigraph(250, 520, 24, 30.0, true), 1e-9},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Built b(std::move(c.graph));
        const uint32_t n = b.graph.node_count();
        // A fixed seed makes the 25 trials the same on every run.
        Rng64 rng(7);
        size_t edges = 0;
        for (int trial = 0; trial < 25; ++trial) {
            const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1), t = uniform_int<uint32_t>(rng, 0, n - 1);
            FragilityResult r = route_fragility(b.ch, b.idx, b.graph, s, t);
            expect_matches_brute_force(b.graph, s, t, r, c.tolerance);
            edges += r.edge_fragilities.size();
        }
        // Guards against a vacuous pass. Across 25 random pairs, more than 50 route edges must
        // actually have been checked.
        EXPECT_GT(edges, 50u);
    }
}

TEST(BatchFragility, SameResultsInInputOrderOnAnyThreadCount) {
    Built b(random_grid(18, 31));
    const uint32_t n = b.graph.node_count();
    Rng64 rng(8);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (int i = 0; i < 40; ++i)
        pairs.push_back({uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)});
    // A pair with s == t and two repeated pairs check that duplicates and trivial pairs keep their
    // place in the output.
    pairs.push_back({5, 5});
    pairs.push_back(pairs[3]);  // a repeat
    pairs.push_back(pairs[0]);
    std::vector<FragilityResult> expected;
    for (const auto& [s, t] : pairs) expected.push_back(route_fragility(b.ch, b.idx, b.graph, s, t));
    // Each thread count, 0 included, must give results identical bit for bit to the single-pair
    // calls, in input order.
    for (uint32_t threads : {1u, 3u, 0u}) {
        FragilityConfig config;
        config.thread_count = threads;
        std::vector<FragilityResult> got = batch_fragility(b.ch, b.idx, b.graph, pairs, config);
        ASSERT_EQ(got.size(), pairs.size());
        for (size_t i = 0; i < pairs.size(); ++i)
            EXPECT_TRUE(same_results(got[i], expected[i])) << "pair " << i << ", threads " << threads;
    }
    // An empty pair list gives an empty result.
    EXPECT_TRUE(batch_fragility(b.ch, b.idx, b.graph, {}).empty());
    // A few pairs against brute force too, and one with unreachable ends.
    for (size_t i = 0; i < 5; ++i)
        expect_matches_brute_force(b.graph, pairs[i].first, pairs[i].second, expected[i]);
}

// Every entry point rejects mismatches before routing: a graph with another node count, or an
// index built from another hierarchy. This holds even for s == t and an empty pair list.
TEST(RouteFragility, RefusesObjectsThatDoNotBelongTogether) {
    Built a(random_multigraph(40, 80, 1));
    Built other(random_multigraph(40, 80, 2));
    ArrayGraph bigger = random_multigraph(60, 80, 3);
    EXPECT_THROW(route_fragility(a.ch, a.idx, bigger, 0, 1), std::invalid_argument);
    EXPECT_THROW(route_fragility(a.ch, other.idx, a.graph, 0, 0), std::invalid_argument);
    EXPECT_THROW(batch_fragility(a.ch, other.idx, a.graph, {}), std::invalid_argument);
    EXPECT_THROW(validate_fragility(a.ch, a.idx, bigger, {}), std::invalid_argument);
    EXPECT_THROW(validate_shortcut_interaction(a.ch, other.idx, a.graph, {}), std::invalid_argument);
}

TEST(FragilityValidators, PassOnCorrectHierarchies) {
    for (ArrayGraph g : {random_multigraph(200, 450, 41), random_grid(12, 42)}) {
        Built b(std::move(g));
        FragilityValidationConfig config;
        config.sample_count = 30;
        // Both validators run with the same config and must report no mismatch, at least 10 pairs,
        // and more edges than pairs.
        for (auto validate : {&validate_fragility, &validate_shortcut_interaction}) {
            FragilityValidationReport r = validate(b.ch, b.idx, b.graph, config);
            EXPECT_TRUE(r.passed);
            EXPECT_EQ(r.mismatches, 0u);
            EXPECT_GT(r.pairs_tested, 10u);
            EXPECT_GT(r.edges_tested, r.pairs_tested);
            // With integer weights every sum is exact, so the largest error is exactly zero.
            EXPECT_EQ(r.max_absolute_error, 0.0);  // integer weights
        }
        // Only the low 32 bits of the seed count.
        FragilityValidationConfig high = config;
        // The seed differs only above bit 32, and the counts come out the same.
        high.seed = config.seed + (uint64_t{5} << 32);
        FragilityValidationReport a = validate_fragility(b.ch, b.idx, b.graph, config);
        FragilityValidationReport c = validate_fragility(b.ch, b.idx, b.graph, high);
        EXPECT_EQ(a.pairs_tested, c.pairs_tested);
        EXPECT_EQ(a.edges_tested, c.edges_tested);
    }
}

TEST(FragilityValidators, DegenerateGraphsAndSampleCounts) {
    struct Case {
        const char* name;
        ArrayGraph graph;
        uint32_t samples;
    };
    // Each degenerate case leaves nothing to test, and a report with nothing tested passes with
    // all counts zero.
    Case cases[] = {
        {"no nodes", ArrayGraph(0, {}), 100},
        {"one node", ArrayGraph(1, {{0, 0, 1.0}}), 100},
        {"no samples", random_multigraph(30, 60, 1), 0},
        {"no edges", ArrayGraph(30, {}), 50},
    };
    for (Case& c : cases) {
        Built b(std::move(c.graph));
        FragilityValidationConfig config;
        config.sample_count = c.samples;
        for (auto validate : {&validate_fragility, &validate_shortcut_interaction}) {
            FragilityValidationReport r = validate(b.ch, b.idx, b.graph, config);
            EXPECT_TRUE(r.passed) << c.name;
            EXPECT_EQ(r.pairs_tested, 0u) << c.name;
            EXPECT_EQ(r.edges_tested, 0u) << c.name;
            EXPECT_EQ(r.mismatches, 0u) << c.name;
            EXPECT_EQ(r.max_absolute_error, 0.0) << c.name;
        }
    }
}

TEST(FragilityValidators, ReportMismatchesOfAHierarchyOfAnotherGraph) {
    // Same node count, other weights: the hierarchy's routes and potentials
    // are wrong for this graph, and the leave-one-out reference notices.
    // (Paired by node count alone, as a hierarchy read from a file is.)
    ArrayGraph g = random_grid(10, 51);
    ArrayGraph other = random_grid(10, 52);
    ContractionResult ch = build_ch(other);
    ShortcutIndex idx(ch);
    // While `built_on` is set, the hierarchy is recognised as built on another graph and refused.
    // After the reset, only node counts are compared, so the run proceeds and must catch the wrong
    // routes itself.
    EXPECT_THROW(validate_shortcut_interaction(ch, idx, g, {}), std::invalid_argument);
    ch.built_on.reset();
    FragilityValidationConfig config;
    config.sample_count = 20;
    FragilityValidationReport r = validate_shortcut_interaction(ch, idx, g, config);
    EXPECT_FALSE(r.passed);
    EXPECT_GT(r.mismatches, 0u);
}

TEST(FragilityValidators, AsManyDrawsAsPairsTestEveryPairOnceAndToleranceIsChecked) {
    // 12 nodes, 132 ordered pairs: from 132 draws on (up to 2^32 - 1, which
    // would take hours) every ordered pair is tested once.
    Built b(random_multigraph(12, 30, 4));
    // The expected count is every ordered pair s != t that Dijkstra can route. Unroutable and
    // trivial pairs are not counted as tested.
    uint32_t routed = 0;
    for (uint32_t s = 0; s < 12; ++s)
        for (uint32_t t = 0; t < 12; ++t)
            if (s != t && dijkstra_pair(b.graph, s, t) < INF) ++routed;
    for (auto validate : {&validate_fragility, &validate_shortcut_interaction}) {
        // At 132 draws every pair is already covered. 1000 draws, and even UINT32_MAX, must test
        // each routable pair exactly once, not repeat it.
        for (uint32_t draws : {132u, 1000u, UINT32_MAX}) {
            FragilityValidationConfig config;
            config.sample_count = draws;
            const FragilityValidationReport r = validate(b.ch, b.idx, b.graph, config);
            EXPECT_TRUE(r.passed);
            EXPECT_EQ(r.pairs_tested, routed);
        }
        // A negative or NaN tolerance is refused before any pair is tested.
        for (double tolerance : {-1.0, std::nan("")}) {
            FragilityValidationConfig config;
            config.tolerance = tolerance;
            EXPECT_THROW(validate(b.ch, b.idx, b.graph, config), std::invalid_argument);
        }
    }
}

TEST(FragilityValidators, CopyWithoutEdgeDropsEveryParallelCopyAndKeepsTheReverse) {
    ArrayGraph g(3, {{0, 1, 1}, {0, 1, 2}, {1, 0, 3}, {1, 2, 4}});
    // Both parallel 0 -> 1 edges go, but 1 -> 0 stays. In the CSR arrays node 0 keeps no edges and
    // node 1 keeps two (to 0 with weight 3, to 2 with weight 4), hence offsets {0, 0, 2, 2}.
    auto copy = copy_graph_without_edge(g, 0, 1);
    EXPECT_EQ(copy->node_count(), 3u);
    EXPECT_EQ(copy->offsets, (std::vector<uint32_t>{0, 0, 2, 2}));
    EXPECT_EQ(copy->targets, (std::vector<uint32_t>{0, 2}));
    EXPECT_EQ(copy->weights, (std::vector<double>{3, 4}));
}

// A real road graph: Monaco with its travel times in seconds, and the same
// graph with times rounded to whole milliseconds (every sum exact).
TEST(RouteFragility, RealRoadGraphEqualsLeaveOneOutDijkstra) {
    const std::string path = std::string(SONTIX_DATA_DIR) + "/monaco.osm.pbf";
    // Skips rather than fails when the map extract is not present in the data directory.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    OSMConfig config;
    config.pbf_path = path;
    config.speed_profile = SpeedProfile::car();
    std::unique_ptr<ArrayGraph> road = load_osm_graph(config);
    ArrayGraph rounded = *road;
    // Times are scaled by 1000 and rounded, so weights become whole numbers. Their sums are exact
    // in a double, allowing the tolerance of 0 below.
    for (double& w : rounded.weights) w = std::round(w * 1000.0);
    for (auto [graph, tolerance] : {std::pair{road.get(), 1e-9}, std::pair{&rounded, 0.0}}) {
        Built b(*graph);
        const uint32_t n = b.graph.node_count();
        Rng64 rng(2024);
        std::vector<std::pair<uint32_t, uint32_t>> pairs;
        size_t edges = 0;
        // Draws pairs until at least 150 route edges have been checked, however many pairs turn
        // out unroutable.
        while (edges < 150) {
            const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1), t = uniform_int<uint32_t>(rng, 0, n - 1);
            FragilityResult r = route_fragility(b.ch, b.idx, b.graph, s, t);
            expect_matches_brute_force(b.graph, s, t, r, tolerance);
            edges += r.edge_fragilities.size();
            pairs.push_back({s, t});
        }
        // A batch over the same pairs with the default config must reproduce each single call bit
        // for bit.
        std::vector<FragilityResult> batch = batch_fragility(b.ch, b.idx, b.graph, pairs);
        for (size_t i = 0; i < pairs.size(); ++i)
            EXPECT_TRUE(same_results(batch[i],
                                     route_fragility(b.ch, b.idx, b.graph, pairs[i].first, pairs[i].second)));
    }
}
