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

// A longitude brought into [-180, 180].
inline double wrapped_lon(double lon) { return std::remainder(lon, 360.0); }

inline Coord shifted(Coord c, double dlon) { return Coord{c.lat, wrapped_lon(c.lon + dlon)}; }

// The graph turned `dlon` degrees eastwards about the polar axis: every
// great-circle distance stays, and turned by 180 degrees what lay at the
// 180th meridian lies at the prime meridian, where no longitude difference
// needs to go the other way round.
inline ArrayGraph shifted(ArrayGraph g, double dlon) {
    for (Coord& c : g.coords) c = shifted(c, dlon);
    return g;
}

// Two-way roads (random weights), one from each start to a node up to
// `reach` degrees away in latitude and longitude, the longitude wrapped into
// [-180, 180]: near the 180th meridian a road may cross it.
inline ArrayGraph roads_from(const std::vector<Coord>& starts, double reach, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> step(-reach, reach), weight(1.0, 60.0);
    const auto n = static_cast<uint32_t>(starts.size());
    std::vector<Coord> coords(starts);
    std::vector<Edge> edges;
    for (uint32_t i = 0; i < n; ++i) {
        coords.push_back(Coord{starts[i].lat + step(rng), wrapped_lon(starts[i].lon + step(rng))});
        const double cost = weight(rng);
        edges.push_back(Edge{i, n + i, cost, 0.0, {}});
        edges.push_back(Edge{n + i, i, cost, 0.0, {}});
    }
    ArrayGraph g(2 * n, std::move(edges));
    g.coords = std::move(coords);
    return g;
}

// Roads within 1.5 degrees of the 180th meridian, half at the equator and
// half at 65N (where a degree of longitude is 47 km), up to 0.4 degrees
// long: about one in six crosses the meridian. Every seventh start lies
// exactly on +180 or -180, so that roads also end on the meridian from
// either side.
inline ArrayGraph meridian_roads(uint32_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-1.0, 1.0), lon(-1.5, 1.5);
    std::vector<Coord> starts;
    for (uint32_t i = 0; i < count; ++i) {
        const double band = i % 2 == 0 ? 0.0 : 65.0;
        starts.push_back(Coord{band + lat(rng),
                               i % 7 == 0 ? (i % 14 == 0 ? 180.0 : -180.0) : wrapped_lon(180.0 + lon(rng))});
    }
    return roads_from(starts, 0.4, seed + 1);
}

// Roads up to 2 degrees long from starts uniform over latitudes -80 to 80
// and every longitude.
inline ArrayGraph scattered_roads(uint32_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-80.0, 80.0), lon(-180.0, 180.0);
    std::vector<Coord> starts;
    for (uint32_t i = 0; i < count; ++i) starts.push_back(Coord{lat(rng), lon(rng)});
    return roads_from(starts, 2.0, seed + 1);
}

// Query points within 4 degrees of the 180th meridian in meridian_roads'
// bands; every tenth exactly on +180 or -180, and a few written beyond +-180
// (180.3 is -179.7).
inline std::vector<Coord> meridian_points(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-1.5, 1.5), lon(-4.0, 4.0);
    std::vector<Coord> points;
    const double written_beyond[] = {180.3, -180.2, 539.9, -359.95};
    for (size_t i = 0; i < count; ++i) {
        const double band = i % 2 == 0 ? 0.0 : 65.0;
        double x = wrapped_lon(180.0 + lon(rng));
        if (i % 10 == 3) x = i % 20 == 3 ? 180.0 : -180.0;
        if (i % 50 == 7) x = written_beyond[(i / 50) % 4];
        points.push_back(Coord{band + lat(rng), x});
    }
    return points;
}

// Query points uniform over latitudes -85 to 85 and every longitude.
inline std::vector<Coord> global_points(size_t count, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-85.0, 85.0), lon(-180.0, 180.0);
    std::vector<Coord> points;
    for (size_t i = 0; i < count; ++i) points.push_back(Coord{lat(rng), lon(rng)});
    return points;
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
