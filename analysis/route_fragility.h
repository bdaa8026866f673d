// Route fragility: for the shortest route between two nodes, the shortest
// distance when each single route edge is blocked, and its ratio to the
// route's own distance.
//
// The route comes from a CHQuery; each route edge u -> v is then blocked on
// its own (every parallel u -> v edge, never v -> u) in a BlockedCHQuery from
// the route's source to its target. A route of n nodes costs one route query
// and n - 1 blocked queries, which share the blocked query's cached
// potentials (same source and target).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/fragility_result.h"
#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

// Fragility of the shortest source -> target route. No route: +inf distance,
// empty path, no entries; source == target: distance 0, path [source], no
// entries. Each entry's ratio is +inf when no replacement exists (else
// replacement / primary distance). Throws std::invalid_argument when `graph`
// and `shortcut_index` do not belong to `ch` (check_same_hierarchy). Node ids
// must be below the node count.
FragilityResult route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                const ArrayGraph& graph, uint32_t source, uint32_t target,
                                FragilityConfig config = {});

// route_fragility with queries the caller owns, built on one hierarchy, its
// shortcut index and its graph (the caller checked that they belong
// together): the same numbers, for a caller that analyses many pairs on one
// thread and builds the blocked query's tables once.
FragilityResult route_fragility(const CHQuery& route_query, const BlockedCHQuery& blocked_query,
                                uint32_t source, uint32_t target);

// route_fragility of every (source, target) pair, results in input order.
// The pairs run on config.thread_count worker threads (0: every hardware
// thread), each with its own route and blocked query, taking the next pair as
// they finish; results are the same numbers whatever the thread count.
std::vector<FragilityResult> batch_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                             FragilityConfig config = {});

// The blocked queries of route_fragility, shared with its filtered variant.
// `result` holds a route (finite primary_distance, primary_path of n >= 2
// nodes) and n - 1 edge_fragilities entries. Each entry whose flag in
// `settled` is 0 (every entry when `settled` is empty) gets its edge, its
// replacement distance and its ratio; other entries are left as they are.
// A run of route edges joined by pass-through nodes has one replacement
// distance, asked for once with the run's first edge blocked, so every value
// equals route_fragility's whichever entries are settled.
void verify_route_edges(const BlockedCHQuery& query, uint32_t source, uint32_t target,
                        FragilityResult& result, const std::vector<uint8_t>& settled);

}  // namespace sontix
