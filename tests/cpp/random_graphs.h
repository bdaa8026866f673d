// Random graphs of the C++ tests and benchmarks, each a function of its seed
// (through core/random.h):
// - random directed multigraphs with one-way, two-way and parallel edges
//   (equal and different weights), zero weights, self-loops and, being
//   sparse, unreachable nodes;
// - square grids with random integer or real weights and a few one-way
//   streets.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "core/graph.h"
#include "core/random.h"

namespace sontix::testing {

// n nodes, about m edge draws. Weights are integers in [0, max_w) unless
// `real_weights`, so every sum is exact.
inline ArrayGraph random_multigraph(uint32_t n, uint32_t m, uint64_t seed, double max_w = 20.0,
                                    bool real_weights = false) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    auto weight = [&] {
        double w = uniform_real(rng, 0.0, max_w);
        return real_weights ? w : std::floor(w);
    };
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1);
        const uint32_t v = uniform_int<uint32_t>(rng, 0, n - 1);
        const double w = weight();
        edges.push_back({u, v, w});
        switch (uniform_int<uint32_t>(rng, 0, 11)) {
            case 0:
            case 1:
            case 2:
            case 3:
            case 4:
                edges.push_back({v, u, w});
                break;  // two-way
            case 5:
                edges.push_back({u, v, w});
                break;  // equal twin
            case 6:
                edges.push_back({u, v, w + 1.0});
                break;  // heavier twin
            case 7:
                edges.push_back({u, v, weight()});
                edges.push_back({v, u, w});
                break;
            case 8:
                edges.push_back({u, u, w});
                break;  // self-loop
            default:
                break;  // one-way
        }
    }
    return ArrayGraph(n, std::move(edges));
}

// side x side grid, one weight per street in [1, max_w) for both directions;
// integer weights unless `real_weights`. With `one_way_streets` about one
// street in ten is one-way.
inline ArrayGraph random_grid(uint32_t side, uint64_t seed, double max_w = 100.0, bool real_weights = false,
                              bool one_way_streets = true) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    auto street = [&](uint32_t a, uint32_t b) {
        double w = uniform_real(rng, 1.0, max_w);
        if (!real_weights) w = std::floor(w);
        const uint32_t kind = one_way_streets ? uniform_int<uint32_t>(rng, 0, 19) : 2;
        if (kind != 0) edges.push_back({a, b, w});
        if (kind != 1) edges.push_back({b, a, w});
    };
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            const uint32_t id = r * side + c;
            if (c + 1 < side) street(id, id + 1);
            if (r + 1 < side) street(id, id + side);
        }
    return ArrayGraph(side * side, std::move(edges));
}

}  // namespace sontix::testing
