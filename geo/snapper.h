// Snapping coordinates onto the nearest edge of a graph with coordinates, for
// the hierarchy's queries between snapped points (CHQuery::distance and
// CHQuery::route on two SnapResult), and the quality report of a batch of
// snaps.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ch_query.h"
#include "core/graph.h"
#include "geo/edge_index.h"

namespace sontix {

// Snaps onto the segments of `graph`'s directed edges through an EdgeIndex
// built once at construction. A view: the graph must outlive the snapper and
// stay unchanged. Snaps only read, so several threads may share one snapper.
class Snapper {
public:
    // Throws std::runtime_error "Snapper requires a graph with coordinates".
    explicit Snapper(const ArrayGraph& graph);

    // The edge nearest to p (ties by CSR position, so of parallel u -> v
    // edges the first) when its distance is strictly below `max_dist`
    // metres: source and target, t (0 at the source, 1 at the target), the
    // projected point, edge_weight (that edge's weight) split as
    // t * w and (1 - t) * w, the distance in metres, at_endpoint when t < 0.01
    // or t > 0.99. Otherwise the default SnapResult (source and target
    // INVALID_NODE, all else 0). O(log m) for points near a road. A NaN
    // max_dist throws std::invalid_argument (+inf is no limit).
    SnapResult snap(Coord p, double max_dist) const;

    // snap() for each coordinate, in order.
    std::vector<SnapResult> snap_batch(const std::vector<Coord>& coords, double max_dist) const;

    const ArrayGraph& graph;
    EdgeIndex index;
};

struct SnapQualityReport {
    uint32_t total = 0;       // results given
    uint32_t succeeded = 0;   // source != INVALID_NODE
    uint32_t failed = 0;      // source == INVALID_NODE
    uint32_t exact_node = 0;  // succeeded with at_endpoint
    uint32_t warned = 0;      // succeeded with distance_m > warn_threshold_m
    // Over the succeeded distances sorted ascending into d[0 .. n-1]:
    // d[n / 2], d[min(9n / 10, n - 1)], d[min(95n / 100, n - 1)],
    // d[min(99n / 100, n - 1)], d[n - 1]; all 0 when nothing succeeded.
    double p50_distance_m = 0.0;
    double p90_distance_m = 0.0;
    double p95_distance_m = 0.0;
    double p99_distance_m = 0.0;
    double max_distance_m = 0.0;
};

// Throws std::invalid_argument for a NaN warn_threshold_m (+inf warns of none).
SnapQualityReport snap_quality(const std::vector<SnapResult>& results, double warn_threshold_m = 200.0);

}  // namespace sontix
