// Reduced region graph: of a road graph, only what matters for travel
// between regions. Its nodes are one central node per region and every node
// that ends an edge between two regions (a border node); its arcs are the
// crossing edges with their own weights and, inside each region, an arc from
// the central node to each of its border nodes and one back, each weighted
// by the hierarchy distance in its own direction (an arc is left out when its
// direction is unreachable).
//
// Reduced ids: the central nodes first, in region order, then the other
// border nodes in ascending original id. Region ids key central_of and the
// inter-region analyses, so they must be distinct.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/contraction.h"
#include "core/graph.h"
#include "geo/border_edges.h"
#include "geo/regions.h"

namespace sontix {

struct RegionInfo {
    std::string id;               // a RegionSpec's region_id
    std::vector<Coord> boundary;  // its outer ring
};

struct ReducedGraphConfig {
    // Scoped, so that Python compares a member with members only, never
    // with a plain integer.
    enum class Centrality : uint32_t {
        GEOMETRIC_CENTROID = 0,  // the member nearest (haversine) to the mean of the boundary vertices
        HIGHEST_DEGREE = 1,      // the member of largest out-degree (first of equals; none if all are 0)
        PROVIDED = 2,            // precomputed_centrals[r] when it is a member of region r
    };
    Centrality method = Centrality::GEOMETRIC_CENTROID;  // any value but 0, 1 and 2 is refused
    std::vector<uint32_t> precomputed_centrals;          // one original node per region; INVALID_NODE = none
    uint64_t seed = 42;                                  // not read: the build makes no random choice
};

constexpr bool is_member(ReducedGraphConfig::Centrality c) {
    return c == ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID ||
           c == ReducedGraphConfig::Centrality::HIGHEST_DEGREE ||
           c == ReducedGraphConfig::Centrality::PROVIDED;
}

struct ReducedGraph {
    std::unique_ptr<ArrayGraph> graph;     // one coordinate per node ((0, 0) where the original has none)
    std::vector<std::string> node_region;  // region id per reduced node
    std::vector<bool> is_central;
    std::unordered_map<std::string, uint32_t> central_of;  // region id -> reduced id of its central node
    std::vector<uint32_t> reduced_to_original;
    std::unordered_map<uint32_t, uint32_t> original_to_reduced;
    // Per pair of adjacent regions (indices, smaller first): every crossing
    // edge between them, either direction, as (reduced source, reduced
    // target), in original CSR order.
    std::unordered_map<RegionPair, std::vector<std::pair<uint32_t, uint32_t>>, RegionPairHash> crossing_edges;

    bool valid() const { return graph != nullptr && graph->node_count() != 0; }
};

// `node_region` holds a region index (below regions.size()) or a negative
// value (no region) per node of `graph`; `ch` is the graph's hierarchy.
// With no regions the result is empty (no graph), whatever the other
// arguments. A region without a central node (no members, none with a
// coordinate or a positive degree, an unusable provided node) keeps its
// border nodes and crossing edges but has no arcs to them.
// Throws std::invalid_argument: "node_region size must equal
// graph.node_count()"; a hierarchy of another graph; an index at or above
// the region count; two regions with one id (naming it); a `method` that is
// not a Centrality member ("method is not a ReducedGraphConfig::Centrality
// member"); PROVIDED with precomputed_centrals not of one entry per region
// ("ReducedGraphConfig::PROVIDED requires precomputed_centrals of length ==
// regions.size()"); GEOMETRIC_CENTROID when no region has a boundary vertex.
// Throws std::out_of_range for a provided central at or beyond the node
// count that is not INVALID_NODE.
// Cost: O(n + m) plus two point-to-point hierarchy queries per border node.
ReducedGraph build_reduced_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                 const std::vector<int32_t>& node_region,
                                 const std::vector<RegionInfo>& regions,
                                 const ReducedGraphConfig& config = {});

// build_reduced_graph over the assignment's region_index and its regions'
// ids and boundaries; with regions, an assignment that knows its graph
// (`built_on`) of another graph is refused too (std::invalid_argument,
// check_graph_identity), and so is a `border` summary of another graph or
// region index (check_border_source). Nothing else of `border` is read.
ReducedGraph build_reduced_geography_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                           const RegionAssignment& assignment, const BorderEdgeResult& border,
                                           const ReducedGraphConfig& config = {});

}  // namespace sontix
