// Synthetic undirected graphs in directed form (every undirected edge becomes
// two opposite edges of equal weight). The random ones draw everything from a
// fresh mt19937_64 seeded with `seed`, through core/random.h, so equal
// arguments give equal graphs on every platform. No coordinates.
#pragma once

#include <cstdint>
#include <memory>

#include "core/graph.h"

namespace sontix {

// rows x cols grid, node id r * cols + c, unit weights. Throws
// std::invalid_argument when the node or edge count does not fit 32 bits.
std::unique_ptr<ArrayGraph> make_grid_graph(uint32_t rows, uint32_t cols);

// Random spanning tree over a shuffled order, then extra random pairs of
// distinct nodes until max(m, n - 1) undirected edges exist; weights uniform in
// [min_w, max_w). Throws std::invalid_argument when min_w > max_w, min_w < 0,
// a bound is not finite, n == 0 with m > 0, or the edge count overflows.
std::unique_ptr<ArrayGraph> make_random_graph(uint32_t n, uint32_t m, double min_w, double max_w,
                                              uint64_t seed);

// Random spanning tree plus `extra_edges` random edges, weights in [1, 50).
// Throws std::invalid_argument when n == 0 and extra_edges > 0.
std::unique_ptr<ArrayGraph> make_tree_with_bridges(uint32_t n, uint32_t extra_edges, uint64_t seed);

}  // namespace sontix
