#include "core/ring_index.h"

#include <algorithm>
#include <cmath>

#include "core/interrupt.h"

namespace sontix {

// The even-odd test toggles once per ring edge (vi, vj) with
// (vi.lat > p.lat) != (vj.lat > p.lat) and p.lon < x(vi, vj, p.lat); the
// parity does not depend on the order in which edges are visited, so visiting
// only the edges whose latitude span covers the point's latitude band, with
// the same crossing arithmetic, gives the same answer bit for bit.
//
//   band 3 |      /\        edges are listed in every band their
//   band 2 |     /  \__     [min lat, max lat] touches; band() is monotone,
//   band 1 |    /      |    so an edge able to toggle for p is always
//   band 0 |   /_______|    listed in band(p.lat)
//
// A point is only toggled when min_lat <= p.lat < max_lat (some vertex above
// it, some at or below it). East of every possible crossing nothing toggles;
// west of every crossing every spanning edge toggles, and around a closed
// ring their number is even. Both are rejected before any edge is read.
RingIndex::RingIndex(const std::vector<Coord>& ring) : ring_(&ring) {
    if (ring.size() < 3) return;
    size_t n = ring.size();
    if (ring[n - 1].lat == ring[0].lat && ring[n - 1].lon == ring[0].lon) --n;
    // Beyond this magnitude the crossing formula could overflow, and the
    // box below would no longer bound its result.
    constexpr double LIMIT = 1e150;
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        if (!(std::fabs(ring[i].lat) <= LIMIT && std::fabs(ring[i].lon) <= LIMIT)) {
            fallback_ = true;  // the plain test handles these rings itself
            test_cost_ = uint64_t{1} + ring.size();
            return;
        }
    }
    double min_lat = ring[0].lat, max_lat = ring[0].lat;
    double min_lon = ring[0].lon, max_lon = ring[0].lon;
    for (size_t i = 1; i < n; ++i) {
        check_interrupt_at(i);
        min_lat = std::min(min_lat, ring[i].lat);
        max_lat = std::max(max_lat, ring[i].lat);
        min_lon = std::min(min_lon, ring[i].lon);
        max_lon = std::max(max_lon, ring[i].lon);
    }
    // Rounding in the crossing formula can put x a few ulps beyond the
    // vertices' longitudes; the margin is many orders above that.
    const double margin = 1e-9 * (1.0 + std::fabs(min_lon) + std::fabs(max_lon) + (max_lon - min_lon));
    box_ = Box{min_lat, max_lat, min_lon - margin, max_lon + margin};

    std::vector<Segment> segments;
    segments.reserve(n);
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
        check_interrupt_at(i);
        if (ring[i].lat != ring[j].lat) segments.push_back({ring[i], ring[j]});
    }
    if (segments.empty() || !(max_lat > min_lat)) return;  // nothing can be inside

    // Aim for about one band per segment; coarsen while long segments
    // would make the listing much larger than the ring itself. The listing
    // passes tick per segment and per band it is listed in.
    size_t bands = std::clamp<size_t>(segments.size(), 1, 4096);
    for (;;) {
        set_bands(bands);
        size_t total = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            check_interrupt_at(i);
            const Segment& s = segments[i];
            total += band(std::max(s.a.lat, s.b.lat)) - band(std::min(s.a.lat, s.b.lat)) + 1;
        }
        if (total <= 16 * segments.size() || bands == 1) break;
        bands /= 2;
    }
    InterruptCountdown<INTERRUPT_STRIDE> interrupt;
    band_offsets_.assign(bands + 1, 0);
    for (const Segment& s : segments) {
        const size_t first = band(std::min(s.a.lat, s.b.lat)), last = band(std::max(s.a.lat, s.b.lat));
        interrupt.tick(last - first + 2);
        for (size_t b = first; b <= last; ++b) ++band_offsets_[b + 1];
    }
    for (size_t b = 0; b < bands; ++b) {
        band_offsets_[b + 1] += band_offsets_[b];
        test_cost_ = std::max<uint64_t>(test_cost_, uint64_t{1} + band_offsets_[b + 1] - band_offsets_[b]);
    }
    band_segments_.resize(band_offsets_[bands]);
    std::vector<uint32_t> next(band_offsets_.begin(), band_offsets_.end() - 1);
    for (const Segment& s : segments) {
        const size_t first = band(std::min(s.a.lat, s.b.lat)), last = band(std::max(s.a.lat, s.b.lat));
        interrupt.tick(last - first + 2);
        for (size_t b = first; b <= last; ++b) band_segments_[next[b]++] = s;
    }
}

bool RingIndex::contains(Coord p) const {
    if (fallback_) return point_in_polygon(p, *ring_);
    if (band_offsets_.empty()) return false;
    if (!(p.lat >= box_.south && p.lat < box_.north) || p.lon > box_.east) return false;
    size_t b = band(p.lat);
    bool inside = false;
    for (uint32_t k = band_offsets_[b]; k < band_offsets_[b + 1]; ++k) {
        const Coord& vi = band_segments_[k].a;
        const Coord& vj = band_segments_[k].b;
        if ((vi.lat > p.lat) != (vj.lat > p.lat)) {
            double x = (p.lat - vi.lat) * (vj.lon - vi.lon) / (vj.lat - vi.lat) + vi.lon;
            if (p.lon < x) inside = !inside;
        }
    }
    return inside;
}

void RingIndex::set_bands(size_t bands) {
    band_count_ = bands;
    scale_ = static_cast<double>(bands) / (box_.north - box_.south);
}

// Monotone in lat: subtraction, multiplication by a positive factor and
// truncation all preserve order.
size_t RingIndex::band(double lat) const {
    double t = (lat - box_.south) * scale_;
    if (!(t > 0.0)) return 0;
    if (t >= static_cast<double>(band_count_ - 1)) return band_count_ - 1;
    return static_cast<size_t>(t);
}

}  // namespace sontix
