/*
 * Snaps coordinates onto the nearest directed-edge segment of a graph, and summarizes how well a
 * batch of snaps went. The constructor builds one EdgeIndex over the graph's coordinates and CSR
 * arrays, and every later snap only reads it. snap asks the index for the single nearest segment
 * within max_dist, projects the point onto it and splits that edge's weight at the projection.
 * snap_batch calls snap once per coordinate, and snap_quality turns the results into counts and
 * sorted distance percentiles.
 */
#include "geo/snapper.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/float_options.h"
#include "core/geometry.h"
#include "core/interrupt.h"

namespace sontix {

Snapper::Snapper(const ArrayGraph& g)
    : graph(g),
      index(g.has_coords() ? EdgeIndex::build(g.coords, g.offsets, g.targets)
                           : throw std::runtime_error("Snapper requires a graph with coordinates")) {}

SnapResult Snapper::snap(Coord p, double max_dist) const {
    check_not_nan("snap", "max_dist", max_dist);
    SnapResult result;
    // Only the nearest segment can win (ties go by edge position, as the
    // candidates come), so one candidate is enough.
    const std::vector<EdgeIndex::Candidate> nearest = index.nearest(p, 1, max_dist);
    if (nearest.empty()) return result;
    const EdgeIndex::Candidate& c = nearest.front();
    const SegmentProjection projection = project_to_segment(p, index.coords[c.from], index.coords[c.to]);
    result.source = c.from;
    result.target = c.to;
    result.t = projection.t;
    result.point = projection.point;
    // When the weights array has no entry for this edge, the edge weight is 0, so both weight
    // shares below are 0 as well.
    result.edge_weight = c.edge < graph.weights.size() ? graph.weights[c.edge] : 0.0;
    // For example, t = 0.25 on an edge of weight 40 gives 10 from the source and 30 to the target;
    // the two shares always add up to the edge weight.
    result.weight_from_source = projection.t * result.edge_weight;
    result.weight_to_target = (1.0 - projection.t) * result.edge_weight;
    result.distance_m = projection.distance_m;
    // This is a 1% band in t at each end: t = 0.995 counts as at the target, and t = 0.5 counts as
    // at neither end.
    result.at_endpoint = projection.t < 0.01 || projection.t > 0.99;
    return result;
}

std::vector<SnapResult> Snapper::snap_batch(const std::vector<Coord>& coords, double max_dist) const {
    std::vector<SnapResult> results;
    results.reserve(coords.size());
    for (size_t i = 0; i < coords.size(); ++i) {
        // The check runs at i = 0 and then every 4096 coordinates, so even a short batch is
        // checked once.
        if (i % 4096 == 0) check_interrupt();
        results.push_back(snap(coords[i], max_dist));
    }
    return results;
}

SnapQualityReport snap_quality(const std::vector<SnapResult>& results, double warn_threshold_m) {
    check_not_nan("snap_quality", "warn_threshold_m", warn_threshold_m);
    SnapQualityReport report;
    report.total = static_cast<uint32_t>(results.size());
    std::vector<double> distances;
    for (const SnapResult& r : results) {
        if (r.source == INVALID_NODE) {
            ++report.failed;
            continue;
        }
        ++report.succeeded;
        distances.push_back(r.distance_m);
        if (r.at_endpoint) ++report.exact_node;
        if (r.distance_m > warn_threshold_m) ++report.warned;
    }
    // When no snap succeeded, every percentile and the maximum keep their value of 0.
    if (distances.empty()) return report;
    // NaN (never made by the snapper) sorts last, keeping the order strict.
    std::sort(distances.begin(), distances.end(),
              [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; });
    const size_t n = distances.size();
    // With n = 10 sorted distances, p50 is d[5], and p90, p95 and p99 are all d[9] (90/10, 950/100
    // and 990/100 truncate to 9), the same entry as the maximum.
    report.p50_distance_m = distances[n / 2];
    report.p90_distance_m = distances[std::min(n * 9 / 10, n - 1)];
    report.p95_distance_m = distances[std::min(n * 95 / 100, n - 1)];
    report.p99_distance_m = distances[std::min(n * 99 / 100, n - 1)];
    report.max_distance_m = distances[n - 1];
    return report;
}

}  // namespace sontix
