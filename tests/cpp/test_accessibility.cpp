// Entry points and accessibility of an area, against brute force: entry points
// from the full graph's edges, routes from plain Dijkstra with each route
// edge removed, reachability of the sampled pairs from Dijkstra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <stdexcept>

#include "analysis/accessibility.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"
#include "county_fixtures.h"

namespace sontix {
namespace {

using namespace testing;

// Entry points from every edge of the area's nodes.
std::vector<EntryPoint> brute_force_entries(const ArrayGraph& g, const std::vector<uint32_t>& nodes) {
    std::vector<uint8_t> inside(g.node_count(), 0);
    for (uint32_t v : nodes) inside[v] = 1;
    std::vector<EntryPoint> entries;
    for (uint32_t i = 0; i < nodes.size(); ++i) {
        EntryPoint entry{nodes[i], i, {}};
        for (uint32_t e = g.offsets[nodes[i]]; e < g.offsets[nodes[i] + 1]; ++e)
            if (!inside[g.targets[e]]) entry.outside_targets.push_back(g.targets[e]);
        if (!entry.outside_targets.empty()) entries.push_back(entry);
    }
    return entries;
}

void expect_same_entries(const std::vector<EntryPoint>& actual, const std::vector<EntryPoint>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].graph_node, expected[i].graph_node);
        EXPECT_EQ(actual[i].subgraph_node, expected[i].subgraph_node);
        EXPECT_EQ(actual[i].outside_targets, expected[i].outside_targets);
    }
}

// Lightest arc u -> v.
double arc_weight(const ArrayGraph& g, uint32_t u, uint32_t v) {
    double best = INF;
    for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
        if (g.targets[e] == v) best = std::min(best, g.weights[e]);
    return best;
}

// The small-area path: routed pairs in lexicographic order up to the budget,
// each route a shortest path whose every edge's replacement is plain Dijkstra
// without that edge, and the score from their largest finite ratios.
// Returns the number of routes whose largest ratio is +inf.
size_t expect_routes_match_brute_force(const ArrayGraph& g, const AccessibilityResult& r) {
    const size_t e = r.entry_points.size();
    const size_t budget = std::min<size_t>(e * (e - 1) / 2, 10);
    size_t k = 0, bridge_routes = 0, counted = 0;
    double sum = 0.0;
    for (size_t a = 0; a < e && k < budget; ++a)
        for (size_t b = a + 1; b < e && k < budget; ++b) {
            const uint32_t s = r.entry_points[a].graph_node, t = r.entry_points[b].graph_node;
            const double d = dijkstra_pair(g, s, t);
            if (d == INF) continue;
            EXPECT_LT(k, r.entry_routes.size());
            if (k >= r.entry_routes.size()) return bridge_routes;
            const FragilityResult& route = r.entry_routes[k++];
            EXPECT_EQ(route.primary_distance, d);
            EXPECT_GE(route.primary_path.size(), 2u);
            if (route.primary_path.size() < 2) return bridge_routes;
            EXPECT_EQ(route.primary_path.front(), s);
            EXPECT_EQ(route.primary_path.back(), t);
            double length = 0.0, worst = 0.0;
            for (size_t i = 0; i + 1 < route.primary_path.size(); ++i) {
                const uint32_t x = route.primary_path[i], y = route.primary_path[i + 1];
                length += arc_weight(g, x, y);
                const double replacement = brute_force_blocked(g, s, t, {{x, y}});
                const double ratio = replacement == INF ? INF : replacement / d;
                EXPECT_EQ(route.edge_fragilities[i].replacement_distance, replacement);
                EXPECT_EQ(route.edge_fragilities[i].fragility_ratio, ratio);
                worst = std::max(worst, ratio);
            }
            EXPECT_EQ(length, d);
            if (std::isfinite(worst)) {
                sum += worst;
                ++counted;
            } else {
                ++bridge_routes;
            }
        }
    EXPECT_EQ(r.entry_routes.size(), k);
    EXPECT_EQ(r.accessibility_score, counted > 0 ? 1.0 / (sum / static_cast<double>(counted) + 1.0) : 0.0);
    return bridge_routes;
}

TEST(Accessibility, SmallAreasMatchBruteForce) {
    size_t bridge_routes = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        const uint32_t side = 4 + static_cast<uint32_t>(seed % 3);
        const ArrayGraph g = random_area(side, 2 + static_cast<uint32_t>(seed % 7), seed);
        const ContractionResult ch = build_ch(g);
        const ShortcutIndex index(ch);
        const Polygon boundary = grid_box(side);
        const SubgraphResult sub = extract_subgraph(g, boundary);
        const AccessibilityResult r = analyze_accessibility(g, ch, index, sub);
        const std::vector<uint32_t> nodes = area_nodes(g, boundary);
        ASSERT_EQ(sub.new_to_original, nodes);
        expect_same_entries(r.entry_points, brute_force_entries(g, nodes));
        bridge_routes += expect_routes_match_brute_force(g, r);
    }
    EXPECT_GT(bridge_routes, 0u);  // routes through P, left out of the score
}

// 3 x 3 unit grid in its box, outside node 9: 0 -> 9 twice, 9 -> 4 only
// (so 4 is no entry point), 8 <-> 10 outside. Entry points 0 and 8; every
// edge of the route 0 .. 8 has an equally short detour: score 1 / (1 + 1).
TEST(Accessibility, SmallCases) {
    std::vector<Coord> coords = grid_coords(3);
    coords.push_back({-0.02, 0.0});
    coords.push_back({-0.02, 0.02});
    const ArrayGraph g = extend(*make_grid_graph(3, 3), 11,
                                {{0, 9, 1.0}, {0, 9, 2.0}, {9, 4, 1.0}, {8, 10, 1.0}, {10, 8, 1.0}}, coords);
    const ContractionResult ch = build_ch(g);
    const ShortcutIndex index(ch);
    const SubgraphResult sub = extract_subgraph(g, grid_box(3));
    AccessibilityResult r = analyze_accessibility(g, ch, index, sub);
    ASSERT_EQ(r.entry_points.size(), 2u);
    EXPECT_EQ(r.entry_points[0].outside_targets, (std::vector<uint32_t>{9, 9}));
    EXPECT_EQ(r.entry_points[1].graph_node, 8u);
    ASSERT_EQ(r.entry_routes.size(), 1u);
    for (const EdgeFragility& edge : r.entry_routes[0].edge_fragilities) EXPECT_EQ(edge.fragility_ratio, 1.0);
    EXPECT_EQ(r.accessibility_score, 0.5);

    // One entry point: no route, score 0.
    const ArrayGraph one =
        extend(*make_grid_graph(3, 3), 10, {{0, 9, 1.0}}, {coords.begin(), coords.end() - 1});
    const ContractionResult ch_one = build_ch(one);
    const ShortcutIndex index_one(ch_one);
    r = analyze_accessibility(one, ch_one, index_one, extract_subgraph(one, grid_box(3)));
    EXPECT_EQ(r.entry_points.size(), 1u);
    EXPECT_TRUE(r.entry_routes.empty());
    EXPECT_EQ(r.accessibility_score, 0.0);

    // A polygon around everything: no entry point. An empty area: nothing.
    r = analyze_accessibility(g, ch, index, extract_subgraph(g, box(-1.0, -1.0, 1.0, 1.0)));
    EXPECT_TRUE(r.entry_points.empty());
    EXPECT_EQ(r.accessibility_score, 0.0);
    r = analyze_accessibility(g, ch, index, extract_subgraph(g, box(5.0, 5.0, 6.0, 6.0)));
    EXPECT_TRUE(r.entry_points.empty());
    EXPECT_TRUE(analyze_accessibility(g, ch, index, SubgraphResult{}).entry_points.empty());

    // Objects that do not belong together.
    const ContractionResult other = build_ch(*make_grid_graph(2, 2));
    const ShortcutIndex other_index(other);
    EXPECT_THROW(analyze_accessibility(g, other, other_index, sub), std::invalid_argument);
    EXPECT_THROW(analyze_accessibility(g, ch, other_index, sub), std::invalid_argument);
}

// Above 5,000 area nodes: hierarchy distances between the first entries of
// the fixed-seed shuffle. Two entry points are cut off from everything (an
// area node whose only road leads out to a dead end).
TEST(Accessibility, LargeAreaScoresReachablePairs) {
    const uint32_t side = 72, inner = side * side, outside = 12;
    std::vector<Coord> coords = grid_coords(side);
    std::vector<Arc> extra;
    Rng64 rng(5);
    for (uint32_t i = 0; i < outside; ++i) {
        const uint32_t o = inner + i, v = uniform_int<uint32_t>(rng, 0, inner - 1);
        coords.push_back({-0.05, i * SPACING});
        extra.push_back({v, o, 2.0});
        extra.push_back({o, v, 2.0});
    }
    for (uint32_t i = 0; i < 2; ++i) {  // cut-off entry points and their dead ends
        const uint32_t a = inner + outside + 2 * i, dead = a + 1;
        coords.push_back({0.005 + i * SPACING, 0.005});
        coords.push_back({-0.05, 0.5 + i * SPACING});
        extra.push_back({a, dead, 1.0});
    }
    const ArrayGraph g = extend(*make_grid_graph(side, side), inner + outside + 4, extra, coords);
    const ContractionResult ch = build_ch(g);
    const ShortcutIndex index(ch);
    const SubgraphResult sub = extract_subgraph(g, grid_box(side));
    ASSERT_GT(sub.graph->node_count(), 5000u);
    const AccessibilityResult r = analyze_accessibility(g, ch, index, sub);
    expect_same_entries(r.entry_points, brute_force_entries(g, sub.new_to_original));
    EXPECT_TRUE(r.entry_routes.empty());

    std::vector<size_t> order(r.entry_points.size());
    std::iota(order.begin(), order.end(), size_t{0});
    Rng64 shuffle_rng(42);
    shuffle(order.begin(), order.end(), shuffle_rng);
    const size_t k = std::min<size_t>(order.size(), 10);
    uint32_t queried = 0, reachable = 0;
    for (size_t a = 0; a < k && queried < 5; ++a)
        for (size_t b = a + 1; b < k && queried < 5; ++b) {
            ++queried;
            const uint32_t s = r.entry_points[order[a]].graph_node, t = r.entry_points[order[b]].graph_node;
            reachable += dijkstra_pair(g, s, t) < INF;
        }
    EXPECT_EQ(r.accessibility_score, static_cast<double>(reachable) / queried);
    EXPECT_EQ(analyze_accessibility(g, ch, index, sub).accessibility_score, r.accessibility_score);
    EXPECT_LT(r.accessibility_score, 1.0);  // a cut-off entry point is among the pairs
}

}  // namespace
}  // namespace sontix
