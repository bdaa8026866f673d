// County fragility index: sampled ratios against plain Dijkstra on the area
// without the closed roads, the scores of small fixtures worked out by hand,
// the percentile positions, and the properties of the composite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/county_fragility.h"
#include "analysis/county_stages.h"
#include "analysis/spectral.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"
#include "county_fixtures.h"

namespace sontix {
namespace {

using namespace testing;

CountyFragilityConfig config_for(const Polygon& boundary, uint32_t od = 100, uint64_t seed = 42) {
    CountyFragilityConfig config;
    config.boundary = boundary;
    config.od_sample_count = od;
    config.seed = seed;
    return config;
}

// The draws of the sample: origin then destination, uniform over the area.
std::vector<std::pair<uint32_t, uint32_t>> expected_pairs(uint32_t n, uint32_t draws, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t k = 0; k < draws; ++k) {
        const uint32_t a = uniform_int<uint32_t>(rng, 0, n - 1), b = uniform_int<uint32_t>(rng, 0, n - 1);
        if (a != b) pairs.emplace_back(a, b);
    }
    return pairs;
}

// Every sampled entry against plain Dijkstra on the area, intact and without
// both directions of each closed road (`closed` in area ids).
void expect_sample_matches_dijkstra(const ArrayGraph& g, const Polygon& boundary,
                                    const CountyFragilityConfig& config, const CountyFragilityResult& r,
                                    const std::vector<std::pair<uint32_t, uint32_t>>& closed) {
    const std::vector<uint32_t> nodes = area_nodes(g, boundary);
    const ArrayGraph intact = area_graph(g, nodes), cut = area_graph(g, nodes, closed);
    const auto pairs =
        expected_pairs(static_cast<uint32_t>(nodes.size()), config.od_sample_count, config.seed);
    ASSERT_EQ(r.sampled_fragilities.size(), pairs.size());
    for (size_t k = 0; k < pairs.size(); ++k) {
        const auto [a, b] = pairs[k];
        const FragilityResult& entry = r.sampled_fragilities[k];
        const double base = dijkstra(intact, a).dist[b], now = dijkstra(cut, a).dist[b];
        EXPECT_EQ(entry.primary_distance, base);
        if (base == INF) {
            EXPECT_TRUE(entry.primary_path.empty());
            EXPECT_TRUE(entry.edge_fragilities.empty());
            continue;
        }
        EXPECT_EQ(entry.primary_path, (std::vector<uint32_t>{nodes[a], nodes[b]}));
        ASSERT_EQ(entry.edge_fragilities.size(), 1u);
        EXPECT_EQ(entry.edge_fragilities[0].source, nodes[a]);
        EXPECT_EQ(entry.edge_fragilities[0].target, nodes[b]);
        EXPECT_EQ(entry.edge_fragilities[0].replacement_distance, now);
        EXPECT_EQ(entry.edge_fragilities[0].fragility_ratio, now == INF ? INF : now / base);
    }
}

TEST(CountyFragility, SampleMatchesDijkstraWithClosedRoads) {
    for (uint64_t seed = 1; seed <= 10; ++seed) {
        const uint32_t side = 6 + static_cast<uint32_t>(seed % 3);
        const CountyNetwork net(random_area(side, 4, seed));
        const Polygon boundary = grid_box(side);
        CountyFragilityConfig config = config_for(boundary, 300, seed);
        config.skip_spectral = true;
        // Closed: streets inside (both orders of naming), a road leaving the
        // area and a pair that is no road (both ignored or harmless).
        Rng64 rng(seed);
        std::vector<std::pair<uint32_t, uint32_t>> closed;
        const uint32_t inner = side * side;
        for (int i = 0; i < 8; ++i) {
            const uint32_t v = uniform_int<uint32_t>(rng, 0, inner - 2);
            config.blocked_edges.push_back(i % 2 ? std::pair{v, v + 1} : std::pair{v + 1, v});
            closed.push_back({v, v + 1});  // grid ids are area ids
        }
        config.blocked_edges.push_back({inner - 1, net.graph.node_count() - 1});
        config.blocked_edges.push_back({0, inner - 1});
        closed.push_back({0, inner - 1});
        const CountyFragilityResult r = net.run(config);
        expect_sample_matches_dijkstra(net.graph, boundary, config, r, closed);

        // No closed road: every reachable pair has ratio 1.0.
        config.blocked_edges.clear();
        const CountyFragilityResult open = net.run(config);
        expect_sample_matches_dijkstra(net.graph, boundary, config, open, {});
        EXPECT_EQ(open.fragility_p25, 1.0);
        EXPECT_EQ(open.fragility_p99, 1.0);
    }
}

// Closing the joining road cuts every pair across it off (+inf, left out of
// the mean); the pairs on one side keep ratio 1.0.
TEST(CountyFragility, TwoGridsJoinedByOneRoad) {
    const CountyNetwork net = two_grids();
    const Polygon boundary = box(-0.01, -0.01, 0.03, 0.08);
    CountyFragilityConfig config = config_for(boundary, 200, 7);
    config.blocked_edges = {{12, 5}};
    const CountyFragilityResult r = net.run(config);
    ASSERT_EQ(r.subgraph_nodes, 18u);
    EXPECT_EQ(r.subgraph_edges, 50u);
    EXPECT_EQ(r.bridges.bridges, (std::vector<NodePair>{{5, 12}}));
    EXPECT_EQ(r.entry_point_count, 0u);
    size_t across = 0;
    for (const FragilityResult& entry : r.sampled_fragilities) {
        const bool cut = (entry.primary_path[0] < 9) != (entry.primary_path[1] < 9);
        across += cut;
        EXPECT_EQ(entry.edge_fragilities[0].fragility_ratio, cut ? INF : 1.0);
        EXPECT_EQ(entry.edge_fragilities[0].replacement_distance, cut ? INF : entry.primary_distance);
    }
    EXPECT_GT(across, 50u);
    EXPECT_LT(across, r.sampled_fragilities.size());
    EXPECT_EQ(r.fragility_p25, 1.0);
    EXPECT_EQ(r.fragility_p99, 1.0);
    const double lambda = algebraic_connectivity(*extract_subgraph(net.graph, boundary).graph);
    EXPECT_EQ(r.algebraic_connectivity, lambda);
    EXPECT_GT(lambda, 0.0);
    // bridge 1/25, connectivity 1/(1 + lambda), no entry point (term 1),
    // fragility 1 - 1/(1 + 1).
    EXPECT_EQ(r.composite_index, 1.0 / 25 * 0.3 + 1.0 / (1.0 + lambda) * 0.25 + 1.0 * 0.25 + 0.5 * 0.2);
    EXPECT_NE(r.kirchhoff_index_value, 0.0);

    // The same run twice: bit-identical.
    expect_same(net.run(config), r);
}

// Percentile positions for c = 1, 4 and 10 finite ratios; unreachable pairs
// and +inf ratios are left out, and the mean is over the finite ones.
TEST(CountyFragility, PercentilePositions) {
    auto entry = [](double ratio) {
        FragilityResult f;
        f.primary_distance = 1.0;
        f.primary_path = {0, 1};
        f.edge_fragilities = {EdgeFragility{0, 1, ratio, ratio}};
        return f;
    };
    struct Case {
        std::vector<double> ratios;  // given in descending order
        double p25, p50, p75, p90, p99;
    };
    const std::vector<Case> cases{
        {{7.0}, 7.0, 7.0, 7.0, 7.0, 7.0},
        {{4.0, 3.0, 2.0, 1.0}, 2.0, 3.0, 4.0, 4.0, 4.0},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 3.0, 6.0, 8.0, 10.0, 10.0},
    };
    for (const Case& c : cases) {
        CountyFragilityResult r;
        double sum = 0.0;
        for (double x : c.ratios) {
            r.sampled_fragilities.push_back(entry(x));
            sum += x;
        }
        r.sampled_fragilities.push_back(entry(INF));
        r.sampled_fragilities.push_back(FragilityResult{});  // unreachable pair
        const CountyScores scores = county_scores(r);
        EXPECT_EQ(r.fragility_p25, c.p25);
        EXPECT_EQ(r.fragility_p50, c.p50);
        EXPECT_EQ(r.fragility_p75, c.p75);
        EXPECT_EQ(r.fragility_p90, c.p90);
        EXPECT_EQ(r.fragility_p99, c.p99);
        EXPECT_DOUBLE_EQ(scores.fragility, 1.0 - 1.0 / (1.0 + sum / static_cast<double>(c.ratios.size())));
    }
    CountyFragilityResult none;
    none.sampled_fragilities = {entry(INF), FragilityResult{}};
    EXPECT_EQ(county_scores(none).fragility, 0.5);
    EXPECT_EQ(none.fragility_p50, 0.0);
}

TEST(CountyFragility, ScoresOfSmallAreas) {
    // A two-way tree: every road is a bridge, score 1.0.
    ArrayGraph tree = *make_tree_with_bridges(30, 0, 3);
    tree.coords.resize(30);
    for (uint32_t v = 0; v < 30; ++v) tree.coords[v] = {v * SPACING, 0.0};
    const CountyNetwork tree_net(std::move(tree));
    const Polygon everything = box(-1.0, -1.0, 1.0, 1.0);
    CountyFragilityConfig config = config_for(everything);
    config.weights = {1.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(tree_net.run(config).composite_index, 1.0);

    // Zero-weight roads: every pair at distance 0 stays at 0, ratio 1.0.
    ArrayGraph flat = *make_grid_graph(4, 4);
    std::fill(flat.weights.begin(), flat.weights.end(), 0.0);
    flat.coords = grid_coords(4);
    const CountyNetwork flat_net(std::move(flat));
    config.weights = {0.0, 0.0, 0.0, 1.0};
    const CountyFragilityResult zero = flat_net.run(config);
    ASSERT_FALSE(zero.sampled_fragilities.empty());
    for (const FragilityResult& entry : zero.sampled_fragilities) {
        EXPECT_EQ(entry.primary_distance, 0.0);
        EXPECT_EQ(entry.edge_fragilities[0].fragility_ratio, 1.0);
    }
    EXPECT_EQ(zero.composite_index, 0.5);
    EXPECT_EQ(zero.fragility_p50, 1.0);

    // Nodes without roads: no bridge, connectivity 1.0, no entry point,
    // every pair unreachable (fragility 0.5).
    ArrayGraph scattered(5, {});
    scattered.coords = grid_coords(3);
    scattered.coords.resize(5);
    const CountyFragilityResult apart = CountyNetwork(std::move(scattered)).run(config_for(everything));
    EXPECT_EQ(apart.subgraph_nodes, 5u);
    EXPECT_EQ(apart.kirchhoff_index_value, 0.0);
    for (const FragilityResult& entry : apart.sampled_fragilities) EXPECT_FALSE(entry.valid());
    EXPECT_EQ(apart.composite_index, 0.0 * 0.3 + 1.0 * 0.25 + 1.0 * 0.25 + 0.5 * 0.2);

    // No sample, or one node: fragility score 0.5, zero percentiles;
    // skip_spectral leaves both spectral values at 0 (connectivity 1.0).
    const CountyNetwork net = two_grids();
    config = config_for(everything, 0);
    config.skip_spectral = true;
    config.weights = {0.0, 1.0, 0.0, 1.0};
    CountyFragilityResult r = net.run(config);
    EXPECT_TRUE(r.sampled_fragilities.empty());
    EXPECT_EQ(r.algebraic_connectivity, 0.0);
    EXPECT_EQ(r.kirchhoff_index_value, 0.0);
    EXPECT_EQ(r.composite_index, 1.5);
    EXPECT_EQ(r.fragility_p99, 0.0);
    config.od_sample_count = 100;
    config.boundary = box(-0.005, -0.005, 0.005, 0.005);  // node 0 alone
    r = net.run(config);
    EXPECT_EQ(r.subgraph_nodes, 1u);
    EXPECT_TRUE(r.sampled_fragilities.empty());
    EXPECT_EQ(r.composite_index, 1.5);
}

// An area without nodes gives the all-zero result; objects that do not
// belong together are refused.
TEST(CountyFragility, EmptyAreasAndMismatches) {
    const CountyNetwork net = two_grids();
    for (const Polygon& boundary : {Polygon{}, box(5.0, 5.0, 6.0, 6.0)}) {
        const CountyFragilityResult r = net.run(config_for(boundary));
        expect_same(r, CountyFragilityResult{});
        EXPECT_TRUE(r.betweenness.edge_scores.empty());
        EXPECT_TRUE(r.accessibility.entry_points.empty());
    }
    const CountyNetwork other(*make_grid_graph(3, 3));
    const CountyFragilityConfig config = config_for(box(-1.0, -1.0, 1.0, 1.0));
    EXPECT_THROW(county_fragility_index(net.graph, other.ch, other.index, config, nullptr),
                 std::invalid_argument);
    EXPECT_THROW(county_fragility_index(net.graph, net.ch, other.index, config, nullptr),
                 std::invalid_argument);

    // An invalid context counts as none; a valid one from another graph is refused.
    AnalysisContext empty_context;
    expect_same(net.run(config, &empty_context), net.run(config));
    AnalysisContext foreign;
    foreign.graph = std::make_shared<ArrayGraph>(other.graph);
    foreign.node_map = {0, 1, 2, 3, 4, 5, 6, 7, 8};
    foreign.built_on = other.graph.identity();
    EXPECT_THROW(net.run(config, &foreign), std::invalid_argument);
}

// The composite is linear in the weights; recombining the stages with other
// weights gives the index's numbers bit for bit.
TEST(CountyFragility, CompositeIsTheWeightedSumOfTheStages) {
    const CountyNetwork net(random_area(7, 5, 3));
    CountyFragilityConfig config = config_for(grid_box(7), 150, 9);
    config.blocked_edges = {{3, 4}, {10, 17}};
    const CountyFragilityResult r = net.run(config);
    CountyFragilityConfig doubled = config;
    doubled.weights = {0.6, 0.5, 0.5, 0.4};
    EXPECT_EQ(net.run(doubled).composite_index, 2.0 * r.composite_index);
    CountyFragilityConfig zero = config;
    zero.weights = {0.0, 0.0, 0.0, 0.0};
    EXPECT_EQ(net.run(zero).composite_index, 0.0);

    const CountyArea area = prepare_county_area(net.graph, net.ch, net.index, config.boundary, nullptr);
    CountyFragilityResult parts;
    county_area_parts(area, parts);
    county_betweenness(area, config, parts);
    county_spectral(area, config, parts);
    county_od_stage(area, config, parts);
    const CountyScores scores = county_scores(parts);
    for (const CountyFragilityWeights& w :
         {CountyFragilityWeights{}, CountyFragilityWeights{0.1, 0.7, 0.05, 0.15},
          CountyFragilityWeights{2, 0, 1, 3}}) {
        CountyFragilityConfig weighted = config;
        weighted.weights = w;
        EXPECT_EQ(county_composite(scores, w), net.run(weighted).composite_index);
    }
    parts.composite_index = county_composite(scores, config.weights);
    expect_same(parts, r);
}

}  // namespace
}  // namespace sontix
