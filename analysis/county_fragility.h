// County fragility index: one number, with its parts, for how fragile the
// road network of an area is (the nodes inside a boundary polygon, or the
// graph of an analysis context).
//
// Four component scores, each higher when the area is more fragile:
//   bridge score         bridges / max(1, floor(subgraph_edges / 2)); above 1
//                        on one-way areas (a one-way bridge is one arc)
//   connectivity score   1 / (1 + algebraic connectivity) when that is > 0,
//                        else 1.0 (a disconnected area, or skip_spectral)
//   accessibility term   1 - accessibility score (analysis/accessibility.h);
//                        with a valid context 0.5 (1.0 with fewer than two
//                        entry points), since no entry route is analysed
//   fragility score      1 - 1 / (1 + mean ratio) over the origin-destination
//                        sample's finite ratios, 0.5 when there is none
// composite_index = bridge x bridge_weight + connectivity x connectivity_weight
//   + accessibility x accessibility_weight + fragility x fragility_weight,
//   added in that order; the weights are used as given.
//
// Origin-destination sample: od_sample_count draws of (origin, destination),
// each uniform over the area's nodes from one mt19937_64 seeded with `seed`;
// pairs with origin == destination are dropped. Each kept pair's entry holds
// the intact distance and, as its one EdgeFragility, the distance with the
// roads of `blocked_edges` closed in both directions (ratio = closed /
// intact; 1.0 for a pair at distance 0 that stays at 0). An unreachable pair
// keeps a default entry; a pair the closures cut off gets replacement
// distance and ratio +inf and is left out of the mean and the percentiles.
// Ids in entries are full-graph ids.
//
// Every random choice derives from `seed` (betweenness sources, Kirchhoff
// probes, the sample); the accessibility analysis uses its fixed seed 42.
// Equal inputs give bit-identical results.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/accessibility.h"
#include "analysis/analysis_context.h"
#include "analysis/betweenness.h"
#include "analysis/fragility_result.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

struct CountyFragilityWeights {
    double bridge_weight = 0.3;
    double connectivity_weight = 0.25;
    double accessibility_weight = 0.25;
    double fragility_weight = 0.2;
};

// Most origin-destination draws of one run: every draw may keep an entry of
// the result (the same pair any number of times), so the count is not bounded
// by the area and is refused above this.
inline constexpr uint32_t MAX_OD_SAMPLE_COUNT = MAX_SAMPLE_COUNT;

// Most magnitude of a composite the weights may give: half the largest
// double, so that a composite and the difference of two are finite.
inline constexpr double MAX_COMPOSITE_MAGNITUDE = std::numeric_limits<double>::max() / 2;

// The largest magnitude of a composite with these weights: 3 x
// |bridge_weight| + |connectivity_weight| + |accessibility_weight| +
// |fragility_weight|, added in that order (the bridge score reaches 3 on a
// one-way area, the other scores stay within [0, 1]). Rounding is monotone,
// so no composite computed with the weights exceeds it.
double composite_magnitude_bound(const CountyFragilityWeights& weights);

// Throws std::invalid_argument "<prefix>weights are too large: ..." with the
// bound and the four weights when composite_magnitude_bound(weights) is
// above MAX_COMPOSITE_MAGNITUDE or not a number.
void check_composite_weights(const CountyFragilityWeights& weights, std::string_view prefix);

struct CountyFragilityConfig {
    Polygon boundary;                  // the area when no valid context is given
    uint32_t betweenness_samples = 0;  // betweenness sources; 0 = every node
    uint32_t od_sample_count = 100;    // origin-destination draws; 0 = no sample; at most MAX_OD_SAMPLE_COUNT
    uint64_t seed = 42;
    CountyFragilityWeights weights;
    std::vector<double> reserved_values;  // read by no operation
    // Roads (full-graph node pairs) closed in the sample's second distances,
    // both directions and every parallel arc. Pairs with an end outside the
    // area are ignored; with a simplified context, so are roads inside a
    // contracted chain (their ends are no longer nodes of the analysis graph).
    std::vector<std::pair<uint32_t, uint32_t>> blocked_edges;
    bool skip_spectral = false;  // leave algebraic connectivity and Kirchhoff index at 0
};

struct CountyFragilityResult {
    double composite_index = 0.0;
    BridgeResult bridges;  // of the analysis graph; costs empty
    BetweennessResult betweenness;
    double algebraic_connectivity = 0.0;
    double kirchhoff_index_value = 0.0;
    AccessibilityResult accessibility;
    std::vector<FragilityResult> sampled_fragilities;  // one per kept pair, in draw order
    // Percentiles of the c finite ratios r sorted ascending (0 when c = 0):
    // r[25c/100], r[c/2], r[75c/100], r[min(9c/10, c-1)], r[min(99c/100, c-1)],
    // indices in 64-bit integer arithmetic.
    double fragility_p25 = 0.0;
    double fragility_p50 = 0.0;
    double fragility_p75 = 0.0;
    double fragility_p90 = 0.0;
    double fragility_p99 = 0.0;
    uint32_t subgraph_nodes = 0;  // of the analysis graph
    uint32_t subgraph_edges = 0;  // directed edges of the analysis graph
    uint32_t entry_point_count = 0;
};

// Throws std::invalid_argument for an od_sample_count above
// MAX_OD_SAMPLE_COUNT, a weight that is not finite (NaN or infinite: the
// composite would be NaN or infinite; negative weights are used as given),
// weights whose composite could overflow (check_composite_weights) and a
// boundary vertex that is not finite (check_polygon, even when a context
// makes the boundary irrelevant), its message opened by `caller` and ": "
// when `caller` is not empty. Every operation that runs the index checks
// this first.
void check_county_config(const CountyFragilityConfig& config, std::string_view caller = {});

// check_county_config without the composite bound, for weight_sensitivity,
// whose composites use weight sets derived from the configured weights
// (normalised), each checked on its own.
void check_county_options(const CountyFragilityConfig& config, std::string_view caller = {});

// The index of the area inside config.boundary, or of `context` when it is
// valid (its graph, node map, bridges and entry points are used and the
// boundary is not). An area without nodes gives the all-zero result.
// `ch` and `shortcut_index` serve only the accessibility routes.
// Throws std::invalid_argument, before any work, for a configuration that
// check_county_config refuses, when `ch`, `shortcut_index` and `graph` do not
// belong together (check_same_hierarchy) or a valid context was built from
// another graph (check_context_graph); errors of the measures (a spectral
// solver that fails, memory) propagate, never turned into scores.
// Cost: edge betweenness (one search per source) and the spectral measures
// dominate; the sample costs one search per distinct origin (two with closed
// roads), each stopping at its farthest destination, and memory linear in
// the draws.
CountyFragilityResult county_fragility_index(const ArrayGraph& graph, const ContractionResult& ch,
                                             const ShortcutIndex& shortcut_index,
                                             const CountyFragilityConfig& config,
                                             const AnalysisContext* context);

}  // namespace sontix
