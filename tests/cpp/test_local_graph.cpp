// IncrementalSSSP against plain Dijkstra on a copy of the graph without the
// closed roads, after every reopening; small fixtures for the one-way repair,
// the unreached value and the error cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "core/dijkstra.h"
#include "core/local_graph.h"
#include "core/random.h"
#include "fragility_fixtures.h"

namespace sontix {
namespace {

using testing::graph_of;
using testing::random_multigraph;

// Plain Dijkstra on a copy without the closed roads.
constexpr auto oracle = testing::distances_without_roads;

// Two parallel arcs 0->1 (weights 2 then 1), a self-loop at 1 and an arc 2->0: the copy keeps the
// input order, so weight 2.0 comes before 1.0 rather than being sorted, the self-loop survives,
// all four arcs are counted, and an empty graph gives zero nodes.
TEST(LocalGraph, CopiesArcsInOrder) {
    ArrayGraph g = graph_of(3, {{0, 1, 2.0}, {0, 1, 1.0}, {1, 1, 4.0}, {2, 0, 5.0}});
    LocalGraph local = build_local_graph(g);
    ASSERT_EQ(local.node_count, 3u);
    EXPECT_EQ(local.node_ids, (std::vector<uint32_t>{0, 1, 2}));
    ASSERT_EQ(local.adjacency(0).size(), 2u);
    EXPECT_EQ(local.adjacency(0)[0].weight, 2.0);
    EXPECT_EQ(local.adjacency(0)[1].weight, 1.0);
    EXPECT_EQ(local.adjacency(1)[0].target, 1u);
    EXPECT_EQ(local.adjacency(2)[0].target, 0u);
    EXPECT_EQ(local.arc_count(), 4u);
    EXPECT_EQ(build_local_graph(ArrayGraph()).node_count, 0u);
}

// Random directed multigraphs (one-way, parallel, zero-weight arcs and
// self-loops, integer weights so every sum is exact): close k roads, reopen
// them in random order, and compare every row with a fresh search after each
// step. Ends with dist == baseline.
TEST(IncrementalSSSP, EqualsFreshSearchAfterEveryReopening) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        // Sizes cycle through 30, 50, 70, 90 and 110 nodes; seed 7 gives 30 + 2 * 20 = 70.
        const uint32_t n = 30 + static_cast<uint32_t>(seed % 5) * 20;
        ArrayGraph g = random_multigraph(n, 3 * n, seed, 6.0);
        LocalGraph local = build_local_graph(g);
        Rng64 rng(seed);
        std::vector<uint32_t> sources;
        // Three sources drawn with replacement, so a source may repeat.
        for (int i = 0; i < 3; ++i) sources.push_back(uniform_int<uint32_t>(rng, 0, n - 1));
        std::vector<std::pair<uint32_t, uint32_t>> roads;
        std::unordered_set<uint64_t> closed;
        // Between 1 and 12 roads: seed 12 closes 1, seed 11 closes 12.
        const uint32_t k = 1 + static_cast<uint32_t>(seed % 12);
        while (roads.size() < k) {
            uint32_t e = uniform_int<uint32_t>(rng, 0, g.edge_count() - 1);
            // The tail of arc e is the last node whose offset is not above e; with offsets {0, 2,
            // 2, 5} and e = 2, upper_bound stops at index 3, so u = 2, skipping node 1, which has
            // no arcs.
            uint32_t u = static_cast<uint32_t>(std::upper_bound(g.offsets.begin(), g.offsets.end(), e) -
                                               g.offsets.begin() - 1);
            // Keys are undirected, so parallel or reverse arcs of a road already drawn are skipped
            // and roads ends with k distinct roads. Each pair is stored head first, so the
            // reopening below receives the endpoints against the arc's direction.
            if (closed.insert(undirected_edge_key(u, g.targets[e])).second)
                roads.push_back({g.targets[e], u});
        }
        // The constructor fills baseline (nothing closed) and dist (the closed set applied), one
        // row per source.
        IncrementalSSSP inc(local, sources, closed);
        for (size_t i = 0; i < sources.size(); ++i) {
            ASSERT_EQ(inc.baseline[i], oracle(g, sources[i], {})) << "seed " << seed;
            ASSERT_EQ(inc.dist[i], oracle(g, sources[i], closed)) << "seed " << seed;
        }
        shuffle(roads.begin(), roads.end(), rng);
        // Reopening in shuffled order checks that the result does not depend on the order of
        // restore_edge calls.
        for (auto [u, v] : roads) {
            inc.restore_edge(u, v, 1.0);  // the weight given is not relaxed
            closed.erase(undirected_edge_key(u, v));
            // The removed set must follow the closures exactly after each reopening, whichever
            // endpoint order was passed.
            ASSERT_EQ(inc.removed, closed);
            for (size_t i = 0; i < sources.size(); ++i)
                ASSERT_EQ(inc.dist[i], oracle(g, sources[i], closed)) << "seed " << seed;
        }
        // Once every road is open, the repaired rows must match the unclosed rows exactly.
        EXPECT_EQ(inc.dist, inc.baseline);

        // The static pieces agree with the object.
        std::unordered_set<uint64_t> one{undirected_edge_key(roads[0].first, roads[0].second)};
        // The static search with one closed road must agree with the oracle without building an
        // object.
        std::vector<double> row = IncrementalSSSP::sssp(local, sources[0], one);
        EXPECT_EQ(row, oracle(g, sources[0], one));
        // Relaxing from the row with that road closed, passing an empty closed set and weight 0.0,
        // must reach the unclosed row, since only that road separated them.
        IncrementalSSSP::propagate(local, {}, row, roads[0].first, roads[0].second, 0.0);
        EXPECT_EQ(row, inc.baseline[0]);
    }
}

// Arcs 0->1 (10), 0->2 (1), 1->2 (1, one-way), 0->4 (1), 4->1 (2); roads
// {1,2} and {1,4} closed. Reopening {1,2} must not use 2->1, which does not
// exist: node 1 stays at 10 until {1,4} reopens.
//
//        10
//    0 -----> 1 ---> 2        0 -> 2 (1)
//    |        ^
//    +-> 4 ---+  (1, 2)
TEST(IncrementalSSSP, ReopeningAOneWayRoadRelaxesOnlyItsArcs) {
    ArrayGraph g = graph_of(5, {{0, 1, 10.0}, {0, 2, 1.0}, {1, 2, 1.0}, {0, 4, 1.0}, {4, 1, 2.0}});
    IncrementalSSSP inc(build_local_graph(g), {0}, {undirected_edge_key(1, 2), undirected_edge_key(1, 4)});
    // Arc 4->1 is blocked by the closed {1,4}, so node 1 is reached only by the direct arc of
    // weight 10.
    EXPECT_EQ(inc.dist[0][1], 10.0);
    // Only the arc 1->2 exists for this road: it offers 2 a distance of 11, worse than 1 by 0->2,
    // and no arc 2->1 may lower node 1.
    inc.restore_edge(1, 2, 1.0);
    EXPECT_EQ(inc.dist[0][1], 10.0);
    EXPECT_EQ(inc.dist[0][2], 1.0);
    // Passing (4, 1) names the same road as {1,4}; its arc 4->1 lowers node 1 to 1 + 2 = 3.
    inc.restore_edge(4, 1, 2.0);
    EXPECT_EQ(inc.dist[0][1], 3.0);
    EXPECT_EQ(inc.dist, inc.baseline);

    std::vector<double> row = IncrementalSSSP::sssp(build_local_graph(g), 0, {undirected_edge_key(1, 2)});
    // Node 1 is 3 and node 2 is 1 here, already the baseline. Had propagate relaxed an arc 2->1 of
    // weight 1.0, node 1 would fall to 2 and the comparison would fail, so only arcs present in
    // the graph are used.
    IncrementalSSSP::propagate(build_local_graph(g), {}, row, 2, 1, 1.0);
    EXPECT_EQ(row, inc.baseline[0]);
}

// 0 - 1 - 2 - 3 two-way path and 4 alone: closing {1,2} cuts 2 and 3 off.
TEST(IncrementalSSSP, OnlyRoadToANode) {
    ArrayGraph g =
        graph_of(5, {{0, 1, 1.0}, {1, 0, 1.0}, {1, 2, 2.0}, {2, 1, 2.0}, {2, 3, 3.0}, {3, 2, 3.0}});
    // Sources 0 and 4; the key is given as (2, 1) and still blocks both arcs between 1 and 2.
    IncrementalSSSP inc(build_local_graph(g), {0, 4}, {undirected_edge_key(2, 1)});
    const double U = UNREACHED_DISTANCE;
    EXPECT_EQ(inc.dist[0], (std::vector<double>{0, 1, U, U, U}));
    // The unreached value is a finite number and is compared exactly.
    EXPECT_EQ(inc.dist[0][2], 8.988465674311579e307);
    // Without the closure node 3 lies at 1 + 2 + 3 = 6.
    EXPECT_EQ(inc.baseline[0][3], 6.0);
    const std::vector<double> isolated = inc.dist[1];
    inc.restore_edge(2, 1, 2.0);
    EXPECT_EQ(inc.dist[0], inc.baseline[0]);
    EXPECT_EQ(inc.dist[1], isolated);  // source 4 reaches neither end
    EXPECT_TRUE(inc.removed.empty());
}

TEST(IncrementalSSSP, NothingClosed) {
    ArrayGraph g = random_multigraph(40, 120, 7);
    IncrementalSSSP inc(build_local_graph(g), {0, 5}, {});
    EXPECT_EQ(inc.dist, inc.baseline);
    // Reopening a road that was never closed changes neither the rows nor the removed set.
    inc.restore_edge(3, 9, 1.0);
    EXPECT_EQ(inc.dist, inc.baseline);
    EXPECT_TRUE(inc.removed.empty());

    // The baseline constructor takes the rows as given.
    IncrementalSSSP reuse(build_local_graph(g), {0, 5}, {undirected_edge_key(0, 1)}, inc.baseline);
    EXPECT_EQ(reuse.baseline, inc.baseline);
    EXPECT_EQ(reuse.dist[0], oracle(g, 0, {undirected_edge_key(0, 1)}));
}

// Early-stopped distances to a few targets equal the full rows bit for bit
// (real weights, so sums round), from an object without sources and from
// one with them, closed and intact, also after a reopening.
TEST(IncrementalSSSP, DistancesToEqualFullRows) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        // Sizes cycle through 40, 65, 90 and 115 nodes.
        const uint32_t n = 40 + static_cast<uint32_t>(seed % 4) * 25;
        ArrayGraph g = random_multigraph(n, 3 * n, seed, 9.0, true);
        Rng64 rng(seed + 100);
        std::unordered_set<uint64_t> closed;
        std::vector<std::pair<uint32_t, uint32_t>> roads;
        // Random strides of 1 to 10 arcs close the road of about one arc in 5.5; pairs are stored
        // tail first here.
        for (uint32_t e = 0; e < g.edge_count(); e += 1 + uniform_int<uint32_t>(rng, 0, 9)) {
            const uint32_t u = static_cast<uint32_t>(std::upper_bound(g.offsets.begin(), g.offsets.end(), e) -
                                                     g.offsets.begin() - 1);
            if (closed.insert(undirected_edge_key(u, g.targets[e])).second)
                roads.push_back({u, g.targets[e]});
        }
        std::vector<uint32_t> sources;
        for (int i = 0; i < 4; ++i) sources.push_back(uniform_int<uint32_t>(rng, 0, n - 1));
        // rows holds full rows to compare with; few has no sources and answers only distances_to.
        IncrementalSSSP rows(build_local_graph(g), sources, closed);
        IncrementalSSSP few(build_local_graph(g), {}, closed);
        auto check = [&](const char* when) {
            for (size_t i = 0; i < sources.size(); ++i) {
                // Each target list starts with the source itself, adds 1 to 6 random nodes, then
                // repeats the second entry.
                std::vector<uint32_t> targets{sources[i]};
                const uint32_t count = uniform_int<uint32_t>(rng, 1, 6);
                for (uint32_t k = 0; k < count; ++k) targets.push_back(uniform_int<uint32_t>(rng, 0, n - 1));
                targets.push_back(targets[1]);  // a repeat
                std::vector<double> intact(targets.size()), now(targets.size());
                // false reads the intact graph and is compared with baseline; true applies the
                // current closures and is compared with dist.
                few.distances_to(sources[i], targets, false, intact);
                few.distances_to(sources[i], targets, true, now);
                for (size_t k = 0; k < targets.size(); ++k) {
                    // Exact equality on real weights means the early-stopped search must add the
                    // same weights in the same order as the full one.
                    ASSERT_EQ(intact[k], rows.baseline[i][targets[k]]) << when << ", seed " << seed;
                    ASSERT_EQ(now[k], rows.dist[i][targets[k]]) << when << ", seed " << seed;
                }
            }
        };
        check("closed");
        rows.restore_edge(roads[0].first, roads[0].second, 0.0);
        // Both objects reopen the same road so their closed sets stay equal for the second check.
        few.restore_edge(roads[0].first, roads[0].second, 0.0);
        check("after a reopening");
    }

    // Unreached targets and the error cases.
    ArrayGraph g = graph_of(4, {{0, 1, 1.5}, {1, 2, 2.0}});
    // Arcs 0->1 (1.5) and 1->2 (2.0), node 3 isolated, road {1,2} closed.
    IncrementalSSSP few(build_local_graph(g), {}, {undirected_edge_key(1, 2)});
    std::vector<uint32_t> targets{2, 3, 1};
    std::vector<double> out(3);
    few.distances_to(0, targets, true, out);
    EXPECT_EQ(out, (std::vector<double>{UNREACHED_DISTANCE, UNREACHED_DISTANCE, 1.5}));
    // Intact, node 2 is 1.5 + 2.0 = 3.5; node 3 stays unreached.
    few.distances_to(0, targets, false, out);
    EXPECT_EQ(out, (std::vector<double>{3.5, UNREACHED_DISTANCE, 1.5}));
    // A source past the last node and a target past it give out_of_range; an output shorter than
    // the targets gives invalid_argument.
    EXPECT_THROW(few.distances_to(4, targets, false, out), std::out_of_range);
    targets[0] = 4;
    EXPECT_THROW(few.distances_to(0, targets, false, out), std::out_of_range);
    targets[0] = 2;
    std::vector<double> short_out(2);
    EXPECT_THROW(few.distances_to(0, targets, false, short_out), std::invalid_argument);
}

TEST(IncrementalSSSP, RejectsBadInput) {
    ArrayGraph g = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}});
    LocalGraph local = build_local_graph(g);
    EXPECT_THROW(IncrementalSSSP(local, {3}, {}), std::out_of_range);
    // One source but no baseline row, and then a row of two entries for three nodes, are size
    // mismatches.
    EXPECT_THROW(IncrementalSSSP(local, {0}, {}, {}), std::invalid_argument);
    EXPECT_THROW(IncrementalSSSP(local, {0}, {}, {{0.0, 1.0}}), std::invalid_argument);
    // A valid row does not excuse source 9 outside the three nodes.
    EXPECT_THROW(IncrementalSSSP(local, {9}, {}, {{0.0, 1.0, 2.0}}), std::out_of_range);
    EXPECT_THROW(IncrementalSSSP::sssp(local, 3, {}), std::out_of_range);

    // Keys naming nodes outside the graph block nothing.
    IncrementalSSSP inc(local, {0}, {undirected_edge_key(1, 7)});
    EXPECT_EQ(inc.dist, inc.baseline);
    inc.removed.insert(undirected_edge_key(0, 1));
    auto before = inc.removed;
    // Endpoint 3 is out of range; the failed call must leave the directly inserted key in removed.
    EXPECT_THROW(inc.restore_edge(0, 3, 1.0), std::out_of_range);
    EXPECT_EQ(inc.removed, before);

    std::vector<double> row(2, 0.0);
    // A row of two entries for three nodes is refused before any endpoint is read; endpoint 5 is
    // then refused with a correct row.
    EXPECT_THROW(IncrementalSSSP::propagate(local, {}, row, 0, 1, 1.0), std::invalid_argument);
    row.assign(3, UNREACHED_DISTANCE);
    EXPECT_THROW(IncrementalSSSP::propagate(local, {}, row, 0, 5, 1.0), std::out_of_range);
}

}  // namespace
}  // namespace sontix
