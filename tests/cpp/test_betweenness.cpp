// Edge and node betweenness: hand-counted fixtures, the faults of parallel
// and zero-weight edges, flow conservation against reachability, path counts
// beyond the double range, and the same bits for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>

#include "analysis/betweenness.h"
#include "core/generators.h"
#include "core/random.h"
#include "random_graphs.h"

using namespace sontix;

namespace {

void expect_scores(const BetweennessResult& r, const std::vector<double>& edges,
                   const std::vector<double>& nodes, const char* name) {
    ASSERT_EQ(r.edge_scores.size(), edges.size()) << name;
    ASSERT_EQ(r.node_scores.size(), nodes.size()) << name;
    for (size_t e = 0; e < edges.size(); ++e)
        EXPECT_NEAR(r.edge_scores[e], edges[e], 1e-12) << name << " edge " << e;
    for (size_t v = 0; v < nodes.size(); ++v)
        EXPECT_NEAR(r.node_scores[v], nodes[v], 1e-12) << name << " node " << v;
}

// Number of nodes reachable from each node (itself excluded) and the number
// of nodes each node is reachable from, by breadth-first search.
void reach_counts(const ArrayGraph& g, std::vector<double>& out, std::vector<double>& in) {
    const uint32_t n = g.node_count();
    out.assign(n, 0.0);
    in.assign(n, 0.0);
    for (uint32_t s = 0; s < n; ++s) {
        std::vector<bool> seen(n, false);
        std::vector<uint32_t> queue{s};
        seen[s] = true;
        for (size_t h = 0; h < queue.size(); ++h)
            for (uint32_t v : g.outgoing_targets(queue[h]))
                if (!seen[v]) {
                    seen[v] = true;
                    queue.push_back(v);
                    in[v] += 1.0;
                }
        out[s] = static_cast<double>(queue.size() - 1);
    }
}

// Runs `config` on 1 thread and on `threads` and expects the same bits.
void expect_same_bits_for_threads(const ArrayGraph& g, BetweennessConfig config, const std::string& name,
                                  std::initializer_list<uint32_t> threads = {2, 3, 8}) {
    config.thread_count = 1;
    const BetweennessResult one = edge_betweenness(g, config);
    for (uint32_t t : threads) {
        config.thread_count = t;
        const BetweennessResult r = edge_betweenness(g, config);
        EXPECT_EQ(r.sources_used, one.sources_used) << name << ", " << t << " threads";
        EXPECT_EQ(r.edge_scores, one.edge_scores) << name << ", " << t << " threads";
        EXPECT_EQ(r.node_scores, one.node_scores) << name << ", " << t << " threads";
    }
}

}  // namespace

TEST(EdgeBetweenness, HandCountedFixtures) {
    struct Case {
        const char* name;
        ArrayGraph graph;
        std::vector<double> edges, nodes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ArrayGraph(0, {}), {}, {}});
    cases.push_back({"nodes without edges", ArrayGraph(3, {}), {}, {0, 0, 0}});
    // 0 -> 1 -> 2: pairs (0,1), (0,2) on the first edge, (0,2), (1,2) on the second.
    cases.push_back({"path", ArrayGraph(3, {{0, 1, 1.0}, {1, 2, 1.0}}), {2, 2}, {0, 1, 0}});
    //   0 -> 1 -> 3      the pair (0,3) splits over two equal paths:
    //   0 -> 2 -> 3      0.5 on each edge besides its own pair
    cases.push_back({"square",
                     ArrayGraph(4, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 1.0}, {2, 3, 1.0}}),
                     {1.5, 1.5, 1.5, 1.5},
                     {0, 0.5, 0.5, 0}});
    // Lengths differing by less than 1e-10 tie; by 1e-9 they do not.
    cases.push_back({"tie below 1e-10",
                     ArrayGraph(4, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 2.0}, {2, 3, 2.0 + 5e-11}}),
                     {1.5, 1.5, 1.5, 1.5},
                     {0, 0.5, 0.5, 0}});
    cases.push_back({"no tie at 1e-9",
                     ArrayGraph(4, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 3, 2.0}, {2, 3, 2.0 + 1e-9}}),
                     {2, 1, 2, 1},
                     {0, 1, 0, 0}});
    //   0 => 1  two copies of 0 -> 1 (weights 5 then 2), and 0 -> 2 -> 1 of
    //   0 -> 2 -> 1  length 2: the pair (0,1) splits between the lighter
    //   copy and the detour; the heavier copy lies on no shortest path.
    cases.push_back({"parallel, lighter second",
                     ArrayGraph(3, {{0, 1, 5.0}, {0, 1, 2.0}, {0, 2, 1.0}, {2, 1, 1.0}}),
                     {0, 0.5, 1.5, 1.5},
                     {0, 0, 0.5}});
    // Equal copies: the first is credited, and the pair still counts two
    // paths (direct and detour), not three.
    cases.push_back({"parallel, equal",
                     ArrayGraph(3, {{0, 1, 2.0}, {0, 1, 2.0}, {0, 2, 1.0}, {2, 1, 1.0}}),
                     {0.5, 0, 1.5, 1.5},
                     {0, 0, 0.5}});
    //   0 -> 1 (1), 0 -> 2 (1), 1 <-> 2 (0): from 0, node 1 settles first
    //   (equal distance, smaller id), so the zero-weight cycle is cut before
    //   it: 2 has predecessors 0 and 1, and the edge 2 -> 1 adds nothing.
    //   From 1: 1 -> 2 only; from 2: 2 -> 1 only.
    cases.push_back({"zero-weight two-way edge",
                     ArrayGraph(3, {{0, 1, 1.0}, {0, 2, 1.0}, {1, 2, 0.0}, {2, 1, 0.0}}),
                     {1.5, 0.5, 1.5, 1.0},
                     {0, 0.5, 0}});
    // A zero-weight self-loop never makes a node its own predecessor.
    cases.push_back({"zero-weight self-loop", ArrayGraph(2, {{0, 0, 0.0}, {0, 1, 1.0}}), {0, 1}, {0, 0}});
    //   0 -> 2 (1), 0 -> 1 (1), 2 -> 1 (0): node 1 settles before 2 (smaller
    //   id) yet is also reached over 2 at the same distance: the pair (0, 1)
    //   splits over 0 -> 1 and 0 -> 2 -> 1.
    cases.push_back({"zero-weight edge into a node settled earlier",
                     ArrayGraph(3, {{0, 2, 1.0}, {0, 1, 1.0}, {2, 1, 0.0}}),
                     {1.5, 0.5, 1.5},
                     {0, 0, 0.5}});
    // The same with 2 -> 1 lighter than the tie tolerance instead of 0.
    cases.push_back({"edge below the tie tolerance into a node settled earlier",
                     ArrayGraph(3, {{0, 2, 1.0}, {0, 1, 1.0}, {2, 1, 1e-12}}),
                     {1.5, 0.5, 1.5},
                     {0, 0, 0.5}});
    for (const Case& c : cases) {
        BetweennessResult r = edge_betweenness(c.graph, {});
        EXPECT_EQ(r.sources_used, c.graph.node_count()) << c.name;
        expect_scores(r, c.edges, c.nodes, c.name);
    }
}

TEST(EdgeBetweenness, RangeLimitAndSampling) {
    ArrayGraph path(3, {{0, 1, 1.0}, {1, 2, 1.0}});
    BetweennessConfig limited;
    limited.range_limit = 1.5;  // from 0, node 2 at distance 2 is never settled
    expect_scores(edge_betweenness(path, limited), {1, 1}, {0, 0, 0}, "range 1.5");
    limited.range_limit = 2.0;  // a node at exactly the limit is settled
    expect_scores(edge_betweenness(path, limited), {2, 2}, {0, 1, 0}, "range 2");

    // 0, or any count not below n, means every node without scaling.
    for (uint32_t count : {0u, 3u, 7u}) {
        BetweennessConfig all;
        all.sample_sources = count;
        BetweennessResult r = edge_betweenness(path, all);
        EXPECT_EQ(r.sources_used, 3u);
        expect_scores(r, {2, 2}, {0, 1, 0}, "all sources");
    }

    // Sampled: the sources are the head of the seeded shuffle, and the scores
    // are their sums scaled by n / sample_sources.
    auto g = make_random_graph(200, 500, 1.0, 10.0, 9);
    BetweennessConfig sampled;
    sampled.sample_sources = 20;
    sampled.seed = 77;
    BetweennessResult r = edge_betweenness(*g, sampled);
    EXPECT_EQ(r.sources_used, 20u);
    EXPECT_EQ(r.edge_scores, edge_betweenness(*g, sampled).edge_scores);
    sampled.seed = 78;
    EXPECT_NE(r.edge_scores, edge_betweenness(*g, sampled).edge_scores);

    // One sampled source s (the head of the seeded shuffle): everything it
    // reaches is credited once on its outgoing edges, scaled by n / 1.
    BetweennessConfig one;
    one.sample_sources = 1;
    one.seed = 5;
    std::vector<uint32_t> order(200);
    for (uint32_t i = 0; i < 200; ++i) order[i] = i;
    Rng64 rng(5);
    shuffle(order.begin(), order.end(), rng);
    const uint32_t s = order[0];
    std::vector<double> reach_out, reach_in;
    reach_counts(*g, reach_out, reach_in);
    BetweennessResult single = edge_betweenness(*g, one);
    double out = 0.0;
    for (uint32_t e = g->offsets[s]; e < g->offsets[s + 1]; ++e) out += single.edge_scores[e];
    EXPECT_NEAR(out, 200.0 * reach_out[s], 1e-9 * out);
    EXPECT_EQ(single.node_scores[s], 0.0);
}

TEST(EdgeBetweenness, FlowConservationWithZeroWeightsAndParallelEdges) {
    // Per source, the credit entering a reached node is 1 + its dependency
    // and the credit leaving it is its dependency; summed over all sources:
    //   in(x) - out(x) = reached_from(x) - reaches(x)   and
    //   node_score(x)  = out(x) - reaches(x).
    // Predecessors taken from nodes not yet settled (zero-weight edges, loops)
    // or copies counted twice break both.
    Rng64 rng(3);
    for (int trial = 0; trial < 5; ++trial) {
        const uint32_t n = 60;
        std::vector<Edge> edges;
        for (int i = 0; i < 200; ++i) {
            uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1), v = uniform_int<uint32_t>(rng, 0, n - 1);
            double w = uniform_int(rng, 0, 3) == 0 ? 0.0 : static_cast<double>(uniform_int(rng, 1, 4));
            edges.push_back({u, v, w});
            if (uniform_int(rng, 0, 4) == 0) edges.push_back({u, v, w});      // equal copy
            if (uniform_int(rng, 0, 4) == 0) edges.push_back({v, u, w});      // reverse
            if (uniform_int(rng, 0, 6) == 0) edges.push_back({u, v, w + 1});  // heavier copy
        }
        ArrayGraph g(n, std::move(edges));
        BetweennessResult r = edge_betweenness(g, {});
        std::vector<double> reaches, reached_from;
        reach_counts(g, reaches, reached_from);
        std::vector<double> in(n, 0.0), out(n, 0.0);
        for (uint32_t u = 0; u < n; ++u)
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                out[u] += r.edge_scores[e];
                in[g.targets[e]] += r.edge_scores[e];
            }
        for (uint32_t x = 0; x < n; ++x) {
            EXPECT_NEAR(in[x] - out[x], reached_from[x] - reaches[x], 1e-9) << trial << " node " << x;
            EXPECT_NEAR(r.node_scores[x], out[x] - reaches[x], 1e-9) << trial << " node " << x;
        }
    }
}

TEST(EdgeBetweenness, PathCountsBeyondDoubleRangeOnUnitGrid) {
    // From a corner of a 520 x 520 unit grid, the far corner is reached by
    // C(1038, 519), about 1e311 shortest paths: beyond the double range. Seed
    // 54498 makes the corner node 0 the one sampled source. By the grid's
    // symmetry each of the corner's two edges carries half of the n - 1
    // destinations, and all credits add up to the sum of hop distances.
    const uint32_t k = 520, n = k * k;
    auto g = make_grid_graph(k, k);
    Rng64 rng(54498);
    ASSERT_EQ((uniform_int<std::ptrdiff_t>(rng, 0, n - 1)), 0);
    BetweennessConfig config;
    config.sample_sources = 1;
    config.seed = 54498;
    BetweennessResult r = edge_betweenness(*g, config);
    const double scale = n;
    ASSERT_EQ(g->degree(0), 2u);
    for (uint32_t e = g->offsets[0]; e < g->offsets[1]; ++e)
        EXPECT_NEAR(r.edge_scores[e], scale * (n - 1) / 2.0, 1e-9 * scale * n);
    double total = 0.0;
    for (double x : r.edge_scores) {
        ASSERT_TRUE(std::isfinite(x));
        total += x;
    }
    EXPECT_NEAR(total, scale * double(k) * k * (k - 1), 1e-9 * scale * k * k * k);
}

// Scores summed from real weights depend on the order of the additions: every
// thread count adds each source's credits in source order, as one thread
// does. Covered: all sources, sampled sources, a range limit, zero-weight
// edges and parallel copies (sources run over their whole DAG), a grid whose
// ids fill several credit ranges, and path counts past the double range.
TEST(EdgeBetweenness, SameBitsForEveryThreadCount) {
    auto random = make_random_graph(300, 1200, 0.5, 10.0, 4);
    expect_same_bits_for_threads(*random, {}, "random graph");
    BetweennessConfig limited;
    limited.range_limit = 6.0;
    expect_same_bits_for_threads(*random, limited, "range limit");

    Rng64 rng(8);
    std::vector<Edge> edges;
    for (int i = 0; i < 600; ++i) {
        const uint32_t u = uniform_int<uint32_t>(rng, 0, 149), v = uniform_int<uint32_t>(rng, 0, 149);
        const double w = uniform_int(rng, 0, 3) == 0 ? 0.0 : uniform_real(rng, 0.1, 3.0);
        edges.push_back({u, v, w});
        if (uniform_int(rng, 0, 4) == 0) edges.push_back({u, v, w});
        if (uniform_int(rng, 0, 2) == 0) edges.push_back({v, u, w});
    }
    expect_same_bits_for_threads(ArrayGraph(150, std::move(edges)), {}, "zero weights and copies");

    const ArrayGraph grid = sontix::testing::random_grid(90, 3, 100.0, true);
    BetweennessConfig sampled;
    sampled.sample_sources = 60;
    expect_same_bits_for_threads(grid, sampled, "grid, sampled");

    // Two sampled sources of a 520 x 520 unit grid whose path counts pass the
    // double range (see above), each on its own thread.
    auto unit = make_grid_graph(520, 520);
    BetweennessConfig wide;
    wide.sample_sources = 2;
    wide.seed = 54498;
    expect_same_bits_for_threads(*unit, wide, "long double counts", {2});
}
