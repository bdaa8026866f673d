// Via-node alternative routes: hand-built hierarchies (levels chosen so that
// no shortcut is needed) pin the acceptance rules; built hierarchies on random
// graphs check every returned route against the graph itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "analysis/alternative_routes.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;
using sontix::testing::two_way_path;

namespace {

// A hierarchy over `edges` with the given levels and no shortcuts: each edge
// is an upward arc at its tail or a downward arc at its head.
ContractionResult hand_hierarchy(uint32_t n, const std::vector<Edge>& edges,
                                 const std::vector<uint32_t>& levels) {
    ContractionResult ch;
    ch.num_nodes = n;
    ch.levels = levels;
    ch.order.resize(n);
    for (uint32_t v = 0; v < n; ++v) ch.order[levels[v]] = v;
    std::vector<std::vector<std::pair<uint32_t, double>>> up(n), down(n);
    for (const Edge& e : edges) {
        if (levels[e.source] < levels[e.target])
            up[e.source].push_back({e.target, e.weight});
        else
            down[e.target].push_back({e.source, e.weight});
    }
    for (uint32_t v = 0; v < n; ++v) {
        for (auto [y, w] : up[v]) {
            ch.up_targets.push_back(y);
            ch.up_weights.push_back(w);
            ch.up_middle.push_back(INVALID_NODE);
        }
        ch.up_offsets.push_back(static_cast<uint32_t>(ch.up_targets.size()));
        for (auto [y, w] : down[v]) {
            ch.down_targets.push_back(y);
            ch.down_weights.push_back(w);
            ch.down_middle.push_back(INVALID_NODE);
        }
        ch.down_offsets.push_back(static_cast<uint32_t>(ch.down_targets.size()));
    }
    return ch;
}

ViaPathConfig config(double stretch, double sharing, uint32_t count) {
    return ViaPathConfig{stretch, sharing, count};
}

//        +--2--> 2 --2--+             levels: 0 lowest, then 1, 2, 3, so both
//   0 ---+               +--> 1       searches see 2 and 3 and no shortcut is
//        +-2.5-> 3 -2.5-+             needed. Shortest 0-2-1 (4); via 3: 5.
ContractionResult diamond() {
    return hand_hierarchy(4, {{0, 2, 2.0}, {2, 1, 2.0}, {0, 3, 2.5}, {3, 1, 2.5}}, {0, 1, 2, 3});
}

}  // namespace

TEST(AlternativeRoutes, StretchLimitIsInclusive) {
    ContractionResult ch = diamond();
    auto alts = find_alternative_routes(ch, 0, 1, config(1.25, 0.8, 3));
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(alts[0].path, (std::vector<uint32_t>{0, 3, 1}));
    EXPECT_EQ(alts[0].distance, 5.0);
    EXPECT_EQ(alts[0].stretch, 1.25);
    EXPECT_EQ(alts[0].sharing, 0.0);
    EXPECT_TRUE(find_alternative_routes(ch, 0, 1, config(1.2499, 0.8, 3)).empty());
}

TEST(AlternativeRoutes, DegenerateQueriesAndZeroLimits) {
    ContractionResult ch = diamond();
    EXPECT_TRUE(find_alternative_routes(ch, 0, 0, config(2, 0.8, 3)).empty());  // source == target
    EXPECT_TRUE(find_alternative_routes(ch, 1, 0, config(2, 0.8, 3)).empty());  // no route
    EXPECT_TRUE(find_alternative_routes(ch, 0, 1, config(2, 0.8, 0)).empty());  // none wanted
    EXPECT_TRUE(find_alternative_routes(ch, 0, 1, config(2, 0.0, 3)).empty());  // sharing 0 >= 0
}

//   0 -1-> 2 -1-> 3 -1-> 1     shortest 0-2-3-1 (3); via 4: 0-2-4-1 (4),
//          \--1-> 4 -2--^      sharing its first edge of three.
TEST(AlternativeRoutes, SharingLimitIsExclusive) {
    ContractionResult ch =
        hand_hierarchy(5, {{0, 2, 1.0}, {2, 3, 1.0}, {3, 1, 1.0}, {2, 4, 1.0}, {4, 1, 2.0}}, {0, 1, 2, 3, 4});
    auto alts = find_alternative_routes(ch, 0, 1, config(2.0, 0.34, 3));
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(alts[0].path, (std::vector<uint32_t>{0, 2, 4, 1}));
    EXPECT_DOUBLE_EQ(alts[0].sharing, 1.0 / 3.0);
    EXPECT_TRUE(find_alternative_routes(ch, 0, 1, config(2.0, 1.0 / 3.0, 3)).empty());
}

//   0 -1-> 2 -1-> 1            shortest 0-2-1 (2). Node 4 (level 4) and node 3
//    \-1-> 4 -1-> 3 -1-> 1     (level 3) are both via candidates (3 through the
//    \-----100----^            heavy edge 0 -> 3), and both give 0-4-3-1.
TEST(AlternativeRoutes, ViaNodesWithTheSameRouteGiveOneAlternative) {
    ContractionResult ch = hand_hierarchy(
        5, {{0, 2, 1.0}, {2, 1, 1.0}, {0, 4, 1.0}, {4, 3, 1.0}, {3, 1, 1.0}, {0, 3, 100.0}}, {0, 1, 2, 3, 4});
    auto alts = find_alternative_routes(ch, 0, 1, config(100.0, 0.8, 5));
    ASSERT_EQ(alts.size(), 1u);
    EXPECT_EQ(alts[0].path, (std::vector<uint32_t>{0, 4, 3, 1}));
    EXPECT_EQ(alts[0].distance, 3.0);
}

//        +--2--> 2 --2--+         Shortest 0-2-1 (4). Node 4 hangs off 2 by a
//   0 ---+     2 <-> 4   +--> 1   two-way spur of 0.1: its cost 4.2 makes it
//        +-2.5-> 3 -2.5-+         the first via candidate, and it joins
// 0-2-4 and 4-2-1 into 0-2-4-2-1, the shortest route with a round trip added
// (stretch 1.05, sharing 2 of 4 edges): never an alternative. Via 3 (cost 5)
// gives 0-3-1.
TEST(AlternativeRoutes, PathsThatPassANodeTwiceAreSkipped) {
    const std::vector<Edge> edges = {{0, 2, 2.0}, {2, 1, 2.0}, {0, 3, 2.5},
                                     {3, 1, 2.5}, {2, 4, 0.1}, {4, 2, 0.1}};
    ContractionResult ch = hand_hierarchy(5, edges, {0, 1, 2, 3, 4});
    // The round trip is the cheapest candidate, and within the limits.
    CHQuery query(ch);
    EXPECT_EQ(query.route(0, 4).path, (std::vector<uint32_t>{0, 2, 4}));
    EXPECT_EQ(query.route(4, 1).path, (std::vector<uint32_t>{4, 2, 1}));
    for (uint32_t count : {1u, 3u}) {
        auto alts = find_alternative_routes(ch, 0, 1, config(1.25, 0.8, count));
        ASSERT_EQ(alts.size(), 1u) << count;
        EXPECT_EQ(alts[0].path, (std::vector<uint32_t>{0, 3, 1}));
        EXPECT_EQ(alts[0].distance, 5.0);
    }
    // With the detour over 3 out of reach, nothing is left.
    EXPECT_TRUE(find_alternative_routes(ch, 0, 1, config(1.2, 0.8, 3)).empty());
    // A workspace kept between calls gives the same, call after call.
    ViaPathSearch reused(ch);
    for (int i = 0; i < 3; ++i) {
        auto alts = reused.find(0, 1, config(1.25, 0.8, 3));
        ASSERT_EQ(alts.size(), 1u);
        EXPECT_EQ(alts[0].path, (std::vector<uint32_t>{0, 3, 1}));
    }
}

TEST(AlternativeRoutes, TwoWayLineHasNoAlternative) {
    const ArrayGraph g = two_way_path(12);
    ContractionResult ch = build_ch(g);
    for (uint32_t s = 0; s < 12; ++s)
        for (uint32_t t = 0; t < 12; ++t)
            EXPECT_TRUE(find_alternative_routes(ch, s, t, ViaPathConfig{}).empty());
}

// Every alternative is a walk of the graph whose lightest edge weights sum to
// its distance, within the limits, off the shortest route and unrepeated.
TEST(AlternativeRoutes, RandomGraphsGiveRealWalksWithinTheLimits) {
    Rng64 rng(11);
    size_t found = 0;
    for (uint64_t seed = 1; seed <= 30; ++seed) {
        const uint32_t n = 60;
        std::vector<Edge> edges;
        for (int i = 0; i < 150; ++i) {
            uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1), v = uniform_int<uint32_t>(rng, 0, n - 1);
            if (u == v) continue;
            double w = static_cast<double>(uniform_int<int>(rng, 1, 20));
            edges.push_back({u, v, w, 0.0, {}});
            if (uniform_int<int>(rng, 0, 2) != 0) edges.push_back({v, u, w, 0.0, {}});
            if (uniform_int<int>(rng, 0, 9) == 0) edges.push_back({u, v, w + 3, 0.0, {}});
        }
        ArrayGraph g(n, edges);
        ContractionResult ch = build_ch(g);
        CHQuery query(ch);
        ViaPathSearch reused(ch);
        for (int q = 0; q < 15; ++q) {
            uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1), t = uniform_int<uint32_t>(rng, 0, n - 1);
            ViaPathConfig cfg{uniform_real(rng, 1.0, 2.0), uniform_real(rng, 0.2, 1.0),
                              uniform_int<uint32_t>(rng, 0, 6)};
            auto alts = find_alternative_routes(ch, s, t, cfg);
            auto again = reused.find(s, t, cfg);
            ASSERT_EQ(alts.size(), again.size());
            EXPECT_LE(alts.size(), cfg.max_alternatives);
            const double shortest = dijkstra_pair(g, s, t);
            RouteResult primary = query.route(s, t);
            std::set<uint64_t> primary_edges;
            for (size_t i = 0; i + 1 < primary.path.size(); ++i)
                primary_edges.insert(edge_key(primary.path[i], primary.path[i + 1]));
            std::set<std::vector<uint32_t>> seen;
            for (size_t a = 0; a < alts.size(); ++a) {
                const AlternateRouteResult& alt = alts[a];
                EXPECT_EQ(alt.path, again[a].path);
                ASSERT_GE(alt.path.size(), 3u);
                EXPECT_EQ(alt.path.front(), s);
                EXPECT_EQ(alt.path.back(), t);
                double sum = 0;
                size_t shared = 0;
                for (size_t i = 0; i + 1 < alt.path.size(); ++i) {
                    double lightest = INF;
                    uint32_t u = alt.path[i];
                    for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
                        if (g.targets[e] == alt.path[i + 1]) lightest = std::min(lightest, g.weights[e]);
                    ASSERT_LT(lightest, INF) << "no edge " << u << " -> " << alt.path[i + 1];
                    sum += lightest;
                    shared += primary_edges.count(edge_key(u, alt.path[i + 1]));
                }
                EXPECT_EQ(sum, alt.distance);
                EXPECT_EQ(alt.stretch, alt.distance / shortest);
                EXPECT_LE(alt.stretch, cfg.max_stretch);
                EXPECT_EQ(alt.sharing,
                          static_cast<double>(shared) / (static_cast<double>(alt.path.size()) - 1.0));
                EXPECT_LT(alt.sharing, cfg.max_sharing);
                EXPECT_NE(alt.path, primary.path);
                EXPECT_TRUE(std::any_of(alt.path.begin(), alt.path.end(), [&](uint32_t v) {
                    return std::find(primary.path.begin(), primary.path.end(), v) == primary.path.end();
                }));
                EXPECT_TRUE(seen.insert(alt.path).second) << "repeated alternative";
                EXPECT_EQ(std::set<uint32_t>(alt.path.begin(), alt.path.end()).size(), alt.path.size())
                    << "a node passed twice";
                ++found;
            }
        }
    }
    EXPECT_GT(found, 20u);  // the check above must have had something to check
}
