/*
 * Builds the coarse region graph. coarsen_graph checks the assignment and the border summary
 * against the graph, then copies each region's label, id and node count and counts its internal
 * directed edges. It turns every border pair with enough crossing edges into two opposite arcs and
 * hands them to pack_arcs, which sorts them and lays them out as CSR offsets, targets and weights.
 * Region centroids come from region_centroids when asked for and go with the arcs into the packed
 * graph, so node k carries region k's coordinate.
 */
#include "geo/coarsening.h"

#include <algorithm>
#include <stdexcept>

#include "core/geometry.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// The mean coordinate of each region's members that have a coordinate, (0, 0)
// for a region without any: plain means of degrees, except that a region
// whose members lie on both sides of the 180th meridian (longitude_arc not
// plain) takes the mean longitude along the narrowest arc holding them.
std::vector<Coord> region_centroids(const ArrayGraph& graph, const std::vector<int32_t>& region,
                                    size_t region_count) {
    std::vector<Coord> coords(region_count, Coord{0.0, 0.0});
    std::vector<uint32_t> members(region_count, 0);
    // West starts at +inf and east at -inf, so a region with no member keeps east - west = -inf
    // and is never grouped below.
    std::vector<double> west(region_count, INF_WEIGHT), east(region_count, -INF_WEIGHT);
    // Nodes past the end of the coordinate list add nothing; with no coordinates, every region
    // stays at (0, 0).
    const size_t with_coords = std::min<size_t>(graph.node_count(), graph.coords.size());
    for (size_t u = 0; u < with_coords; ++u) {
        check_interrupt_at(u);
        const int32_t r = region[u];
        if (r < 0) continue;
        const Coord& c = graph.coords[u];
        const size_t k = static_cast<size_t>(r);
        coords[k].lat += c.lat;
        coords[k].lon += c.lon;
        ++members[k];
        west[k] = std::min(west[k], c.lon);
        east[k] = std::max(east[k], c.lon);
    }
    for (size_t k = 0; k < region_count; ++k) {
        check_interrupt_at(k);
        // Skipping empty regions avoids 0 / 0 and leaves them at (0, 0).
        if (members[k] == 0) continue;
        coords[k].lat /= members[k];
        coords[k].lon /= members[k];
    }

    // Only regions whose members spread over more than 180 degrees of
    // longitude can lie across the meridian: their members, grouped.
    constexpr uint32_t NO_GROUP = 0xFFFFFFFFu;
    std::vector<uint32_t> group_of(region_count, NO_GROUP);
    std::vector<std::vector<Coord>> groups;
    for (size_t k = 0; k < region_count; ++k)
        if (east[k] - west[k] > 180.0) {
            group_of[k] = static_cast<uint32_t>(groups.size());
            groups.emplace_back().reserve(members[k]);
        }
    // With no wide region the plain means stand, and the second pass over the nodes is skipped.
    if (groups.empty()) return coords;
    for (size_t u = 0; u < with_coords; ++u) {
        check_interrupt_at(u);
        if (region[u] >= 0 && group_of[static_cast<size_t>(region[u])] != NO_GROUP)
            groups[group_of[static_cast<size_t>(region[u])]].push_back(graph.coords[u]);
    }
    for (size_t k = 0; k < region_count; ++k) {
        if (group_of[k] == NO_GROUP) continue;
        const std::vector<Coord>& group = groups[group_of[k]];
        // A plain arc keeps the plain mean; only an arc that crosses the meridian replaces the
        // longitude.
        if (const LongitudeArc arc = longitude_arc(group); !arc.plain) coords[k].lon = arc.mean(group);
    }
    return coords;
}

}  // namespace

void sort_arcs_by_endpoints(std::vector<WeightedArc>::iterator first,
                            std::vector<WeightedArc>::iterator last) {
    interruptible_sort(first, last, [](const WeightedArc& a, const WeightedArc& b) {
        return a.source != b.source ? a.source < b.source : a.target < b.target;
    });
}

ArrayGraph pack_arcs(uint32_t node_count, std::vector<WeightedArc>& arcs, std::vector<Coord> coords) {
    // Sorting by source makes each node's arcs contiguous, which the offset counting below relies
    // on; every source must be below node_count.
    sort_arcs_by_endpoints(arcs.begin(), arcs.end());
    std::vector<uint32_t> offsets(static_cast<size_t>(node_count) + 1, 0);
    for (size_t i = 0; i < arcs.size(); ++i) {
        check_interrupt_at(i);
        // Counts land one slot ahead, so the prefix sum below makes offsets[v] the number of arcs
        // whose source is below v. E.g. sources {0, 0, 2} with three nodes count [0, 2, 0, 1] and
        // sum to [0, 2, 2, 3].
        ++offsets[arcs[i].source + 1];
    }
    for (uint32_t v = 0; v < node_count; ++v) {
        check_interrupt_at(v);
        offsets[v + 1] += offsets[v];
    }
    // Sorted by source, so each arc's slot is its position.
    std::vector<uint32_t> targets(arcs.size());
    std::vector<double> weights(arcs.size());
    for (size_t i = 0; i < arcs.size(); ++i) {
        check_interrupt_at(i);
        targets[i] = arcs[i].target;
        weights[i] = arcs[i].weight;
    }
    return ArrayGraph(std::move(offsets), std::move(targets), std::move(weights), std::move(coords));
}

CoarseningResult coarsen_graph(const ArrayGraph& graph, const RegionAssignment& assignment,
                               const BorderEdgeResult& border_edges, const CoarseningConfig& config) {
    check_assignment_graph(assignment, graph);
    CoarseningResult result;
    const size_t region_count = assignment.regions.size();
    // Without regions the result keeps a null graph and empty vectors, and the border pairs are
    // not checked.
    if (region_count == 0) return result;
    // Each pair index is checked before it addresses per-region arrays or becomes an arc end
    // below.
    for (const auto& [pair, summary] : border_edges.summaries) {
        if (pair.region_a < 0 || pair.region_b < 0 || static_cast<size_t>(pair.region_a) >= region_count ||
            static_cast<size_t>(pair.region_b) >= region_count)
            throw std::invalid_argument("the border edges do not belong to this assignment: pair (" +
                                        std::to_string(pair.region_a) + ", " + std::to_string(pair.region_b) +
                                        ") is not below the region count " + std::to_string(region_count));
    }
    check_border_source(border_edges, graph, assignment.region_index);
    const uint32_t r_count = static_cast<uint32_t>(region_count);

    result.coarse_to_region.resize(region_count);
    result.region_labels.resize(region_count);
    result.region_ids.resize(region_count);
    result.node_counts = assignment.region_node_counts;
    result.internal_edge_counts.assign(region_count, 0);
    for (uint32_t k = 0; k < r_count; ++k) {
        check_interrupt_at(k);
        result.coarse_to_region[k] = k;
        result.region_labels[k] = assignment.regions[k].label;
        result.region_ids[k] = assignment.regions[k].region_id;
    }

    const std::vector<int32_t>& region = assignment.region_index;
    // A node outside every region (r < 0) has no internal edges. An edge into another region, or
    // into no region (-1 never equals r), is not counted.
    for (uint32_t u = 0; u < graph.node_count(); ++u) {
        check_interrupt_at(u);
        const int32_t r = region[u];
        if (r < 0) continue;
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (region[graph.targets[e]] == r) ++result.internal_edge_counts[static_cast<uint32_t>(r)];
        }
    }

    std::vector<WeightedArc> arcs;
    arcs.reserve(2 * border_edges.summaries.size());
    for (const auto& [pair, s] : border_edges.summaries) {
        // A min_border_edges of 0 or 1 joins every summarized pair.
        if (s.edge_count < config.min_border_edges) continue;
        // E.g. weight_mode 1 with override_weight 2.5 and min_weight 4.0 gives 2.5; an override of
        // 0 or below falls back to 4.0.
        const double w =
            config.weight_mode == 1 && s.override_weight > 0.0 ? s.override_weight : s.min_weight;
        const uint32_t a = static_cast<uint32_t>(pair.region_a), b = static_cast<uint32_t>(pair.region_b);
        // Both directions get the same weight, so the coarse graph is symmetric.
        arcs.push_back({a, b, w});
        arcs.push_back({b, a, w});
    }

    std::vector<Coord> coords;
    // Left empty without compute_centroids, so the packed graph carries no coordinates.
    if (config.compute_centroids) coords = region_centroids(graph, region, region_count);
    result.graph = std::make_unique<ArrayGraph>(pack_arcs(r_count, arcs, std::move(coords)));
    return result;
}

}  // namespace sontix
