// Geometry on latitude/longitude degrees: point in polygon, great-circle
// distance and projection onto a segment. Pure functions, no allocation.
#pragma once

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>
#include <vector>

#include "core/graph.h"

namespace sontix {

inline constexpr double DEG_TO_RAD = 0.017453292519943295;
inline constexpr double EARTH_DIAMETER_M = 12742000.0;

// A ring of vertices in order; the closing vertex may repeat the first.
struct Polygon {
    std::vector<Coord> vertices;
};

struct SegmentProjection {
    Coord point;
    double t = 0.0;           // 0 at the segment's first end, 1 at its second
    double distance_m = 0.0;  // great-circle metres from the query point
};

// Even-odd ray casting towards increasing longitude; rings of fewer than three
// vertices contain nothing.
bool point_in_polygon(Coord point, const std::vector<Coord>& ring);

// Every operation that reads a polygon given to it checks it first: a vertex
// whose latitude or longitude is NaN or infinite makes the crossing
// arithmetic NaN, and the even-odd test then keeps or drops points at
// random. Throws std::invalid_argument naming `field` and the first such
// vertex ("boundary vertex 2 is (nan, 1.5): ..."). O(vertices).
void check_polygon(const Polygon& polygon, std::string_view field);

// Haversine distance in metres (earth radius 6,371 km).
double haversine_meters(Coord a, Coord b);

// haversine_meters(a, b) given cos_a = cos(a.lat * DEG_TO_RAD) and cos_b =
// cos(b.lat * DEG_TO_RAD): the same number, bit for bit, for loops that
// measure from many points and compute each cosine once.
inline double haversine_meters_cos(Coord a, double cos_a, Coord b, double cos_b) {
    const double s1 = std::sin((b.lat - a.lat) * DEG_TO_RAD * 0.5);
    const double s2 = std::sin((b.lon - a.lon) * DEG_TO_RAD * 0.5);
    double h = s1 * s1 + cos_a * cos_b * s2 * s2;
    // Rounding can push h a hair outside [0, 1] for near-antipodal points;
    // sqrt(1 - h) would then be NaN.
    h = std::clamp(h, 0.0, 1.0);
    return std::atan2(std::sqrt(h), std::sqrt(1.0 - h)) * EARTH_DIAMETER_M;
}

// Whether going from longitude `from` to `to` the shorter way round crosses
// the 180th meridian: the plain difference is more than half the globe.
inline bool crosses_meridian(double from, double to) { return std::abs(to - from) > 180.0; }

// The longitude step (degrees) from `from` to `to` the shorter way round:
// to - from itself, bit for bit, when that lies within [-180, 180], else that
// difference brought into [-180, 180]. (haversine_meters needs no such step:
// it depends on the longitude difference only through sin^2(d / 2), which
// is the same for d and d - 360.)
inline double lon_step(double from, double to) {
    const double d = to - from;
    return crosses_meridian(from, to) ? std::remainder(d, 360.0) : d;
}

// The same meridian within [-180, 180]: `lon` itself, bit for bit, when it
// lies there, else std::remainder(lon, 360) (exact). NaN stays NaN.
inline double normalized_longitude(double lon) {
    return std::abs(lon) <= 180.0 ? lon : std::remainder(lon, 360.0);
}

// `lon` moved by whole turns to lie within 180 degrees of `reference`, the
// shorter way round: `lon` itself, bit for bit, when it already does.
inline double longitude_near(double reference, double lon) {
    return crosses_meridian(reference, lon) ? reference + lon_step(reference, lon) : lon;
}

// Midpoint of a and b in degrees: the plain means of their latitudes and of
// their longitudes, bit for bit, unless they lie more than 180 degrees of
// longitude apart; then the longitudes are averaged the shorter way round,
// across the 180th meridian, and the mean brought within [-180, 180].
inline Coord midpoint(Coord a, Coord b) {
    const double lat = (a.lat + b.lat) / 2.0;
    if (!crosses_meridian(a.lon, b.lon)) return Coord{lat, (a.lon + b.lon) / 2.0};
    return Coord{lat, normalized_longitude(a.lon + lon_step(a.lon, b.lon) / 2.0)};
}

// The narrowest arc of longitude holding a set of points, for the boxes and
// means of points that may lie on both sides of the 180th meridian. `plain`
// means the plain longitudes serve, bit for bit: always when their plain
// extent, max - min, is at most 180 degrees (no narrower arc exists), when a
// longitude is not finite or lies past +-180 (the writer has chosen which
// way round the set goes, as a polygon across the meridian is written with
// longitudes past 180), and when the widest gap between neighbouring
// longitudes around the circle is the one across the meridian (the plain
// extent is then the narrowest arc; 180 and -180 count as one meridian, so a
// box from -180 to 180 stays plain). Otherwise the arc leaves out the widest
// gap: it starts at `west` (the longitude east of that gap) and runs `width`
// degrees eastwards, across the meridian.
struct LongitudeArc {
    bool plain = true;
    double west = 0.0;
    double width = 0.0;

    // Degrees east of west along the arc, within [0, 360), for a longitude
    // within [-180, 180] (not plain only).
    double offset(double lon) const {
        const double d = lon - west;
        return d < 0.0 ? d + 360.0 : d;
    }
    // The longitude `offset` degrees east of west, within [-180, 180].
    double longitude(double offset) const { return normalized_longitude(west + offset); }
    // The mean longitude of `points` along the arc: their offsets summed in
    // order, divided by their count (not plain only).
    double mean(std::span<const Coord> points) const;
};

// O(n) when plain by the extent, else O(n log n).
LongitudeArc longitude_arc(std::span<const Coord> points);

// Projection on a local equirectangular plane scaled by cos(a.lat), with
// every longitude difference taken by lon_step: a segment whose ends lie more
// than 180 degrees of longitude apart crosses the 180th meridian, and a
// point is measured to a segment across it. The projected point lies within
// [-180, 180] of longitude when the segment crosses the meridian.
SegmentProjection project_to_segment(Coord p, Coord a, Coord b);

}  // namespace sontix
