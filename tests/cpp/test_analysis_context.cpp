// Analysis contexts: the cut, the 100-node threshold of the degree-2
// contraction, node maps, bridges and entry points against brute force, and
// county runs with a context against runs without one.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_set>

#include "analysis/analysis_context.h"
#include "analysis/county_fragility.h"
#include "analysis/county_stages.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/shortcut_index.h"
#include "county_fixtures.h"

namespace sontix {
namespace {

using namespace testing;

// A side x side grid (random integer weights, two-way) in grid_box(side)
// with a two-way path of `tail` nodes hanging off node 0 (inside the box,
// towards negative longitude); outside the box, node A tied two-way to the
// middle of the path (a chain node with a road out of the area) and node B
// tied two-way to grid node side + 1 (a junction).
ArrayGraph grid_with_tail(uint32_t side, uint32_t tail, uint64_t seed) {
    const ArrayGraph grid = random_grid(side, seed, 20.0, false, false);
    const uint32_t inner = side * side, a = inner + tail, b = a + 1;
    std::vector<Coord> coords = grid_coords(side);
    std::vector<Arc> extra;
    for (uint32_t i = 0; i < tail; ++i) {
        const uint32_t v = inner + i, prev = i == 0 ? 0 : v - 1;
        coords.push_back({0.0, -static_cast<double>(i + 1) * SPACING / 40});
        extra.push_back({prev, v, 1.0});
        extra.push_back({v, prev, 1.0});
    }
    coords.push_back({-1.0, 0.0});
    coords.push_back({-1.0, 1.0});
    extra.push_back({inner + tail / 2, a, 2.0});
    extra.push_back({a, inner + tail / 2, 2.0});
    extra.push_back({side + 1, b, 2.0});
    extra.push_back({b, side + 1, 2.0});
    return extend(grid, b + 1, extra, std::move(coords));
}

Polygon tail_box(uint32_t side) {
    const double far = (side - 1) * SPACING + SPACING / 2;
    return box(-SPACING / 2, -0.5, far, far);
}

struct Fixture {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex index;
    explicit Fixture(ArrayGraph g) : graph(std::move(g)), ch(build_ch(graph)), index(ch) {}
    AnalysisContext context(const Polygon& boundary, bool simplify) const {
        return build_analysis_context(graph, ch, index, AnalysisContextConfig{boundary, simplify});
    }
};

TEST(AnalysisContext, EmptyArea) {
    const Fixture f(grid_with_tail(4, 10, 1));
    const AnalysisContext c = f.context(box(5.0, 5.0, 6.0, 6.0), true);
    EXPECT_FALSE(c.valid());
    EXPECT_EQ(c.graph, nullptr);
    EXPECT_FALSE(c.simplified);
    EXPECT_EQ(c.reduction_ratio, 1.0);
    EXPECT_EQ(c.subgraph_nodes, 0u);
    EXPECT_EQ(c.simplify_seconds + c.bridges_seconds + c.entry_points_seconds + c.total_seconds, 0.0);
    EXPECT_GE(c.extract_seconds, 0.0);
    EXPECT_TRUE(c.node_map.empty() && c.entry_points.empty() && c.bridges.bridges.empty());

    // The county index treats it as no context.
    CountyFragilityConfig config;
    config.boundary = tail_box(4);
    expect_same(county_fragility_index(f.graph, f.ch, f.index, config, &c),
                county_fragility_index(f.graph, f.ch, f.index, config, nullptr));
}

// 25 grid nodes and a tail of 75: 100 area nodes, not contracted; a tail of
// 76: 101, contracted. The simplified context's maps, bridges and entry
// points against brute force over the full graph.
TEST(AnalysisContext, ContractsAbove100Nodes) {
    const Fixture hundred(grid_with_tail(5, 75, 2));
    const AnalysisContext plain = hundred.context(tail_box(5), true);
    ASSERT_TRUE(plain.valid());
    EXPECT_EQ(plain.subgraph_nodes, 100u);
    EXPECT_FALSE(plain.simplified);
    EXPECT_EQ(plain.simplify_seconds, 0.0);

    const Fixture f(grid_with_tail(5, 76, 2));
    const Polygon boundary = tail_box(5);
    const AnalysisContext c = f.context(boundary, true);
    ASSERT_TRUE(c.valid());
    EXPECT_EQ(c.subgraph_nodes, 101u);
    EXPECT_TRUE(c.simplified);
    EXPECT_LT(c.analysis_nodes, 30u);
    EXPECT_EQ(c.analysis_nodes, c.graph->node_count());
    EXPECT_EQ(c.analysis_edges, c.graph->edge_count());
    EXPECT_EQ(c.reduction_ratio, static_cast<double>(c.analysis_nodes) / 101.0);
    EXPECT_GE(c.total_seconds, c.extract_seconds + c.simplify_seconds);

    ASSERT_EQ(c.node_map.size(), c.analysis_nodes);
    std::unordered_set<uint32_t> seen;
    for (uint32_t v : c.node_map) {
        ASSERT_LT(v, f.graph.node_count());
        EXPECT_TRUE(point_in_polygon(f.graph.coords[v], boundary.vertices));
        EXPECT_TRUE(seen.insert(v).second);
    }
    EXPECT_EQ(c.bridges.bridges, find_bridges(*c.graph).bridges);

    // Entry points: analysis nodes with a full-graph edge out of the area.
    // The chain node tied to A is contracted away; B's junction stays.
    const uint32_t chain_node = 25 + 76 / 2, junction = 6;
    std::vector<uint32_t> expected;
    for (uint32_t t = 0; t < c.analysis_nodes; ++t)
        for (uint32_t w : f.graph.outgoing_targets(c.node_map[t]))
            if (!point_in_polygon(f.graph.coords[w], boundary.vertices)) {
                expected.push_back(c.node_map[t]);
                break;
            }
    std::vector<uint32_t> actual;
    for (const EntryPoint& e : c.entry_points) actual.push_back(e.graph_node);
    EXPECT_EQ(actual, expected);
    EXPECT_EQ(actual, (std::vector<uint32_t>{junction}));
    const AnalysisContext unsimplified = f.context(boundary, false);
    actual.clear();
    for (const EntryPoint& e : unsimplified.entry_points) actual.push_back(e.graph_node);
    EXPECT_EQ(actual, (std::vector<uint32_t>{junction, chain_node}));

    // A county run on the simplified context measures the contracted graph;
    // its sampled endpoints are full-graph ids inside the area.
    CountyFragilityConfig config;
    config.od_sample_count = 300;
    const CountyFragilityResult r = county_fragility_index(f.graph, f.ch, f.index, config, &c);
    EXPECT_EQ(r.subgraph_nodes, c.analysis_nodes);
    EXPECT_EQ(r.bridges.bridges, c.bridges.bridges);
    EXPECT_EQ(r.entry_point_count, 1u);
    EXPECT_EQ(r.accessibility.accessibility_score, 0.0);  // fewer than two entry points: term 1.0
    for (const FragilityResult& entry : r.sampled_fragilities) {
        ASSERT_TRUE(entry.valid());
        EXPECT_TRUE(seen.count(entry.primary_path[0]) && seen.count(entry.primary_path[1]));
        EXPECT_EQ(entry.edge_fragilities[0].fragility_ratio, 1.0);
    }
}

// Without simplification a run with the context equals the run without one
// on every field but accessibility (no routes; score 0.5 with two or more
// entry points).
TEST(AnalysisContext, UnsimplifiedRunEqualsRunWithoutContext) {
    const Fixture f(random_area(7, 6, 4));
    const Polygon boundary = grid_box(7);
    const AnalysisContext c = f.context(boundary, false);
    ASSERT_TRUE(c.valid());
    EXPECT_FALSE(c.simplified);
    EXPECT_EQ(c.graph, c.subgraph.graph);
    EXPECT_EQ(c.node_map, c.subgraph.new_to_original);
    EXPECT_EQ(c.reduction_ratio, 1.0);
    EXPECT_EQ(c.simplify_seconds, 0.0);

    CountyFragilityConfig config;
    config.boundary = boundary;
    config.od_sample_count = 250;
    config.blocked_edges = {{8, 9}, {15, 22}};
    const CountyFragilityResult without = county_fragility_index(f.graph, f.ch, f.index, config, nullptr);
    config.boundary = Polygon{};  // not read with a valid context
    const CountyFragilityResult with = county_fragility_index(f.graph, f.ch, f.index, config, &c);
    expect_same(with, without, false);
    CountyFragilityResult half = without;
    half.accessibility.accessibility_score = 0.5;
    EXPECT_EQ(with.composite_index, county_composite(county_scores(half), config.weights));
    ASSERT_GE(with.entry_point_count, 2u);
    EXPECT_EQ(with.accessibility.accessibility_score, 0.5);
    EXPECT_TRUE(with.accessibility.entry_routes.empty());
    EXPECT_FALSE(without.accessibility.entry_routes.empty());
    ASSERT_EQ(with.accessibility.entry_points.size(), without.accessibility.entry_points.size());
    for (size_t i = 0; i < with.accessibility.entry_points.size(); ++i) {
        EXPECT_EQ(with.accessibility.entry_points[i].graph_node,
                  without.accessibility.entry_points[i].graph_node);
        EXPECT_EQ(with.accessibility.entry_points[i].outside_targets,
                  without.accessibility.entry_points[i].outside_targets);
    }

    // The hierarchy and index passed to the build are not read, but must be
    // those of the graph, as for the calls that take the context.
    const Fixture other(*make_grid_graph(3, 3));
    EXPECT_THROW(
        build_analysis_context(f.graph, other.ch, other.index, AnalysisContextConfig{boundary, false}),
        std::invalid_argument);
    EXPECT_THROW(build_analysis_context(f.graph, f.ch, other.index, AnalysisContextConfig{boundary, false}),
                 std::invalid_argument);

    // A context belongs with the graph it was built from, not with another
    // of another size, nor of the same node and edge counts.
    const Fixture bigger(random_area(7, 7, 4));
    EXPECT_THROW(county_fragility_index(bigger.graph, bigger.ch, bigger.index, config, &c),
                 std::invalid_argument);
    ArrayGraph reweighted = f.graph;
    reweighted.weights[0] += 1.0;
    const Fixture twin(std::move(reweighted));
    EXPECT_THROW(county_fragility_index(twin.graph, twin.ch, twin.index, config, &c), std::invalid_argument);
    EXPECT_THROW(check_context_graph(twin.context(boundary, false), f.graph), std::invalid_argument);
    EXPECT_NO_THROW(check_context_graph(c, ArrayGraph(f.graph)));
}

}  // namespace
}  // namespace sontix
