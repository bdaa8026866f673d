#include "core/subgraph.h"

#include <algorithm>

#include "core/interrupt.h"
#include "core/ring_index.h"

namespace sontix {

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
            check_interrupt_at(v);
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
        check_interrupt_at(k);
        uint32_t v = result.new_to_original[k];
        result.original_to_new.emplace(v, k);
        coords.push_back(graph.coords[v]);
        for (uint32_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e) {
            check_interrupt_at(e);
            uint32_t t = new_id[graph.targets[e]];
            if (t == INVALID_NODE) continue;  // leaves the polygon
            targets.push_back(t);
            weights.push_back(graph.weights[e]);
        }
        offsets[k + 1] = static_cast<uint32_t>(targets.size());
    }
    result.graph = std::make_shared<ArrayGraph>(std::move(offsets), std::move(targets), std::move(weights),
                                                std::move(coords));
    return result;
}

}  // namespace sontix
