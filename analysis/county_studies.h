// Studies that run the county fragility index (analysis/county_fragility.h)
// several times with one controlled change and summarise the differences:
//
//   scenario_fragility   the index before and after a set of roads closes
//                        (listed, or every road inside a hazard footprint)
//   ensemble_fragility   the index under num_runs seeds, with its spread
//   weight_sensitivity   the composite as each weight moves over a grid
//
// Every result equals, field by field and bit for bit, what the separate
// county_fragility_index calls (without a context) give; the studies compute
// once what those calls would repeat: the area, its bridges and accessibility,
// the measures that the changed input does not reach (all of them for the
// weights; all but the seeded parts for the seeds), and for a scenario the
// sample and its intact distances.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/county_fragility.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

struct ScenarioConfig {
    CountyFragilityConfig baseline;                            // configuration of both runs
    std::vector<std::pair<uint32_t, uint32_t>> blocked_edges;  // roads to close, full-graph node pairs
    Polygon hazard_footprint;  // used only when blocked_edges is empty: its roads close
};

struct ScenarioResult {
    CountyFragilityResult baseline;  // the run with `baseline` unchanged
    CountyFragilityResult scenario;  // the run with the roads closed
    double delta_composite = 0.0;    // scenario - baseline composite
    double relative_change = 0.0;    // delta / baseline composite when that is > 0, else 0
    uint32_t edges_blocked = 0;      // entries of the closed-road list
    // Distinct closed roads (unordered node pairs; an entry listed twice or
    // in both directions counts once) that are bridges of the full graph.
    uint32_t bridges_blocked = 0;
};

// Most runs of an ensemble and most grid points of a sensitivity study: the
// result holds one county result per run, four weight sets and composites per
// point, so neither count is bounded by the area and both are refused above these.
inline constexpr uint32_t MAX_ENSEMBLE_RUNS = MAX_SAMPLE_COUNT;
inline constexpr uint32_t MAX_GRID_POINTS = MAX_SAMPLE_COUNT;
// Every run keeps its sampled trips (about 115 bytes each): num_runs x
// od_sample_count is refused above this (the 4 GiB of MAX_TABLE_ENTRIES).
inline constexpr uint64_t MAX_ENSEMBLE_TRIPS = MAX_TABLE_ENTRIES / 16;

struct EnsembleConfig {
    CountyFragilityConfig base_config;  // its own seed is not used
    uint32_t num_runs = 20;             // 1 .. MAX_ENSEMBLE_RUNS
    uint64_t base_seed = 42;            // run i uses base_seed + i (wrapping)
};

struct UncertaintyResult {
    std::vector<CountyFragilityResult> ensemble;  // one per run, in run order
    // Sum of the composites sorted ascending, divided by runs (each divided
    // first when the sum would pass the largest double).
    double mean_composite = 0.0;
    // Sample standard deviation (divisor runs - 1); 0 for one run. Deviations
    // whose squares would sum beyond the largest double are divided by the
    // largest of them first (and the result multiplied back).
    double std_composite = 0.0;
    double min_composite = 0.0;
    double max_composite = 0.0;
    // v[floor(25 N / 100)], v[floor(N / 2)], v[floor(75 N / 100)] of the N
    // composites v sorted ascending.
    double composite_p25 = 0.0;
    double composite_p50 = 0.0;
    double composite_p75 = 0.0;
    double coefficient_of_variation = 0.0;  // std / mean when the mean is > 0, else 0
};

struct WeightSensitivityConfig {
    CountyFragilityConfig base_config;
    double perturbation_range = 0.2;  // r: relative change of one weight, from -r to +r
    uint32_t grid_points = 5;         // G: 2 .. MAX_GRID_POINTS
};

struct WeightSensitivityResult {
    // Per weight: (largest - smallest composite of its G runs) / (2 r x base
    // weight), 0 when that denominator is not positive.
    double sensitivity_bridge = 0.0;
    double sensitivity_connectivity = 0.0;
    double sensitivity_accessibility = 0.0;
    double sensitivity_fragility = 0.0;
    double composite_min = 0.0;  // over all runs
    double composite_max = 0.0;
    std::vector<CountyFragilityWeights> weight_grid;  // weights of every run, in run order
    std::vector<double> composite_values;             // composite of every run, same order
};

// Every edge (u, v) whose two ends have a coordinate inside `polygon`
// (point_in_polygon), u ascending and v in stored order: both directions of a
// two-way road, parallel edges and self-loops as often as they exist. Empty
// for a graph without coordinates or a polygon of fewer than three vertices.
// Throws std::invalid_argument for a vertex that is not finite
// (check_polygon). Cost: O(n) point tests against the ring edges of each node's latitude band,
// plus the edges of the inside nodes.
std::vector<std::pair<uint32_t, uint32_t>> edges_in_polygon(const ArrayGraph& graph, const Polygon& polygon);

// The closed-road list is blocked_edges when not empty, else
// edges_in_polygon(hazard_footprint) when it has vertices, else empty.
// `baseline` is county_fragility_index with config.baseline; `scenario` the
// same with its blocked_edges replaced by the closed-road list (ids outside
// the area change nothing). Both runs share the area, the measures and the
// sample with its intact distances; only the searches with the roads closed
// are extra. Throws std::invalid_argument, before any work, for a baseline
// that check_county_config refuses, a hazard_footprint vertex that is not
// finite (even when blocked_edges makes the footprint irrelevant) and when
// ch, shortcut_index and graph do not belong together; errors of the index
// propagate.
ScenarioResult scenario_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                  const ShortcutIndex& shortcut_index, const ScenarioConfig& config);

// ensemble[i] is county_fragility_index with base_config and seed base_seed
// + i. The seed-independent parts (area, bridges, accessibility, algebraic
// connectivity, the Kirchhoff factorisation, and the betweenness when it
// runs from every node) are computed once; the runs go one per worker of a
// pool of `thread_count` threads (0: every hardware thread), each run
// single-threaded; the result does not depend on the thread count. The
// summary is formed afterwards from the composites in run order.
// Throws std::invalid_argument, before any work, for num_runs = 0 or above
// MAX_ENSEMBLE_RUNS, num_runs x od_sample_count above MAX_ENSEMBLE_TRIPS, a
// base_config that check_county_config refuses, or when the objects do not
// belong together; and, once the area is cut and before the first run, when
// the N results would hold more than MAX_TABLE_ENTRIES values: each run
// copies the area's bridges, entry points and routes and has a betweenness
// score per arc and node, beside 16 values per trip ("num_runs x values per
// run"). Memory: the N results.
UncertaintyResult ensemble_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                     const ShortcutIndex& shortcut_index, const EnsembleConfig& config,
                                     uint32_t thread_count = 0);

// For each weight j in the order bridge, connectivity, accessibility,
// fragility and each perturbation d[k] = (k x 2r) / (G - 1) - r, k = 0 ..
// G - 1: the weights of base_config with weight j set to max(0, (d[k] + 1) x
// base_j), all four then divided by their sum when it is > 0 (a sum that
// would overflow is formed from the weights divided by the largest), and the
// composite county_fragility_index gives with them. One county run's
// component scores serve all 4 x G composites (the scores do not depend on
// the weights; the composite is formed by the same expression).
// Throws std::invalid_argument, before any run, for grid_points < 2 or above
// MAX_GRID_POINTS, a perturbation_range that is not finite or is negative (a
// range above 1 clamps weights at 0) or so large that a perturbation or a
// perturbed weight is not finite, a base_config that check_county_options
// refuses (a base weight that is not finite among them; the base weights
// themselves are not bounded, as no composite uses them), a weight set,
// normalised, that check_composite_weights refuses (weights of both signs
// whose sum is near 0), and when the objects do not belong together.
WeightSensitivityResult weight_sensitivity(const ArrayGraph& graph, const ContractionResult& ch,
                                           const ShortcutIndex& shortcut_index,
                                           const WeightSensitivityConfig& config);

}  // namespace sontix
