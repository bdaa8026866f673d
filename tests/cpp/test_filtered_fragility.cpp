// Filter-then-verify fragility: with the heuristic screens off it equals
// route_fragility bit for bit; bridges are +inf as leave-one-out Dijkstra
// confirms; the heuristic screens report 1.0; bad options and objects that
// do not belong together are refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "analysis/filtered_fragility.h"
#include "analysis/route_fragility.h"
#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// Compares the raw bytes, so -0.0 and 0.0 count as different while two INF values, or two NaNs
// with the same payload, count as equal; the tests use it to demand exact results rather than
// merely close ones.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof(double)) == 0; }

// Two entries match only if both endpoints agree and both doubles are bit-identical; this is how
// the filtered result is required to reproduce route_fragility exactly.
bool same_entry(const EdgeFragility& x, const EdgeFragility& y) {
    return x.source == y.source && x.target == y.target &&
           same_bits(x.replacement_distance, y.replacement_distance) &&
           same_bits(x.fragility_ratio, y.fragility_ratio);
}

// Members are initialised in declaration order, so graph must stay first: ch and lm are built from
// the stored graph and idx from ch, and reordering the fields would build them from a member not
// yet constructed.
struct Built {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex idx;
    LandmarkData lm;
    explicit Built(ArrayGraph g)
        : graph(std::move(g)), ch(build_ch(graph)), idx(ch), lm(precompute_landmarks(graph)) {}
};

// With both heuristic screens off, the tests below expect only bridges to be screened and every
// other edge to be computed; the other FilterConfig fields keep their defaults.
FilterConfig exact_only() {
    FilterConfig config;
    config.use_ch_level_filter = false;
    config.use_alt_filter = false;
    return config;
}

// A grid whose streets are cut into three edges by two shape points, with
// dead-end spurs: long runs of pass-through nodes and many bridges.
ArrayGraph road_like(uint32_t side, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    // Ids for shape points and spur ends count up from just past the side*side grid nodes, so next
    // ends up as the total node count.
    uint32_t next = side * side;
    auto road = [&](uint32_t a, uint32_t b, double w) { add_two_way(edges, a, b, w); };
    auto street = [&](uint32_t a, uint32_t b) {
        // Each declarator is initialised in turn, so p gets the smaller of the two fresh ids and q
        // the next one.
        const uint32_t p = next++, q = next++;
        // Flooring makes every weight a whole number.
        road(a, p, std::floor(uniform_real(rng, 1.0, 20.0)));
        road(p, q, std::floor(uniform_real(rng, 1.0, 20.0)));
        road(q, b, std::floor(uniform_real(rng, 1.0, 20.0)));
        // The spur end has no other edge, so the spur's two-way edge is a bridge.
        if (uniform_int<uint32_t>(rng, 0, 3) == 0) road(q, next++, 5.0);  // a spur
    };
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            const uint32_t id = r * side + c;
            // A street is left out whenever the draw gives 0, so the grid has gaps and some pairs
            // may be unreachable.
            if (c + 1 < side && uniform_int<uint32_t>(rng, 0, 5) != 0) street(id, id + 1);
            if (r + 1 < side && uniform_int<uint32_t>(rng, 0, 5) != 0) street(id, id + side);
        }
    return ArrayGraph(next, std::move(edges));
}

// The endpoints are drawn independently, so a pair may have s == t or have no route; the same seed
// gives the same pairs for every graph of the same size.
std::vector<std::pair<uint32_t, uint32_t>> random_pairs(uint32_t n, uint32_t count, uint64_t seed) {
    Rng64 rng(seed);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t k = 0; k < count; ++k)
        pairs.push_back({uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)});
    return pairs;
}

}  // namespace

TEST(FilteredFragility, ExactScreenOnlyEqualsRouteFragilityBitForBit) {
    // The third graph, graphs[2], is the only one not required to produce a route that crosses a
    // bridge.
    const ArrayGraph graphs[] = {random_multigraph(120, 260, 3), random_multigraph(150, 250, 8, 20.0, true),
                                 random_grid(12, 5, 100.0, true), road_like(7, 2)};
    for (const ArrayGraph& g : graphs) {
        // Built takes its graph by value, so a copy is made from the const element g.
        Built b{ArrayGraph(g)};
        // binary_search below relies on this list being sorted, with each bridge stored as
        // (smaller id, larger id).
        const std::vector<NodePair> bridges = find_bridges(b.graph).bridges;
        size_t bridge_entries = 0;
        for (const auto& [s, t] : random_pairs(b.graph.node_count(), 60, 11)) {
            const FragilityResult expected = route_fragility(b.ch, b.idx, b.graph, s, t);
            const FilteredFragilityResult got =
                filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, exact_only());
            // These are hard assertions because the entries are compared by index afterwards,
            // which means nothing once the paths differ.
            ASSERT_EQ(got.primary_path, expected.primary_path);
            ASSERT_TRUE(same_bits(got.primary_distance, expected.primary_distance));
            ASSERT_EQ(got.edge_fragilities.size(), expected.edge_fragilities.size());
            uint32_t on_bridges = 0;
            for (size_t i = 0; i < got.edge_fragilities.size(); ++i) {
                const EdgeFragility& e = got.edge_fragilities[i];
                EXPECT_TRUE(same_entry(e, expected.edge_fragilities[i]))
                    << s << " -> " << t << " entry " << i;
                // A bridge is an undirected pair, so the edge is normalised to (smaller, larger)
                // before the lookup, whichever way the route crosses it.
                const NodePair pair(std::min(e.source, e.target), std::max(e.source, e.target));
                if (std::binary_search(bridges.begin(), bridges.end(), pair)) {
                    ++on_bridges;
                    EXPECT_EQ(e.replacement_distance, INF);
                    // Leave-one-out check: with just this edge blocked, a brute-force search must
                    // also find no route from s to t.
                    EXPECT_EQ(brute_force_blocked(b.graph, s, t, {{e.source, e.target}}), INF);
                }
            }
            // With only the bridge screen active, a route of five edges, two of them bridges, must
            // report 2 screened and 3 computed.
            EXPECT_EQ(got.edges_screened, on_bridges);
            // Every entry is counted once, either as screened or as computed.
            EXPECT_EQ(got.edges_screened + got.edges_computed, got.edge_fragilities.size());
            bridge_entries += on_bridges;
        }
        if (&g != &graphs[2]) {
            EXPECT_GT(bridge_entries, 0u) << "the bridge screen is exercised";
        }
    }
}

TEST(FilteredFragility, VerifiedEntriesEqualRouteFragilityBesideHeuristicScreens) {
    // The level screen settles some edges of runs of pass-through nodes; the
    // rest of each run must still read route_fragility's number.
    Built b(road_like(8, 4));
    FilterConfig config;
    config.use_alt_filter = false;
    // Sorting the levels and taking index floor(0.6 * count) gives the threshold the test expects;
    // for 100 nodes that is the 61st smallest level.
    config.ch_level_percentile = 0.6;
    std::vector<uint32_t> sorted(b.ch.levels);
    std::sort(sorted.begin(), sorted.end());
    const uint32_t threshold = sorted[static_cast<size_t>(0.6 * static_cast<double>(sorted.size()))];
    const std::vector<NodePair> bridges = find_bridges(b.graph).bridges;
    size_t mixed = 0;  // a verified entry right after one screened by level
    for (const auto& [s, t] : random_pairs(b.graph.node_count(), 100, 3)) {
        const FragilityResult expected = route_fragility(b.ch, b.idx, b.graph, s, t);
        const FilteredFragilityResult got =
            filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, config);
        ASSERT_EQ(got.edge_fragilities.size(), expected.edge_fragilities.size());
        bool previous_by_level = false;
        uint32_t screened = 0;
        for (size_t i = 0; i < got.edge_fragilities.size(); ++i) {
            const EdgeFragility& e = got.edge_fragilities[i];
            const bool bridge =
                std::binary_search(bridges.begin(), bridges.end(),
                                   NodePair(std::min(e.source, e.target), std::max(e.source, e.target)));
            // An edge counts as screened by level only if both endpoints are at or above the
            // threshold and it is not a bridge; bridges keep their INF entry.
            const bool by_level =
                !bridge && b.ch.levels[e.source] >= threshold && b.ch.levels[e.target] >= threshold;
            if (by_level) {
                EXPECT_EQ(e.fragility_ratio, 1.0);
                // A level-screened edge reads as though its detour were exactly as long as the
                // primary route.
                EXPECT_EQ(e.replacement_distance, got.primary_distance);
            } else {
                EXPECT_TRUE(same_entry(e, expected.edge_fragilities[i]))
                    << s << " -> " << t << " entry " << i;
                mixed += previous_by_level;
            }
            screened += bridge || by_level;
            previous_by_level = by_level;
        }
        EXPECT_EQ(got.edges_screened, screened);
    }
    EXPECT_GT(mixed, 0u);
}

TEST(FilteredFragility, LevelScreenThresholds) {
    Built b(road_like(6, 9));
    const uint32_t n = b.graph.node_count();
    const std::vector<NodePair> bridges = find_bridges(b.graph).bridges;
    // Zero, negative and -INF percentiles all select the smallest level, which every node reaches,
    // so every edge that is not a bridge is screened and none is computed.
    for (double percentile : {0.0, -3.0, -INF}) {
        // The smallest level: every edge that is no bridge reads 1.0.
        FilterConfig config;
        config.use_alt_filter = false;
        config.ch_level_percentile = percentile;
        for (const auto& [s, t] : random_pairs(n, 20, 5)) {
            const FilteredFragilityResult r =
                filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, config);
            EXPECT_EQ(r.edges_computed, 0u);
            for (const EdgeFragility& e : r.edge_fragilities) {
                const bool bridge =
                    std::binary_search(bridges.begin(), bridges.end(),
                                       NodePair(std::min(e.source, e.target), std::max(e.source, e.target)));
                EXPECT_EQ(e.fragility_ratio, bridge ? INF : 1.0);
                EXPECT_EQ(e.replacement_distance, bridge ? INF : r.primary_distance);
            }
        }
    }
    // Percentiles of 1 or more, INF included, select the largest level; the landmark screen is off
    // in both runs, so the screened count must equal the bridge-only count from exact_only.
    for (double percentile : {1.0, 7.5, INF}) {
        // The largest level: only one node holds it, so no edge is screened by level.
        FilterConfig config;
        config.use_alt_filter = false;
        config.ch_level_percentile = percentile;
        for (const auto& [s, t] : random_pairs(n, 20, 6)) {
            const FilteredFragilityResult r =
                filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, config);
            const FilteredFragilityResult exact =
                filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, exact_only());
            EXPECT_EQ(r.edges_screened, exact.edges_screened);
        }
    }
    FilterConfig nan_config;
    // A NaN percentile is refused with invalid_argument, but only while the level screen is on.
    nan_config.ch_level_percentile = std::nan("");
    EXPECT_THROW(filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, 0, 1, nan_config),
                 std::invalid_argument);
    nan_config.use_ch_level_filter = false;  // not read then
    EXPECT_NO_THROW(filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, 0, 1, nan_config));
}

TEST(FilteredFragility, LandmarkScreen) {
    Built b(random_grid(10, 3));
    const uint32_t n = b.graph.node_count();
    FilterConfig config;
    config.use_ch_level_filter = false;
    // With the level screen off, whether a route is screened depends only on this threshold and
    // the landmark bound for s and t.
    config.skip_ratio_threshold = 1e9;  // applies wherever the bound is positive
    size_t screened_routes = 0;
    for (const auto& [s, t] : random_pairs(n, 30, 8)) {
        const FilteredFragilityResult r = filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, config);
        // Pairs with s == t or with no route have no entries to check.
        if (r.edge_fragilities.empty()) continue;
        const double bound = b.lm.lower_bound(s, t);
        // A route is screened entirely exactly when the landmark lower bound is positive, and not
        // at all otherwise.
        EXPECT_EQ(r.edges_screened == r.edge_fragilities.size(), bound > 0.0);
        if (bound > 0.0) {
            ++screened_routes;
            for (const EdgeFragility& e : r.edge_fragilities) EXPECT_EQ(e.fragility_ratio, 1.0);
        }
        // A threshold of 0, or no landmarks: the screen never applies.
        FilterConfig never = config;
        never.skip_ratio_threshold = 0.0;
        EXPECT_EQ(filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, s, t, never).edges_screened, 0u);
        // An empty LandmarkData is accepted rather than refused as a mismatch, and it never
        // screens anything.
        EXPECT_EQ(filtered_route_fragility(b.ch, b.idx, b.graph, LandmarkData(), s, t, config).edges_screened,
                  0u);
    }
    EXPECT_GT(screened_routes, 0u);
}

TEST(FilteredFragility, DegenerateRoutesAndRefusedObjects) {
    //   0 --1--> 1 --1--> 2 --3--> 4
    //   |                 ^
    //   +--1--> 3 ---1----+
    Built b(ArrayGraph(5, {{0, 1, 1, 0.0, {}},
                           {1, 2, 1, 0.0, {}},
                           {0, 3, 1, 0.0, {}},
                           {3, 2, 1, 0.0, {}},
                           {2, 4, 3, 0.0, {}}}));
    // Both 0-1-2-4 and 0-3-2-4 are 5 long, so either may be the primary route; each has three
    // edges and ends with 2 -> 4.
    const FilteredFragilityResult r =
        filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, 0, 4, exact_only());
    ASSERT_EQ(r.edge_fragilities.size(), 3u);
    EXPECT_EQ(r.edge_fragilities[2].fragility_ratio, INF);  // 2 -> 4, a bridge
    // 2 -> 4 is the only way into node 4, so it is a bridge; each of the other two edges has the
    // equally long path through the other middle node, so both are computed.
    EXPECT_EQ(r.edges_screened, 1u);
    EXPECT_EQ(r.edges_computed, 2u);

    // Here no config is passed, so the defaults apply. The same node as source and target gives a
    // one-node path, distance 0 and no entries.
    const FilteredFragilityResult same = filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, 3, 3);
    EXPECT_EQ(same.primary_distance, 0.0);
    EXPECT_EQ(same.primary_path, std::vector<uint32_t>{3});
    EXPECT_TRUE(same.edge_fragilities.empty());
    EXPECT_EQ(same.edges_screened + same.edges_computed, 0u);

    // Node 4 has no outgoing edges, so 4 -> 0 has no route: INF with an empty path.
    const FilteredFragilityResult none = filtered_route_fragility(b.ch, b.idx, b.graph, b.lm, 4, 0);
    EXPECT_EQ(none.primary_distance, INF);
    EXPECT_TRUE(none.primary_path.empty());
    EXPECT_EQ(none.edges_screened + none.edges_computed, 0u);

    Built other(random_multigraph(6, 10, 1));
    // A graph, shortcut index or landmark table built from a different graph is refused, each one
    // separately.
    EXPECT_THROW(filtered_route_fragility(b.ch, b.idx, other.graph, b.lm, 0, 4), std::invalid_argument);
    EXPECT_THROW(filtered_route_fragility(b.ch, other.idx, b.graph, b.lm, 0, 4), std::invalid_argument);
    EXPECT_THROW(filtered_route_fragility(b.ch, b.idx, b.graph, other.lm, 0, 4), std::invalid_argument);
    // Landmarks of another graph of the same size: 2 -> 4 weighs 30 there.
    ArrayGraph heavier = b.graph;
    heavier.weights[heavier.offsets[2]] = 30.0;
    const LandmarkData heavier_lm = precompute_landmarks(heavier);
    // A bound above the true distance of 5 shows these landmarks do not fit b.graph; they are
    // refused even though the node and edge counts match.
    EXPECT_GT(heavier_lm.lower_bound(0, 4), r.primary_distance);
    EXPECT_THROW(filtered_route_fragility(b.ch, b.idx, b.graph, heavier_lm, 0, 4), std::invalid_argument);
    LandmarkData short_table = b.lm;
    // Dropping one entry from the last row of to_landmark makes the table too short for the graph,
    // which must be refused.
    short_table.to_landmark.back().pop_back();
    EXPECT_THROW(filtered_route_fragility(b.ch, b.idx, b.graph, short_table, 0, 4), std::invalid_argument);
}
