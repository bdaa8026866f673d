// Border summaries, coarsening and reduced region graphs, against brute
// force over the edge list and plain Dijkstra in each direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/geometry.h"
#include "core/random.h"
#include "fragility_fixtures.h"
#include "geo/border_edges.h"
#include "geo/coarsening.h"
#include "geo/reduced_graph.h"

using namespace sontix;
using sontix::testing::INF;
using sontix::testing::random_multigraph;

namespace {

// An assignment made directly from indices (-1 = unassigned).
RegionAssignment assignment_of(const std::vector<int32_t>& index, uint32_t region_count) {
    // Builds an assignment with no boundaries: region r gets the id "R<r>" and the label "label
    // <r>", and the counts come from the index. Each non-negative entry must be below
    // region_count, since it indexes region_node_counts directly.
    RegionAssignment a;
    a.region_index = index;
    for (uint32_t r = 0; r < region_count; ++r)
        a.regions.push_back(RegionSpec{"R" + std::to_string(r), "label " + std::to_string(r), {}});
    a.region_node_counts.assign(region_count, 0);
    // Negative entries count as unassigned, the rest add one to their region: {0, -1, 1, 1} with
    // two regions gives counts {1, 2} and one unassigned node.
    for (int32_t r : index) r < 0 ? ++a.unassigned_count : ++a.region_node_counts[static_cast<size_t>(r)];
    return a;
}

// Each node draws its region uniformly from -1 to region_count - 1, so with six regions about one
// node in seven stays unassigned. The same seed yields the same assignment.
RegionAssignment random_assignment(uint32_t n, uint32_t region_count, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<int32_t> index(n);
    for (int32_t& r : index) r = uniform_int<int32_t>(rng, -1, static_cast<int32_t>(region_count) - 1);
    return assignment_of(index, region_count);
}

// Takes the graph by value and gives every node a random coordinate in one small box (latitude
// 42.4 to 42.6, longitude 1.4 to 1.7). A braced list draws latitude before longitude, so a seed
// fixes every coordinate.
ArrayGraph with_coords(ArrayGraph g, uint64_t seed) {
    Rng64 rng(seed);
    g.coords.resize(g.node_count());
    for (Coord& c : g.coords) c = {uniform_real(rng, 42.4, 42.6), uniform_real(rng, 1.4, 1.7)};
    return g;
}

// One directed edge u -> v of weight w whose ends lie in two different regions.
struct Crossing {
    uint32_t u, v;
    double w;
};

// Lists crossing edges by source node and, for each source, in edge order. An edge with an
// unassigned end (-1) is not a crossing, and neither is an edge inside one region.
std::vector<Crossing> crossing_edges(const ArrayGraph& g, const std::vector<int32_t>& region) {
    std::vector<Crossing> out;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            if (region[u] >= 0 && region[g.targets[e]] >= 0 && region[u] != region[g.targets[e]])
                out.push_back({u, g.targets[e], g.weights[e]});
    return out;
}

}  // namespace

// ---------------------------------------------------------------- border summary

TEST(BorderEdges, EqualBruteForceOverTheEdgeList) {
    // Three seeds of a random multigraph with six regions. The expected values are rebuilt here
    // from the edge list alone.
    for (uint64_t seed : {1, 2, 3}) {
        const ArrayGraph g = random_multigraph(200, 600, seed, 20.0, true);
        const RegionAssignment a = random_assignment(g.node_count(), 6, seed);
        const BorderEdgeResult result = summarize_border_edges(g, a);

        // Weights of the edges between each unordered region pair, keyed by (smaller, larger), so
        // u -> v and v -> u land in the same list.
        std::map<std::pair<int32_t, int32_t>, std::vector<double>> pairs;
        uint32_t unassigned = 0;
        // Expected boundary nodes: every unassigned node, plus both ends of each assigned node's
        // first outgoing edge into another region or to an unassigned node. Later such edges from
        // the same node add nothing.
        std::set<uint32_t> boundary;
        for (uint32_t u = 0; u < g.node_count(); ++u) {
            const int32_t ru = a.region_index[u];
            if (ru < 0) boundary.insert(u);
            bool first = true;
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                const int32_t rv = a.region_index[g.targets[e]];
                if (ru >= 0 && rv != ru && first) {
                    boundary.insert(u);
                    boundary.insert(g.targets[e]);
                    first = false;
                }
                // Edges inside one region, and edges between two unassigned nodes (both -1), count
                // nowhere.
                if (ru == rv) continue;
                // An edge with exactly one unassigned end counts as unassigned, not as a border
                // edge.
                if (ru < 0 || rv < 0)
                    ++unassigned;
                else
                    pairs[{std::min(ru, rv), std::max(ru, rv)}].push_back(g.weights[e]);
            }
        }
        EXPECT_EQ(result.unassigned_edges, unassigned);
        ASSERT_EQ(result.summaries.size(), pairs.size());
        // Each region pair appears once in the map and counts once as connected.
        EXPECT_EQ(result.connected_pairs, pairs.size());
        uint32_t total = 0;
        for (const auto& [key, weights] : pairs) {
            // Summaries are keyed by the same (smaller, larger) RegionPair; at() throws if the
            // library keyed a pair any other way.
            const BorderEdgeSummary& s = result.summaries.at(RegionPair{key.first, key.second});
            EXPECT_EQ(s.regions, (RegionPair{key.first, key.second}));
            EXPECT_EQ(s.edge_count, weights.size());
            double sum = 0.0;
            for (double w : weights) sum += w;
            EXPECT_DOUBLE_EQ(s.total_weight, sum);
            EXPECT_EQ(s.min_weight, *std::min_element(weights.begin(), weights.end()));
            EXPECT_EQ(s.max_weight, *std::max_element(weights.begin(), weights.end()));
            // A fresh summary carries no override weight; coarsening reads it only under
            // weight_mode 1.
            EXPECT_EQ(s.override_weight, 0.0);
            total += s.edge_count;
        }
        // The total is the sum of the per-pair counts, so each crossing edge counts once,
        // whichever way it runs.
        EXPECT_EQ(result.total_border_edges, total);
        const auto nodes = boundary_nodes(g, a);
        // boundary_nodes may return nodes in any order; comparing as sets ignores order.
        EXPECT_EQ(std::set<uint32_t>(nodes.begin(), nodes.end()), boundary);
    }
}

TEST(BorderEdges, SmallCasesAndPairing) {
    // Node 0 (region 0) leads to node 1 (region 1) then node 2 (region 2):
    // itself and node 1 are boundary nodes, node 2 is not on its account.
    const ArrayGraph g(4, {{0, 1, 2.0}, {0, 2, 3.0}, {3, 0, 1.0}});
    // Node 0's first outgoing edge reaches node 1, so nodes 0 and 1 are boundary nodes. Its later
    // edge to node 2 adds nothing, and node 3's edge stays inside region 0.
    const RegionAssignment a = assignment_of({0, 1, 2, 0}, 3);
    const auto nodes = boundary_nodes(g, a);
    EXPECT_EQ(std::set<uint32_t>(nodes.begin(), nodes.end()), (std::set<uint32_t>{0, 1}));
    // One region: nothing crosses.
    const RegionAssignment one = assignment_of({0, 0, 0, 0}, 1);
    EXPECT_TRUE(boundary_nodes(g, one).empty());
    const BorderEdgeResult none = summarize_border_edges(g, one);
    EXPECT_TRUE(none.summaries.empty());
    EXPECT_EQ(none.total_border_edges + none.connected_pairs + none.unassigned_edges, 0u);

    // An assignment of another graph, or naming a region that does not exist.
    EXPECT_THROW(boundary_nodes(g, assignment_of({0, 1, 2}, 3)), std::invalid_argument);
    // Five entries for four nodes are refused, just like the three entries above.
    EXPECT_THROW(summarize_border_edges(g, assignment_of({0, 1, 2, 0, 0}, 3)), std::invalid_argument);
    RegionAssignment beyond = a;
    // Index 3 names a fourth region where only three exist.
    beyond.region_index[3] = 3;
    EXPECT_THROW(summarize_border_edges(g, beyond), std::invalid_argument);
}

// ---------------------------------------------------------------- coarsening

TEST(Coarsening, PairsWeightsAndCentroids) {
    // Regions 0 and 1 joined by three directed edges of weights 5, 2 and 9;
    // region 2 has no member.
    ArrayGraph g(4, {{0, 2, 5.0}, {2, 0, 2.0}, {1, 3, 9.0}, {0, 1, 1.0}, {1, 0, 1.0}});
    // Region 0 holds nodes 0 and 1 at (1, 1) and (3, 3); region 1 holds nodes 2 and 3 at (10, 20)
    // and (12, 20). The centroids are the plain means (2, 2) and (11, 20), and region 2, which has
    // no members, gets (0, 0).
    g.coords = {{1, 1}, {3, 3}, {10, 20}, {12, 20}};
    const RegionAssignment a = assignment_of({0, 0, 1, 1}, 3);
    BorderEdgeResult border = summarize_border_edges(g, a);

    // With the default config, the crossing edges 0 -> 2, 2 -> 0 and 1 -> 3 form one pair. Both
    // coarse arcs take the least weight, min(5, 2, 9) = 2, whatever the edge's direction. The
    // edges 0 -> 1 and 1 -> 0 are region 0's two internal edges.
    CoarseningResult c = coarsen_graph(g, a, border);
    ASSERT_NE(c.graph, nullptr);
    EXPECT_EQ(c.graph->offsets, (std::vector<uint32_t>{0, 1, 2, 2}));
    EXPECT_EQ(c.graph->targets, (std::vector<uint32_t>{1, 0}));
    EXPECT_EQ(c.graph->weights, (std::vector<double>{2.0, 2.0}));
    EXPECT_EQ(c.coarse_to_region, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(c.region_ids, (std::vector<std::string>{"R0", "R1", "R2"}));
    EXPECT_EQ(c.region_labels[2], "label 2");
    EXPECT_EQ(c.node_counts, (std::vector<uint32_t>{2, 2, 0}));
    EXPECT_EQ(c.internal_edge_counts, (std::vector<uint32_t>{2, 0, 0}));
    ASSERT_EQ(c.graph->coords.size(), 3u);
    EXPECT_EQ(c.graph->coords[0].lat, 2.0);
    EXPECT_EQ(c.graph->coords[1].lat, 11.0);
    EXPECT_EQ(c.graph->coords[1].lon, 20.0);
    EXPECT_EQ(c.graph->coords[2].lat, 0.0);

    CoarseningConfig config;
    // A pair needs at least min_border_edges crossing edges, counted over both directions. Its
    // three edges fall short of four, so no arc is left.
    config.min_border_edges = 4;
    EXPECT_TRUE(coarsen_graph(g, a, border, config).graph->targets.empty());
    config.min_border_edges = 3;
    // Under weight_mode 1, a positive override replaces the least weight; overrides of zero, a
    // negative value or NaN fall back to it.
    config.weight_mode = 1;
    for (auto [override_weight, expected] : std::vector<std::pair<double, double>>{
             {7.0, 7.0}, {0.0, 2.0}, {-1.0, 2.0}, {std::numeric_limits<double>::quiet_NaN(), 2.0}}) {
        // The summary map holds only the pair (0, 1), so begin() is that pair.
        border.summaries.begin()->second.override_weight = override_weight;
        EXPECT_EQ(coarsen_graph(g, a, border, config).graph->weights,
                  (std::vector<double>{expected, expected}));
    }
    config.weight_mode = 0;
    // Under weight_mode 0 the override is ignored, even when positive.
    border.summaries.begin()->second.override_weight = 7.0;
    EXPECT_EQ(coarsen_graph(g, a, border, config).graph->weights, (std::vector<double>{2.0, 2.0}));

    config.compute_centroids = false;
    // With centroids off, the coarse graph carries no coordinates at all.
    EXPECT_FALSE(coarsen_graph(g, a, border, config).graph->has_coords());
    // A graph without coordinates still gets one (0, 0) centroid per region when centroids are on.
    const ArrayGraph bare(4, {{0, 2, 1.0}});
    const RegionAssignment bare_a = assignment_of({0, 0, 1, 1}, 2);
    const CoarseningResult bare_c = coarsen_graph(bare, bare_a, summarize_border_edges(bare, bare_a));
    ASSERT_EQ(bare_c.graph->coords.size(), 2u);
    EXPECT_EQ(bare_c.graph->coords[1].lat, 0.0);

    // No regions: no graph, empty lists.
    const RegionAssignment empty = assignment_of({-1, -1, -1, -1}, 0);
    const CoarseningResult e = coarsen_graph(g, empty, summarize_border_edges(g, empty));
    EXPECT_EQ(e.graph, nullptr);
    EXPECT_TRUE(e.region_ids.empty() && e.node_counts.empty() && e.internal_edge_counts.empty());
}

// Brute force: each crossing edge counts for the ordered pair in both directions, so every coarse
// arc has a mirror. Its weight is the least crossing weight of the pair.
TEST(Coarsening, EqualsBruteForceAndRejectsForeignSummaries) {
    const ArrayGraph g = with_coords(random_multigraph(300, 900, 5, 20.0, true), 5);
    const RegionAssignment a = random_assignment(g.node_count(), 8, 5);
    const BorderEdgeResult border = summarize_border_edges(g, a);
    CoarseningConfig config;
    config.min_border_edges = 3;
    const CoarseningResult c = coarsen_graph(g, a, border, config);
    std::map<std::pair<uint32_t, uint32_t>, std::pair<uint32_t, double>> lightest;  // count, min weight
    for (const Crossing& x : crossing_edges(g, a.region_index)) {
        const uint32_t ra = static_cast<uint32_t>(a.region_index[x.u]),
                       rb = static_cast<uint32_t>(a.region_index[x.v]);
        for (auto key : {std::make_pair(ra, rb), std::make_pair(rb, ra)}) {
            // Starts at count 0 and weight INF, so the first edge sets both.
            auto [it, inserted] = lightest.try_emplace(key, 0u, INF);
            ++it->second.first;
            it->second.second = std::min(it->second.second, x.w);
        }
    }
    // Builds the expected CSR: regions in order, targets ascending as the map sorts them, leaving
    // out pairs with fewer than min_border_edges edges.
    std::vector<uint32_t> targets, offsets{0};
    std::vector<double> weights;
    for (uint32_t r = 0; r < 8; ++r) {
        for (const auto& [key, value] : lightest) {
            if (key.first != r || value.first < config.min_border_edges) continue;
            targets.push_back(key.second);
            weights.push_back(value.second);
        }
        offsets.push_back(static_cast<uint32_t>(targets.size()));
    }
    EXPECT_EQ(c.graph->offsets, offsets);
    EXPECT_EQ(c.graph->targets, targets);
    EXPECT_EQ(c.graph->weights, weights);

    // A summary of another assignment with more regions.
    const RegionAssignment wider = random_assignment(g.node_count(), 12, 6);
    // A summary made from a twelve-region assignment cannot be paired with the eight-region one.
    EXPECT_THROW(coarsen_graph(g, a, summarize_border_edges(g, wider)), std::invalid_argument);
    // Nor can the 300-node assignment be paired with a 10-node graph.
    EXPECT_THROW(coarsen_graph(random_multigraph(10, 10, 1), a, border), std::invalid_argument);
}

// A summary serves the graph and region index it was made from: one of
// another assignment of the same region count, or of another graph of the
// same size, is refused by both calls that take one; the same index under
// other region names, and a summary assembled by hand, are not.
TEST(Coarsening, SummaryOfAnotherAssignmentOrGraphIsRefused) {
    // The twin differs from g in one edge weight only. Node and edge counts match, so only a
    // record of the graph tells them apart.
    const ArrayGraph g = random_multigraph(200, 600, 7, 20.0, true);
    ArrayGraph twin = g;
    twin.weights[3] += 1.0;
    const RegionAssignment a = random_assignment(g.node_count(), 5, 7);
    const RegionAssignment b = random_assignment(g.node_count(), 5, 8);
    // The same region index under other ids: the summary of a still pairs with it.
    RegionAssignment renamed = a;
    for (RegionSpec& region : renamed.regions) region.region_id += "'";
    const ContractionResult ch = build_ch(g);
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    // Both calls that take a summary are run against the same cases.
    const std::vector<std::function<void(const RegionAssignment&, const BorderEdgeResult&)>> calls = {
        [&](const RegionAssignment& x, const BorderEdgeResult& border) { coarsen_graph(g, x, border); },
        [&](const RegionAssignment& x, const BorderEdgeResult& border) {
            build_reduced_geography_graph(g, ch, x, border, degree);
        },
    };
    // A plain copy of a, whose summary below is made from the twin rather than from g.
    RegionAssignment unrecorded = a;
    BorderEdgeResult by_hand = summarize_border_edges(g, b);
    // Clearing made_from leaves the summary with no record of its source. It is then accepted,
    // even though it was made from b.
    by_hand.made_from.reset();
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_NO_THROW(calls[i](a, summarize_border_edges(g, a))) << i;
        EXPECT_NO_THROW(calls[i](renamed, summarize_border_edges(g, a))) << i;
        EXPECT_THROW(calls[i](a, summarize_border_edges(g, b)), std::invalid_argument) << i;
        // With the roles swapped, pairing an assignment with a summary of another assignment of
        // the same region count is refused either way.
        EXPECT_THROW(calls[i](b, summarize_border_edges(g, a)), std::invalid_argument) << i;
        // The assignment pairs with the twin by its counts; its summary does not.
        EXPECT_THROW(calls[i](unrecorded, summarize_border_edges(twin, unrecorded)), std::invalid_argument)
            << i;
        EXPECT_NO_THROW(calls[i](a, by_hand)) << i;
    }
    // With no regions nothing of the summary is read.
    const RegionAssignment none = assignment_of(std::vector<int32_t>(g.node_count(), -1), 0);
    // Zero regions return before the summary is checked, so even b's summary is accepted.
    EXPECT_EQ(coarsen_graph(g, none, summarize_border_edges(g, b)).graph, nullptr);
}

// ---------------------------------------------------------------- reduced graph

namespace {

// One RegionInfo per region, with the id "R<r>" and the r-th boundary if one is given, an empty
// one otherwise.
std::vector<RegionInfo> infos(uint32_t region_count, const std::vector<std::vector<Coord>>& boundaries = {}) {
    std::vector<RegionInfo> out;
    for (uint32_t r = 0; r < region_count; ++r)
        out.push_back(RegionInfo{"R" + std::to_string(r),
                                 r < boundaries.size() ? boundaries[r] : std::vector<Coord>{}});
    return out;
}

// Arcs of a graph as (source, target) -> weights, sorted.
std::map<std::pair<uint32_t, uint32_t>, std::vector<double>> arcs_of(const ArrayGraph& g) {
    // Parallel arcs keep all their weights, sorted, so lists compare equal whatever order the arcs
    // were stored in.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<double>> out;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            out[{u, g.targets[e]}].push_back(g.weights[e]);
    for (auto& [key, w] : out) std::sort(w.begin(), w.end());
    return out;
}

// The reduced graph rebuilt by brute force from its own centrals: crossing
// edges, and central <-> border arcs by plain Dijkstra in each direction.
void expect_reduced_graph(const ArrayGraph& g, const std::vector<int32_t>& region, uint32_t region_count,
                          const ReducedGraph& rg) {
    ASSERT_TRUE(rg.valid());
    // Border nodes are both ends of every crossing edge, so unassigned nodes are never among them.
    const auto crossings = crossing_edges(g, region);
    std::set<uint32_t> border;
    for (const Crossing& x : crossings) border.insert({x.u, x.v});
    std::vector<uint32_t> centrals;
    // central_of maps a region id to a reduced index. These indices are turned back into original
    // node ids and sorted for binary_search.
    for (const auto& [id, i] : rg.central_of) centrals.push_back(rg.reduced_to_original[i]);
    std::sort(centrals.begin(), centrals.end());

    // Centrals first (in region order), then the other border nodes ascending.
    const uint32_t c = static_cast<uint32_t>(rg.central_of.size());
    std::vector<uint32_t> rest(border.begin(), border.end());
    rest.erase(
        std::remove_if(rest.begin(), rest.end(),
                       [&](uint32_t u) { return std::binary_search(centrals.begin(), centrals.end(), u); }),
        rest.end());
    ASSERT_EQ(rg.reduced_to_original.size(), c + rest.size());
    // Strictly rising regions mean the centrals come in region order, with at most one per region.
    for (uint32_t i = 1; i < c; ++i)
        EXPECT_LT(region[rg.reduced_to_original[i - 1]], region[rg.reduced_to_original[i]]);
    EXPECT_TRUE(std::equal(rest.begin(), rest.end(), rg.reduced_to_original.begin() + c));
    // Each reduced node maps back one-to-one, carries its region's id, is central exactly when its
    // id is below c, and copies its original latitude, or 0 where the graph has no coordinates.
    for (uint32_t i = 0; i < rg.reduced_to_original.size(); ++i) {
        const uint32_t u = rg.reduced_to_original[i];
        EXPECT_EQ(rg.original_to_reduced.at(u), i);
        EXPECT_EQ(rg.node_region[i], "R" + std::to_string(region[u]));
        EXPECT_EQ(rg.is_central[i], i < c);
        EXPECT_EQ(rg.graph->coords[i].lat, u < g.coords.size() ? g.coords[u].lat : 0.0);
    }

    // Expected arcs: each crossing edge keeps its own weight, between the reduced ids of its ends.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<double>> expected;
    std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<uint32_t, uint32_t>>> pairs;
    for (const Crossing& x : crossings) {
        const uint32_t ru = rg.original_to_reduced.at(x.u), rv = rg.original_to_reduced.at(x.v);
        expected[{ru, rv}].push_back(x.w);
        // Crossing edges grouped by unordered region pair as reduced (source, target) ids, in the
        // order crossing_edges lists them.
        pairs[{std::min(region[x.u], region[x.v]), std::max(region[x.u], region[x.v])}].emplace_back(ru, rv);
    }
    // Each central also links both ways to every other border node of its region. The distances
    // are taken over the whole graph, so a shortest path may leave the region. An unreachable
    // direction gives no arc, and a central gets no self-loop.
    for (uint32_t i = 0; i < c; ++i) {
        const uint32_t p = rg.reduced_to_original[i];
        const DijkstraResult from_p = dijkstra(g, p);
        for (uint32_t u : border) {
            if (u == p || region[u] != region[p]) continue;
            const uint32_t j = rg.original_to_reduced.at(u);
            if (from_p.dist[u] != INF) expected[{i, j}].push_back(from_p.dist[u]);
            // The way back is a separate search toward p, so one-way streets can give a different
            // distance each way.
            const double back = dijkstra_pair(g, u, p);
            if (back != INF) expected[{j, i}].push_back(back);
        }
    }
    for (auto& [key, w] : expected) std::sort(w.begin(), w.end());
    const auto actual = arcs_of(*rg.graph);
    ASSERT_EQ(actual.size(), expected.size());
    for (const auto& [key, w] : expected) {
        ASSERT_EQ(actual.at(key).size(), w.size());
        // A relative tolerance of 1e-9 times (1 + w): a weight of 100 may differ by about 1e-7.
        for (size_t k = 0; k < w.size(); ++k) EXPECT_NEAR(actual.at(key)[k], w[k], 1e-9 * (1 + w[k]));
    }
    ASSERT_EQ(rg.crossing_edges.size(), pairs.size());
    for (const auto& [key, list] : pairs)
        EXPECT_EQ(rg.crossing_edges.at(RegionPair{key.first, key.second}), list);
    (void)region_count;
}

}  // namespace

// Three seeds with five regions, each with a triangular boundary, checked under both the
// boundary-based and the degree-based method.
TEST(ReducedGraph, EqualsBruteForceInEachDirection) {
    for (uint64_t seed : {11, 12, 13}) {
        const ArrayGraph g = with_coords(random_multigraph(150, 300, seed, 20.0, true), seed);
        const ContractionResult ch = build_ch(g);
        const RegionAssignment a = random_assignment(g.node_count(), 5, seed);
        std::vector<std::vector<Coord>> boundaries;
        for (uint32_t r = 0; r < 5; ++r)
            boundaries.push_back({{42.4 + 0.04 * r, 1.5}, {42.5, 1.6}, {42.45, 1.45}});
        for (auto method : {ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID,
                            ReducedGraphConfig::Centrality::HIGHEST_DEGREE}) {
            ReducedGraphConfig config;
            config.method = method;
            const ReducedGraph rg = build_reduced_graph(g, ch, a.region_index, infos(5, boundaries), config);
            // Every region gets a central here.
            EXPECT_EQ(rg.central_of.size(), 5u);
            expect_reduced_graph(g, a.region_index, 5, rg);
        }
    }
}

TEST(ReducedGraph, GeometricCentroidIsTheNearestMemberByHaversine) {
    // Members spread over a small area (where the bound prunes most), a
    // continent, a polar cap and across the antimeridian, plus exact
    // duplicates, against the first member of least haversine distance.
    struct Spread {
        double lat, lon, radius;
    };
    // Each spread is a centre and a half-width in degrees: a small area, a continent-sized box, a
    // cap near the pole, a box at the antimeridian, and one of zero width.
    const std::vector<Spread> spreads = {
        {42.5, 1.55, 0.1}, {10.0, 20.0, 30.0}, {85.0, 0.0, 4.9}, {-20.0, 179.9, 0.3}, {0.0, 0.0, 0.0}};
    const uint32_t region_count = static_cast<uint32_t>(spreads.size());
    Rng64 rng(77);
    for (int round = 0; round < 20; ++round) {
        const uint32_t n = 400;
        ArrayGraph g(n, {});
        std::vector<int32_t> region(n);
        g.coords.resize(n);
        for (uint32_t u = 0; u < n; ++u) {
            const uint32_t r = uniform_int<uint32_t>(rng, 0, region_count - 1);
            region[u] = static_cast<int32_t>(r);
            const Spread& s = spreads[r];
            g.coords[u] = {s.lat + uniform_real(rng, -s.radius, s.radius),
                           s.lon + uniform_real(rng, -s.radius, s.radius)};
            // Longitudes past 180 wrap around to the west, so the region near 179.9 straddles the
            // antimeridian.
            if (g.coords[u].lon > 180.0) g.coords[u].lon -= 360.0;
            // From node 8 on, about one node in ten copies the coordinate of the node eight places
            // before it, which gives exact duplicates, some inside one region.
            if (u >= 8 && uniform_int<uint32_t>(rng, 0, 9) == 0) g.coords[u] = g.coords[u - 8];
        }
        std::vector<std::vector<Coord>> boundaries;
        for (const Spread& s : spreads)
            boundaries.push_back({{s.lat - s.radius * uniform_real(rng, 0.0, 1.0), s.lon - s.radius},
                                  {s.lat + s.radius, s.lon + s.radius * uniform_real(rng, -1.0, 1.0)},
                                  {s.lat, s.lon + s.radius}});
        // The default config, which is the boundary-based method (as MethodCases uses it), with a
        // hierarchy built on this edgeless graph.
        const ReducedGraph rg =
            build_reduced_graph(g, build_ch(g), region, infos(region_count, boundaries), {});
        for (uint32_t r = 0; r < region_count; ++r) {
            // The target point is the plain arithmetic mean of the three boundary vertices.
            Coord mean{0.0, 0.0};
            for (const Coord& c : boundaries[r]) mean = {mean.lat + c.lat, mean.lon + c.lon};
            mean = {mean.lat / 3.0, mean.lon / 3.0};
            uint32_t expected = INVALID_NODE;
            // Strict less-than keeps the lowest node id among members at equal distance.
            for (uint32_t u = 0; u < n; ++u)
                if (region[u] == static_cast<int32_t>(r) &&
                    (expected == INVALID_NODE ||
                     haversine_meters(mean, g.coords[u]) < haversine_meters(mean, g.coords[expected])))
                    expected = u;
            ASSERT_NE(expected, INVALID_NODE);
            EXPECT_EQ(rg.reduced_to_original[rg.central_of.at("R" + std::to_string(r))], expected)
                << "round " << round << ", region " << r;
        }
    }
}

TEST(ReducedGraph, OneWayStreetsGetTheirOwnDistanceEachWay) {
    //  region 0: 0 -> 1 -> 2 (one-way), 2 -> 0 (weight 10); border node 2
    //  region 1: 3, joined to 2 both ways
    const ArrayGraph g(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 0, 10.0}, {2, 3, 4.0}, {3, 2, 4.0}});
    const ContractionResult ch = build_ch(g);
    ReducedGraphConfig config;
    config.method = ReducedGraphConfig::Centrality::PROVIDED;
    // PROVIDED takes one original node per region, in region order.
    config.precomputed_centrals = {0, 3};
    const ReducedGraph rg = build_reduced_graph(g, ch, {0, 0, 0, 1}, infos(2), config);
    // Reduced ids: 0 = node 0, 1 = node 3 (centrals), 2 = node 2.
    EXPECT_EQ(rg.reduced_to_original, (std::vector<uint32_t>{0, 3, 2}));
    const auto arcs = arcs_of(*rg.graph);
    EXPECT_EQ(arcs.at({0, 2}), (std::vector<double>{2.0}));   // 0 -> 2 along the one-way street
    EXPECT_EQ(arcs.at({2, 0}), (std::vector<double>{10.0}));  // back by the long road
    EXPECT_EQ(arcs.at({1, 2}), (std::vector<double>{4.0}));
    EXPECT_EQ(arcs.at({2, 1}), (std::vector<double>{4.0}));
    EXPECT_EQ(arcs.size(), 4u);  // the central of region 1 is itself a border node: no self-loop

    // Without the way back, the arc from the border node is left out.
    const ArrayGraph one_way(4, {{0, 1, 1.0}, {1, 2, 1.0}, {2, 3, 4.0}, {3, 2, 4.0}});
    const ReducedGraph rg2 = build_reduced_graph(one_way, build_ch(one_way), {0, 0, 0, 1}, infos(2), config);
    EXPECT_EQ(arcs_of(*rg2.graph).count({2, 0}), 0u);
    EXPECT_EQ(arcs_of(*rg2.graph).at({0, 2}), (std::vector<double>{2.0}));
}

TEST(ReducedGraph, MethodCases) {
    // Two regions of one node each, joined by a two-way road.
    const ArrayGraph pair(2, {{0, 1, 3.0}, {1, 0, 3.0}});
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    ReducedGraph rg = build_reduced_graph(pair, build_ch(pair), {0, 1}, infos(2), degree);
    EXPECT_EQ(rg.graph->node_count(), 2u);
    EXPECT_EQ(rg.graph->weights, (std::vector<double>{3.0, 3.0}));
    // Crossing edges are stored as reduced (source, target) ids, in both directions.
    EXPECT_EQ(rg.crossing_edges.at(RegionPair{0, 1}),
              (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {1, 0}}));
    EXPECT_EQ(rg.graph->coords.size(), 2u);  // (0, 0) for nodes without coordinates
    EXPECT_EQ(rg.graph->coords[1].lon, 0.0);

    // Degrees 3, 5, 5 in list order: the first node of degree 5.
    std::vector<Edge> edges;
    for (uint32_t t : {4, 5, 6}) edges.push_back({0, t, 1.0});
    for (uint32_t t : {4, 5, 6, 7, 8}) edges.push_back({1, t, 1.0});
    for (uint32_t t : {4, 5, 6, 7, 8}) edges.push_back({2, t, 1.0});
    // The edge 2 -> 3 is pushed and then dropped, and 3 -> 2 is added instead. Node 2 keeps five
    // outgoing edges and gains one incoming. The expected central, node 1, shows this does not
    // lift node 2 above it, and that a tie goes to the lower id.
    edges.push_back({2, 3, 1.0});
    edges.pop_back();
    edges.push_back({3, 2, 1.0});
    const ArrayGraph star(9, edges);
    // Only node 3 is in region 1; its edge 3 -> 2 is the only crossing.
    const std::vector<int32_t> star_region{0, 0, 0, 1, 0, 0, 0, 0, 0};
    rg = build_reduced_graph(star, build_ch(star), star_region, infos(2), degree);
    EXPECT_EQ(rg.reduced_to_original[rg.central_of.at("R0")], 1u);

    // PROVIDED: INVALID_NODE and a node of another region give no central;
    // the region keeps its border nodes. A node beyond the graph is no node
    // id: refused, not silently taken as none.
    ReducedGraphConfig provided;
    provided.method = ReducedGraphConfig::Centrality::PROVIDED;
    // The star has 9 nodes, so 9 is the first id beyond it. Each of these ids must throw
    // out_of_range.
    for (uint32_t beyond : {9u, 100u, INVALID_NODE - 1}) {
        provided.precomputed_centrals = {0, beyond};
        EXPECT_THROW(build_reduced_graph(star, build_ch(star), star_region, infos(2), provided),
                     std::out_of_range)
            << beyond;
    }
    // INVALID_NODE, or node 3 (which lies in region 1), leaves region 0 with no central. Node 2
    // stays in the reduced graph as a border node.
    for (uint32_t bad : {INVALID_NODE, 3u}) {
        provided.precomputed_centrals = {bad, 3};
        rg = build_reduced_graph(star, build_ch(star), star_region, infos(2), provided);
        EXPECT_EQ(rg.central_of.count("R0"), 0u);
        EXPECT_EQ(rg.central_of.count("R1"), 1u);
        EXPECT_EQ(rg.original_to_reduced.count(2), 1u);
    }
    // Any other method value is refused, not taken as PROVIDED, also with
    // the centrals PROVIDED would take.
    provided.precomputed_centrals = {0, 3};
    // Casts values outside the enum. Each throws invalid_argument with a fixed message rather than
    // running any method.
    for (uint32_t value : {3u, 7u, 4294967295u}) {
        provided.method = static_cast<ReducedGraphConfig::Centrality>(value);
        try {
            build_reduced_graph(star, build_ch(star), star_region, infos(2), provided);
            ADD_FAILURE() << value << ": no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "method is not a ReducedGraphConfig::Centrality member") << value;
        }
    }

    // GEOMETRIC_CENTROID: the member nearest the boundary's mean, skipping
    // members without coordinates; first of equals.
    ArrayGraph geo = star;
    // Region 0's boundary square has its mean at (1, 1). Nodes 2 and 4 both sit exactly there, and
    // the first, node 2, wins.
    geo.coords = {{0, 0}, {5, 5}, {1, 1}, {9, 9}, {1, 1}, {0, 0}, {0, 0}, {0, 0}, {0, 0}};
    rg = build_reduced_graph(geo, build_ch(geo), star_region,
                             infos(2, {{{0, 0}, {2, 2}, {0, 2}, {2, 0}}, {}}), {});
    EXPECT_EQ(rg.reduced_to_original[rg.central_of.at("R0")], 2u);
    EXPECT_EQ(rg.central_of.count("R1"), 0u);  // no boundary vertex
}

TEST(ReducedGraph, Errors) {
    // A three-node path. Each case below runs on this graph and returns the invalid_argument text,
    // or "no error".
    const ArrayGraph g(3, {{0, 1, 1.0}, {1, 2, 1.0}});
    const ContractionResult ch = build_ch(g);
    auto message = [&](const std::vector<int32_t>& region, const std::vector<RegionInfo>& regions,
                       const ReducedGraphConfig& config, const ContractionResult& h) -> std::string {
        try {
            build_reduced_graph(g, h, region, regions, config);
        } catch (const std::invalid_argument& e) {
            return e.what();
        }
        return "no error";
    };
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    // No regions: empty, whatever the rest.
    EXPECT_FALSE(build_reduced_graph(g, ch, {0}, {}, {}).valid());
    EXPECT_EQ(build_reduced_graph(g, ch, {0}, {}, {}).graph, nullptr);
    EXPECT_EQ(message({0, 1}, infos(2), degree, ch), "node_region size must equal graph.node_count()");
    EXPECT_NE(message({0, 1, 2}, infos(2), degree, ch).find("not below the region count 2"),
              std::string::npos);
    // A hierarchy built for a four-node graph does not fit the three-node graph.
    EXPECT_NE(message({0, 1, 1}, infos(2), degree, build_ch(ArrayGraph(4, {}))), "no error");
    std::vector<RegionInfo> same = infos(2);
    same[1].id = "R0";
    EXPECT_NE(message({0, 1, 1}, same, degree, ch).find("\"R0\""), std::string::npos);
    // Two empty ids are refused as duplicates here too, unlike regions read from a region file.
    same[0].id = same[1].id = "";
    EXPECT_NE(message({0, 1, 1}, same, degree, ch).find("\"\""), std::string::npos);
    ReducedGraphConfig provided;
    provided.method = ReducedGraphConfig::Centrality::PROVIDED;
    // One central for two regions is refused.
    provided.precomputed_centrals = {0};
    EXPECT_EQ(message({0, 1, 1}, infos(2), provided, ch),
              "ReducedGraphConfig::PROVIDED requires precomputed_centrals of length == regions.size()");
    // The default method needs a boundary for each region; infos without boundaries make the error
    // name the other two methods.
    EXPECT_NE(message({0, 1, 1}, infos(2), {}, ch).find("HIGHEST_DEGREE or PROVIDED"), std::string::npos);
    // One boundary vertex for region 0 is enough, and region 1, left without any, is not an error.
    EXPECT_EQ(message({0, 1, 1}, infos(2, {{{0, 0}}}), {}, ch), "no error");
}

TEST(ReducedGraph, GeographyAdapter) {
    const ArrayGraph g = with_coords(random_multigraph(120, 240, 21, 20.0, true), 21);
    const RegionAssignment a = random_assignment(g.node_count(), 4, 21);
    const ContractionResult ch = build_ch(g);
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    // The adapter takes the region ids from the assignment, so node_region matches "R<r>" as in
    // the direct builds.
    const ReducedGraph rg = build_reduced_geography_graph(g, ch, a, summarize_border_edges(g, a), degree);
    expect_reduced_graph(g, a.region_index, 4, rg);
    // A loaded assignment has no boundaries: GEOMETRIC_CENTROID cannot work.
    EXPECT_THROW(build_reduced_geography_graph(g, ch, a, {}, {}), std::invalid_argument);
}

// Every call that takes an assignment with a graph refuses one assigned on
// another graph of the same node and edge counts (here even with the same
// coordinates, so the same regions), and pairs one that does not know its
// graph (as read from a file) by its counts.
TEST(ReducedGraph, AssignmentOfAnotherGraphOfTheSameSizeIsRefused) {
    const ArrayGraph g = with_coords(random_multigraph(120, 240, 21, 20.0, true), 21);
    ArrayGraph twin = g;
    // Changing one weight keeps the twin's node and edge counts and its coordinates, so both
    // graphs put each node in the same region.
    twin.weights[0] += 1.0;
    const std::vector<RegionSpec> regions = {
        RegionSpec{"W", "", Polygon{{{42.3, 1.3}, {42.3, 1.55}, {42.7, 1.55}, {42.7, 1.3}}}},
        RegionSpec{"E", "", Polygon{{{42.3, 1.55}, {42.3, 1.8}, {42.7, 1.8}, {42.7, 1.55}}}}};
    // The two regions are the western and eastern halves of the coordinate box, split at longitude
    // 1.55.
    const RegionAssignment own = assign_nodes_to_regions(g, regions);
    const RegionAssignment foreign = assign_nodes_to_regions(twin, regions);
    ASSERT_EQ(foreign.region_index, own.region_index);
    RegionAssignment unrecorded = foreign;
    // Clearing built_on leaves no graph record, so each call falls back to matching node and edge
    // counts.
    unrecorded.built_on.reset();

    const ContractionResult ch = build_ch(g);
    const BorderEdgeResult border = summarize_border_edges(g, own);
    ReducedGraphConfig degree;
    degree.method = ReducedGraphConfig::Centrality::HIGHEST_DEGREE;
    const std::vector<std::function<void(const RegionAssignment&)>> calls = {
        [&](const RegionAssignment& a) { boundary_nodes(g, a); },
        [&](const RegionAssignment& a) { summarize_border_edges(g, a); },
        [&](const RegionAssignment& a) { coarsen_graph(g, a, border); },
        [&](const RegionAssignment& a) { build_reduced_geography_graph(g, ch, a, border, degree); },
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_NO_THROW(calls[i](own)) << i;
        EXPECT_THROW(calls[i](foreign), std::invalid_argument) << i;
        EXPECT_NO_THROW(calls[i](unrecorded)) << i;
    }
    // check_assignment_graph holds the assignment to the graph it records: the twin fits foreign
    // but not own.
    EXPECT_NO_THROW(check_assignment_graph(foreign, twin));
    EXPECT_THROW(check_assignment_graph(own, twin), std::invalid_argument);
}

TEST(ReducedGraph, GeometricCentroidIsTheFirstNearestMember) {
    // Members on a coarse lattice, so many lie at exactly equal distances.
    for (uint64_t seed : {31, 32}) {
        // Coordinates on a 0.01-degree lattice of 21 by 21 points put many members at exactly the
        // same distance from a region's mean.
        ArrayGraph g = random_multigraph(400, 800, seed);
        Rng64 rng(seed);
        g.coords.resize(g.node_count());
        for (Coord& c : g.coords)
            c = {42.0 + 0.01 * uniform_int<int>(rng, 0, 20), 1.0 + 0.01 * uniform_int<int>(rng, 0, 20)};
        g.coords[5].lon = std::numeric_limits<double>::quiet_NaN();
        const RegionAssignment a = random_assignment(g.node_count(), 6, seed);
        std::vector<std::vector<Coord>> boundaries;
        for (uint32_t r = 0; r < 6; ++r)
            boundaries.push_back({{42.0 + 0.02 * r, 1.0}, {42.2, 1.0 + 0.03 * r}, {42.1, 1.2}});
        // The four-argument call uses the default config.
        const ReducedGraph rg = build_reduced_graph(g, build_ch(g), a.region_index, infos(6, boundaries));
        for (uint32_t r = 0; r < 6; ++r) {
            Coord mean{0, 0};
            for (const Coord& c : boundaries[r]) mean = {mean.lat + c.lat, mean.lon + c.lon};
            mean = {mean.lat / 3, mean.lon / 3};
            uint32_t expected = INVALID_NODE;
            double best = INF;
            for (uint32_t u = 0; u < g.node_count(); ++u) {
                if (a.region_index[u] != static_cast<int32_t>(r)) continue;
                const double d = haversine_meters(mean, g.coords[u]);
                // best starts at INF, and only a strictly closer member replaces the current one,
                // so ties keep the earlier id.
                if (expected == INVALID_NODE || d < best) {
                    best = d;
                    expected = u;
                }
            }
            EXPECT_EQ(rg.reduced_to_original[rg.central_of.at("R" + std::to_string(r))], expected) << r;
        }
    }
}
