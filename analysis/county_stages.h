// The stages of the county fragility index (analysis/county_fragility.h), for
// analyses that run the index many times and compute once what does not
// change between their runs (the prepared area does not depend on weights or
// seed; the component scores do not depend on the weights; runs with one seed
// share their sample and its intact distances). county_fragility_index is
// these stages in order:
//
//   area   = prepare_county_area(...)        cut, bridges, accessibility
//   county_area_parts(area, r)               counts, bridges, entry points
//   county_betweenness(area, config, r)      seeded unless from all sources
//   county_spectral(area, config, r)         Kirchhoff probes seeded
//   county_od_stage(area, config, r)         draws seeded
//   scores = county_scores(r)                percentiles, the four scores
//   r.composite_index = county_composite(scores, config.weights)
//
// so a caller that recombines them gets bit-identical numbers.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/county_fragility.h"
#include "core/local_graph.h"

namespace sontix {

// The area of one county run.
struct CountyArea {
    const AnalysisContext* context = nullptr;  // the valid context in use, else null
    SubgraphResult subgraph;                   // the cut, when there is no context
    BridgeResult bridges;                      // of the analysis graph
    AccessibilityResult accessibility;

    // No node to analyse: the run gives the all-zero result.
    bool empty() const;
    // The analysis graph and its map to full-graph ids (not empty() only).
    const ArrayGraph& graph() const;
    const std::vector<uint32_t>& node_map() const;
};

// Cuts `boundary` (or takes the valid `context`: its bridges, and its entry
// points with score 0.5, or 0 with fewer than two), then finds the bridges
// and runs analyze_accessibility. Checks as county_fragility_index does.
CountyArea prepare_county_area(const ArrayGraph& graph, const ContractionResult& ch,
                               const ShortcutIndex& shortcut_index, const Polygon& boundary,
                               const AnalysisContext* context);

// The result's parts that come with the area: subgraph_nodes and
// subgraph_edges, bridges, accessibility and entry_point_count.
void county_area_parts(const CountyArea& area, CountyFragilityResult& result);

// result.betweenness: edge_betweenness with betweenness_samples and seed.
void county_betweenness(const CountyArea& area, const CountyFragilityConfig& config,
                        CountyFragilityResult& result);

// Probes of the Kirchhoff estimate of every county run.
inline constexpr uint32_t COUNTY_KIRCHHOFF_PROBES = 30;

// result.algebraic_connectivity and kirchhoff_index_value (30 probes, seed),
// both left as they are with skip_spectral.
void county_spectral(const CountyArea& area, const CountyFragilityConfig& config,
                     CountyFragilityResult& result);

// Kept origin-destination pairs of one run, in analysis-graph ids, with the
// pairs grouped by origin so that distinct origins are searched one at a time.
struct OdSample {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (origin, destination), draw order
    std::vector<uint32_t> origins;                     // distinct origins, ascending
    // Pairs of origins[i]: by_origin[origin_offsets[i] .. origin_offsets[i + 1]),
    // in draw order.
    std::vector<uint32_t> origin_offsets;
    std::vector<uint32_t> by_origin;
};

// `draws` draws of an origin then a destination, each uniform in
// [0, node_count - 1] from one mt19937_64 seeded with `seed`; pairs with equal
// ends are dropped (the draw still counts). node_count >= 2.
OdSample draw_od_sample(uint32_t node_count, uint32_t draws, uint64_t seed);

// Undirected local keys of the roads in `blocked` (full-graph node pairs)
// whose two ends are nodes of the area (node_map); others are ignored.
std::unordered_set<uint64_t> closed_roads(const std::vector<uint32_t>& node_map,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& blocked);

// Per pair of `sample`, its distance in search's graph, with search's removed
// roads closed when `closed` (UNREACHED_DISTANCE when unreachable): one
// search per distinct origin, stopping at its farthest destination. Memory:
// one value per pair and the search's workspace.
std::vector<double> od_distances(IncrementalSSSP& search, const OdSample& sample, bool closed);

// The fragility ratio of one pair from its intact distance (reachable:
// below UNREACHED_DISTANCE) and its distance with the roads closed: +inf
// when the closures cut it off, 1.0 for a zero-length trip that stays
// zero-length, else closed / intact.
double od_ratio(double intact, double closed);

// One entry per pair of `sample` from its intact and closed distances (the
// same vector when nothing is closed), endpoints mapped through node_map.
std::vector<FragilityResult> od_fragilities(const OdSample& sample, const std::vector<double>& intact,
                                            const std::vector<double>& closed,
                                            const std::vector<uint32_t>& node_map);

// result.sampled_fragilities: the sample of config (od_sample_count, seed,
// blocked_edges); nothing with no draw or fewer than two nodes.
void county_od_stage(const CountyArea& area, const CountyFragilityConfig& config,
                     CountyFragilityResult& result);

// The search county_od_stage runs the sample with: the area's local graph,
// no sources, the roads of `blocked` closed (closed_roads). One object serves
// every run over the area with the same closures (one thread at a time).
IncrementalSSSP county_od_search(const CountyArea& area,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& blocked);

// county_od_stage with a search made by county_od_search for the area and
// config.blocked_edges (whose own list is not read again).
void county_od_stage(const CountyArea& area, const CountyFragilityConfig& config, IncrementalSSSP& search,
                     CountyFragilityResult& result);

// The entries of `sample` from its intact distances and those with search's
// roads closed (searched here; the intact ones again when it closes none).
std::vector<FragilityResult> county_od_entries(const CountyArea& area, const OdSample& sample,
                                               const std::vector<double>& intact, IncrementalSSSP& search);

// The four component scores, before weighting.
struct CountyScores {
    double bridge = 0.0;
    double connectivity = 0.0;
    double accessibility = 0.0;
    double fragility = 0.0;
};

// Sets the five percentiles from result.sampled_fragilities and returns the
// scores of the result's parts.
CountyScores county_scores(CountyFragilityResult& result);

// The fragility score of the finite ratios sorted ascending (summed in that
// order): 1 - 1 / (1 + mean), 0.5 when there is none.
double fragility_score(std::span<const double> sorted_ratios);

// The weighted sum, in the order bridge, connectivity, accessibility, fragility.
double county_composite(const CountyScores& scores, const CountyFragilityWeights& weights);

// The four weights, with their names, in the order of the composite (and of
// the sensitivity study's runs).
inline constexpr double CountyFragilityWeights::* COUNTY_WEIGHT_MEMBERS[4] = {
    &CountyFragilityWeights::bridge_weight, &CountyFragilityWeights::connectivity_weight,
    &CountyFragilityWeights::accessibility_weight, &CountyFragilityWeights::fragility_weight};
inline constexpr const char* COUNTY_WEIGHT_NAMES[4] = {"bridge_weight", "connectivity_weight",
                                                       "accessibility_weight", "fragility_weight"};

}  // namespace sontix
