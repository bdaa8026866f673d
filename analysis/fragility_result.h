// The result shape of every route-fragility method: the primary route and,
// per route edge, the shortest distance with that one edge blocked.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct EdgeFragility {
    uint32_t source = INVALID_NODE;  // tail of the route edge
    uint32_t target = INVALID_NODE;  // head of the route edge
    // Shortest distance with this edge blocked; +inf when no route remains.
    double replacement_distance = INF_WEIGHT;
    // replacement_distance / primary distance (fragility_ratio_of): +inf when
    // no route remains, 1 when the replacement is as long as the route.
    double fragility_ratio = 0.0;
};

// replacement / primary, the ratio of a route edge: +inf when no replacement
// exists, and 1 when the replacement is as long as the route (also when both
// are 0, where the quotient would be NaN).
inline double fragility_ratio_of(double replacement, double primary) {
    if (replacement == INF_WEIGHT) return INF_WEIGHT;
    return replacement == primary ? 1.0 : replacement / primary;
}

// When primary_path has n >= 2 nodes, edge_fragilities has n - 1 entries and
// entry i describes the edge primary_path[i] -> primary_path[i + 1].
struct FragilityResult {
    double primary_distance = INF_WEIGHT;
    std::vector<uint32_t> primary_path;
    std::vector<EdgeFragility> edge_fragilities;

    // A route exists: primary_distance is neither +inf nor NaN.
    bool valid() const { return !std::isnan(primary_distance) && primary_distance != INF_WEIGHT; }

    // Index of the entry with the largest fragility_ratio; the first of equal
    // maxima wins, and a NaN ratio (which no method gives, but a result put
    // together by hand may hold) never does, also at index 0. 0 when there
    // are no entries or every ratio is NaN.
    size_t bottleneck_index() const {
        const size_t n = edge_fragilities.size();
        size_t best = 0;
        while (best < n && std::isnan(edge_fragilities[best].fragility_ratio)) ++best;
        if (best == n) return 0;
        for (size_t i = best + 1; i < n; ++i)
            if (edge_fragilities[i].fragility_ratio > edge_fragilities[best].fragility_ratio) best = i;
        return best;
    }

    // The entry at bottleneck_index(), or nullptr when there are no entries.
    const EdgeFragility* bottleneck() const {
        return edge_fragilities.empty() ? nullptr : &edge_fragilities[bottleneck_index()];
    }
};

// Options of route_fragility and batch_fragility.
struct FragilityConfig {
    // Worker threads of batch_fragility; 0 takes every hardware thread, 1 runs
    // the pairs on the calling thread.
    uint32_t thread_count = 0;
};

}  // namespace sontix
