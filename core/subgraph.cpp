#include "core/subgraph.h"

#include <algorithm>
#include <cmath>

namespace sontix {

namespace {

// Exact accelerator of point_in_polygon for one ring tested against many
// points. The even-odd test toggles once per ring edge (vi, vj) with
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
// it, some at or below it), and never when p.lon lies east of every possible
// crossing, so both are rejected before any edge is read.
class RingIndex {
public:
    explicit RingIndex(const std::vector<Coord>& ring) : ring_(&ring) {
        if (ring.size() < 3) return;
        size_t n = ring.size();
        if (ring[n - 1].lat == ring[0].lat && ring[n - 1].lon == ring[0].lon) --n;
        for (size_t i = 0; i < n; ++i) {
            if (!std::isfinite(ring[i].lat) || !std::isfinite(ring[i].lon)) {
                fallback_ = true;  // the plain test handles every non-finite case itself
                return;
            }
        }
        min_lat_ = max_lat_ = ring[0].lat;
        double min_lon = ring[0].lon, max_lon = ring[0].lon;
        for (size_t i = 1; i < n; ++i) {
            min_lat_ = std::min(min_lat_, ring[i].lat);
            max_lat_ = std::max(max_lat_, ring[i].lat);
            min_lon = std::min(min_lon, ring[i].lon);
            max_lon = std::max(max_lon, ring[i].lon);
        }
        // Rounding in the crossing formula can put x a few ulps beyond the
        // vertices' longitudes; the margin is many orders above that.
        lon_limit_ = max_lon + 1e-9 * (1.0 + std::fabs(max_lon) + (max_lon - min_lon));

        std::vector<Segment> segments;
        segments.reserve(n);
        for (size_t i = 0, j = n - 1; i < n; j = i++)
            if (ring[i].lat != ring[j].lat) segments.push_back({ring[i], ring[j]});
        if (segments.empty() || !(max_lat_ > min_lat_)) return;  // nothing can be inside

        // Aim for about one band per segment; coarsen while long segments
        // would make the listing much larger than the ring itself.
        size_t bands = std::clamp<size_t>(segments.size(), 1, 4096);
        for (;;) {
            set_bands(bands);
            size_t total = 0;
            for (const Segment& s : segments)
                total += band(std::max(s.a.lat, s.b.lat)) - band(std::min(s.a.lat, s.b.lat)) + 1;
            if (total <= 16 * segments.size() || bands == 1) break;
            bands /= 2;
        }
        band_offsets_.assign(bands + 1, 0);
        for (const Segment& s : segments)
            for (size_t b = band(std::min(s.a.lat, s.b.lat)); b <= band(std::max(s.a.lat, s.b.lat)); ++b)
                ++band_offsets_[b + 1];
        for (size_t b = 0; b < bands; ++b) band_offsets_[b + 1] += band_offsets_[b];
        band_segments_.resize(band_offsets_[bands]);
        std::vector<uint32_t> next(band_offsets_.begin(), band_offsets_.end() - 1);
        for (const Segment& s : segments)
            for (size_t b = band(std::min(s.a.lat, s.b.lat)); b <= band(std::max(s.a.lat, s.b.lat)); ++b)
                band_segments_[next[b]++] = s;
    }

    bool contains(Coord p) const {
        if (fallback_) return point_in_polygon(p, *ring_);
        if (band_offsets_.empty()) return false;
        if (!(p.lat >= min_lat_ && p.lat < max_lat_) || p.lon > lon_limit_) return false;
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

private:
    struct Segment {
        Coord a;  // vertex i of the ring
        Coord b;  // vertex i - 1 (cyclically), the order point_in_polygon uses
    };

    void set_bands(size_t bands) {
        band_count_ = bands;
        scale_ = static_cast<double>(bands) / (max_lat_ - min_lat_);
    }
    // Monotone in lat: subtraction, multiplication by a positive factor and
    // truncation all preserve order.
    size_t band(double lat) const {
        double t = (lat - min_lat_) * scale_;
        if (!(t > 0.0)) return 0;
        if (t >= static_cast<double>(band_count_ - 1)) return band_count_ - 1;
        return static_cast<size_t>(t);
    }

    const std::vector<Coord>* ring_;
    bool fallback_ = false;
    double min_lat_ = 0.0, max_lat_ = 0.0, lon_limit_ = 0.0, scale_ = 1.0;
    size_t band_count_ = 1;
    std::vector<uint32_t> band_offsets_;  // empty: the ring contains no point
    std::vector<Segment> band_segments_;
};

}  // namespace

SubgraphResult extract_subgraph(const ArrayGraph& graph, const Polygon& boundary) {
    SubgraphResult result;
    const uint32_t n = graph.node_count();
    const size_t with_coords = std::min<size_t>(n, graph.coords.size());

    // Input id -> subgraph id for the edge pass (flat; the hash map is only
    // the result's view of the same relation).
    std::vector<uint32_t> new_id;
    if (with_coords > 0 && boundary.vertices.size() >= 3) {
        RingIndex ring(boundary.vertices);
        new_id.assign(n, INVALID_NODE);
        for (uint32_t v = 0; v < with_coords; ++v) {
            if (ring.contains(graph.coords[v])) {
                new_id[v] = static_cast<uint32_t>(result.new_to_original.size());
                result.new_to_original.push_back(v);
            }
        }
    }

    const uint32_t kept = static_cast<uint32_t>(result.new_to_original.size());
    result.original_to_new.reserve(kept);
    std::vector<uint32_t> offsets(static_cast<size_t>(kept) + 1, 0);
    std::vector<uint32_t> targets;
    std::vector<double> weights;
    std::vector<Coord> coords;
    coords.reserve(kept);
    // Kept nodes in increasing input id, their edges in CSR order: appending
    // directly is the counting placement, and keeps each node's edge order.
    for (uint32_t k = 0; k < kept; ++k) {
        uint32_t v = result.new_to_original[k];
        result.original_to_new.emplace(v, k);
        coords.push_back(graph.coords[v]);
        for (uint32_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e) {
            uint32_t t = new_id[graph.targets[e]];
            if (t == INVALID_NODE) continue;  // leaves the polygon
            targets.push_back(t);
            weights.push_back(graph.weights[e]);
        }
        offsets[k + 1] = static_cast<uint32_t>(targets.size());
    }
    result.graph = std::make_shared<ArrayGraph>(std::move(offsets), std::move(targets),
                                                std::move(weights), std::move(coords));
    return result;
}

}  // namespace sontix
