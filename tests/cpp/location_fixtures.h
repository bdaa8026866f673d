// Fixtures and oracles of the location and tiled fragility tests (the
// benchmarks use them too):
// - graphs from (source, target, weight) triples;
// - coordinates for a grid graph, nodes `spacing` metres apart.
#pragma once

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/geometry.h"
#include "core/graph.h"

namespace sontix::testing {

// A graph from (source, target, weight) triples, in this order.
struct Arc {
    uint32_t u;
    uint32_t v;
    double w;
};
inline ArrayGraph arc_graph(uint32_t n, const std::vector<Arc>& arcs) {
    std::vector<Edge> edges;
    for (const Arc& a : arcs) {
        Edge e;
        e.source = a.u;
        e.target = a.v;
        e.weight = a.w;
        edges.push_back(e);
    }
    return ArrayGraph(n, std::move(edges));
}

// Node r * cols + c at `origin` + r rows north and c columns east.
inline void set_grid_coords(ArrayGraph& g, uint32_t rows, uint32_t cols, Coord origin, double spacing_m) {
    const double dlat = spacing_m / 111320.0;
    const double dlon = spacing_m / (111320.0 * std::cos(origin.lat * DEG_TO_RAD));
    g.coords.resize(static_cast<size_t>(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            g.coords[r * cols + c] = Coord{origin.lat + r * dlat, origin.lon + c * dlon};
}

}  // namespace sontix::testing
