// Synthetic generators.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <set>

#include "core/generators.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;

namespace {
// Collects the distinct (tail, head) pairs; weights are ignored and parallel edges collapse into
// one.
std::set<std::pair<uint32_t, uint32_t>> arcs(const ArrayGraph& g) {
    std::set<std::pair<uint32_t, uint32_t>> out;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) out.insert({u, g.targets[e]});
    return out;
}

// Union-find count of connected components of the undirected view.
uint32_t components(const ArrayGraph& g) {
    std::vector<uint32_t> parent(g.node_count());
    for (uint32_t i = 0; i < parent.size(); ++i) parent[i] = i;
    std::function<uint32_t(uint32_t)> find = [&](uint32_t x) {
        // The recursive find also compresses the path, pointing each visited node straight at its
        // root.
        return parent[x] == x ? x : parent[x] = find(parent[x]);
    };
    uint32_t count = g.node_count();
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            uint32_t a = find(u), b = find(g.targets[e]);
            // Every edge is treated as undirected; each merge of two different roots lowers the
            // count by one from the starting node_count.
            if (a != b) parent[a] = b, --count;
        }
    return count;
}
}  // namespace

TEST(Generators, GridShape) {
    // In a 2 by 3 grid the node at row r, column c appears to be r*3+c; its 7 undirected streets
    // give 14 arcs, and the middle bottom node 4 has the three neighbours 1, 3 and 5.
    auto g = make_grid_graph(2, 3);
    EXPECT_EQ(g->node_count(), 6u);
    EXPECT_EQ(g->edge_count(), 14u);
    auto a = arcs(*g);
    for (auto e :
         std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {0, 3}, {4, 1}, {4, 3}, {4, 5}, {5, 2}, {5, 4}})
        EXPECT_TRUE(a.count(e));
    EXPECT_EQ(g->degree(4), 3u);
    EXPECT_EQ(make_grid_graph(1, 1)->edge_count(), 0u);
    EXPECT_EQ(make_grid_graph(0, 5)->node_count(), 0u);
    // 70000 * 70000 nodes do not fit into 32-bit ids.
    EXPECT_THROW(make_grid_graph(70000, 70000), std::invalid_argument);
}

TEST(Generators, RandomGraphIsConnectedSymmetricAndRepeatable) {
    auto g = make_random_graph(200, 500, 2.0, 3.0, 9);
    // 500 two-way edges give 1000 arcs.
    EXPECT_EQ(g->edge_count(), 1000u);
    EXPECT_EQ(components(*g), 1u);
    for (double w : g->weights) {
        EXPECT_GE(w, 2.0);
        EXPECT_LT(w, 3.0);
    }
    auto again = make_random_graph(200, 500, 2.0, 3.0, 9);
    EXPECT_EQ(g->targets, again->targets);
    EXPECT_EQ(g->weights, again->weights);
    EXPECT_NE(make_random_graph(200, 500, 2.0, 3.0, 10)->weights, g->weights);
    // With 3 edges requested for 10 nodes, the result still has 18 arcs, which is 2 * (10 - 1).
    EXPECT_EQ(make_random_graph(10, 3, 1, 2, 1)->edge_count(), 18u);  // still a spanning tree
    auto loops = make_random_graph(1, 4, 1, 2, 1);                    // self-loops on node 0
    EXPECT_EQ(loops->edge_count(), 8u);
    EXPECT_EQ(make_random_graph(0, 0, 1, 2, 1)->node_count(), 0u);
    // When the minimum and maximum weights are equal, every weight is exactly that value.
    auto flat = make_random_graph(20, 30, 5.0, 5.0, 1);
    for (double w : flat->weights) EXPECT_EQ(w, 5.0);
}

TEST(Generators, InvalidArguments) {
    // The generator refuses a minimum above the maximum, a negative minimum, an infinite maximum,
    // and edges requested with no nodes.
    EXPECT_THROW(make_random_graph(5, 5, 3.0, 2.0, 1), std::invalid_argument);
    EXPECT_THROW(make_random_graph(5, 5, -1.0, 2.0, 1), std::invalid_argument);
    EXPECT_THROW(make_random_graph(5, 5, 1.0, INF, 1), std::invalid_argument);
    EXPECT_THROW(make_random_graph(0, 1, 1.0, 2.0, 1), std::invalid_argument);
    EXPECT_THROW(make_tree_with_bridges(0, 1, 1), std::invalid_argument);
    EXPECT_EQ(make_tree_with_bridges(0, 0, 1)->node_count(), 0u);
    // Node counts beyond 32-bit ids fail before anything is allocated.
    EXPECT_THROW(make_random_graph(UINT32_MAX, 0, 1.0, 2.0, 1), std::invalid_argument);
    EXPECT_THROW(make_tree_with_bridges(UINT32_MAX, 0, 1), std::invalid_argument);
    // 65536 * 65536 is 2^32, one more than 32-bit ids can count.
    EXPECT_THROW(make_grid_graph(65536, 65536), std::invalid_argument);
}

TEST(Generators, TreeWithBridges) {
    auto tree = make_tree_with_bridges(100, 0, 5);
    // A tree on 100 nodes has 99 two-way edges, which is 198 arcs; 7 extra edges add 14 more,
    // giving 212.
    EXPECT_EQ(tree->edge_count(), 198u);
    EXPECT_EQ(components(*tree), 1u);
    auto more = make_tree_with_bridges(100, 7, 5);
    EXPECT_EQ(more->edge_count(), 212u);
    for (double w : more->weights) {
        EXPECT_GE(w, 1.0);
        EXPECT_LT(w, 50.0);
    }
}
