// (1+epsilon)-approximate replacement paths: the route is cut into blocks
// whose boundaries (breakpoints) lie at geometrically growing distances from
// the source, and a route edge is allowed an error of its block's length
// beyond its first edge, capped at epsilon x the primary distance. Since no
// replacement is shorter than the primary route, every value d satisfies
// exact <= d <= (1 + epsilon) x exact, and d is the length of a real walk
// avoiding the edge (+inf exactly when blocking the edge leaves no route).
// With a breakpoint at every route position the blocks are single edges and
// the answers are exact.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/fragility_result.h"
#include "core/graph.h"

namespace sontix {

struct BernsteinConfig {
    // Growth of the block boundaries: the first lies at epsilon x the route
    // length, each next one (1 + epsilon) times further. Must be finite and > 0.
    double epsilon = 0.1;
};

// Same result shape and degenerate cases as hershberger_suri. Throws
// std::invalid_argument when epsilon is not finite or not > 0. Node ids must
// be below the node count (callers check them).
FragilityResult bernstein_approx(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                 BernsteinConfig config);

// Breakpoints of a route with prefix distances `prefix` (k + 1 entries,
// non-decreasing, prefix[0] = 0): strictly increasing route positions starting
// at 0 and ending at k; position j (0 < j < k) is one when some boundary
// epsilon x L x (1 + epsilon)^m below L lies in [prefix[j], prefix[j + 1]).
// O(k) time whatever epsilon: a stretch of boundaries that would leave the
// position unchanged for many steps is skipped in one jump.
std::vector<uint64_t> bernstein_breakpoints(const std::vector<double>& prefix, double epsilon);

}  // namespace sontix
