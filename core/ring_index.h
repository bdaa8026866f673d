// Exact accelerator of point_in_polygon for one ring tested against many
// points: contains(p) == point_in_polygon(p, ring) for every p, bit for bit,
// at the cost of the ring edges that span p's latitude band instead of all of
// them. Built in O(V + listed edges); the ring must outlive the index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/geometry.h"
#include "core/graph.h"

namespace sontix {

class RingIndex {
public:
    // An index of no ring: contains nothing (a placeholder to assign to).
    RingIndex() = default;
    explicit RingIndex(const std::vector<Coord>& ring);

    bool contains(Coord p) const;

    // A box outside which contains() is false: latitudes south..north,
    // longitudes west..east (degrees; the longitudes carry a margin for the
    // rounding of the crossing formula). Only meaningful when bounded().
    struct Box {
        double south = 0.0, north = 0.0, west = 0.0, east = 0.0;
    };
    // False for a ring with a non-finite or huge (beyond 1e150) vertex,
    // tested by the plain rule, which has no such box.
    bool bounded() const { return !fallback_; }
    // True when no point at all can be inside (fewer than three vertices, or
    // no edge that spans any latitude).
    bool empty() const { return !fallback_ && band_offsets_.empty(); }
    const Box& box() const { return box_; }

    // One more than the ring segments a contains() reads at most: those of
    // the longest band (every segment of a ring the plain rule tests). A
    // loop testing many points counts it per point towards its interrupt
    // checks, since one ring (a comb of long teeth) can list most of its
    // segments in every band.
    uint64_t test_cost() const { return test_cost_; }

private:
    struct Segment {
        Coord a;  // vertex i of the ring
        Coord b;  // vertex i - 1 (cyclically), the order point_in_polygon uses
    };

    void set_bands(size_t bands);
    size_t band(double lat) const;

    const std::vector<Coord>* ring_ = nullptr;
    bool fallback_ = false;
    Box box_;
    double scale_ = 1.0;
    size_t band_count_ = 1;
    uint64_t test_cost_ = 1;
    std::vector<uint32_t> band_offsets_;  // empty: the ring contains no point
    std::vector<Segment> band_segments_;
};

}  // namespace sontix
