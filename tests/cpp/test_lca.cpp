// LCA against the naive walk (raise the deeper node to equal depth, then
// climb both) on shortest-path trees, the tour of a small path, a deep path,
// and the inputs that must raise.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/dijkstra.h"
#include "core/lca.h"
#include "core/random.h"
#include "fragility_fixtures.h"

namespace sontix {
namespace {

constexpr uint32_t NONE = INVALID_NODE;

// Depths of a parent array whose roots are the nodes without a parent.
std::vector<uint32_t> depths_of(const std::vector<uint32_t>& parent) {
    std::vector<uint32_t> depth(parent.size(), NONE);
    std::vector<uint32_t> chain;
    for (uint32_t v = 0; v < parent.size(); ++v) {
        uint32_t x = v;
        while (depth[x] == NONE && parent[x] != NONE) {
            chain.push_back(x);
            x = parent[x];
        }
        if (depth[x] == NONE) depth[x] = 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) depth[*it] = depth[parent[*it]] + 1;
        chain.clear();
    }
    return depth;
}

uint32_t naive_lca(const std::vector<uint32_t>& parent, const std::vector<uint32_t>& depth, uint32_t u,
                   uint32_t v) {
    while (depth[u] > depth[v]) u = parent[u];
    while (depth[v] > depth[u]) v = parent[v];
    while (u != v) {
        u = parent[u];
        v = parent[v];
    }
    return u;
}

TEST(LCA, EqualsNaiveWalkOnShortestPathTrees) {
    for (uint64_t seed : {1, 2, 3}) {
        const uint32_t n = 10000;
        ArrayGraph g = testing::random_multigraph(n, 3 * n, seed, 50.0, seed == 3);
        Rng64 rng(seed);
        const uint32_t root = uniform_int<uint32_t>(rng, 0, n - 1);
        DijkstraResult tree = dijkstra(g, root);
        std::vector<uint32_t> depth = depths_of(tree.pred);
        LCA lca(tree.pred, depth, root, n);
        std::vector<uint32_t> reached;
        for (uint32_t v = 0; v < n; ++v)
            if (tree.dist[v] != testing::INF) reached.push_back(v);
        ASSERT_EQ(lca.euler.size(), 2 * reached.size() - 1);
        for (int q = 0; q < 100000; ++q) {
            uint32_t u = reached[uniform_int<size_t>(rng, 0, reached.size() - 1)];
            uint32_t v = reached[uniform_int<size_t>(rng, 0, reached.size() - 1)];
            ASSERT_EQ(lca.query(u, v), naive_lca(tree.pred, depth, u, v)) << u << " " << v;
        }
        EXPECT_EQ(lca.query(root, reached.back()), root);
    }
}

// rmq returns the leftmost shallowest position of every range of a small tour
// (ranges inside one block, across two, and across many).
TEST(LCA, RangeMinimumIsLeftmostShallowest) {
    const uint32_t n = 400;
    Rng64 rng(9);
    std::vector<uint32_t> parent(n, NONE);
    for (uint32_t v = 1; v < n; ++v) parent[v] = uniform_int<uint32_t>(rng, v > 8 ? v - 8 : 0, v - 1);
    LCA lca(parent, depths_of(parent), 0, n);
    const uint32_t m = static_cast<uint32_t>(lca.euler.size());
    for (uint32_t l = 0; l < m; l += 3) {
        uint32_t best = l;
        for (uint32_t r = l; r < m; ++r) {
            if (lca.euler_depth[r] < lca.euler_depth[best]) best = r;
            ASSERT_EQ(lca.rmq(l, r), best) << l << " " << r;
        }
    }
}

TEST(LCA, SmallTrees) {
    // Path 0 - 1 - 2 - 3 rooted at 0.
    LCA path({NONE, 0, 1, 2}, {0, 1, 2, 3}, 0, 4);
    EXPECT_EQ(path.euler, (std::vector<uint32_t>{0, 1, 2, 3, 2, 1, 0}));
    EXPECT_EQ(path.query(3, 2), 2u);
    EXPECT_EQ(path.query(2, 2), 2u);
    EXPECT_EQ(path.query(0, 3), 0u);

    // Root 4 with children 1 and 3; leaves 0 (under 1) and 2 (under 3).
    LCA fork({1, 4, 3, 4, NONE}, {2, 1, 2, 1, 0}, 4, 5);
    EXPECT_EQ(fork.euler, (std::vector<uint32_t>{4, 1, 0, 1, 4, 3, 2, 3, 4}));
    EXPECT_EQ(fork.query(0, 2), 4u);
    EXPECT_EQ(fork.query(2, 3), 3u);
    EXPECT_EQ(fork.query(1, 0), 1u);

    LCA single({NONE}, {0}, 0, 1);
    EXPECT_EQ(single.euler, (std::vector<uint32_t>{0}));
    EXPECT_EQ(single.query(0, 0), 0u);

    // Nodes outside the tree are left out of the tour.
    LCA partial({NONE, 0, NONE, 2}, {0, 1, 0, 1}, 0, 4);
    EXPECT_EQ(partial.euler, (std::vector<uint32_t>{0, 1, 0}));
    EXPECT_EQ(partial.first_occurrence[3], NONE);
}

TEST(LCA, DeepPathBuildsWithoutRecursion) {
    const uint32_t n = 1000000;
    std::vector<uint32_t> parent(n), depth(n);
    for (uint32_t v = 0; v < n; ++v) {
        parent[v] = v == 0 ? NONE : v - 1;
        depth[v] = v;
    }
    LCA lca(parent, depth, 0, n);
    EXPECT_EQ(lca.euler.size(), 2u * n - 1);
    EXPECT_EQ(lca.query(n - 1, 12345), 12345u);
    EXPECT_EQ(lca.query(777777, n - 2), 777777u);
}

TEST(LCA, RejectsBadInput) {
    struct Case {
        std::vector<uint32_t> parent, depth;
        uint32_t root, n;
    };
    const Case bad[] = {
        {{NONE, 0}, {0, 1}, 2, 2},     // root not below n
        {{NONE}, {0, 1}, 0, 2},        // parent too short
        {{NONE, 0}, {0}, 0, 2},        // depth too short
        {{NONE, 5}, {0, 1}, 0, 2},     // parent not below n
        {{0, 0}, {0, 1}, 0, 2},        // root is its own parent
        {{1, 0, 1}, {0, 1, 2}, 0, 3},  // cycle 0 <-> 1 through the root
    };
    for (const Case& c : bad) EXPECT_THROW(LCA(c.parent, c.depth, c.root, c.n), std::invalid_argument);

    LCA lca({NONE, 0, NONE}, {0, 1, 0}, 0, 3);
    EXPECT_THROW(lca.query(0, 3), std::out_of_range);
    EXPECT_THROW(lca.query(2, 0), std::out_of_range);  // not reached
    EXPECT_THROW(lca.rmq(2, 1), std::out_of_range);
    EXPECT_THROW(lca.rmq(0, 3), std::out_of_range);
}

}  // namespace
}  // namespace sontix
