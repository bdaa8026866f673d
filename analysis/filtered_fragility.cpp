/*
 * Computes per-edge route fragility by routing source to target with the contraction hierarchy,
 * then screening each route edge by bridge, level or landmark test before any blocked query.
 * Screened entries are filled in place and flagged in `settled`. The result and these flags go to
 * verify_route_edges with a BlockedCHQuery, which handles the rest. level_threshold picks the
 * level cutoff by a partial selection on a copy of the levels.
 */
#include "analysis/filtered_fragility.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "analysis/route_fragility.h"
#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/float_options.h"

namespace sontix {

namespace {

// The level at position m * percentile (clamped to [0, m - 1] before the
// conversion) of the sorted levels: a selection, not a sort.
uint32_t level_threshold(const std::vector<uint32_t>& levels, double percentile) {
    if (levels.empty()) return 0;
    const double last = static_cast<double>(levels.size() - 1);
    // Worked case: 10 levels, percentile 0.8 gives position 8; percentile 1.0 gives 10, clamped to
    // 9. NaN never reaches here, because the caller checks it when the level screen is on.
    const double position = std::clamp(static_cast<double>(levels.size()) * percentile, 0.0, last);
    std::vector<uint32_t> copy(levels);
    // The cast truncates the position, so 8.7 selects index 8.
    auto nth = copy.begin() + static_cast<std::ptrdiff_t>(position);
    std::nth_element(copy.begin(), nth, copy.end());
    return *nth;
}

}  // namespace

FilteredFragilityResult filtered_route_fragility(const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
                                                 const LandmarkData& landmarks, uint32_t source,
                                                 uint32_t target, FilterConfig config) {
    check_same_hierarchy(ch, shortcut_index, graph);
    check_landmark_graph(landmarks, graph);
    if (config.use_ch_level_filter) check_not_nan("", "ch_level_percentile", config.ch_level_percentile);
    // A NaN threshold would turn the landmark screen off unseen.
    if (config.use_alt_filter) check_not_nan("", "skip_ratio_threshold", config.skip_ratio_threshold);

    FilteredFragilityResult result;
    RouteResult route = CHQuery(ch).route(source, target);
    result.primary_distance = route.distance;
    result.primary_path = std::move(route.path);
    const std::vector<uint32_t>& path = result.primary_path;
    const size_t n = path.size();
    // Written as !(d < INF) so a NaN distance also returns early. A one-node path (source ==
    // target) has no edges to score.
    if (!(result.primary_distance < INF_WEIGHT) || n < 2) return result;
    const double primary = result.primary_distance;

    const BridgeSet bridges(graph);
    const uint32_t threshold =
        config.use_ch_level_filter ? level_threshold(ch.levels, config.ch_level_percentile) : 0;
    bool alt_applies = false;
    if (config.use_alt_filter && landmarks.num_landmarks != 0) {
        const double bound = landmarks.lower_bound(source, target);
        // bound > 0 keeps the division defined. Example: primary 1000, bound 980 gives about 1.02,
        // below 1.05, so every non-bridge edge is screened.
        alt_applies = bound > 0.0 && primary / bound < config.skip_ratio_threshold;
    }

    result.edge_fragilities.assign(n - 1, EdgeFragility{});
    std::vector<uint8_t> settled(n - 1, 0);
    for (size_t i = 0; i + 1 < n; ++i) {
        const uint32_t u = path[i], v = path[i + 1];
        EdgeFragility& entry = result.edge_fragilities[i];
        // The bridge test comes first, so a bridge reports +inf even when a heuristic screen would
        // apply.
        if (bridges.contains(u, v)) {
            entry = {u, v, INF_WEIGHT, INF_WEIGHT};
        } else if ((config.use_ch_level_filter && ch.levels[u] >= threshold && ch.levels[v] >= threshold) ||
                   alt_applies) {
            entry = {u, v, primary, 1.0};
        } else {
            // Unscreened edges keep the default entry with settled 0, leaving them to the blocked
            // queries.
            continue;
        }
        settled[i] = 1;
        ++result.edges_screened;
    }
    result.edges_computed = static_cast<uint32_t>(n - 1) - result.edges_screened;
    if (result.edges_computed > 0)
        verify_route_edges(BlockedCHQuery(ch, shortcut_index, graph), source, target, result, settled);
    return result;
}

}  // namespace sontix
