/*
 * Implements the non-inline geometry of geometry.h. longitude_arc decides whether a point set
 * needs an arc across the 180th meridian, and LongitudeArc::mean then averages longitudes as
 * offsets along that arc. project_to_segment builds on lon_step and crosses_meridian, and measures
 * its result with haversine_meters. The loops over caller data call check_interrupt_at.
 */
#include "core/geometry.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

bool point_in_polygon(Coord point, const std::vector<Coord>& ring) {
    if (ring.size() < 3) return false;
    size_t n = ring.size();
    // Once a repeated closing vertex is dropped, j starting at n - 1 supplies the closing edge
    // exactly once.
    if (ring[n - 1].lat == ring[0].lat && ring[n - 1].lon == ring[0].lon) --n;
    bool inside = false;
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        const Coord& vi = ring[i];
        const Coord& vj = ring[j];
        // An edge counts only when one end lies strictly above the point's latitude and the other
        // does not. Its two latitudes then differ, so the division is defined, and a ray through a
        // shared vertex toggles once rather than twice.
        if ((vi.lat > point.lat) != (vj.lat > point.lat)) {
            double x = (point.lat - vi.lat) * (vj.lon - vi.lon) / (vj.lat - vi.lat) + vi.lon;
            if (point.lon < x) inside = !inside;
        }
    }
    return inside;
}

void check_polygon(const Polygon& polygon, std::string_view field) {
    for (size_t i = 0; i < polygon.vertices.size(); ++i) {
        check_interrupt_at(i);
        const Coord& c = polygon.vertices[i];
        if (std::isfinite(c.lat) && std::isfinite(c.lon)) continue;
        std::ostringstream message;
        message << field << " vertex " << i << " is (" << number_text(c.lat) << ", " << number_text(c.lon)
                << "): latitude and longitude must be finite";
        throw std::invalid_argument(message.str());
    }
}

LongitudeArc longitude_arc(std::span<const Coord> points) {
    LongitudeArc arc;
    if (points.empty()) return arc;
    double lo = points[0].lon, hi = points[0].lon;
    for (size_t i = 0; i < points.size(); ++i) {
        check_interrupt_at(i);
        const Coord& c = points[i];
        if (!(std::abs(c.lon) <= 180.0)) return arc;  // NaN too
        lo = std::min(lo, c.lon);
        hi = std::max(hi, c.lon);
    }
    if (!(hi - lo > 180.0)) return arc;
    std::vector<double> sorted;
    fill_in_slices(sorted, points.size(), [&](double* out, size_t count) {
        const Coord* from = points.data() + (out - sorted.data());
        // 180 becomes -180 so that both count as one meridian. Points at only -180 and 180 sort to
        // two values of -180, the gap across the meridian is 360, and the arc stays plain.
        for (size_t i = 0; i < count; ++i) out[i] = from[i].lon == 180.0 ? -180.0 : from[i].lon;
    });
    interruptible_sort(sorted.begin(), sorted.end());
    // For example, longitudes 175, -170 and 170 sort to -170, 170, 175. The gap across the
    // meridian is 15 and the gap from -170 to 170 is 340, which wins, so east = 1, west = 170 and
    // width = 20.
    double gap = sorted.front() + 360.0 - sorted.back();  // the one across the meridian
    size_t east = 0;                                      // the first longitude east of the widest gap
    for (size_t i = 1; i < sorted.size(); ++i) {
        check_interrupt_at(i);
        // The comparison is strict, so a gap that only equals the one across the meridian leaves
        // the arc plain.
        if (sorted[i] - sorted[i - 1] > gap) {
            gap = sorted[i] - sorted[i - 1];
            east = i;
        }
    }
    if (east == 0) return arc;  // the widest gap is the one across the meridian
    const double width = 360.0 - gap;
    arc.plain = false;
    arc.west = sorted[east];
    arc.width = width;
    return arc;
}

double LongitudeArc::mean(std::span<const Coord> points) const {
    double offsets = 0.0;
    for (size_t i = 0; i < points.size(); ++i) {
        check_interrupt_at(i);
        offsets += offset(points[i].lon);
    }
    // Called on the points the arc was built from, a non-plain arc implies at least two points, so
    // the count is nonzero. For example, with west 170 and points at 170 and -170, the offsets are
    // 0 and 20, their mean is 10, and the longitude is 180.
    return longitude(offsets / static_cast<double>(points.size()));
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
    // For a near-degenerate segment t stays 0 and the projection is a itself, so the code never
    // divides by almost nothing.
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
    // This is the great-circle distance, not the distance on the flat plane used to find t.
    result.distance_m = haversine_meters(p, result.point);
    return result;
}

}  // namespace sontix
