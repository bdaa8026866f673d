// Bridges: small cases, a brute-force oracle on random multigraphs (remove
// one pair's arcs, test whether its ends stay connected), classification
// under a filter, and detour costs.
#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/bridges.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

using Pairs = std::vector<NodePair>;

// Bridges by definition: for every pair {a, b} of at most two arcs, drop all
// its arcs and test with an undirected search whether b is still reached
// from a. `keep` selects the arcs of the graph to use (by edge id).
Pairs brute_force_bridges(const ArrayGraph& g, const std::function<bool(uint32_t)>& keep = {}) {
    const uint32_t n = g.node_count();
    std::vector<std::vector<uint32_t>> arcs_between(static_cast<size_t>(n) * n);
    // Arcs that pass the filter are collected here; self-loops are dropped because they cannot
    // join two different nodes.
    std::vector<std::pair<uint32_t, uint32_t>> kept;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            if ((!keep || keep(e)) && g.targets[e] != u) kept.push_back({u, g.targets[e]});
    // Arcs are counted per unordered pair at index min * n + max; with n = 4, both 1 -> 3 and 3 ->
    // 1 add to count[7].
    std::vector<uint32_t> count(static_cast<size_t>(n) * n, 0);
    for (const auto& [u, v] : kept) ++count[std::min(u, v) * n + std::max(u, v)];
    Pairs bridges;
    for (uint32_t a = 0; a < n; ++a)
        for (uint32_t b = a + 1; b < n; ++b) {
            // Only pairs with one or two arcs are tested: a pair without arcs is no candidate, and
            // a pair with three or more is never reported.
            if (count[a * n + b] == 0 || count[a * n + b] > 2) continue;
            // The adjacency is rebuilt for each candidate pair, without that pair's arcs and with
            // every other arc entered in both directions, so direction is ignored.
            std::vector<std::vector<uint32_t>> adj(n);
            for (const auto& [u, v] : kept)
                if (std::min(u, v) != a || std::max(u, v) != b) {
                    adj[u].push_back(v);
                    adj[v].push_back(u);
                }
            // An iterative depth-first search from a, driven by an explicit stack.
            std::vector<bool> seen(n, false);
            std::vector<uint32_t> todo{a};
            seen[a] = true;
            while (!todo.empty()) {
                const uint32_t x = todo.back();
                todo.pop_back();
                for (uint32_t y : adj[x])
                    if (!seen[y]) seen[y] = true, todo.push_back(y);
            }
            // b unreached means the pair's arcs were the only link between a and b. Pairs are
            // pushed in increasing (a, b) order, so the list comes out sorted, which the equality
            // checks and binary_search below depend on.
            if (!seen[b]) bridges.push_back({a, b});
        }
    return bridges;
}

}  // namespace

TEST(FindBridges, SmallCases) {
    struct Case {
        const char* name;
        uint32_t n;
        EdgePairs arcs;
        Pairs expected;
    };
    // Expected bridges are written as (smaller, larger) node pairs in sorted order, whatever the
    // direction or order of the arcs.
    const Case cases[] = {
        {"two-way pair", 2, {{0, 1}, {1, 0}}, {{0, 1}}},
        {"three arcs", 2, {{0, 1}, {0, 1}, {1, 0}}, {}},
        {"two parallel one-way arcs", 2, {{1, 0}, {1, 0}}, {{0, 1}}},
        {"one-way arc between two triangles",
         6,
         {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {3, 4}, {4, 5}, {5, 3}},
         {{2, 3}}},
        {"self-loop and isolated node", 4, {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {1, 1}}, {{0, 1}}},
        {"two-way path of 5 nodes",
         5,
         {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 4}, {4, 3}},
         {{0, 1}, {1, 2}, {2, 3}, {3, 4}}},
        {"path numbered out of order", 4, {{3, 1}, {1, 0}, {0, 2}}, {{0, 1}, {0, 2}, {1, 3}}},
        {"star entered through a leaf",
         5,
         {{4, 0}, {4, 1}, {4, 2}, {4, 3}},
         {{0, 4}, {1, 4}, {2, 4}, {3, 4}}},
        {"parent pair after the child pairs", 4, {{1, 3}, {1, 2}, {0, 3}}, {{0, 3}, {1, 2}, {1, 3}}},
        {"two-way cycle", 4, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 0}, {0, 3}}, {}},
        {"one-way cycle", 3, {{0, 1}, {1, 2}, {2, 0}}, {}},
        {"two components",
         7,
         {{0, 1}, {1, 2}, {2, 0}, {2, 3}, {4, 5}, {5, 6}, {6, 5}},
         {{2, 3}, {4, 5}, {5, 6}}},
        {"no nodes", 0, {}, {}},
        {"no arcs", 3, {}, {}},
    };
    for (const Case& c : cases) {
        const BridgeResult r = find_bridges(unit_graph(c.n, c.arcs));
        EXPECT_EQ(r.bridges, c.expected) << c.name;
        // find_bridges alone leaves the costs empty.
        EXPECT_TRUE(r.costs.empty()) << c.name;
    }
    // A default-constructed graph yields no bridges.
    EXPECT_TRUE(find_bridges(ArrayGraph()).bridges.empty());
}

TEST(FindBridges, MatchesBruteForceOnRandomMultigraphs) {
    // Sparse draws leave many bridges; one-way, two-way and parallel arcs,
    // and self-loops all occur.
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        // n runs from 10 to 39, and the arc count is about two thirds of n plus 0 to 4; seed 1
        // gives n = 11 and 22 / 3 + 1 = 8 arcs.
        const uint32_t n = 10 + static_cast<uint32_t>(seed % 30);
        const ArrayGraph g = random_multigraph(n, n * 2 / 3 + static_cast<uint32_t>(seed % 5), seed);
        const Pairs expected = brute_force_bridges(g);
        EXPECT_EQ(find_bridges(g).bridges, expected) << "seed " << seed;
        const BridgeSet set(g);
        // contains is checked for every ordered pair, including u == v and the reversed order,
        // against the normalised pair, so it must answer symmetrically.
        for (uint32_t u = 0; u < n; ++u)
            for (uint32_t v = 0; v < n; ++v)
                ASSERT_EQ(set.contains(u, v), std::binary_search(expected.begin(), expected.end(),
                                                                 NodePair(std::min(u, v), std::max(u, v))))
                    << "seed " << seed << ": " << u << ", " << v;
    }
    for (uint64_t seed = 1; seed <= 5; ++seed) {
        // These trees are also required to yield at least one bridge.
        const auto tree = make_tree_with_bridges(40, 6, seed);
        const BridgeResult r = find_bridges(*tree);
        EXPECT_EQ(r.bridges, brute_force_bridges(*tree)) << "seed " << seed;
        EXPECT_FALSE(r.bridges.empty());
    }
}

TEST(FindBridges, LongPathNeedsNoCallStack) {
    const uint32_t n = 300000;
    const BridgeResult r = find_bridges(two_way_path(n));
    ASSERT_EQ(r.bridges.size(), n - 1);
    // On a two-way path every consecutive pair is a bridge: n - 1 of them, in order.
    for (uint32_t v = 0; v + 1 < n; ++v) ASSERT_EQ(r.bridges[v], NodePair(v, v + 1));
}

TEST(ClassifyBridges, MatchesBruteForceOnFilteredGraphs) {
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        const uint32_t n = 12 + static_cast<uint32_t>(seed % 20);
        const ArrayGraph g = random_multigraph(n, n + static_cast<uint32_t>(seed % 7), seed);
        Rng64 rng(seed + 100);
        std::vector<bool> keep(g.edge_count());
        // A value of 0 out of 0..4 drops an edge, so about one edge in five is filtered out.
        for (size_t e = 0; e < keep.size(); ++e) keep[e] = uniform_int<uint32_t>(rng, 0, 4) != 0;
        std::vector<uint32_t> seen;
        // The predicate records each call so that the line below can require exactly one call per
        // edge, in increasing id order.
        const BridgeClassification c = classify_bridges(g, [&](uint32_t e) {
            seen.push_back(e);
            return keep[e];
        });
        std::vector<uint32_t> all(g.edge_count());
        std::iota(all.begin(), all.end(), 0u);
        EXPECT_EQ(seen, all) << "each edge once, in order";

        // The expected bridges come from the filtered graph, while whole holds the bridges of the
        // unfiltered graph.
        const Pairs expected = brute_force_bridges(g, [&](uint32_t e) { return keep[e]; });
        const Pairs whole = brute_force_bridges(g);
        ASSERT_EQ(c.bridges, expected) << "seed " << seed;
        ASSERT_EQ(c.types.size(), c.bridges.size());
        uint32_t structural = 0;
        for (size_t i = 0; i < c.bridges.size(); ++i) {
            // A filtered-graph bridge is STRUCTURAL if it is also a bridge of the whole graph, and
            // FILTER_INDUCED if only the filter made it one.
            const bool in_whole = std::binary_search(whole.begin(), whole.end(), c.bridges[i]);
            EXPECT_EQ(c.types[i], in_whole ? BridgeType::STRUCTURAL : BridgeType::FILTER_INDUCED);
            // The bool adds 0 or 1.
            structural += in_whole;
        }
        EXPECT_EQ(c.structural_count, structural);
        EXPECT_EQ(c.filter_induced_count, c.bridges.size() - structural);
    }
}

TEST(ClassifyBridges, AcceptAllRejectAllAndFilteredCases) {
    const ArrayGraph g = random_multigraph(30, 28, 7);
    const BridgeClassification all = classify_bridges(g, [](uint32_t) { return true; });
    // Accepting every edge must give the same bridges as find_bridges, all of them structural.
    EXPECT_EQ(all.bridges, find_bridges(g).bridges);
    EXPECT_EQ(all.structural_count, all.bridges.size());
    EXPECT_EQ(all.filter_induced_count, 0u);

    // Rejecting every edge leaves no arcs, so there are no bridges and no types.
    const BridgeClassification none = classify_bridges(g, [](uint32_t) { return false; });
    EXPECT_TRUE(none.bridges.empty());
    EXPECT_TRUE(none.types.empty());
    EXPECT_EQ(none.structural_count + none.filter_induced_count, 0u);

    // Two-way triangle 0-1-2 with a tail 2-3; dropping road 0-1 (edge ids 0
    // and 2) leaves 0-2 and 1-2 as bridges made by the filter.
    //   0 = 1       0   1
    //    \ /   ->    \ /
    //     2 - 3       2 - 3
    const ArrayGraph cycle = unit_graph(4, {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}, {2, 3}, {3, 2}});
    const BridgeClassification c = classify_bridges(cycle, [](uint32_t e) { return e != 0 && e != 2; });
    EXPECT_EQ(c.bridges, (Pairs{{0, 2}, {1, 2}, {2, 3}}));
    EXPECT_EQ(c.types, (std::vector<BridgeType>{BridgeType::FILTER_INDUCED, BridgeType::FILTER_INDUCED,
                                                BridgeType::STRUCTURAL}));
    EXPECT_EQ(c.structural_count, 1u);
    EXPECT_EQ(c.filter_induced_count, 2u);

    // Three arcs are no bridge; keeping one or two of them makes one.
    const ArrayGraph triple = unit_graph(2, {{0, 1}, {0, 1}, {1, 0}});
    // Dropping any one of the three arcs leaves two, which is a bridge; the whole graph has three,
    // so the bridge is FILTER_INDUCED.
    for (uint32_t dropped = 0; dropped < 3; ++dropped) {
        const BridgeClassification t = classify_bridges(triple, [&](uint32_t e) { return e != dropped; });
        EXPECT_EQ(t.bridges, (Pairs{{0, 1}}));
        EXPECT_EQ(t.types, std::vector<BridgeType>{BridgeType::FILTER_INDUCED});
    }
    // Keeping only the single arc 1 -> 0 still makes the pair a bridge created by the filter.
    const BridgeClassification one = classify_bridges(triple, [](uint32_t e) { return e == 2; });
    EXPECT_EQ(one.types, std::vector<BridgeType>{BridgeType::FILTER_INDUCED});
}

TEST(ClassifyBridges, PredicateErrorsPropagate) {
    const ArrayGraph g = unit_graph(3, {{0, 1}, {1, 2}});
    // A null predicate throws once it is invoked on a graph with edges.
    EXPECT_THROW(classify_bridges(g, EdgePredicate()), std::bad_function_call);
    // An empty graph never calls the predicate, so even a null one causes no exception.
    EXPECT_TRUE(classify_bridges(ArrayGraph(), EdgePredicate()).bridges.empty());
    EXPECT_THROW(classify_bridges(g, [](uint32_t e) -> bool { throw std::runtime_error(std::to_string(e)); }),
                 std::runtime_error);
    // The category filter as a predicate: edge 1 (rank 5) dropped.
    EdgeCategoryLabels labels;
    // With a maximum rank of 3, edge 0 (rank 0) is kept and edge 1 (1 -> 2) is dropped, so only 0
    // -> 1 remains; it is a single arc in the unfiltered graph too, hence structural.
    labels.categories = {0, 5};
    const BridgeClassification c = classify_bridges(g, make_category_filter(labels, 3));
    EXPECT_EQ(c.bridges, (Pairs{{0, 1}}));
    EXPECT_EQ(c.structural_count, 1u);
}

TEST(BridgeCosts, DetourOrInfinity) {
    // A square 0-1-2-3 with a tail 3-4 and a one-way arc 1 -> 5.
    const ArrayGraph g = unit_graph(
        6, {{0, 1}, {1, 0}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 0}, {0, 3}, {3, 4}, {4, 3}, {1, 5}});
    const ContractionResult ch = build_ch(g);
    const ShortcutIndex idx(ch);
    BridgeResult r = find_bridges(g);
    // The square has no bridges; the two-way tail 3-4 and the one-way arc 1 -> 5 are the only
    // ones.
    ASSERT_EQ(r.bridges, (Pairs{{1, 5}, {3, 4}}));
    // The costs are pre-filled with three stale values; compute_bridge_costs must replace them
    // with exactly one per bridge.
    r.costs = {7.0, 7.0, 7.0};
    compute_bridge_costs(r, g, ch, idx);
    // Blocking a bridge removes every arc between its ends, so no detour exists.
    EXPECT_EQ(r.costs, (std::vector<double>{INF, INF}));

    // Pairs that are no bridges get their detour: 0 -> 1 blocked leaves 0-3-2-1.
    BridgeResult chosen;
    chosen.bridges = {{0, 1}, {2, 3}};
    compute_bridge_costs(chosen, g, ch, idx);
    // Blocking 2 -> 3 leaves 2-1-0-3, which is also 3.
    EXPECT_EQ(chosen.costs, (std::vector<double>{3.0, 3.0}));

    BridgeResult empty;
    compute_bridge_costs(empty, g, ch, idx);
    EXPECT_TRUE(empty.costs.empty());

    // A hierarchy of another graph is refused before the costs change.
    const ArrayGraph other = unit_graph(3, {{0, 1}});
    const ContractionResult other_ch = build_ch(other);
    const ShortcutIndex other_idx(other_ch);
    // other_ch was built on a three-node graph, so pairing it with the six-node g throws.
    EXPECT_THROW(compute_bridge_costs(r, g, other_ch, other_idx), std::invalid_argument);
    // The throw happens before anything is written, so the earlier costs survive.
    EXPECT_EQ(r.costs, (std::vector<double>{INF, INF}));
}

TEST(BridgeCosts, RoadTreeBridgesAllInfinite) {
    const auto tree = make_tree_with_bridges(200, 30, 3);
    const ContractionResult ch = build_ch(*tree);
    const ShortcutIndex idx(ch);
    BridgeResult r = find_bridges(*tree);
    compute_bridge_costs(r, *tree, ch, idx);
    ASSERT_EQ(r.costs.size(), r.bridges.size());
    for (double c : r.costs) EXPECT_EQ(c, INF);
}

TEST(BridgeCosts, InterruptLeavesTheResultAsItWas) {
    // A type of its own ensures that no other exception can satisfy EXPECT_THROW.
    struct Interrupted {};
    const auto tree = make_tree_with_bridges(50, 5, 2);
    const auto big = make_tree_with_bridges(70000, 0, 1);  // past the search's check interval
    const ContractionResult ch = build_ch(*tree);
    const ShortcutIndex idx(ch);
    BridgeResult r;
    r.bridges = {{0, 1}};
    r.costs = {5.0};
    // The interrupt check is shared state: from here on, each of the three calls below must reach
    // the check and let its throw propagate.
    set_interrupt_check([] { throw Interrupted{}; });
    EXPECT_THROW(find_bridges(*big), Interrupted);
    EXPECT_THROW(compute_bridge_costs(r, *tree, ch, idx), Interrupted);
    EXPECT_THROW(classify_bridges(*tree, [](uint32_t) { return true; }), Interrupted);
    // Cleared so that later tests run without interruption.
    set_interrupt_check(nullptr);
    // The interrupted cost computation left the prefilled cost unchanged.
    EXPECT_EQ(r.costs, std::vector<double>{5.0});
}
