// Replacement paths on the plain graph (no hierarchy): for one source and one
// target, the shortest distance that remains when each single edge of the
// shortest route is blocked (every parallel copy of that tail -> head pair).
//
// Method: a forward shortest-path tree from the source and a backward one
// towards the target; one sweep over all edges in which every non-tree edge
// u -> v offers the detour (tree path s..u, the edge, tree path v..t). The
// sweep yields, per route edge i, an upper bound (the best detour that really
// avoids edge i) and a lower bound (the best value over the edges that cross
// from the part of the forward tree that edge i does not cut off into the part
// that it does). On graphs where every road runs both ways at equal weight the
// two always meet; where they do not (one-way roads can hide the best detour)
// that route edge gets its own goal-directed search on the graph without it.
// Distances are exact in either case.
//
// Cost: two Dijkstra runs, one reversed copy of the graph, an O(m log k) sweep
// (k route edges), plus one bounded search per route edge the sweep could not
// settle. Node ids must be below the node count (callers check them).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "analysis/fragility_result.h"
#include "core/graph.h"

namespace sontix {

// The route from source to target and, per route edge, its exact replacement
// distance and ratio to the primary distance (+inf when blocking it leaves no
// route). No route: primary_distance +inf, empty path and entries; source ==
// target: distance 0, path {source}, no entries.
FragilityResult hershberger_suri(const ArrayGraph& graph, uint32_t source, uint32_t target);

// Allowed error per route edge: receives the route's prefix distances
// (k + 1 entries, prefix[0] = 0, prefix[i + 1] = prefix[i] + length of route
// edge i) and returns k non-negative slacks.
using ReplacementSlack = std::function<std::vector<double>(const std::vector<double>& prefix)>;

// The engine behind hershberger_suri and bernstein_approx: entry i holds a
// replacement distance d with exact <= d <= exact + slack[i], and d is always
// the length of a real walk that avoids route edge i (so +inf only when no
// such walk exists). An empty `slack` means zero everywhere (exact).
FragilityResult replacement_paths(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                  const ReplacementSlack& slack);

}  // namespace sontix
