// Point in polygon, haversine and segment projection.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>

#include "core/geometry.h"

using namespace sontix;

TEST(PointInPolygon, RingsAndOrientation) {
    const std::vector<Coord> square = {{0, 0}, {0, 2}, {2, 2}, {2, 0}};
    const std::vector<Coord> reversed(square.rbegin(), square.rend());
    std::vector<Coord> closed = square;
    closed.push_back(square[0]);
    const std::vector<const std::vector<Coord>*> rings = {&square, &reversed, &closed};
    for (const std::vector<Coord>* ring : rings) {
        EXPECT_TRUE(point_in_polygon({1, 1}, *ring));
        EXPECT_FALSE(point_in_polygon({3, 1}, *ring));
        EXPECT_FALSE(point_in_polygon({1, -1}, *ring));
    }
    EXPECT_FALSE(point_in_polygon({0, 0}, {}));
    EXPECT_FALSE(point_in_polygon({0.1, 0.1}, {{0, 0}, {1, 1}}));
    // Three entries whose last repeats the first: two distinct vertices.
    EXPECT_FALSE(point_in_polygon({0.2, 0.1}, {{0, 0}, {1, 0}, {0, 0}}));
    const std::vector<Coord> triangle = {{0, 0}, {0, 4}, {4, 0}};
    std::vector<Coord> triangle_closed = triangle;
    triangle_closed.push_back(triangle[0]);
    for (double lat = -0.5; lat < 4.5; lat += 0.25)
        for (double lon = -0.5; lon < 4.5; lon += 0.25)
            EXPECT_EQ(point_in_polygon({lat, lon}, triangle), point_in_polygon({lat, lon}, triangle_closed));
}

TEST(Haversine, KnownDistancesAndAntipodes) {
    EXPECT_NEAR(haversine_meters({0, 0}, {1, 0}), 111194.9, 0.1);
    EXPECT_EQ(haversine_meters({45, 7}, {45, 7}), 0.0);
    EXPECT_DOUBLE_EQ(haversine_meters({10, 20}, {-30, 40}), haversine_meters({-30, 40}, {10, 20}));
    // Rounding pushes the intermediate past 1 for near-antipodal points.
    for (double lat : {0.0, 12.5, 45.0, 89.9}) {
        double d = haversine_meters({lat, 0}, {-lat, 180});
        EXPECT_FALSE(std::isnan(d));
        EXPECT_NEAR(d, M_PI * 6371000.0, 1.0);
    }
}

TEST(ProjectToSegment, EndsDegenerateAndInterior) {
    Coord a{0, 0}, b{0, 1};
    auto before = project_to_segment({0, -1}, a, b);
    EXPECT_EQ(before.t, 0.0);
    auto after = project_to_segment({0, 3}, a, b);
    EXPECT_EQ(after.t, 1.0);
    auto degenerate = project_to_segment({1, 1}, a, a);
    EXPECT_EQ(degenerate.t, 0.0);
    EXPECT_EQ(degenerate.point.lat, a.lat);
    auto on = project_to_segment({0, 0.25}, a, b);
    EXPECT_DOUBLE_EQ(on.t, 0.25);
    EXPECT_NEAR(on.distance_m, 0.0, 1e-6);
    auto off = project_to_segment({0.5, 0.5}, a, b);
    EXPECT_DOUBLE_EQ(off.point.lon, 0.5);
    EXPECT_NEAR(off.distance_m, haversine_meters({0.5, 0.5}, {0, 0.5}), 1e-9);
}

TEST(ProjectToSegment, AcrossTheMeridianAsOnThePrimeMeridian) {
    // Turning segment and point 180 degrees about the polar axis moves the
    // 180th meridian onto the prime one, where no longitude difference needs
    // to go the other way round; t, the distance and the point stay.
    auto turned = [](Coord c) { return Coord{c.lat, std::remainder(c.lon + 180.0, 360.0)}; };
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> lat(-1.0, 1.0), lon(-2.0, 2.0);
    for (int i = 0; i < 2000; ++i) {
        const double band = i % 2 == 0 ? 0.0 : 65.0;
        auto near_meridian = [&] {
            // Within 2 degrees on either side; a tenth exactly on +180 or -180.
            const double x = lon(rng);
            const double from_meridian = std::abs(x) < 0.2 ? 0.0 : std::abs(x);
            return Coord{band + lat(rng), x >= 0.0 ? 180.0 - from_meridian : -180.0 + from_meridian};
        };
        const Coord a = near_meridian(), b = near_meridian(), p = near_meridian();
        const SegmentProjection here = project_to_segment(p, a, b);
        const SegmentProjection there = project_to_segment(turned(p), turned(a), turned(b));
        ASSERT_NEAR(here.t, there.t, 1e-9) << i;
        ASSERT_NEAR(here.distance_m, there.distance_m, 1e-6) << i;
        ASSERT_NEAR(here.point.lat, there.point.lat, 1e-12) << i;
        ASSERT_NEAR(turned(here.point).lon, there.point.lon, 1e-9) << i;
        ASSERT_LE(std::abs(here.point.lon), 180.0) << i;
    }
    // 0.06 degrees of longitude east of the end at 179.95: the same as 0.06
    // degrees east of 0 at the equator.
    const SegmentProjection beyond = project_to_segment({0.0, -179.99}, {0.0, 179.9}, {0.0, 179.95});
    EXPECT_EQ(beyond.t, 1.0);
    EXPECT_NEAR(beyond.distance_m, haversine_meters({0.0, 0.0}, {0.0, 0.06}), 1e-6);
}

TEST(Longitudes, TheSameMeridianAndTheShorterWayRound) {
    // Within [-180, 180] a longitude stays itself, bit for bit.
    for (double lon : {0.0, -0.0, 1.5, 179.999, 180.0, -180.0, -37.25}) {
        EXPECT_EQ(normalized_longitude(lon), lon);
        EXPECT_EQ(std::signbit(normalized_longitude(lon)), std::signbit(lon));
    }
    EXPECT_EQ(std::abs(normalized_longitude(540.0)), 180.0);
    EXPECT_EQ(normalized_longitude(190.0), -170.0);
    EXPECT_EQ(normalized_longitude(-900.25), 179.75);
    EXPECT_DOUBLE_EQ(normalized_longitude(1e15 + 10.0), std::remainder(1e15 + 10.0, 360.0));
    EXPECT_TRUE(std::isnan(normalized_longitude(std::numeric_limits<double>::quiet_NaN())));

    EXPECT_NEAR(longitude_near(179.9, -179.95), 180.05, 1e-12);
    EXPECT_NEAR(longitude_near(-179.9, 179.95), -180.05, 1e-12);
    EXPECT_EQ(longitude_near(10.0, 100.0), 100.0);  // within 180: as it is
    EXPECT_EQ(longitude_near(0.0, -180.0), -180.0);
    EXPECT_EQ(longitude_near(540.0, 179.5), 539.5);
}

TEST(Midpoint, PlainMeansUnlessTheEndsLieAcrossTheMeridian) {
    const Coord a{10.0, 20.0}, b{12.5, -30.0};
    const Coord plain = midpoint(a, b);
    EXPECT_EQ(plain.lat, (a.lat + b.lat) / 2.0);
    EXPECT_EQ(plain.lon, (a.lon + b.lon) / 2.0);
    const Coord across = midpoint({1.0, 179.9}, {3.0, -179.7});
    EXPECT_EQ(across.lat, 2.0);
    EXPECT_NEAR(across.lon, -179.9, 1e-12);
    // The plain midpoint of the segment turned half way round the globe,
    // turned back.
    EXPECT_NEAR(midpoint({1.0, -0.1}, {3.0, 0.3}).lon - 180.0, across.lon, 1e-12);
    const Coord on = midpoint({0.0, 179.5}, {0.0, -179.5});
    EXPECT_EQ(std::abs(on.lon), 180.0);
}

// Points at the given longitudes on the equator.
std::vector<Coord> at_longitudes(std::initializer_list<double> lons) {
    std::vector<Coord> points;
    for (double lon : lons) points.push_back({0.0, lon});
    return points;
}

TEST(LongitudeArc, PlainUnlessANarrowerArcCrossesTheMeridian) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Plain: within 180 degrees, a longitude that is not finite, the plain
    // extent the narrowest (the widest gap is the one across the meridian;
    // 180 and -180 are one meridian, so boxes from -180 to 180 stay plain),
    // longitudes past +-180 (written the way round they go), no points.
    for (const auto& lons :
         {at_longitudes({1.5, 1.6, 1.55}), at_longitudes({-100.0, 80.0}),
          at_longitudes({-180.0, 180.0, 180.0, -180.0}), at_longitudes({-180.0, 0.0, 180.0}),
          at_longitudes({-180.0, -90.0, 0.0, 90.0, 180.0}), at_longitudes({-170.0, 170.0, nan}),
          at_longitudes({-100.0, 0.0, 100.0}), at_longitudes({179.9, 180.1}), at_longitudes({10.0, 200.0}),
          at_longitudes({-179.9, 179.9, 180.05}), std::vector<Coord>{}})
        EXPECT_TRUE(longitude_arc(lons).plain) << lons.size();

    // Both sides of the meridian: west is the longitude east of the widest
    // gap, offsets run eastwards from it across 180.
    const LongitudeArc across = longitude_arc(at_longitudes({-179.95, 179.9, -179.85, 179.95}));
    ASSERT_FALSE(across.plain);
    EXPECT_EQ(across.west, 179.9);
    EXPECT_NEAR(across.width, 0.25, 1e-12);
    EXPECT_EQ(across.offset(179.9), 0.0);
    EXPECT_NEAR(across.offset(-179.95), 0.15, 1e-12);
    EXPECT_NEAR(across.longitude(0.05), 179.95, 1e-12);
    EXPECT_NEAR(across.longitude(0.2), -179.9, 1e-12);
    // Midpoints on the meridian itself, written 180 or -180: one place.
    const LongitudeArc on = longitude_arc(at_longitudes({179.99, 180.0, -180.0, -179.99}));
    ASSERT_FALSE(on.plain);
    EXPECT_EQ(on.west, 179.99);
    EXPECT_NEAR(on.width, 0.02, 1e-12);
    EXPECT_NEAR(on.offset(180.0), 0.01, 1e-12);
    EXPECT_NEAR(on.offset(-180.0), 0.01, 1e-12);
    EXPECT_NEAR(std::abs(on.mean(at_longitudes({179.99, 180.0, -180.0, -179.99}))), 180.0, 1e-9);
    // Offsets 0, 0, 0.2 and 0.3: a mean of 0.125 east of 179.9.
    EXPECT_NEAR(across.mean(at_longitudes({179.9, 179.9, -179.9, -179.8})), -179.975, 1e-9);

    // Spread over more than half the globe, and narrower the other way: the
    // arc from 100 east across the meridian to -60 spans 200 degrees, the
    // plain extent -60 .. 170 230.
    const LongitudeArc wide = longitude_arc(at_longitudes({100.0, -60.0, 170.0}));
    ASSERT_FALSE(wide.plain);
    EXPECT_EQ(wide.west, 100.0);
    EXPECT_EQ(wide.width, 200.0);
    EXPECT_EQ(wide.offset(-60.0), 200.0);
    EXPECT_EQ(wide.longitude(100.0), -160.0);
}

TEST(CheckPolygon, NamesTheFieldAndTheFirstVertexThatIsNotFinite) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    EXPECT_NO_THROW(check_polygon(Polygon{}, "boundary"));
    EXPECT_NO_THROW(check_polygon(Polygon{{{-1e308, 1e308}, {90, 180}, {-90, -180}}}, "boundary"));
    const struct {
        Polygon polygon;
        const char* message;
    } cases[] = {
        {Polygon{{{0, 0}, {1, 0}, {nan, 1}}},
         "area vertex 2 is (nan, 1.0): latitude and longitude must be finite"},
        {Polygon{{{0, inf}, {1, nan}}}, "area vertex 0 is (0.0, inf): latitude and longitude must be finite"},
        {Polygon{{{0, 0}, {-inf, 5}}}, "area vertex 1 is (-inf, 5.0): latitude and longitude must be finite"},
    };
    for (const auto& c : cases) {
        try {
            check_polygon(c.polygon, "area");
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}
