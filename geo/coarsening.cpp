#include "geo/coarsening.h"

#include <algorithm>
#include <stdexcept>

#include "core/interrupt.h"

namespace sontix {

void sort_arcs_by_endpoints(std::vector<WeightedArc>::iterator first,
                            std::vector<WeightedArc>::iterator last) {
    interruptible_sort(first, last, [](const WeightedArc& a, const WeightedArc& b) {
        return a.source != b.source ? a.source < b.source : a.target < b.target;
    });
}

ArrayGraph pack_arcs(uint32_t node_count, std::vector<WeightedArc>& arcs, std::vector<Coord> coords) {
    sort_arcs_by_endpoints(arcs.begin(), arcs.end());
    std::vector<uint32_t> offsets(static_cast<size_t>(node_count) + 1, 0);
    for (size_t i = 0; i < arcs.size(); ++i) {
        check_interrupt_at(i);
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
    if (region_count == 0) return result;
    for (const auto& [pair, summary] : border_edges.summaries) {
        if (pair.region_a < 0 || pair.region_b < 0 || static_cast<size_t>(pair.region_a) >= region_count ||
            static_cast<size_t>(pair.region_b) >= region_count)
            throw std::invalid_argument("the border edges do not belong to this assignment: pair (" +
                                        std::to_string(pair.region_a) + ", " + std::to_string(pair.region_b) +
                                        ") is not below the region count " + std::to_string(region_count));
    }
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
        if (s.edge_count < config.min_border_edges) continue;
        const double w =
            config.weight_mode == 1 && s.override_weight > 0.0 ? s.override_weight : s.min_weight;
        const uint32_t a = static_cast<uint32_t>(pair.region_a), b = static_cast<uint32_t>(pair.region_b);
        arcs.push_back({a, b, w});
        arcs.push_back({b, a, w});
    }

    std::vector<Coord> coords;
    if (config.compute_centroids) {
        coords.assign(region_count, Coord{0.0, 0.0});
        std::vector<uint32_t> members(region_count, 0);
        const size_t with_coords = std::min<size_t>(graph.node_count(), graph.coords.size());
        for (size_t u = 0; u < with_coords; ++u) {
            check_interrupt_at(u);
            const int32_t r = region[u];
            if (r < 0) continue;
            coords[static_cast<size_t>(r)].lat += graph.coords[u].lat;
            coords[static_cast<size_t>(r)].lon += graph.coords[u].lon;
            ++members[static_cast<size_t>(r)];
        }
        for (size_t k = 0; k < region_count; ++k) {
            check_interrupt_at(k);
            if (members[k] == 0) continue;
            coords[k].lat /= members[k];
            coords[k].lon /= members[k];
        }
    }
    result.graph = std::make_unique<ArrayGraph>(pack_arcs(r_count, arcs, std::move(coords)));
    return result;
}

}  // namespace sontix
