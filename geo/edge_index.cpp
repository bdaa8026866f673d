#include "geo/edge_index.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/binary_io.h"
#include "core/geometry.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr char MAGIC[] = "SXRT";
constexpr uint32_t VERSION = 1;
constexpr int32_t FANOUT = 128;
constexpr double EARTH_RADIUS_M = EARTH_DIAMETER_M * 0.5;

using BBox = EdgeIndex::BBox;
using Segment = EdgeIndex::Segment;

static_assert(sizeof(Segment) == 12);
static_assert(sizeof(BBox) == 32);
static_assert(sizeof(EdgeIndex::Node) == 48);

// The node record of the file: the in-memory node with its 7 padding bytes
// spelled out, so that they are written as zeros.
struct NodeRecord {
    BBox box;
    uint32_t first;
    uint32_t count;
    uint8_t is_leaf;
    uint8_t padding[7];
};
static_assert(sizeof(NodeRecord) == 48);

bool finite(Coord c) { return std::isfinite(c.lat) && std::isfinite(c.lon); }

// A box holds one plain range of longitudes; those of a segment across the
// 180th meridian form two (one end to +180, -180 to the other end), so its
// box takes every longitude.
BBox segment_box(Coord a, Coord b) {
    BBox box{std::min(a.lat, b.lat), std::max(a.lat, b.lat), std::min(a.lon, b.lon), std::max(a.lon, b.lon)};
    if (crosses_meridian(a.lon, b.lon)) {
        box.min_lon = std::min(box.min_lon, -180.0);
        box.max_lon = std::max(box.max_lon, 180.0);
    }
    return box;
}

bool spans_every_longitude(const BBox& box) { return box.max_lon - box.min_lon >= 360.0; }

void grow(BBox& box, const BBox& other) {
    box.min_lat = std::min(box.min_lat, other.min_lat);
    box.max_lat = std::max(box.max_lat, other.max_lat);
    box.min_lon = std::min(box.min_lon, other.min_lon);
    box.max_lon = std::max(box.max_lon, other.max_lon);
}

// Written so that a NaN anywhere fails.
bool contains(const BBox& outer, const BBox& inner) {
    return outer.min_lat <= inner.min_lat && inner.max_lat <= outer.max_lat &&
           outer.min_lon <= inner.min_lon && inner.max_lon <= outer.max_lon;
}

bool contains(const BBox& box, Coord c) {
    return box.min_lat <= c.lat && c.lat <= box.max_lat && box.min_lon <= c.lon && c.lon <= box.max_lon;
}

// A packing sort key (a centre coordinate as a 32-bit float) with the
// segment's position.
struct Keyed {
    float key;
    uint32_t pos;
};

// Sorts [first, last) by key, keeping the given order among equal keys: a
// least-significant-digit radix sort of the keys' bits (mapped so that their
// unsigned order is the floats' order), three passes of 11 bits through
// `scratch`, each pass skipped when every key has the same digit there.
void sort_by_key(Keyed* first, Keyed* last, std::vector<Keyed>& scratch) {
    const size_t n = static_cast<size_t>(last - first);
    if (n < 256) {
        std::stable_sort(first, last, [](const Keyed& a, const Keyed& b) { return a.key < b.key; });
        return;
    }
    auto bits = [](float key) {
        const auto u = std::bit_cast<uint32_t>(key);
        return (u & 0x80000000u) ? ~u : u | 0x80000000u;
    };
    scratch.resize(n);
    Keyed* from = first;
    Keyed* to = scratch.data();
    for (uint32_t shift = 0; shift < 32; shift += 11) {
        uint32_t count[2049] = {};
        for (size_t i = 0; i < n; ++i) {
            check_interrupt_at(i);
            ++count[((bits(from[i].key) >> shift) & 2047u) + 1];
        }
        if (*std::max_element(count + 1, count + 2049) == n) continue;
        for (size_t d = 0; d < 2048; ++d) count[d + 1] += count[d];
        for (size_t i = 0; i < n; ++i) {
            check_interrupt_at(i);
            to[count[(bits(from[i].key) >> shift) & 2047u]++] = from[i];
        }
        std::swap(from, to);
    }
    if (from != first) copy_in_slices(from, n, first);
}

// ceil(sqrt(q)) in integers.
uint64_t ceil_sqrt(uint64_t q) {
    auto s = static_cast<uint64_t>(std::sqrt(static_cast<double>(q)));
    while (s * s < q) ++s;
    while (s > 0 && (s - 1) * (s - 1) >= q) --s;
    return s;
}

// The query point with what every box distance needs of it; a longitude
// beyond +-180 is brought within (the same meridian), where lon_gap is exact.
struct QueryPoint {
    Coord p;
    double sin_lat;
    double cos_lat;

    explicit QueryPoint(Coord point)
        : p{point.lat, normalized_longitude(point.lon)},
          sin_lat(std::sin(point.lat * DEG_TO_RAD)),
          cos_lat(std::cos(point.lat * DEG_TO_RAD)) {}
};

// Degrees of longitude from `lon` to the nearest longitude of `box`, the
// shorter way round the globe: 0 within the box's range and for a box
// spanning every longitude; otherwise the smaller of the gap to the nearer
// bounding meridian and the gap the other way round, past +-180, to the
// other one. Exact when `lon` and the box lie within [-180, 180]; for
// longitudes beyond, never above the gap to any point of the box. NaN for a
// NaN longitude.
inline double lon_gap(const BBox& box, double lon) {
    const double gap = std::max(std::max(box.min_lon - lon, lon - box.max_lon), 0.0);
    const double around = 360.0 - (box.max_lon - box.min_lon) - gap;
    return around < gap ? std::max(around, 0.0) : gap;
}

// Great-circle metres from q to latitude `lat` on a meridian `gap` degrees of
// longitude away: the haversine with the longitude difference given as it
// is (bit for bit what haversine_meters gives when it subtracts the
// longitudes of q and that meridian).
double distance_at_gap(const QueryPoint& q, double lat, double gap) {
    return haversine_meters_cos(Coord{q.p.lat, 0.0}, q.cos_lat, Coord{lat, gap}, std::cos(lat * DEG_TO_RAD));
}

// Great-circle distance from q to the nearest point of `box`.
//
// Within the box's longitudes the nearest point is on q's own meridian, and
// the distance is the latitude difference. Otherwise it lies on the nearer
// bounding meridian, the shorter way round (for a fixed latitude, the
// distance grows with the longitude gap dlon = lon_gap up to 180 degrees):
// along that meridian, cos(distance) is
// A sin(lat) + B cos(lat) with A = sin(lat_q), B = cos(lat_q) cos(dlon), which
// peaks at lat = atan2(A, B). For B > 0 that foot lies within +-90 and the
// distance only grows away from it, so the foot clamped into the box is
// nearest; the distance to the foot itself is the cross-track distance
// asin(cos(lat_q) sin(dlon)). For B <= 0 (more than 90 degrees away) the
// distance along the meridian has no interior minimum within the box, and a
// corner is nearest. (Clamping q into the box would not do: the foot lies
// poleward of q's latitude.)
double box_distance(const BBox& box, const QueryPoint& q) {
    const Coord p = q.p;
    const double gap = lon_gap(box, p.lon);
    if (gap == 0.0) {
        double dlat = 0.0;
        if (p.lat < box.min_lat)
            dlat = box.min_lat - p.lat;
        else if (p.lat > box.max_lat)
            dlat = p.lat - box.max_lat;
        return dlat * DEG_TO_RAD * EARTH_RADIUS_M;
    }
    const double dlon = gap * DEG_TO_RAD;
    const double cos_dlon = std::cos(dlon);
    if (cos_dlon > 0.0) {
        const double foot = std::atan2(q.sin_lat, q.cos_lat * cos_dlon) / DEG_TO_RAD;
        if (foot >= box.min_lat && foot <= box.max_lat) {
            // The clamp only catches rounding (dlon is at most 90 degrees here).
            const double s = std::clamp(q.cos_lat * std::sin(dlon), 0.0, 1.0);
            return std::asin(s) * EARTH_RADIUS_M;
        }
        return distance_at_gap(q, foot < box.min_lat ? box.min_lat : box.max_lat, gap);
    }
    return std::min(distance_at_gap(q, box.min_lat, gap), distance_at_gap(q, box.max_lat, gap));
}

// The queue key of a box: a lower bound of the distance from q to any point
// of it, without trigonometry. With dlat and dlon the gaps (radians) between
// q and the box's latitudes and longitudes (dlon = lon_gap, at most 180
// degrees, where sin^2(x / 2) still grows), and Q any point of the box,
//   hav(d) = hav(dlat_Q) + cos(lat_q) cos(lat_Q) hav(dlon_Q)
//          >= sin^2(dlat / 2) + cos(lat_q) c sin^2(dlon / 2),
// where c = cos(lat_q) - (largest latitude difference to the box) is below
// the cosine of every latitude in the box (cos is 1-Lipschitz), sin(y) >=
// y - y^3 / 6, and d = 2 asin(sqrt(hav)) >= 2 sqrt(hav). Within a few
// kilometres the bound is within 1e-3 of the distance, so the search expands
// almost exactly the boxes that exact distances would.
//
// box_hav gives the bound on hav(d); the key is the distance from it,
// lowered by more than the rounding of any distance computed inside the box
// (a projection can land an ulp of a degree, about 1e-9 m, outside its
// segment's box), so that a box never sorts after a segment it contains at
// the same distance.
inline double box_hav(const BBox& box, const QueryPoint& q) {
    const Coord p = q.p;
    const double dlat = std::max({0.0, box.min_lat - p.lat, p.lat - box.max_lat});
    const double dlon = lon_gap(box, p.lon);
    const double far_lat =
        std::max(std::abs(box.min_lat - p.lat), std::abs(box.max_lat - p.lat)) * DEG_TO_RAD;
    const double c = std::max(0.0, q.cos_lat - far_lat) * std::max(0.0, q.cos_lat);
    const double y1 = std::min(dlat * DEG_TO_RAD * 0.5, 1.5);
    const double y2 = std::min(dlon * DEG_TO_RAD * 0.5, 1.5);
    const double s1 = y1 - y1 * y1 * y1 * (1.0 / 6.0);
    const double s2 = y2 - y2 * y2 * y2 * (1.0 / 6.0);
    return s1 * s1 + c * s2 * s2;
}

double key_of_hav(double hav) {
    const double d = EARTH_DIAMETER_M * std::sqrt(hav);
    return d - d * 1e-12 - 1e-7;
}

// The largest box_hav whose key can be at most `distance` (a little above
// it, to stay on the safe side of rounding): boxes beyond it are skipped
// without taking the square root.
double hav_limit(double distance) {
    const double d = (distance + 1e-7) / (1.0 - 1e-12) / EARTH_DIAMETER_M;
    return d * d * (1.0 + 1e-9);
}

double box_key(const BBox& box, const QueryPoint& q) { return key_of_hav(box_hav(box, q)); }

// Queue entry: a node (tie 0) or a segment at its own distance (tie = CSR
// edge + 1, so equal distances leave in edge order, after every box at that
// distance).
struct Entry {
    double key;
    uint64_t tie;
    uint32_t pos;
};

struct Later {
    bool operator()(const Entry& a, const Entry& b) const {
        return a.key > b.key || (a.key == b.key && a.tie > b.tie);
    }
};

// The k-th smallest segment distance queued so far (for k up to
// MAX_TRACKED): nothing farther can enter the answer, so farther boxes and
// segments are not queued. +inf until k segments are queued.
class Bound {
public:
    static constexpr uint64_t MAX_TRACKED = 4096;

    void reset(uint64_t k) {
        k_ = k <= MAX_TRACKED ? k : 0;
        best_.clear();
    }
    double value() const { return k_ > 0 && best_.size() == k_ ? best_.front() : INF_WEIGHT; }
    void add(double distance) {
        if (k_ == 0) return;
        if (best_.size() < k_) {
            best_.push_back(distance);
            std::push_heap(best_.begin(), best_.end());
        } else if (distance < best_.front()) {
            std::pop_heap(best_.begin(), best_.end());
            best_.back() = distance;
            std::push_heap(best_.begin(), best_.end());
        }
    }

private:
    uint64_t k_ = 0;
    std::vector<double> best_;  // max-heap of the k smallest
};

// Per-thread scratch of the nearest search, so that a query allocates only
// its answer.
struct SearchWorkspace {
    std::vector<Entry> heap;
    std::vector<std::pair<double, uint32_t>> leaf;      // (key, position) of a leaf's segments
    std::vector<std::pair<double, uint32_t>> siblings;  // (key, node) left beside the first descent
    Bound bound;
};

// The largest latitude gap (degrees) of a box whose box_hav can be at most
// `max_hav`: box_hav >= s(y)^2 with y the half gap in radians and
// s(y) = y - y^3 / 6, and s(t (1 + t^2)) > t for t <= 0.5, so a gap beyond
// 2 t (1 + t^2) radians, t = sqrt(max_hav), is out. No limit beyond 0.5.
double lat_gap_limit(double max_hav) {
    const double t = std::sqrt(max_hav);
    return t <= 0.5 ? 2.0 * t * (1.0 + t * t) / DEG_TO_RAD : INF_WEIGHT;
}

}  // namespace

EdgeIndex EdgeIndex::build(const std::vector<Coord>& coords, const std::vector<uint32_t>& offsets,
                           const std::vector<uint32_t>& targets) {
    if (offsets.empty()) throw std::invalid_argument("EdgeIndex::build: offsets must not be empty");
    EdgeIndex index;
    index.coords = coords;
    auto usable = [&](uint32_t v) { return v < coords.size() && finite(coords[v]); };
    const size_t node_count = offsets.size() - 1;
    auto edge_end = [&](size_t u) { return std::min<size_t>(offsets[u + 1], targets.size()); };

    // Segments in CSR order, counted first so that every array is allocated
    // once at its final size.
    size_t n = 0;
    for (size_t u = 0; u < node_count; ++u) {
        check_interrupt_at(u);
        if (!usable(static_cast<uint32_t>(u))) continue;
        for (size_t j = offsets[u]; j < edge_end(u); ++j) {
            check_interrupt_at(j);
            n += usable(targets[j]) ? 1 : 0;
        }
    }
    if (n >= std::numeric_limits<uint32_t>::max())
        throw std::invalid_argument("EdgeIndex::build: too many segments for 32-bit positions");
    if (n == 0) return index;
    std::vector<Segment> segments;
    segments.reserve(n);
    for (size_t u = 0; u < node_count; ++u) {
        check_interrupt_at(u);
        if (!usable(static_cast<uint32_t>(u))) continue;
        for (size_t j = offsets[u]; j < edge_end(u); ++j) {
            check_interrupt_at(j);
            if (usable(targets[j]))
                segments.push_back(Segment{static_cast<uint32_t>(u), targets[j], static_cast<uint32_t>(j)});
        }
    }

    // Sort-tile-recursive order: by centre longitude, then by centre latitude
    // within each vertical slice.
    auto centre_lon = [&](const Segment& s) {
        return static_cast<float>((std::min(coords[s.from].lon, coords[s.to].lon) +
                                   std::max(coords[s.from].lon, coords[s.to].lon)) *
                                  0.5);
    };
    auto centre_lat = [&](const Segment& s) {
        return static_cast<float>((std::min(coords[s.from].lat, coords[s.to].lat) +
                                   std::max(coords[s.from].lat, coords[s.to].lat)) *
                                  0.5);
    };
    std::vector<Keyed> order(n), scratch;
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        order[i] = Keyed{centre_lon(segments[i]), static_cast<uint32_t>(i)};
    }
    sort_by_key(order.data(), order.data() + n, scratch);
    const uint64_t leaf_count = (n + FANOUT - 1) / FANOUT;
    const uint64_t slice_count = ceil_sqrt(leaf_count);
    const uint64_t slice_size = (n + slice_count - 1) / slice_count;
    for (uint64_t begin = 0; begin < n; begin += slice_size) {
        const uint64_t end = std::min<uint64_t>(begin + slice_size, n);
        for (uint64_t i = begin; i < end; ++i) {
            check_interrupt_at(i);
            order[i].key = centre_lat(segments[order[i].pos]);
        }
        sort_by_key(order.data() + begin, order.data() + end, scratch);
    }
    scratch = {};

    index.segments.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        index.segments.push_back(segments[order[i].pos]);
    }
    segments = {};
    order = {};
    index.boxes.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        const Segment& s = index.segments[i];
        index.boxes.push_back(segment_box(coords[s.from], coords[s.to]));
    }

    std::vector<uint32_t> identity(n);
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        identity[i] = static_cast<uint32_t>(i);
    }
    index.nodes.reserve(leaf_count + leaf_count / (FANOUT - 1) + 2);
    index.build_tree(identity, 0, static_cast<uint32_t>(n), FANOUT);
    return index;
}

void EdgeIndex::build_tree(std::vector<uint32_t>& order, uint32_t begin, uint32_t end, int32_t fanout) {
    if (fanout < 2) throw std::invalid_argument("EdgeIndex::build_tree: fanout must be >= 2");
    if (begin > end || end > order.size())
        throw std::invalid_argument("EdgeIndex::build_tree: begin <= end <= order.size() must hold");
    const auto width = static_cast<uint32_t>(fanout);
    auto leaf = [&](uint32_t first, uint32_t last) {
        BBox box = boxes[order[first]];
        for (uint32_t i = first + 1; i < last; ++i) grow(box, boxes[order[i]]);
        nodes.push_back(Node{box, first, last - first, 1});
    };
    if (end - begin <= width) {
        if (end > begin) leaf(begin, end);
        return;
    }
    auto level_start = static_cast<uint32_t>(nodes.size());
    for (uint32_t f = begin; f < end; f += std::min(width, end - f)) {
        check_interrupt_at(f - begin);
        leaf(f, f + std::min(width, end - f));
    }
    for (;;) {
        const auto level_end = static_cast<uint32_t>(nodes.size());
        if (level_end - level_start < 2) break;
        for (uint32_t g = level_start; g < level_end; g += std::min(width, level_end - g)) {
            check_interrupt_at(g - level_start);
            const uint32_t count = std::min(width, level_end - g);
            BBox box = nodes[g].box;
            for (uint32_t c = g + 1; c < g + count; ++c) grow(box, nodes[c].box);
            nodes.push_back(Node{box, g, count, 0});
        }
        level_start = level_end;
    }
}

double EdgeIndex::bbox_min_dist(const BBox& box, Coord p) { return box_distance(box, QueryPoint(p)); }

std::vector<EdgeIndex::Candidate> EdgeIndex::query_nearest(Coord p, uint64_t k) const {
    return nearest(p, k, INF_WEIGHT);
}

// Best-first search over the tree. It starts with one greedy descent to the
// leaf of smallest key, whose segments are queued first, so that the k-th
// distance so far prunes everything after; the siblings passed on the way
// down are queued after that leaf, when most of them can be left out. A leaf
// projects its segments with the k smallest keys first, then only those whose
// key does not exceed the k-th distance so far.
std::vector<EdgeIndex::Candidate> EdgeIndex::nearest(Coord p, uint64_t k, double limit_m) const {
    std::vector<Candidate> out;
    if (k == 0 || nodes.empty() || !finite(p)) return out;
    out.reserve(std::min<uint64_t>(k, segments.size()));
    // The thread's workspace, unless a search of this thread is using it:
    // the interrupt check inside a search may run code (a signal handler)
    // that searches too, and that search then gets a workspace of its own.
    thread_local SearchWorkspace cached;
    thread_local bool cached_in_use = false;
    std::optional<SearchWorkspace> own;
    SearchWorkspace& ws = cached_in_use ? own.emplace() : cached;
    struct Release {
        bool* in_use;
        ~Release() {
            if (in_use) *in_use = false;
        }
    } release{cached_in_use ? nullptr : &cached_in_use};
    cached_in_use = true;
    std::vector<Entry>& heap = ws.heap;
    Bound& bound = ws.bound;
    heap.clear();
    ws.siblings.clear();
    bound.reset(k);
    const QueryPoint q(p);
    // Keys strictly below the range and not above the k-th distance so far
    // (equal keys can still hold an earlier edge at that distance).
    auto admissible = [&](double key) { return key < limit_m && key <= bound.value(); };
    double max_hav = hav_limit(limit_m);  // no admissible box beyond it
    double max_lat_gap = lat_gap_limit(max_hav);
    auto add = [&](double distance) {
        bound.add(distance);
        max_hav = hav_limit(std::min(limit_m, bound.value()));
        max_lat_gap = lat_gap_limit(max_hav);
    };
    // The key of a box when it may be admissible, else +inf.
    auto key_within = [&](const BBox& box) {
        if (std::max(box.min_lat - p.lat, p.lat - box.max_lat) > max_lat_gap) return INF_WEIGHT;
        const double hav = box_hav(box, q);
        return hav <= max_hav ? key_of_hav(hav) : INF_WEIGHT;
    };
    auto push = [&heap](Entry e) {
        heap.push_back(e);
        std::push_heap(heap.begin(), heap.end(), Later{});
    };
    auto expand_leaf = [&](const Node& leaf) {
        auto& keyed = ws.leaf;
        keyed.clear();
        const uint64_t end =
            std::min<uint64_t>({uint64_t{leaf.first} + leaf.count, segments.size(), boxes.size()});
        for (uint64_t c = leaf.first; c < end; ++c) {
            const double key = key_within(boxes[c]);
            if (admissible(key)) keyed.emplace_back(key, static_cast<uint32_t>(c));
        }
        const size_t first = static_cast<size_t>(std::min<uint64_t>(k, keyed.size()));
        if (first < keyed.size())
            std::nth_element(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(first), keyed.end());
        for (size_t i = 0; i < keyed.size(); ++i) {
            if (i >= first && !admissible(keyed[i].first)) continue;
            const Segment& s = segments[keyed[i].second];
            if (s.from >= coords.size() || s.to >= coords.size()) continue;
            const double d = project_to_segment(p, coords[s.from], coords[s.to]).distance_m;
            if (!admissible(d)) continue;
            add(d);
            push(Entry{d, uint64_t{s.edge} + 1, keyed[i].second});
        }
    };
    // Queues the admissible children of inner node x, or (descend) only
    // remembers them and returns the one to descend into: the smallest key,
    // of equal keys (several boxes hold p) the smallest box, since a leaf that
    // straddles two slices of the packing spans the whole height of the data.
    auto area = [](const BBox& b) { return (b.max_lat - b.min_lat) * (b.max_lon - b.min_lon); };
    auto expand_inner = [&](const Node& x, bool descend) {
        uint32_t best = INVALID_NODE;
        double best_key = INF_WEIGHT, best_area = INF_WEIGHT;
        for (uint64_t c = x.first; c < uint64_t{x.first} + x.count && c < nodes.size(); ++c) {
            const double key = key_within(nodes[c].box);
            if (!admissible(key)) continue;
            if (!descend) {
                push(Entry{key, 0, static_cast<uint32_t>(c)});
                continue;
            }
            ws.siblings.emplace_back(key, static_cast<uint32_t>(c));
            if (key < best_key || (key == best_key && area(nodes[c].box) < best_area)) {
                best_key = key;
                best_area = area(nodes[c].box);
                best = static_cast<uint32_t>(c);
            }
        }
        return best;
    };

    const auto root = static_cast<uint32_t>(nodes.size() - 1);
    if (!admissible(box_key(nodes[root].box, q))) return out;
    uint32_t x = root;
    for (size_t depth = 0; depth < nodes.size() && x != INVALID_NODE && !nodes[x].is_leaf; ++depth) {
        x = expand_inner(nodes[x], true);
        if (x != INVALID_NODE)
            for (auto& sibling : ws.siblings)
                if (sibling.second == x) sibling.second = INVALID_NODE;  // on the way down, not to be queued
    }
    if (x != INVALID_NODE && nodes[x].is_leaf) expand_leaf(nodes[x]);
    for (const auto& [key, c] : ws.siblings)
        if (c != INVALID_NODE && admissible(key)) push(Entry{key, 0, c});

    InterruptCountdown<> interrupt;
    while (!heap.empty() && out.size() < k) {
        interrupt.tick();
        std::pop_heap(heap.begin(), heap.end(), Later{});
        const Entry top = heap.back();
        heap.pop_back();
        if (top.tie != 0) {
            const Segment& s = segments[top.pos];
            out.push_back(Candidate{s.from, s.to, s.edge, top.key});
            continue;
        }
        if (top.pos >= nodes.size() || !admissible(top.key)) continue;
        if (nodes[top.pos].is_leaf)
            expand_leaf(nodes[top.pos]);
        else
            expand_inner(nodes[top.pos], false);
    }
    return out;
}

void EdgeIndex::save(const std::string& path) const {
    std::vector<NodeRecord> records(nodes.size(), NodeRecord{});
    for (size_t i = 0; i < nodes.size(); ++i) {
        check_interrupt_at(i);
        records[i].box = nodes[i].box;
        records[i].first = nodes[i].first;
        records[i].count = nodes[i].count;
        records[i].is_leaf = nodes[i].is_leaf;
    }
    BinaryWriter out(path);
    out.write_magic(MAGIC);
    out.write_u32(VERSION);
    out.write_vector(segments);
    out.write_vector(boxes);
    out.write_vector(coords);
    out.write_vector(records);
    out.finish();
}

EdgeIndex EdgeIndex::load(const std::string& path) {
    BinaryReader in(path);
    return reading_file("edge index file", path, [&] {
        in.read_magic(MAGIC);
        const uint32_t version = in.read_u32();
        if (version != VERSION)
            throw std::runtime_error("Unsupported rtree version: " + std::to_string(version));
        EdgeIndex index;
        index.segments = in.read_vector<Segment>();
        index.boxes = in.read_vector<BBox>();
        index.coords = in.read_vector<Coord>();
        index.nodes = in.read_vector<Node>();  // same 48-byte layout; the padding is never read
        const std::string problem = rtree_violation(index);
        if (!problem.empty()) throw std::runtime_error("Invalid rtree file: " + problem);
        return index;
    });
}

std::string rtree_violation(const EdgeIndex& index) {
    const auto& segments = index.segments;
    const auto& boxes = index.boxes;
    const auto& coords = index.coords;
    const auto& nodes = index.nodes;
    if (boxes.size() != segments.size())
        return std::to_string(boxes.size()) + " boxes for " + std::to_string(segments.size()) + " segments";
    for (size_t i = 0; i < segments.size(); ++i) {
        check_interrupt_at(i);
        const Segment& s = segments[i];
        if (s.from >= coords.size() || s.to >= coords.size())
            return "segment " + std::to_string(i) + " ends beyond the " + std::to_string(coords.size()) +
                   " coordinates";
        if (!finite(coords[s.from]) || !finite(coords[s.to]))
            return "segment " + std::to_string(i) + " has an end without a finite coordinate";
        if (!contains(boxes[i], coords[s.from]) || !contains(boxes[i], coords[s.to]))
            return "the box of segment " + std::to_string(i) + " does not contain its ends";
        if (crosses_meridian(coords[s.from].lon, coords[s.to].lon) && !spans_every_longitude(boxes[i]))
            return "the box of segment " + std::to_string(i) + ", which crosses the 180th meridian, " +
                   "does not span every longitude";
    }
    if (nodes.empty() != segments.empty())
        return nodes.empty() ? "no tree over " + std::to_string(segments.size()) + " segments"
                             : "a tree of " + std::to_string(nodes.size()) + " nodes over no segments";
    if (nodes.empty()) return {};

    // Leaf ranges must tile the segments and child ranges the nodes below the
    // root: each (first, count) range starts where the previous one ended
    // once sorted. Children below their parent rule out cycles.
    std::vector<std::pair<uint64_t, uint64_t>> leaf_ranges, child_ranges;
    const char* uncontained = " does not contain its children";
    for (size_t x = 0; x < nodes.size(); ++x) {
        check_interrupt_at(x);
        const EdgeIndex::Node& node = nodes[x];
        const std::string name = "node " + std::to_string(x);
        if (node.is_leaf > 1) return name + " has is_leaf " + std::to_string(node.is_leaf);
        if (node.count == 0) return name + " has no children";
        const uint64_t end = uint64_t{node.first} + node.count;
        if (node.is_leaf) {
            if (end > segments.size())
                return name + " covers segments beyond the " + std::to_string(segments.size()) + " segments";
            for (uint64_t c = node.first; c < end; ++c)
                if (!contains(node.box, boxes[c])) return "the box of " + name + uncontained;
            leaf_ranges.emplace_back(node.first, end);
        } else {
            if (end > x) return name + " has children at or after its own position";
            for (uint64_t c = node.first; c < end; ++c)
                if (!contains(node.box, nodes[c].box)) return "the box of " + name + uncontained;
            child_ranges.emplace_back(node.first, end);
        }
    }
    auto tiles = [](std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t total) {
        interruptible_sort(ranges.begin(), ranges.end());
        uint64_t next = 0;
        for (size_t i = 0; i < ranges.size(); ++i) {
            check_interrupt_at(i);
            const auto [first, end] = ranges[i];
            if (first != next) return false;
            next = end;
        }
        return next == total;
    };
    if (!tiles(leaf_ranges, segments.size())) return "the leaves do not cover every segment exactly once";
    if (!tiles(child_ranges, nodes.size() - 1))
        return "the nodes below the last are not each the child of exactly one node";
    return {};
}

}  // namespace sontix
