#include "core/subgraph.h"

#include <algorithm>

#include "core/interrupt.h"
#include "core/ring_index.h"

namespace sontix {

namespace {

// The nodes whose place(coordinate) the boundary contains, ascending, and
// input id -> subgraph id for the edge pass (flat; the hash map is only the
// result's view of the same relation). Both stay empty when nothing can be
// inside.
template <class Place>
void select_nodes(const ArrayGraph& graph, const Polygon& boundary, const Place& place,
                  std::vector<uint32_t>& new_to_original, std::vector<uint32_t>& new_id) {
    check_polygon(boundary, "boundary");
    const uint32_t n = graph.node_count();
    const size_t with_coords = std::min<size_t>(n, graph.coords.size());
    if (with_coords == 0 || boundary.vertices.size() < 3) return;
    RingIndex ring(boundary.vertices);
    new_id.assign(n, INVALID_NODE);
    // A node counts the ring segments it may test: on a ring of many long
    // segments one test reads most of them.
    InterruptCountdown<INTERRUPT_STRIDE> interrupt;
    for (uint32_t v = 0; v < with_coords; ++v) {
        interrupt.tick(ring.test_cost());
        if (ring.contains(place(graph.coords[v]))) {
            new_id[v] = static_cast<uint32_t>(new_to_original.size());
            new_to_original.push_back(v);
        }
    }
}

// The subgraph of the selected nodes.
void assemble(const ArrayGraph& graph, const std::vector<uint32_t>& new_id, SubgraphResult& result) {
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
}

}  // namespace

SubgraphResult extract_subgraph(const ArrayGraph& graph, const Polygon& boundary) {
    SubgraphResult result;
    std::vector<uint32_t> new_id;
    select_nodes(graph, boundary, [](Coord c) { return c; }, result.new_to_original, new_id);
    assemble(graph, new_id, result);
    return result;
}

SubgraphResult extract_subgraph_around(const ArrayGraph& graph, const Polygon& boundary,
                                       double reference_lon) {
    SubgraphResult result;
    std::vector<uint32_t> new_id;
    select_nodes(
        graph, boundary,
        [reference_lon](Coord c) { return Coord{c.lat, longitude_near(reference_lon, c.lon)}; },
        result.new_to_original, new_id);
    assemble(graph, new_id, result);
    return result;
}

}  // namespace sontix
