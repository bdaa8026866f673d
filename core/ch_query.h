// Bidirectional queries over a ContractionResult: distance, route (shortcuts
// unpacked to original nodes), distance matrix, and distances between points
// snapped onto edges. A CHQuery is a view: the hierarchy must outlive it. Its
// workspace is sized at the first search and reused (generation stamps, no
// O(n) reset per query), so one object serves one thread at a time.
// Node ids must be below num_nodes (callers check them).
#pragma once

#include <cstdint>
#include <vector>

#include "core/contraction.h"
#include "core/graph.h"

namespace sontix {

// distance +inf and an empty path when the target is unreachable.
struct RouteResult {
    double distance = 0.0;
    std::vector<uint32_t> path;
};

// A coordinate snapped onto the directed edge source -> target.
struct SnapResult {
    uint32_t source = INVALID_NODE;  // INVALID_NODE when nothing was snapped
    uint32_t target = INVALID_NODE;
    double t = 0.0;
    Coord point;
    double weight_from_source = 0.0;
    double weight_to_target = 0.0;
    double distance_m = 0.0;
    bool at_endpoint = false;
    double edge_weight = 0.0;
};

class CHQuery;  // defined with the query implementation

}  // namespace sontix
