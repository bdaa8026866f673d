// Isolation score: a table of hand-computed cases; restoration curves checked
// level by level against a fresh search with that level's roads closed, on
// fixtures where reopening a road in the listed order alone goes wrong (a
// one-way road, equal parallel arcs) and on random multigraphs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "analysis/isolation_score.h"
#include "analysis/restoration_curve.h"
#include "core/local_graph.h"
#include "core/random.h"
#include "fragility_fixtures.h"
#include "location_fixtures.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::graph_of;
using sontix::testing::INF;

namespace {

constexpr double U = UNREACHED_DISTANCE;

double fresh_score(const LocalGraph& g, uint32_t source, const std::vector<SpEdge>& closed, size_t count,
                   const std::vector<uint32_t>& samples, const std::vector<uint32_t>& sectors,
                   uint32_t bins) {
    std::unordered_set<uint64_t> keys;
    // Roads are keyed without direction, and the set merges repeats. A road listed twice stays
    // closed while either copy is among the first count edges.
    for (size_t i = 0; i < count; ++i) keys.insert(undirected_edge_key(closed[i].u, closed[i].v));
    // The baseline search runs with nothing closed. The second search closes every keyed road in
    // both directions.
    const std::vector<double> base = IncrementalSSSP::sssp(g, source, {});
    const std::vector<double> dist = IncrementalSSSP::sssp(g, source, keys);
    return compute_isolation_score(dist, base, samples, sectors, bins).score;
}

// Every level of the restoration curve against a fresh search.
void expect_curve_matches_fresh(const LocalGraph& g, uint32_t source, const std::vector<SpEdge>& edges,
                                uint32_t k, const std::vector<uint32_t>& samples,
                                const std::vector<uint32_t>& sectors, uint32_t bins, const char* name) {
    // Level j keeps the first k - j listed edges closed. For k = 2, level 0 closes edges 0 and 1,
    // level 1 closes only edge 0, and level 2 closes none. So the curve reopens the first k edges
    // from the back, and its length is k + 1.
    const std::vector<double> curve = score_removal_restoration(g, source, edges, k, samples, sectors, bins);
    ASSERT_EQ(curve.size(), k + 1u) << name;
    for (uint32_t j = 0; j <= k; ++j)
        EXPECT_NEAR(curve[j], fresh_score(g, source, edges, k - j, samples, sectors, bins), 1e-12)
            << name << " level " << j;
}

// The curve when every listed edge reopens its road as it comes back.
std::vector<double> reopen_in_list_order(const LocalGraph& g, uint32_t source,
                                         const std::vector<SpEdge>& edges,
                                         const std::vector<uint32_t>& samples,
                                         const std::vector<uint32_t>& sectors, uint32_t bins) {
    std::unordered_set<uint64_t> keys;
    for (const SpEdge& e : edges) keys.insert(undirected_edge_key(e.u, e.v));
    // Unlike the curve, this closes every listed edge, not just the first k. Its output therefore
    // has edges.size() + 1 levels.
    IncrementalSSSP search(g, {source}, keys);
    std::vector<double> out{
        compute_isolation_score(search.dist[0], search.baseline[0], samples, sectors, bins).score};
    // Walks from the back with i-- > 0, so the unsigned index stops at 0 without wrapping.
    for (size_t i = edges.size(); i-- > 0;) {
        // Each arc is restored as it comes, even when an earlier listed copy of the same road
        // should still keep it closed. This is the behaviour the fixtures below tell apart from
        // the curve.
        search.restore_edge(edges[i].u, edges[i].v, edges[i].weight);
        out.push_back(
            compute_isolation_score(search.dist[0], search.baseline[0], samples, sectors, bins).score);
    }
    return out;
}

}  // namespace

TEST(IsolationScore, HandComputedCases) {
    struct Case {
        const char* name;
        std::vector<double> current, baseline;  // per node; samples are 0 .. n - 1
        std::vector<uint32_t> sectors;
        uint32_t bins;
        double score, unreachable, stretch, gap;
        std::vector<double> bins_inflation;
    };
    // The expected scores fit 0.5 * unreachable + 0.3 * stretch + 0.2 * gap. For "all cut off"
    // that is 0.5 * 1 + 0.2 * 1 = 0.7. Both U and INF count as cut off, and nodes unreachable at
    // baseline drop out of every term.
    const std::vector<Case> cases = {
        {"all at baseline", {2, 3, 4, 5}, {2, 3, 4, 5}, {0, 1, 2, 3}, 4, 0, 0, 0, 0, {0, 0, 0, 0}},
        {"all cut off", {U, INF, U}, {1, 2, 3}, {0, 1, 0}, 2, 0.7, 1, 0, 1, {0, 0}},
        {"a stretch of 10 counts as 6", {20}, {2}, {0}, 1, 0.3, 0, 1, 0, {5}},
        {"2 of 8 sectors covered",
         {1, 1, 1},
         {1, 1, 1},
         {3, 3, 6},
         8,
         0.15,
         0,
         0,
         0.75,
         {0, 0, 0, 0, 0, 0, 0, 0}},
        {"baseline 0.5: negative stretch term", {0.5}, {0.5}, {0}, 1, 0, 0, -0.1, 0, {-0.5}},
        {"unreachable at baseline is ignored",
         {U, 4},
         {U, 2},
         {0, 1},
         2,
         0.3 * 0.2 + 0.2 * 0.5,
         0,
         0.2,
         0.5,
         {0, 1}},
        {"nothing reachable at baseline", {U, U}, {U, INF}, {0, 1}, 2, 0, 0, 0, 0, {0, 0}},
        // unreachable 1 of 4; stretches 1, 2, 3 (mean 2); sectors 0 and 2 of 3 covered
        {"mixed",
         {U, 2, 4, 9},
         {1, 2, 2, 3},
         {1, 0, 2, 2},
         3,
         0.5 * 0.25 + 0.3 * 0.2 + 0.2 * (1.0 / 3),
         0.25,
         0.2,
         1.0 / 3,
         {0, 0, 1.5}},
    };
    for (const Case& c : cases) {
        // Every node is a sample, so sectors[i] gives the sector of node i.
        std::vector<uint32_t> samples(c.current.size());
        for (uint32_t i = 0; i < samples.size(); ++i) samples[i] = i;
        const IsolationScore s = compute_isolation_score(c.current, c.baseline, samples, c.sectors, c.bins);
        EXPECT_NEAR(s.score, c.score, 1e-15) << c.name;
        EXPECT_NEAR(s.unreachable_fraction, c.unreachable, 1e-15) << c.name;
        EXPECT_NEAR(s.stretch_term, c.stretch, 1e-15) << c.name;
        EXPECT_NEAR(s.coverage_gap, c.gap, 1e-15) << c.name;
        ASSERT_EQ(s.bin_inflation.size(), c.bins_inflation.size()) << c.name;
        for (size_t q = 0; q < c.bins_inflation.size(); ++q)
            EXPECT_NEAR(s.bin_inflation[q], c.bins_inflation[q], 1e-15) << c.name << " sector " << q;
        // The scorer gives the same score.
        IsolationScorer scorer(c.baseline, samples, c.sectors, c.bins);
        // The scorer is built once from the baseline and is compared with EXPECT_EQ, so it must
        // reproduce the function's score bit for bit.
        EXPECT_EQ(scorer.score(c.current), s.score) << c.name;
    }
}

TEST(IsolationScore, ZeroSectorsThrow) {
    const std::vector<double> row{0.0, 1.0};
    const std::vector<uint32_t> samples{1}, sectors{0};
    // Zero bins are refused before any distance is read.
    EXPECT_THROW(compute_isolation_score(row, row, samples, sectors, 0), std::invalid_argument);
    const LocalGraph g = build_local_graph(graph_of(2, {{0, 1, 1.0}}));
    const std::vector<SpEdge> edges{{0, 1, 1.0, 0, 1}};
    // Zero bins are refused by the curve as well.
    EXPECT_THROW(score_removal_restoration(g, 0, edges, 1, samples, sectors, 0), std::invalid_argument);
    // k = 0 is refused, and so is k = 2 when only one edge is listed.
    EXPECT_THROW(score_removal_restoration(g, 0, edges, 0, samples, sectors, 1), std::invalid_argument);
    EXPECT_THROW(score_removal_restoration(g, 0, edges, 2, samples, sectors, 1), std::invalid_argument);
}

// Source 0; a one-way road 1 -> 2, so node 1 cannot be reached back from 2.
//   0 -1-> 1 -1-> 2      0 -5-> 2
TEST(RestorationCurve, OneWayRoadReopensOnlyItsOwnDirection) {
    const LocalGraph g = build_local_graph(graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 5.0}}));
    const std::vector<SpEdge> edges{{0, 1, 1.0, 0, 1}, {1, 2, 1.0, 1, 2}};
    const std::vector<uint32_t> samples{1, 2}, sectors{0, 1};
    expect_curve_matches_fresh(g, 0, edges, 2, samples, sectors, 2, "one-way");
    // With {0, 1} still closed, node 1 stays cut off after 1 -> 2 reopens
    // (reopening both ways would reach it from 2).
    const std::vector<double> curve = score_removal_restoration(g, 0, edges, 2, samples, sectors, 2);
    // At level 1, node 1 is cut off, which is 1 of 2 samples (0.5). Node 2 takes the 5 road
    // against a baseline of 2, a stretch of 2.5 that gives a term of 0.3. Sector 0 is uncovered, 1
    // of 2 sectors (0.5).
    EXPECT_NEAR(curve[1], 0.5 * 0.5 + 0.3 * 0.3 + 0.2 * 0.5, 1e-15);  // node 2 at 5 instead of 2
}

// Source 0; two equal parallel arcs 0 -> 1 listed first and last. Reopening
// the last one while the first is still meant closed would open the road.
//   0 =1=> 1 -1-> 2      0 -10-> 2
TEST(RestorationCurve, SharedRoadReopensWithItsLastListedEdge) {
    const LocalGraph g =
        build_local_graph(graph_of(3, {{0, 1, 1.0}, {0, 1, 1.0}, {1, 2, 1.0}, {0, 2, 10.0}}));
    // The first and third entries are the same road 0 -> 1. The road reopens only when both copies
    // are back.
    const std::vector<SpEdge> edges{{0, 1, 1.0, 0, 1}, {1, 2, 1.0, 1, 2}, {0, 1, 1.0, 0, 1}};
    const std::vector<uint32_t> samples{1, 2}, sectors{0, 0};
    expect_curve_matches_fresh(g, 0, edges, 3, samples, sectors, 1, "parallel");
    const std::vector<double> curve = score_removal_restoration(g, 0, edges, 3, samples, sectors, 1);
    // Level 1 reopens only the third entry while the first still closes the road, so the score
    // repeats level 0 exactly.
    EXPECT_EQ(curve[1], curve[0]);  // the road stays closed: the level repeats
    // List-order reopening restores the arc and opens the road at its first step.
    EXPECT_NE(reopen_in_list_order(g, 0, edges, samples, sectors, 1)[1], curve[1]);
}

// A zero-weight two-way road is tight both ways, so both arcs can be listed.
TEST(RestorationCurve, BothDirectionsOfAZeroWeightRoad) {
    const LocalGraph g =
        build_local_graph(graph_of(4, {{0, 1, 0.0}, {1, 0, 0.0}, {1, 2, 2.0}, {0, 3, 1.0}, {3, 2, 4.0}}));
    // The two zero-weight arcs of one road are listed first and last, so the road must stay closed
    // until level 3.
    const std::vector<SpEdge> edges{{1, 0, 0.0, 1, 0}, {1, 2, 2.0, 1, 2}, {0, 1, 0.0, 0, 1}};
    const std::vector<uint32_t> samples{1, 2, 3}, sectors{0, 1, 2};
    expect_curve_matches_fresh(g, 0, edges, 3, samples, sectors, 3, "zero-weight");
    // The two whole curves are compared, so a difference at any level is enough.
    EXPECT_NE(reopen_in_list_order(g, 0, edges, samples, sectors, 3),
              score_removal_restoration(g, 0, edges, 3, samples, sectors, 3));
}

TEST(RestorationCurve, RandomMultigraphsWithRepeatedRoads) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        // The multigraph has 40 nodes and 90 edges, with weights up to 10.0.
        const ArrayGraph graph = sontix::testing::random_multigraph(40, 90, seed, 10.0, seed % 2 == 0);
        const LocalGraph g = build_local_graph(graph);
        Rng64 rng(seed * 977);
        std::vector<SpEdge> edges;
        for (int i = 0; i < 25; ++i) {
            // Edges are drawn by id with replacement, so the same arc or road can be listed more
            // than once.
            const uint32_t id = uniform_int<uint32_t>(rng, 0, graph.edge_count() - 1);
            uint32_t u = 0;
            while (graph.offsets[u + 1] <= id) ++u;
            edges.push_back({u, graph.targets[id], graph.weights[id], u, graph.targets[id]});
        }
        std::vector<uint32_t> samples, sectors;
        // Every other node becomes a sample, each in a random sector 0 .. 4 to match the 5 bins.
        for (uint32_t v = 0; v < 40; v += 2) {
            samples.push_back(v);
            sectors.push_back(uniform_int<uint32_t>(rng, 0, 4));
        }
        // k is drawn from 1 .. 25, so the curve closes a prefix of the list.
        const uint32_t k = uniform_int<uint32_t>(rng, 1, static_cast<uint32_t>(edges.size()));
        const uint32_t source = uniform_int<uint32_t>(rng, 0, 39);
        expect_curve_matches_fresh(g, source, edges, k, samples, sectors, 5, "random");
        // The baseline table spares a search and changes nothing.
        const std::vector<std::vector<double>> base{IncrementalSSSP::sssp(g, source, {})};
        // The precomputed baseline row stands in for the unclosed search. EXPECT_EQ requires
        // identical curves, not just close ones.
        EXPECT_EQ(score_removal_restoration(g, source, edges, k, samples, sectors, 5, &base),
                  score_removal_restoration(g, source, edges, k, samples, sectors, 5));
    }
}
