// Cutting the part of a graph that lies inside a polygon.
//
// A node is kept when it has a coordinate and point_in_polygon accepts it; an
// edge is kept when both its ends are kept. Kept nodes are renumbered densely
// in increasing input id, and each kept node's surviving outgoing edges keep
// their input order.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/geometry.h"
#include "core/graph.h"

namespace sontix {

struct SubgraphResult {
    std::shared_ptr<ArrayGraph> graph;                       // never null after extract_subgraph
    std::vector<uint32_t> new_to_original;                   // subgraph id -> input id, increasing
    std::unordered_map<uint32_t, uint32_t> original_to_new;  // input id -> subgraph id
};

// A graph without coordinates, or a boundary of fewer than three vertices,
// gives a subgraph of 0 nodes. The subgraph carries the kept nodes'
// coordinates. Throws std::invalid_argument for a boundary vertex that is not
// finite (check_polygon). Cost: O(n) bounding-box tests, a point test against
// only the boundary edges that span the node's latitude band, and O(m_kept)
// edge work.
SubgraphResult extract_subgraph(const ArrayGraph& graph, const Polygon& boundary);

// The same cut for a boundary drawn around a place at longitude
// `reference_lon`: each node is tested with its longitude taken the shorter
// way round from there (longitude_near), so an area that reaches across the
// 180th meridian keeps the nodes beyond it. Nodes within 180 degrees of
// longitude of the reference are tested as they are: away from the meridian
// the result is extract_subgraph's. The subgraph keeps the nodes' own
// coordinates.
SubgraphResult extract_subgraph_around(const ArrayGraph& graph, const Polygon& boundary,
                                       double reference_lon);

}  // namespace sontix
