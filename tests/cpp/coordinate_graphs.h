// Graphs with coordinates for the edge-index and snapper tests, and the
// brute-force nearest-edge oracle they are checked against.
#pragma once

#include <algorithm>
#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "core/geometry.h"
#include "core/graph.h"
#include "test_support.h"

namespace sontix::testing {

// side x side grid near 46N 7E, about 110 m x 100 m cells, every node moved
// by up to a third of a cell, two-way roads to the right and lower
// neighbours with random weights.
inline ArrayGraph jittered_grid(uint32_t side, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> jitter(-0.0003, 0.0003);
    std::uniform_real_distribution<double> weight(1.0, 60.0);
    std::vector<Coord> coords(size_t{side} * side);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < side; ++i)
        for (uint32_t j = 0; j < side; ++j) {
            const uint32_t v = i * side + j;
            coords[v] = Coord{46.0 + i * 0.001 + jitter(rng), 7.0 + j * 0.0013 + jitter(rng)};
            for (uint32_t w : {j + 1 < side ? v + 1 : v, i + 1 < side ? v + side : v}) {
                if (w == v) continue;
                add_two_way(edges, v, w, weight(rng));
            }
        }
    ArrayGraph g(side * side, std::move(edges));
    g.coords = std::move(coords);
    return g;
}

// A dense side x side grid (cells of 0.0005 degrees) crossed by 8 long
// two-way diagonal roads, each a single edge between two nodes beyond the
// grid's corners. Their boxes cover most of the grid, so box distances alone
// cannot rank them.
inline ArrayGraph diagonals_over_grid(uint32_t side, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> weight(1.0, 60.0);
    const uint32_t grid_nodes = side * side;
    std::vector<Coord> coords(grid_nodes + 16);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < side; ++i)
        for (uint32_t j = 0; j < side; ++j) {
            const uint32_t v = i * side + j;
            coords[v] = Coord{60.0 + i * 0.0005, 10.0 + j * 0.0005};
            if (j + 1 < side) edges.push_back(Edge{v, v + 1, weight(rng), 0.0, {}});
            if (i + 1 < side) edges.push_back(Edge{v + side, v, weight(rng), 0.0, {}});
        }
    const double span = side * 0.0005;
    for (uint32_t d = 0; d < 8; ++d) {
        const uint32_t a = grid_nodes + 2 * d, b = a + 1;
        const double shift = (d / 2.0 - 2.0) * span * 0.3;
        if (d % 2 == 0) {
            coords[a] = Coord{60.0 - 0.001, 10.0 + shift - 0.001};
            coords[b] = Coord{60.0 + span + 0.001, 10.0 + span + shift + 0.001};
        } else {
            coords[a] = Coord{60.0 + span + 0.001, 10.0 + shift - 0.001};
            coords[b] = Coord{60.0 - 0.001, 10.0 + span + shift + 0.001};
        }
        add_two_way(edges, a, b, weight(rng) * 20.0);
    }
    ArrayGraph g(grid_nodes + 16, std::move(edges));
    g.coords = std::move(coords);
    return g;
}

struct NearEdge {
    uint32_t from, to, edge;
    double distance_m;
    bool operator==(const NearEdge&) const = default;
};

// Every edge with two finite end coordinates by (distance, CSR position).
inline std::vector<NearEdge> edges_by_distance(const ArrayGraph& g, Coord p) {
    std::vector<NearEdge> all;
    auto finite = [&](uint32_t v) {
        return std::isfinite(g.coords[v].lat) && std::isfinite(g.coords[v].lon);
    };
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            const uint32_t v = g.targets[e];
            if (!finite(u) || !finite(v)) continue;
            all.push_back(NearEdge{u, v, e, project_to_segment(p, g.coords[u], g.coords[v]).distance_m});
        }
    std::sort(all.begin(), all.end(), [](const NearEdge& a, const NearEdge& b) {
        return std::tie(a.distance_m, a.edge) < std::tie(b.distance_m, b.edge);
    });
    return all;
}

// Query points over a graph's area: node coordinates moved by up to about
// 100 m, uniform points over its bounding box, and points up to a degree
// outside it.
inline std::vector<Coord> query_points(const ArrayGraph& g, size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    double min_lat = 90, max_lat = -90, min_lon = 180, max_lon = -180;
    for (const Coord& c : g.coords) {
        min_lat = std::min(min_lat, c.lat), max_lat = std::max(max_lat, c.lat);
        min_lon = std::min(min_lon, c.lon), max_lon = std::max(max_lon, c.lon);
    }
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::uniform_real_distribution<double> move(-0.0009, 0.0009);
    std::uniform_int_distribution<size_t> node(0, g.coords.size() - 1);
    std::vector<Coord> points;
    for (size_t i = 0; i < count; ++i) {
        if (i % 10 < 5) {
            const Coord c = g.coords[node(rng)];
            points.push_back(Coord{c.lat + move(rng), c.lon + move(rng)});
        } else if (i % 10 < 9) {
            points.push_back(
                Coord{min_lat + unit(rng) * (max_lat - min_lat), min_lon + unit(rng) * (max_lon - min_lon)});
        } else {
            points.push_back(Coord{max_lat + unit(rng), min_lon - unit(rng)});
        }
    }
    return points;
}

}  // namespace sontix::testing
