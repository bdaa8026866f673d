// The result shape of every route-fragility method: the primary route and,
// per route edge, the shortest distance with that one edge blocked.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct EdgeFragility {
    uint32_t source = INVALID_NODE;  // tail of the route edge
    uint32_t target = INVALID_NODE;  // head of the route edge
    // Shortest distance with this edge blocked; +inf when no route remains.
    double replacement_distance = std::numeric_limits<double>::infinity();
    // replacement_distance / primary distance; +inf when no route remains.
    double fragility_ratio = 0.0;
};

// When primary_path has n >= 2 nodes, edge_fragilities has n - 1 entries and
// entry i describes the edge primary_path[i] -> primary_path[i + 1].
struct FragilityResult {
    double primary_distance = std::numeric_limits<double>::infinity();
    std::vector<uint32_t> primary_path;
    std::vector<EdgeFragility> edge_fragilities;
};

// Options of route_fragility and batch_fragility; no settings.
struct FragilityConfig {};

}  // namespace sontix
