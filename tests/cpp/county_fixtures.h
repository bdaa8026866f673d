// Areas with coordinates for the accessibility, county-index, context and
// progressive tests: grids laid out at 0.01 degree spacing inside a box
// polygon, with roads to nodes outside the box, and their networks (graph,
// hierarchy, index); the oracles that read an area by brute force; and the
// field-by-field comparison of two county results.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/county_fragility.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/random.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"
#include "test_support.h"

namespace sontix::testing {

inline constexpr double SPACING = 0.01;

// Graph, hierarchy and shortcut index of one fixture.
struct AreaNetwork {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex index;

    explicit AreaNetwork(ArrayGraph g) : graph(std::move(g)), ch(build_ch(graph)), index(ch) {}
};

inline Polygon box(double lat0, double lon0, double lat1, double lon1) {
    return Polygon{{{lat0, lon0}, {lat0, lon1}, {lat1, lon1}, {lat1, lon0}}};
}

// Node v of a side x side grid sits at lat = (v / side) * SPACING, lon =
// (v % side) * SPACING; this box holds exactly those nodes.
inline Polygon grid_box(uint32_t side) {
    const double far = (side - 1) * SPACING + SPACING / 2;
    return box(-SPACING / 2, -SPACING / 2, far, far);
}

inline std::vector<Coord> grid_coords(uint32_t side) {
    std::vector<Coord> coords;
    for (uint32_t v = 0; v < side * side; ++v)
        coords.push_back(Coord{(v / side) * SPACING, (v % side) * SPACING});
    return coords;
}

// Arcs of g, plus `extra`, over `n` nodes with `coords`.
inline ArrayGraph extend(const ArrayGraph& g, uint32_t n, const Arcs& extra, std::vector<Coord> coords) {
    Arcs arcs = arcs_of(g);
    arcs.insert(arcs.end(), extra.begin(), extra.end());
    ArrayGraph out = graph_of(n, arcs);
    out.coords = std::move(coords);
    return out;
}

// A random area: a side x side grid of random integer weights (some one-way
// streets) in grid_box(side), and around it:
// - `outside` nodes below the box (lat -2 x SPACING), each tied to a random
//   grid node by a two-way road, a road into the area or a road out of it,
//   and to the next outside node by a two-way road (detours run outside);
// - pendant area node P = side^2, inside the box, tied two-way to grid node
//   side^2 - 1 and to an outside leaf: every route to or from P crosses a
//   bridge of the whole network;
// - area node S = side^2 + 1 whose only road leads out to an outside dead
//   end: an entry point without any route.
inline ArrayGraph random_area(uint32_t side, uint32_t outside, uint64_t seed) {
    const ArrayGraph grid = random_grid(side, seed, 20.0);
    const uint32_t inner = side * side, p = inner, s = inner + 1, leaf = inner + 2, dead_end = inner + 3;
    const uint32_t first_outside = inner + 4, n = first_outside + outside;
    std::vector<Coord> coords = grid_coords(side);
    const double top = (side - 1) * SPACING + SPACING / 4;
    coords.push_back({top, (side - 1) * SPACING});  // P
    coords.push_back({top, 0.0});                   // S
    coords.push_back({top + SPACING, (side - 1) * SPACING});
    coords.push_back({top + SPACING, 0.0});
    Rng64 rng(seed * 7 + 1);
    Arcs extra{{p, inner - 1, 3.0}, {inner - 1, p, 3.0}, {p, leaf, 2.0}, {leaf, p, 2.0}, {s, dead_end, 1.0}};
    for (uint32_t i = 0; i < outside; ++i) {
        const uint32_t o = first_outside + i;
        coords.push_back({-2 * SPACING, i * SPACING});
        const uint32_t v = uniform_int<uint32_t>(rng, 0, inner - 1);
        const double w = static_cast<double>(uniform_int<uint32_t>(rng, 1, 30));
        const uint32_t kind = uniform_int<uint32_t>(rng, 0, 2);
        if (kind != 1) extra.push_back({v, o, w});  // out of the area
        if (kind != 2) extra.push_back({o, v, w});  // into the area
        if (i + 1 < outside) add_two_way(extra, o, o + 1, 5.0);
    }
    return extend(grid, n, extra, std::move(coords));
}

// Area nodes (full-graph ids, ascending) by point_in_polygon on each node.
inline std::vector<uint32_t> area_nodes(const ArrayGraph& g, const Polygon& boundary) {
    std::vector<uint32_t> nodes;
    for (uint32_t v = 0; v < g.node_count(); ++v)
        if (point_in_polygon(g.coords[v], boundary.vertices)) nodes.push_back(v);
    return nodes;
}

// The area's own graph in area ids, without both directions of every road in
// `closed` (pairs of area ids).
inline ArrayGraph area_graph(const ArrayGraph& g, const std::vector<uint32_t>& nodes,
                             const std::vector<std::pair<uint32_t, uint32_t>>& closed = {}) {
    std::vector<uint32_t> local(g.node_count(), INVALID_NODE);
    for (uint32_t i = 0; i < nodes.size(); ++i) local[nodes[i]] = i;
    std::unordered_set<uint64_t> keys;
    for (auto [a, b] : closed) keys.insert(undirected_edge_key(a, b));
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < nodes.size(); ++i)
        for (uint32_t e = g.offsets[nodes[i]]; e < g.offsets[nodes[i] + 1]; ++e) {
            const uint32_t j = local[g.targets[e]];
            if (j != INVALID_NODE && !keys.count(undirected_edge_key(i, j)))
                edges.push_back({i, j, g.weights[e]});
        }
    return ArrayGraph(static_cast<uint32_t>(nodes.size()), std::move(edges));
}

// Every field a caller sees, compared exactly; without `accessibility`, the
// accessibility score and the composite are left out.
inline void expect_same(const CountyFragilityResult& a, const CountyFragilityResult& b,
                        bool accessibility = true) {
    if (accessibility) {
        EXPECT_EQ(a.composite_index, b.composite_index);
    }
    EXPECT_EQ(a.bridges.bridges, b.bridges.bridges);
    EXPECT_EQ(a.betweenness.edge_scores, b.betweenness.edge_scores);
    EXPECT_EQ(a.algebraic_connectivity, b.algebraic_connectivity);
    EXPECT_EQ(a.kirchhoff_index_value, b.kirchhoff_index_value);
    ASSERT_EQ(a.sampled_fragilities.size(), b.sampled_fragilities.size());
    for (size_t k = 0; k < a.sampled_fragilities.size(); ++k) {
        const FragilityResult &x = a.sampled_fragilities[k], &y = b.sampled_fragilities[k];
        EXPECT_EQ(x.primary_distance, y.primary_distance);
        EXPECT_EQ(x.primary_path, y.primary_path);
        ASSERT_EQ(x.edge_fragilities.size(), y.edge_fragilities.size());
        for (size_t i = 0; i < x.edge_fragilities.size(); ++i) {
            EXPECT_EQ(x.edge_fragilities[i].replacement_distance, y.edge_fragilities[i].replacement_distance);
            EXPECT_EQ(x.edge_fragilities[i].fragility_ratio, y.edge_fragilities[i].fragility_ratio);
        }
    }
    EXPECT_EQ(a.fragility_p25, b.fragility_p25);
    EXPECT_EQ(a.fragility_p50, b.fragility_p50);
    EXPECT_EQ(a.fragility_p75, b.fragility_p75);
    EXPECT_EQ(a.fragility_p90, b.fragility_p90);
    EXPECT_EQ(a.fragility_p99, b.fragility_p99);
    EXPECT_EQ(a.subgraph_nodes, b.subgraph_nodes);
    EXPECT_EQ(a.subgraph_edges, b.subgraph_edges);
    EXPECT_EQ(a.entry_point_count, b.entry_point_count);
    if (accessibility) {
        EXPECT_EQ(a.accessibility.accessibility_score, b.accessibility.accessibility_score);
    }
}

// A fixture that runs the county index without a context by default.
struct CountyNetwork : AreaNetwork {
    using AreaNetwork::AreaNetwork;

    CountyFragilityResult run(const CountyFragilityConfig& config,
                              const AnalysisContext* context = nullptr) const {
        return county_fragility_index(graph, ch, index, config, context);
    }
};

// Two 3 x 3 grids (left: nodes 0-8 at lon 0-0.02; right: 9-17 at lon
// 0.05-0.07), two-way streets of weight 1 + (u + v) % 4, joined by the
// two-way road 5 <-> 12 (weight 10): the one bridge.
inline CountyNetwork two_grids() {
    std::vector<Edge> edges;
    std::vector<Coord> coords(18);
    for (uint32_t half = 0; half < 2; ++half)
        for (uint32_t r = 0; r < 3; ++r)
            for (uint32_t c = 0; c < 3; ++c) {
                const uint32_t v = 9 * half + 3 * r + c;
                coords[v] = {r * SPACING, half * 0.05 + c * SPACING};
                auto street = [&](uint32_t a, uint32_t b) { add_two_way(edges, a, b, 1.0 + (a + b) % 4); };
                if (c < 2) street(v, v + 1);
                if (r < 2) street(v, v + 3);
            }
    add_two_way(edges, 5, 12, 10.0);
    ArrayGraph g(18, std::move(edges));
    g.coords = std::move(coords);
    return CountyNetwork(std::move(g));
}

}  // namespace sontix::testing
