// Simplification stages and pipeline: degree-2 contraction against plain
// Dijkstra between kept nodes and a neighbour-set oracle on random directed
// multigraphs, tables of the small cases, level pruning on levels 0..9, the
// edge filter against a filter of the edge list, and the pipeline's maps,
// stages and degradation figures.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "core/bridges.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/shortcut_index.h"
#include "core/simplification.h"
#include "fragility_fixtures.h"

namespace sontix {
namespace {

using testing::add_two_way;
using testing::Arcs;
using testing::arcs_of;
using testing::graph_of;
using testing::INF;

// Arcs of a result in the given graph's ids, sorted.
std::multiset<std::tuple<uint32_t, uint32_t, double>> original_arcs(const SimplificationResult& r) {
    std::multiset<std::tuple<uint32_t, uint32_t, double>> arcs;
    for (auto [u, v, w] : arcs_of(*r.graph)) arcs.emplace(r.new_to_original[u], r.new_to_original[v], w);
    return arcs;
}

void expect_maps_invert(const SimplificationResult& r) {
    ASSERT_EQ(r.new_to_original.size(), r.simplified_nodes);
    ASSERT_EQ(r.original_to_new.size(), r.simplified_nodes);
    ASSERT_EQ(r.graph->node_count(), r.simplified_nodes);
    ASSERT_EQ(r.graph->edge_count(), r.simplified_edges);
    for (uint32_t i = 0; i < r.simplified_nodes; ++i)
        ASSERT_EQ(r.original_to_new.at(r.new_to_original[i]), i);
}

TEST(SimplificationRecords, Defaults) {
    SimplificationResult r;
    EXPECT_EQ(r.graph, nullptr);
    EXPECT_TRUE(r.new_to_original.empty() && r.original_to_new.empty());
    EXPECT_EQ(r.original_nodes + r.original_edges + r.simplified_nodes + r.simplified_edges, 0u);
    const DegradationReport& d = r.degradation;
    EXPECT_EQ(d.od_pairs_sampled + d.pairs_connected_before + d.pairs_connected_after + d.pairs_disconnected +
                  d.original_bridges + d.preserved_bridges,
              0u);
    for (double figure : {d.max_stretch, d.p99_stretch, d.p95_stretch, d.p90_stretch, d.median_stretch,
                          d.mean_stretch, d.connectivity_ratio})
        EXPECT_EQ(figure, 0.0);
    EXPECT_TRUE(d.all_bridges_preserved);
    EXPECT_TRUE(d.stages.empty());
    SimplificationConfig c;
    EXPECT_TRUE(c.contract_degree2 && c.preserve_bridges && c.estimate_degradation);
    EXPECT_FALSE(c.edge_filter);
    EXPECT_EQ(c.ch_level_keep_fraction, 1.0);
    EXPECT_EQ(c.degradation_samples, 1000u);
    EXPECT_EQ(c.seed, 42u);
}

// ---- degree-2 contraction ----------------------------------------------------

struct ContractCase {
    const char* name;
    uint32_t n;
    Arcs arcs;
    std::set<uint32_t> protect;
    std::vector<uint32_t> kept;                                    // new_to_original
    std::multiset<std::tuple<uint32_t, uint32_t, double>> result;  // in given ids
};

TEST(ContractDegree2, SmallCases) {
    // A = 0, B = 1 are junctions (each with two extra dead ends 4..7 unless
    // noted); x = 2, y = 3 are chain nodes (3 is isolated where unused, and
    // numbered last).
    const Arcs ends = {{0, 4, 1}, {4, 0, 1}, {0, 5, 1}, {5, 0, 1},
                       {1, 6, 1}, {6, 1, 1}, {1, 7, 1}, {7, 1, 1}};
    auto with_ends = [&](Arcs arcs) {
        arcs.insert(arcs.end(), ends.begin(), ends.end());
        return arcs;
    };
    const std::multiset<std::tuple<uint32_t, uint32_t, double>> end_arcs = {
        {0, 4, 1}, {4, 0, 1}, {0, 5, 1}, {5, 0, 1}, {1, 6, 1}, {6, 1, 1}, {1, 7, 1}, {7, 1, 1}};
    auto plus_ends = [&](std::multiset<std::tuple<uint32_t, uint32_t, double>> arcs) {
        arcs.insert(end_arcs.begin(), end_arcs.end());
        return arcs;
    };
    const std::vector<ContractCase> cases = {
        {"two-way chain A-x-y-B",
         8,
         with_ends({{0, 2, 1}, {2, 0, 1}, {2, 3, 2}, {3, 2, 2}, {3, 1, 3}, {1, 3, 3}}),
         {},
         {0, 1, 4, 5, 6, 7},
         plus_ends({{0, 1, 6}, {1, 0, 6}})},
        {"one-way chain A->x->B",
         8,
         with_ends({{0, 2, 1}, {2, 1, 4}}),
         {},
         {0, 1, 4, 5, 6, 7, 3},
         plus_ends({{0, 1, 5}})},
        {"one-way chain walked from its far end B->x->A",
         8,
         with_ends({{1, 2, 1}, {2, 0, 4}}),
         {},
         {0, 1, 4, 5, 6, 7, 3},
         plus_ends({{1, 0, 5}})},
        {"A->x<-B gives no arc",
         8,
         with_ends({{0, 2, 1}, {1, 2, 1}}),
         {},
         {0, 1, 4, 5, 6, 7, 3},
         plus_ends({})},
        {"A->x->y<-B gives no arc",
         8,
         with_ends({{0, 2, 1}, {2, 3, 1}, {1, 3, 1}}),
         {},
         {0, 1, 4, 5, 6, 7},
         plus_ends({})},
        {"zero-weight chain keeps its connection",
         8,
         with_ends({{0, 2, 0}, {2, 3, 0}, {3, 1, 0}}),
         {},
         {0, 1, 4, 5, 6, 7},
         plus_ends({{0, 1, 0}})},
        {"lightest parallel arc per hop",
         8,
         with_ends({{0, 2, 5}, {0, 2, 2}, {2, 1, 3}, {2, 1, 1}}),
         {},
         {0, 1, 4, 5, 6, 7, 3},
         plus_ends({{0, 1, 3}})},
        {"protected chain node splits the chain",
         8,
         with_ends({{0, 2, 1}, {2, 0, 1}, {2, 3, 2}, {3, 2, 2}, {3, 1, 3}, {1, 3, 3}}),
         {3},
         {0, 1, 3, 4, 5, 6, 7},
         plus_ends({{0, 3, 3}, {3, 0, 3}, {3, 1, 3}, {1, 3, 3}})},
        {"loop back to its junction is removed",
         6,
         {{0, 2, 1}, {2, 3, 1}, {3, 0, 1}, {0, 4, 1}, {4, 0, 1}, {0, 5, 1}},
         {},
         {0, 4, 5, 1},
         {{0, 4, 1}, {4, 0, 1}, {0, 5, 1}}},
        {"ring without junction is removed", 4, {{0, 1, 1}, {1, 2, 1}, {2, 3, 1}, {3, 0, 1}}, {}, {}, {}},
        {"self-loop chain node is removed",
         5,
         {{0, 1, 1}, {0, 2, 1}, {0, 3, 1}, {3, 3, 1}, {3, 0, 1}, {4, 4, 1}},
         {},
         {0, 1, 2, 4},
         {{0, 1, 1}, {0, 2, 1}, {4, 4, 1}}},
        {"dead end, junction and isolated node kept; isolated last",
         5,
         {{1, 0, 1}, {1, 2, 1}, {1, 4, 1}},
         {},
         {0, 1, 2, 4, 3},
         {{1, 0, 1}, {1, 2, 1}, {1, 4, 1}}},
        {"parallel arcs between junctions copied",
         6,
         {{0, 1, 1}, {0, 1, 2}, {0, 2, 1}, {0, 3, 1}, {1, 4, 1}, {1, 5, 1}},
         {},
         {0, 1, 2, 3, 4, 5},
         {{0, 1, 1}, {0, 1, 2}, {0, 2, 1}, {0, 3, 1}, {1, 4, 1}, {1, 5, 1}}},
    };
    for (const ContractCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::unordered_set<uint32_t> protect(c.protect.begin(), c.protect.end());
        SimplificationResult r = contract_degree2(graph_of(c.n, c.arcs), protect, {});
        expect_maps_invert(r);
        EXPECT_EQ(r.new_to_original, c.kept);
        EXPECT_EQ(original_arcs(r), c.result);
        EXPECT_EQ(r.original_nodes, c.n);
        EXPECT_EQ(r.original_edges, c.arcs.size());
        // keep_nodes acts like protected_nodes.
        SimplificationResult k = contract_degree2(graph_of(c.n, c.arcs), {}, protect);
        EXPECT_EQ(k.new_to_original, c.kept);
    }
}

// Direct arcs first, then chain arcs, per node; coordinates follow the kept
// nodes, and a graph without coordinates gives none.
TEST(ContractDegree2, ArcOrderAndCoordinates) {
    ArrayGraph g = graph_of(6, {{0, 2, 1}, {0, 3, 7}, {2, 1, 1}, {0, 4, 1}, {1, 5, 1}, {1, 0, 9}});
    SimplificationResult plain = contract_degree2(g, {}, {});
    EXPECT_TRUE(plain.graph->coords.empty());
    EXPECT_EQ(arcs_of(*plain.graph), (Arcs{{0, 2, 7}, {0, 3, 1}, {0, 1, 2}, {1, 4, 1}, {1, 0, 9}}));
    for (uint32_t v = 0; v < 6; ++v) g.coords.push_back({double(v), -double(v)});
    SimplificationResult r = contract_degree2(g, {}, {});
    ASSERT_EQ(r.graph->coords.size(), r.simplified_nodes);
    for (uint32_t i = 0; i < r.simplified_nodes; ++i) EXPECT_EQ(r.graph->coords[i].lat, r.new_to_original[i]);
}

// Random directed multigraphs: kept nodes are exactly those with other than
// two distinct neighbours plus the protected ones, and distances between
// kept nodes equal the input's (integer weights, so exactly).
TEST(ContractDegree2, KeepsDistancesBetweenKeptNodes) {
    size_t removed = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        const uint32_t n = 60;
        // Sparse draws make long chains; a path through all nodes adds more.
        ArrayGraph base = testing::random_multigraph(n, n / 2 + static_cast<uint32_t>(seed % 20), seed, 5.0);
        std::vector<Edge> edges;
        for (uint32_t u = 0; u < n; ++u)
            for (uint32_t e = base.offsets[u]; e < base.offsets[u + 1]; ++e)
                edges.push_back(Edge{u, base.targets[e], base.weights[e], 0.0, {}});
        for (uint32_t v = 0; v + 1 < n; ++v) {
            if (seed % 3) edges.push_back(Edge{v, v + 1, double(v % 4), 0.0, {}});
            if (seed % 3 != 1) edges.push_back(Edge{v + 1, v, double(v % 3), 0.0, {}});
        }
        ArrayGraph g(n, std::move(edges));
        std::unordered_set<uint32_t> protect;
        if (seed % 2) protect = {static_cast<uint32_t>(seed % n), 7};

        std::vector<std::set<uint32_t>> neighbours(n);
        for (uint32_t u = 0; u < n; ++u)
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                neighbours[u].insert(g.targets[e]);
                neighbours[g.targets[e]].insert(u);
            }
        std::set<uint32_t> expected;
        for (uint32_t v = 0; v < n; ++v)
            if (neighbours[v].size() != 2 || protect.count(v)) expected.insert(v);

        SimplificationResult r = contract_degree2(g, protect, {});
        expect_maps_invert(r);
        removed += n - r.simplified_nodes;
        EXPECT_EQ(std::set<uint32_t>(r.new_to_original.begin(), r.new_to_original.end()), expected)
            << "seed " << seed;
        for (uint32_t i = 0; i < r.simplified_nodes; ++i) {
            std::vector<double> in = dijkstra(g, r.new_to_original[i]).dist;
            std::vector<double> out = dijkstra(*r.graph, i).dist;
            for (uint32_t j = 0; j < r.simplified_nodes; ++j)
                ASSERT_EQ(out[j], in[r.new_to_original[j]]) << "seed " << seed << " " << i << " -> " << j;
        }
    }
    EXPECT_GT(removed, 30u * 10);  // chains are common in these graphs
}

// ---- level pruning -----------------------------------------------------------

TEST(PruneByChLevel, KeepFractions) {
    // Path 0 - 1 - ... - 9 with levels 0..9.
    ArrayGraph g = testing::two_way_path(10);
    ContractionResult levels;
    levels.num_nodes = 10;
    for (uint32_t v = 0; v < 10; ++v) levels.levels.push_back(v);
    const std::vector<std::pair<double, uint32_t>> cases = {
        {0.5, 5},  {0.3, 3},    {0.25, 3},          {0.9, 10}, {0.0, 1}, {-1.0, 1},
        {-INF, 1}, {-1e300, 1}, {std::nan(""), 10}, {1.0, 10}, {2.0, 10}};
    for (auto [fraction, kept] : cases) {
        SCOPED_TRACE(fraction);
        SimplificationResult r = prune_by_ch_level(g, levels, fraction, {});
        expect_maps_invert(r);
        EXPECT_EQ(r.simplified_nodes, kept);
        EXPECT_EQ(r.new_to_original.back(), 9u);
        EXPECT_TRUE(r.graph->coords.empty());
    }
    // 0.5 keeps 5..9 with the arcs among them; protecting 0 keeps it without
    // bridging the gap to 5.
    SimplificationResult r = prune_by_ch_level(g, levels, 0.5, {0});
    EXPECT_EQ(r.new_to_original, (std::vector<uint32_t>{0, 5, 6, 7, 8, 9}));
    EXPECT_EQ(r.graph->degree(0), 0u);
    EXPECT_EQ(r.simplified_edges, 8u);

    // A copy keeps the coordinates exactly; a pruned graph keeps the kept ones.
    g.coords.resize(10, Coord{1.0, 2.0});
    EXPECT_EQ(prune_by_ch_level(g, levels, 1.0, {}).graph->coords.size(), 10u);
    EXPECT_EQ(prune_by_ch_level(g, levels, 0.5, {}).graph->coords.size(), 5u);

    ContractionResult short_levels;
    short_levels.levels = {1, 2};
    EXPECT_THROW(prune_by_ch_level(g, short_levels, 0.5, {}), std::invalid_argument);
    SimplificationResult empty = prune_by_ch_level(ArrayGraph(), ContractionResult(), 0.5, {});
    EXPECT_EQ(empty.simplified_nodes, 0u);
    EXPECT_TRUE(empty.new_to_original.empty());
}

// ---- edge filter ---------------------------------------------------------------

TEST(FilterEdges, EqualsAFilterOfTheEdgeList) {
    ArrayGraph g = testing::random_multigraph(50, 120, 3);
    std::vector<uint32_t> calls;
    auto keep = [&](uint32_t e) {
        calls.push_back(e);
        return e % 3 != 0;
    };
    SimplificationResult r = filter_edges(g, keep);
    std::vector<uint32_t> all(g.edge_count());
    for (uint32_t e = 0; e < g.edge_count(); ++e) all[e] = e;
    EXPECT_EQ(calls, all);
    expect_maps_invert(r);
    EXPECT_TRUE(r.graph->coords.empty());  // no coordinates are invented

    std::multiset<std::tuple<uint32_t, uint32_t, double>> expected;
    std::set<uint32_t> touched;
    uint32_t e = 0;
    for (auto [u, v, w] : arcs_of(g))
        if (e++ % 3 != 0) {
            expected.emplace(u, v, w);
            touched.insert(u);
            touched.insert(v);
        }
    EXPECT_EQ(original_arcs(r), expected);
    EXPECT_EQ(r.new_to_original, std::vector<uint32_t>(touched.begin(), touched.end()));

    // Accept all: same arcs in the same order, nodes without arcs dropped.
    ArrayGraph h = graph_of(5, {{0, 3, 1}, {3, 3, 2}, {3, 0, 4}});
    SimplificationResult all_kept = filter_edges(h, [](uint32_t) { return true; });
    EXPECT_EQ(all_kept.new_to_original, (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(arcs_of(*all_kept.graph), (Arcs{{0, 1, 1}, {1, 1, 2}, {1, 0, 4}}));
    SimplificationResult none = filter_edges(h, [](uint32_t) { return false; });
    EXPECT_EQ(none.simplified_nodes, 0u);
    EXPECT_EQ(none.simplified_edges, 0u);
    EXPECT_THROW(filter_edges(h, EdgePredicate()), std::bad_function_call);
    EXPECT_EQ(filter_edges(ArrayGraph(), EdgePredicate()).simplified_nodes, 0u);
}

// ---- pipeline ------------------------------------------------------------------

// A ladder of junctions with chains between them and a tail that hangs on
// one bridge: 0 - 1 - 2 - 3 two-way chain, junctions 0 and 3 joined also by
// 0 - 4 - 3; bridge 3 - 5, then 5 - 6 - 7 and 5 - 8 dead ends.
ArrayGraph pipeline_graph() {
    Arcs arcs;
    auto road = [&](uint32_t u, uint32_t v, double w) { add_two_way(arcs, u, v, w); };
    road(0, 1, 1);
    road(1, 2, 2);
    road(2, 3, 1);
    road(0, 4, 3);
    road(4, 3, 3);
    road(3, 5, 2);
    road(5, 6, 1);
    road(6, 7, 1);
    road(5, 8, 1);
    road(0, 9, 1);
    return graph_of(10, arcs);
}

TEST(SimplifyGraph, StagesMapsAndCopies) {
    ArrayGraph g = pipeline_graph();
    SimplificationResult d = simplify_graph(g, nullptr, nullptr, {});
    expect_maps_invert(d);
    ASSERT_EQ(d.degradation.stages.size(), 1u);
    EXPECT_EQ(d.degradation.stages[0].stage_name, "degree2_contraction");
    EXPECT_EQ(d.degradation.stages[0].nodes_before, 10u);
    EXPECT_EQ(d.degradation.stages[0].nodes_after, d.simplified_nodes);
    EXPECT_EQ(d.degradation.od_pairs_sampled, 0u);
    EXPECT_TRUE(d.degradation.all_bridges_preserved);
    // Chain node 6 is a bridge end (5 - 6 and 6 - 7) and stays; 1, 2 and 4
    // go.
    EXPECT_TRUE(d.original_to_new.count(6));
    EXPECT_FALSE(d.original_to_new.count(1) || d.original_to_new.count(2) || d.original_to_new.count(4));

    SimplificationConfig none;
    none.contract_degree2 = false;
    g.coords.assign(10, Coord{4.0, 5.0});
    SimplificationResult copy = simplify_graph(g, nullptr, nullptr, none);
    expect_maps_invert(copy);
    EXPECT_TRUE(copy.degradation.stages.empty());
    EXPECT_EQ(copy.graph->offsets, g.offsets);
    EXPECT_EQ(copy.graph->targets, g.targets);
    EXPECT_EQ(copy.graph->weights, g.weights);
    EXPECT_EQ(copy.graph->coords.size(), 10u);
    EXPECT_NE(copy.graph.get(), &g);

    // With the edge filter first: its ids are the input's, and the counts chain.
    SimplificationConfig filtered;
    filtered.edge_filter = [&](uint32_t e) { return g.targets[e] != 9; };
    ContractionResult ch = build_ch(g);
    filtered.ch_level_keep_fraction = 0.5;
    SimplificationResult f = simplify_graph(g, &ch, nullptr, filtered);
    expect_maps_invert(f);
    ASSERT_EQ(f.degradation.stages.size(), 3u);
    EXPECT_EQ(f.degradation.stages[0].stage_name, "edge_category_filter");
    EXPECT_EQ(f.degradation.stages[1].stage_name, "degree2_contraction");
    EXPECT_EQ(f.degradation.stages[2].stage_name, "ch_level_pruning");
    for (size_t i = 1; i < 3; ++i) {
        EXPECT_EQ(f.degradation.stages[i].nodes_before, f.degradation.stages[i - 1].nodes_after);
        EXPECT_EQ(f.degradation.stages[i].edges_before, f.degradation.stages[i - 1].edges_after);
    }
    EXPECT_EQ(f.degradation.stages[2].nodes_after, f.simplified_nodes);
    EXPECT_TRUE(f.original_to_new.count(3) && f.original_to_new.count(5));  // protected through pruning
    for (uint32_t i = 0; i < f.simplified_nodes; ++i) EXPECT_EQ(f.graph->coords[i].lat, 4.0);
}

TEST(SimplifyGraph, PreserveBridgesOff) {
    // 0 - 1 - 2 is a two-way path hanging on junction 0 (with 3, 4): all of
    // 0-1 and 1-2 are bridges; 1 is a chain node.
    const ArrayGraph g = testing::two_way_graph(5, {{0, 1}, {1, 2}, {0, 3}, {0, 4}, {3, 4}});
    EXPECT_TRUE(simplify_graph(g, nullptr, nullptr, {}).original_to_new.count(1));
    SimplificationConfig off;
    off.preserve_bridges = false;
    EXPECT_FALSE(simplify_graph(g, nullptr, nullptr, off).original_to_new.count(1));
}

TEST(SimplifyGraph, DegradationOfIdentityAndPairing) {
    ArrayGraph g = testing::random_multigraph(120, 300, 5, 20.0, true);
    ContractionResult ch = build_ch(g);
    ShortcutIndex idx(ch);
    SimplificationConfig identity;
    identity.contract_degree2 = false;
    identity.degradation_samples = 200;
    SimplificationResult r = simplify_graph(g, &ch, &idx, identity);
    const DegradationReport& d = r.degradation;
    EXPECT_GT(d.od_pairs_sampled, 0u);
    EXPECT_EQ(d.pairs_disconnected, 0u);
    EXPECT_EQ(d.connectivity_ratio, 1.0);
    EXPECT_EQ(d.max_stretch, 1.0);
    EXPECT_EQ(d.mean_stretch, 1.0);
    EXPECT_EQ(d.original_bridges, find_bridges(g).bridges.size());
    EXPECT_EQ(d.preserved_bridges, d.original_bridges);  // one-way bridges from the larger id count too
    EXPECT_TRUE(d.all_bridges_preserved);

    // Same seed, same report; another seed draws other pairs.
    SimplificationConfig half;
    half.ch_level_keep_fraction = 0.5;
    SimplificationResult a = simplify_graph(g, &ch, nullptr, half);
    SimplificationResult b = simplify_graph(g, &ch, nullptr, half);
    EXPECT_EQ(a.degradation.od_pairs_sampled, b.degradation.od_pairs_sampled);
    EXPECT_EQ(a.degradation.mean_stretch, b.degradation.mean_stretch);
    EXPECT_EQ(a.degradation.pairs_disconnected, b.degradation.pairs_disconnected);
    EXPECT_GE(a.degradation.median_stretch, 1.0);

    ArrayGraph other = testing::random_multigraph(50, 100, 6);
    ContractionResult other_ch = build_ch(other);
    EXPECT_THROW(simplify_graph(g, &other_ch, nullptr, {}), std::invalid_argument);
    ShortcutIndex other_idx(other_ch);
    EXPECT_THROW(simplify_graph(g, &ch, &other_idx, {}), std::invalid_argument);

    // Samples beyond MAX_SAMPLE_COUNT are refused where the estimate runs,
    // and not read where it does not.
    SimplificationConfig many = identity;
    many.degradation_samples = MAX_SAMPLE_COUNT + 1;
    EXPECT_THROW(simplify_graph(g, &ch, nullptr, many), std::invalid_argument);
    EXPECT_THROW(
        estimate_degradation(g, ch, *r.graph, r.new_to_original, r.original_to_new, MAX_SAMPLE_COUNT + 1, 1),
        std::invalid_argument);
    EXPECT_EQ(simplify_graph(g, nullptr, nullptr, many).degradation.od_pairs_sampled, 0u);
    many.estimate_degradation = false;
    EXPECT_EQ(simplify_graph(g, &ch, nullptr, many).degradation.od_pairs_sampled, 0u);
}

// One-way fixture: the destination's nearest kept node is reached towards it.
// Kept: 0, 1 (junctions). 2 is dropped; its only arcs are 1 -> 2 (5) and
// 2 -> 0 (100). A trip ending at 2 has access 1 -> 2 = 5 (backward search),
// a forward search from 2 would find 0 at 100.
TEST(EstimateDegradation, DestinationAccessRunsTowardsIt) {
    ArrayGraph g = graph_of(3, {{0, 1, 1}, {1, 0, 1}, {1, 2, 5}, {2, 0, 100}});
    ContractionResult ch = build_ch(g);
    ArrayGraph kept = graph_of(2, {{0, 1, 1}, {1, 0, 1}});
    std::unordered_map<uint32_t, uint32_t> to_new = {{0, 0}, {1, 1}};
    DegradationReport d = estimate_degradation(g, ch, kept, {0, 1}, to_new, 50, 1);
    ASSERT_GT(d.pairs_connected_after, 0u);
    // Trips 0 -> 2 (6: 0 -> 1 -> 2) measure 0 + 1 + 5; 1 -> 2 measures 5.
    // Trips from 2 reach 0 at 100 (exact too), so every stretch is 1.
    EXPECT_EQ(d.max_stretch, 1.0);
    EXPECT_EQ(d.pairs_disconnected, 0u);

    // A one-way bridge from the larger id survives an identity simplification.
    ArrayGraph one_way = graph_of(2, {{1, 0, 3}});
    DegradationReport kept_bridge =
        estimate_degradation(one_way, build_ch(one_way), one_way, {0, 1}, to_new, 10, 1);
    EXPECT_EQ(kept_bridge.original_bridges, 1u);
    EXPECT_EQ(kept_bridge.preserved_bridges, 1u);

    // Pairs at distance 0 end their attempt: no stretch, nothing counted.
    ArrayGraph zero = graph_of(2, {{0, 1, 0}, {1, 0, 0}});
    DegradationReport z = estimate_degradation(zero, build_ch(zero), zero, {0, 1}, to_new, 10, 1);
    EXPECT_EQ(z.od_pairs_sampled, 0u);
    EXPECT_EQ(z.max_stretch, 0.0);

    // Samples 0: no pair, but the bridge figures.
    DegradationReport none = estimate_degradation(g, ch, kept, {0, 1}, to_new, 0, 1);
    EXPECT_EQ(none.od_pairs_sampled, 0u);
    EXPECT_EQ(none.connectivity_ratio, 0.0);
}

}  // namespace
}  // namespace sontix
