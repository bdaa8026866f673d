#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

namespace sontix {

bool point_in_polygon(Coord point, const std::vector<Coord>& ring) {
    if (ring.size() < 3) return false;
    size_t n = ring.size();
    if (ring[n - 1].lat == ring[0].lat && ring[n - 1].lon == ring[0].lon) --n;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Coord& vi = ring[i];
        const Coord& vj = ring[j];
        if ((vi.lat > point.lat) != (vj.lat > point.lat)) {
            double x = (point.lat - vi.lat) * (vj.lon - vi.lon) / (vj.lat - vi.lat) + vi.lon;
            if (point.lon < x) inside = !inside;
        }
    }
    return inside;
}

void check_polygon(const Polygon& polygon, std::string_view field) {
    for (size_t i = 0; i < polygon.vertices.size(); ++i) {
        const Coord& c = polygon.vertices[i];
        if (std::isfinite(c.lat) && std::isfinite(c.lon)) continue;
        std::ostringstream message;
        message << field << " vertex " << i << " is (" << c.lat << ", " << c.lon
                << "): latitude and longitude must be finite";
        throw std::invalid_argument(message.str());
    }
}

double haversine_meters(Coord a, Coord b) {
    return haversine_meters_cos(a, std::cos(a.lat * DEG_TO_RAD), b, std::cos(b.lat * DEG_TO_RAD));
}

SegmentProjection project_to_segment(Coord p, Coord a, Coord b) {
    double c = std::cos(a.lat * DEG_TO_RAD);
    const double step = lon_step(a.lon, b.lon);
    double dx = step * c;
    double dy = b.lat - a.lat;
    double len2 = dx * dx + dy * dy;
    double t = 0.0;
    if (len2 >= 1e-20) {
        t = (lon_step(a.lon, p.lon) * c * dx + (p.lat - a.lat) * dy) / len2;
        t = t < 0.0 ? 0.0 : std::min(t, 1.0);
    }
    double lon = a.lon + t * step;
    // Across the meridian the interpolation runs past +-180.
    if (crosses_meridian(a.lon, b.lon)) lon = std::remainder(lon, 360.0);
    SegmentProjection result;
    result.point = Coord{a.lat + t * (b.lat - a.lat), lon};
    result.t = t;
    result.distance_m = haversine_meters(p, result.point);
    return result;
}

}  // namespace sontix
