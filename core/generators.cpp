/*
 * Builds the synthetic graphs of generators.h as edge lists, which the ArrayGraph edge-list
 * constructor turns into CSR. Each builder first checks the node and undirected edge counts in
 * 64-bit arithmetic, so it throws before it reserves or draws anything. The two random builders
 * share tree_plus_extras, which takes every draw from one generator in a fixed order: the shuffle,
 * then each tree parent and weight, then each extra pair and weight. Changing that order changes
 * the graph produced for every seed. The loops call check_interrupt_at as they go.
 */
#include "core/generators.h"

#include <cmath>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

// Length is zero and the label empty, because the edge-list constructor reads only source, target
// and weight.
void add_undirected(std::vector<Edge>& edges, uint32_t u, uint32_t v, double w) {
    edges.push_back(Edge{u, v, w, 0.0, {}});
    edges.push_back(Edge{v, u, w, 0.0, {}});
}

// Directed edge ids are 32-bit: 2 * undirected edges must fit.
void check_edge_count(uint64_t undirected, const char* who) {
    // Computed in 64 bits: 2^31 undirected edges give 2^32 directed ones, one more than
    // UINT32_MAX, so this throws.
    if (2 * undirected > UINT32_MAX)
        throw std::invalid_argument(std::string(who) + ": " + std::to_string(2 * undirected) +
                                    " directed edges do not fit 32-bit edge ids");
}

std::vector<uint32_t> shuffled_nodes(uint32_t n, Rng64& rng) {
    std::vector<uint32_t> perm(n);
    std::iota(perm.begin(), perm.end(), 0u);
    if (n >= 2) shuffle(perm.begin(), perm.end(), rng);
    return perm;
}

// The spanning tree: each node of the shuffled order joins a uniformly drawn
// earlier one; then `extra` random pairs of distinct nodes.
std::vector<Edge> tree_plus_extras(uint32_t n, uint64_t extra, double min_w, double max_w, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<uint32_t> perm = shuffled_nodes(n, rng);
    std::vector<Edge> edges;
    // Space for both directions of the n - 1 tree edges and of the extras; the n ? guard keeps n -
    // 1 from wrapping when n is 0.
    edges.reserve(2 * ((n ? n - 1 : 0) + extra));
    // Node perm[i + 1] joins one of perm[0] .. perm[i], so every node links back to perm[0] and
    // the tree is connected. With n = 3, perm[1] joins perm[0], and perm[2] joins perm[0] or
    // perm[1].
    for (uint32_t i = 0; i + 1 < n; ++i) {
        check_interrupt_at(i);
        uint32_t a = perm[i + 1];
        uint32_t b = perm[uniform_int<uint32_t>(rng, 0, i)];
        double w = uniform_real(rng, min_w, max_w);
        add_undirected(edges, a, b, w);
    }
    for (uint64_t k = 0; k < extra; ++k) {
        check_interrupt_at(k);
        // Both callers make extra zero when n is 0, so n - 1 cannot wrap inside this loop.
        uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1);
        uint32_t v = uniform_int<uint32_t>(rng, 0, n - 1);
        while (v == u && n > 1) v = uniform_int<uint32_t>(rng, 0, n - 1);
        double w = uniform_real(rng, min_w, max_w);
        add_undirected(edges, u, v, w);
    }
    return edges;
}

}  // namespace

std::unique_ptr<ArrayGraph> make_grid_graph(uint32_t rows, uint32_t cols) {
    const uint64_t nodes = static_cast<uint64_t>(rows) * cols;
    check_node_count(nodes, "make_grid_graph: rows * cols");
    const uint64_t undirected =
        rows && cols ? static_cast<uint64_t>(rows) * (cols - 1) + static_cast<uint64_t>(rows - 1) * cols : 0;
    check_edge_count(undirected, "make_grid_graph");
    std::vector<Edge> edges;
    edges.reserve(2 * undirected);
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t c = 0; c < cols; ++c) {
            // id is below rows * cols, which check_node_count has bounded, so this 32-bit product
            // cannot wrap.
            uint32_t id = r * cols + c;
            check_interrupt_at(id);
            // Only the right and lower neighbours are linked, so each grid edge is added once.
            if (c + 1 < cols) add_undirected(edges, id, id + 1, 1.0);
            if (r + 1 < rows) add_undirected(edges, id, id + cols, 1.0);
        }
    }
    return std::make_unique<ArrayGraph>(static_cast<uint32_t>(nodes), std::move(edges));
}

std::unique_ptr<ArrayGraph> make_random_graph(uint32_t n, uint32_t m, double min_w, double max_w,
                                              uint64_t seed) {
    if (!std::isfinite(min_w) || !std::isfinite(max_w))
        throw std::invalid_argument("make_random_graph: min_w and max_w must be finite");
    if (min_w < 0.0) throw std::invalid_argument("make_random_graph: min_w must be >= 0");
    if (min_w > max_w) throw std::invalid_argument("make_random_graph: min_w must be <= max_w");
    check_node_count(n, "make_random_graph: n");
    if (n == 0 && m > 0) throw std::invalid_argument("make_random_graph: n must be > 0 when m > 0");
    const uint64_t tree = n ? n - 1 : 0;
    // Extras fill up to m once the tree exists. With n = 5 and m = 10 there are 4 tree edges and 6
    // extras; with n = 5 and m = 2 there are the 4 tree edges alone.
    const uint64_t extra = n && m > tree ? m - tree : 0;
    check_edge_count(tree + extra, "make_random_graph");
    return std::make_unique<ArrayGraph>(n, tree_plus_extras(n, extra, min_w, max_w, seed));
}

std::unique_ptr<ArrayGraph> make_tree_with_bridges(uint32_t n, uint32_t extra_edges, uint64_t seed) {
    check_node_count(n, "make_tree_with_bridges: n");
    if (n == 0 && extra_edges > 0)
        throw std::invalid_argument("make_tree_with_bridges: n must be > 0 when extra_edges > 0");
    const uint64_t tree = n ? n - 1 : 0;
    check_edge_count(tree + extra_edges, "make_tree_with_bridges");
    return std::make_unique<ArrayGraph>(n, tree_plus_extras(n, extra_edges, 1.0, 50.0, seed));
}

}  // namespace sontix
