// Filter-then-verify route fragility: route_fragility's answer per route
// edge, with three screens deciding edges before any blocked query:
//
//   1. bridge screen (exact): a route edge whose pair is a bridge of the
//      graph (core/bridges.h) has no replacement: +inf distance and ratio;
//   2. level screen (heuristic): both ends at or above the contraction level
//      at the `ch_level_percentile` position of the sorted levels: ratio 1.0;
//   3. landmark screen (heuristic): the primary distance divided by the
//      landmark lower bound between source and target is below
//      `skip_ratio_threshold`: ratio 1.0 for every edge that reaches it.
//
// Screens 2 and 3 report 1.0 (replacement = primary distance) without
// verifying. Every other edge is verified by the blocked queries of
// route_fragility (its runs of pass-through edges included), so each
// verified entry equals route_fragility's; with both heuristic screens off
// every entry does.
#pragma once

#include <cstdint>

#include "analysis/fragility_result.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"

namespace sontix {

struct FilterConfig {
    // Level threshold position as a fraction of the node count; clamped to
    // the levels' range, NaN refused (read only with the level screen on).
    double ch_level_percentile = 0.8;
    // The landmark screen applies when primary / lower bound is below this;
    // NaN refused (read only with the landmark screen on).
    double skip_ratio_threshold = 1.05;
    bool use_ch_level_filter = true;
    bool use_alt_filter = true;
};

// FragilityResult plus the number of route edges decided by a screen and by
// a blocked query; with a route of n >= 2 nodes they add up to n - 1.
struct FilteredFragilityResult : FragilityResult {
    uint32_t edges_screened = 0;
    uint32_t edges_computed = 0;
};

// No route: +inf, empty path, no entries; source == target: distance 0,
// path [source], no entries (both counters 0, as route_fragility). Costs one
// bridge search over the whole graph, with the level screen one selection
// over the levels, and one blocked query per run of unscreened route edges.
// Throws std::invalid_argument when `ch`, `shortcut_index` and `graph` do
// not belong together (check_same_hierarchy), when `landmarks` were
// computed on another graph (check_landmark_graph), when the level screen
// is on and ch_level_percentile is NaN, or when the landmark screen is on and
// skip_ratio_threshold is NaN. Node ids must be below the node count.
FilteredFragilityResult filtered_route_fragility(const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
                                                 const LandmarkData& landmarks, uint32_t source,
                                                 uint32_t target, FilterConfig config = {});

}  // namespace sontix
