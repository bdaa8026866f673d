// Snapper against a scan of every edge, the snapped-point hierarchy query
// against plain Dijkstra, and the snap-quality report.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "coordinate_graphs.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "geo/snapper.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

SnapResult snapped(uint32_t source, double distance_m, bool at_endpoint) {
    SnapResult r;
    r.source = source;
    r.target = source + 1;
    r.distance_m = distance_m;
    r.at_endpoint = at_endpoint;
    return r;
}

}  // namespace

TEST(Snapper, SnapsOntoTheNearestEdgeWithinRange) {
    struct Case {
        ArrayGraph graph;
        std::vector<Coord> points;
        double range;  // besides an unlimited one
    };
    const ArrayGraph grid = jittered_grid(30, 2), diagonals = diagonals_over_grid(30, 6);
    const ArrayGraph meridian = meridian_roads(300, 3), scatter = scattered_roads(1500, 4);
    const Case cases[] = {
        {grid, query_points(grid, 200, 5), 60.0},
        {diagonals, query_points(diagonals, 200, 5), 60.0},
        // Roads on both sides of the 180th meridian and across it, points on
        // both sides; roads and points over the whole globe.
        {meridian, meridian_points(200, 5), 5000.0},
        {scatter, global_points(200, 5), 50000.0},
    };
    for (const Case& c : cases) {
        const ArrayGraph& g = c.graph;
        const Snapper snapper(g);
        for (const Coord& p : c.points) {
            const std::vector<NearEdge> all = edges_by_distance(g, p);
            for (double max_dist : {INF, c.range}) {
                const SnapResult r = snapper.snap(p, max_dist);
                if (all.front().distance_m >= max_dist) {
                    EXPECT_EQ(r.source, INVALID_NODE);
                    EXPECT_EQ(r.target, INVALID_NODE);
                    EXPECT_EQ(r.distance_m, 0.0);
                    EXPECT_EQ(r.edge_weight, 0.0);
                    continue;
                }
                const NearEdge& best = all.front();
                const SegmentProjection proj = project_to_segment(p, g.coords[best.from], g.coords[best.to]);
                ASSERT_EQ(r.source, best.from);
                ASSERT_EQ(r.target, best.to);
                EXPECT_EQ(r.distance_m, best.distance_m);
                EXPECT_EQ(r.t, proj.t);
                EXPECT_EQ(r.point.lat, proj.point.lat);
                EXPECT_EQ(r.point.lon, proj.point.lon);
                EXPECT_EQ(r.edge_weight, g.weights[best.edge]);
                EXPECT_DOUBLE_EQ(r.weight_from_source + r.weight_to_target, r.edge_weight);
                EXPECT_EQ(r.weight_from_source, r.t * r.edge_weight);
                EXPECT_EQ(r.at_endpoint, r.t < 0.01 || r.t > 0.99);
                EXPECT_LE(std::abs(r.point.lon), 180.0);
            }
        }
    }
}

TEST(Snapper, SnapsAcrossTheMeridian) {
    // Road 0 -> 1 lies just west of the 180th meridian, road 2 -> 3 a degree
    // east of it; the point lies east of the meridian, 0.06 degrees of
    // longitude beyond road 0 -> 1 (8.45 km from it) and 110 km from
    // road 2 -> 3. Road 4 -> 5 crosses the meridian. Each snap equals the one
    // on the graph turned 180 degrees onto the prime meridian, where nothing
    // crosses, turned back.
    const ArrayGraph g(
        {0, 1, 1, 2, 2, 3, 3}, {1, 3, 5}, {10.0, 20.0, 30.0},
        {{0.0, 179.9}, {0.1, 179.95}, {0.05, -179.0}, {0.06, -179.0}, {10.0, 179.95}, {10.02, -179.97}});
    const ArrayGraph turned = shifted(g, 180.0);
    const Snapper snapper(g), turned_snapper(turned);
    struct Case {
        Coord p;
        uint32_t source;
    };
    const Case cases[] = {
        {{0.05, -179.99}, 0}, {{10.02, 179.99}, 4}, {{9.99, -179.99}, 4}, {{10.01, 180.0}, 4}};
    for (const Case& c : cases) {
        const SnapResult r = snapper.snap(c.p, 50000.0);
        const SnapResult there = turned_snapper.snap(shifted(c.p, 180.0), 50000.0);
        ASSERT_EQ(r.source, c.source) << c.p.lon;
        EXPECT_EQ(r.target, c.source + 1);
        EXPECT_EQ(there.source, c.source);
        EXPECT_NEAR(r.t, there.t, 1e-9);
        EXPECT_NEAR(r.distance_m, there.distance_m, 1e-6);
        EXPECT_NEAR(r.point.lat, there.point.lat, 1e-12);
        EXPECT_NEAR(shifted(r.point, 180.0).lon, there.point.lon, 1e-9);
        EXPECT_LE(std::abs(r.point.lon), 180.0);
        EXPECT_EQ(r.edge_weight, g.weights[r.source == 0 ? 0 : 2]);
    }
    EXPECT_NEAR(snapper.snap(cases[0].p, 50000.0).distance_m, 8453.7, 0.1);
}

TEST(Snapper, RangeIsStrict) {
    const ArrayGraph g = jittered_grid(10, 1);
    const Snapper snapper(g);
    for (const Coord& p : query_points(g, 50, 3)) {
        const double d = snapper.snap(p, INF).distance_m;
        EXPECT_EQ(snapper.snap(p, d).source, INVALID_NODE);
        EXPECT_NE(snapper.snap(p, std::nextafter(d, INF)).source, INVALID_NODE);
        EXPECT_EQ(snapper.snap(p, 0.0).source, INVALID_NODE);
    }
    // A NaN range is refused, by the batch too, rather than snapping nothing
    // as if no road were near.
    const std::vector<Coord> points = query_points(g, 3, 4);
    for (const auto& call : std::initializer_list<std::function<void()>>{
             [&] { snapper.snap(points[0], std::numeric_limits<double>::quiet_NaN()); },
             [&] { snapper.snap_batch(points, -std::numeric_limits<double>::quiet_NaN()); }}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "snap: max_dist must not be NaN");
        }
    }
}

TEST(Snapper, ParallelEdgesTwoWayRoadsAndEndpoints) {
    // 0 -> 1 twice (weights 7, 3), 1 -> 0 once (weight 5); 2 sits apart.
    const ArrayGraph g({0, 2, 3, 3}, {1, 1, 0}, {7.0, 3.0, 5.0}, {{46.0, 7.0}, {46.0, 7.01}, {47.0, 7.0}});
    const Snapper snapper(g);
    const SnapResult mid = snapper.snap(Coord{46.0, 7.0025}, 100.0);
    // On the line all three segments lie at distance 0; the first wins.
    EXPECT_EQ(mid.source, 0u);
    EXPECT_EQ(mid.target, 1u);
    EXPECT_EQ(mid.edge_weight, 7.0);
    EXPECT_NEAR(mid.t, 0.25, 1e-12);
    EXPECT_NEAR(mid.weight_from_source, 1.75, 1e-12);
    EXPECT_NEAR(mid.weight_to_target, 5.25, 1e-12);
    EXPECT_FALSE(mid.at_endpoint);
    const SnapResult end = snapper.snap(Coord{46.0001, 7.00995}, 100.0);
    EXPECT_TRUE(end.at_endpoint);  // t above 0.99 from node 0, or below 0.01 from node 1

    // Only 1 -> 0 is left: t is measured from its source, node 1.
    const ArrayGraph back({0, 0, 1, 1}, {0}, {5.0}, {{46.0, 7.0}, {46.0, 7.01}, {47.0, 7.0}});
    const SnapResult r = Snapper(back).snap(Coord{46.0, 7.0025}, 100.0);
    EXPECT_EQ(r.source, 1u);
    EXPECT_NEAR(r.t, 0.75, 1e-12);
    EXPECT_NEAR(r.weight_from_source, 3.75, 1e-12);

    EXPECT_TRUE(snapper.snap_batch({}, 10.0).empty());
    const std::vector<Coord> batch{{46.0, 7.0025}, {50.0, 7.0}, {46.0001, 7.00995}};
    const std::vector<SnapResult> results = snapper.snap_batch(batch, 100.0);
    ASSERT_EQ(results.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const SnapResult one = snapper.snap(batch[i], 100.0);
        EXPECT_EQ(results[i].source, one.source);
        EXPECT_EQ(results[i].distance_m, one.distance_m);
    }
    EXPECT_EQ(results[1].source, INVALID_NODE);
}

TEST(Snapper, GraphWithoutCoordinatesIsRefused) {
    const ArrayGraph g({0, 1, 1}, {1}, {1.0}, {});
    try {
        Snapper s(g);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Snapper requires a graph with coordinates");
    }
}

TEST(Snapper, SnappedPointsRouteThroughTheHierarchy) {
    // The distance between two snapped points is the best of the four ways
    // through the ends of their edges: a's point to an end of a's edge, then
    // the shortest path to an end of b's edge, then on to b's point.
    const ArrayGraph g = jittered_grid(20, 12);
    const Snapper snapper(g);
    const ContractionResult ch = build_ch(g);
    const CHQuery query(ch);
    const std::vector<Coord> points = query_points(g, 60, 8);
    for (size_t i = 0; i + 1 < points.size(); i += 2) {
        const SnapResult a = snapper.snap(points[i], 200.0), b = snapper.snap(points[i + 1], 200.0);
        if (a.source == INVALID_NODE || b.source == INVALID_NODE) {
            EXPECT_EQ(query.distance(a, b), INF);
            continue;
        }
        double expected = INF;
        const std::pair<uint32_t, double> a_ends[] = {{a.source, a.weight_from_source},
                                                      {a.target, a.weight_to_target}};
        const std::pair<uint32_t, double> b_ends[] = {{b.source, b.weight_from_source},
                                                      {b.target, b.weight_to_target}};
        for (auto [x, to_x] : a_ends)
            for (auto [y, from_y] : b_ends)
                expected = std::min(expected, to_x + dijkstra_pair(g, x, y) + from_y);
        EXPECT_NEAR(query.distance(a, b), expected, 1e-9 * expected) << i;
    }
}

TEST(SnapQuality, CountsAndPercentiles) {
    const SnapQualityReport empty = snap_quality({});
    EXPECT_EQ(empty.total, 0u);
    EXPECT_EQ(empty.succeeded + empty.failed + empty.exact_node + empty.warned, 0u);
    EXPECT_EQ(empty.p50_distance_m + empty.p90_distance_m + empty.p95_distance_m + empty.p99_distance_m +
                  empty.max_distance_m,
              0.0);

    // Ten successes at 10, 9, ..., 1 m, two failures (whose distances never
    // count), one at an endpoint.
    std::vector<SnapResult> results;
    for (int d = 10; d >= 1; --d) results.push_back(snapped(0, d, d == 4));
    results.push_back(SnapResult{});
    SnapResult failed;
    failed.distance_m = 1000.0;
    results.push_back(failed);
    const SnapQualityReport r = snap_quality(results, 8.0);
    EXPECT_EQ(r.total, 12u);
    EXPECT_EQ(r.succeeded, 10u);
    EXPECT_EQ(r.failed, 2u);
    EXPECT_EQ(r.exact_node, 1u);
    EXPECT_EQ(r.warned, 2u);  // 9 and 10; 8 is not above the threshold
    EXPECT_EQ(r.p50_distance_m, 6.0);
    EXPECT_EQ(r.p90_distance_m, 10.0);
    EXPECT_EQ(r.p95_distance_m, 10.0);
    EXPECT_EQ(r.p99_distance_m, 10.0);
    EXPECT_EQ(r.max_distance_m, 10.0);

    const SnapQualityReport one = snap_quality({snapped(3, 250.0, false)});
    EXPECT_EQ(one.warned, 1u);
    // A threshold of +inf warns of nothing; NaN is refused, not taken as a
    // threshold that warns of nothing.
    EXPECT_EQ(snap_quality(results, std::numeric_limits<double>::infinity()).warned, 0u);
    EXPECT_EQ(snap_quality(results, -std::numeric_limits<double>::infinity()).warned, 10u);
    try {
        snap_quality(results, std::numeric_limits<double>::quiet_NaN());
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "snap_quality: warn_threshold_m must not be NaN");
    }
    for (double v :
         {one.p50_distance_m, one.p90_distance_m, one.p95_distance_m, one.p99_distance_m, one.max_distance_m})
        EXPECT_EQ(v, 250.0);

    // 200 distances 0..199: p90 = d[180], p95 = d[190], p99 = d[198].
    std::vector<SnapResult> many;
    for (int d = 199; d >= 0; --d) many.push_back(snapped(1, d, false));
    const SnapQualityReport m = snap_quality(many);
    EXPECT_EQ(m.p50_distance_m, 100.0);
    EXPECT_EQ(m.p90_distance_m, 180.0);
    EXPECT_EQ(m.p95_distance_m, 190.0);
    EXPECT_EQ(m.p99_distance_m, 198.0);
    EXPECT_EQ(m.max_distance_m, 199.0);
}
