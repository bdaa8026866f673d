// Geometry on latitude/longitude degrees: point in polygon, great-circle
// distance and projection onto a segment. Pure functions, no allocation.
#pragma once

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

// Haversine distance in metres (earth radius 6,371 km).
double haversine_meters(Coord a, Coord b);

// Projection on a local equirectangular plane scaled by cos(a.lat).
SegmentProjection project_to_segment(Coord p, Coord a, Coord b);

}  // namespace sontix
