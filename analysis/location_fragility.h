// Location fragility: how cut off a location becomes as the roads on its
// shortest paths close.
//
// Around `center` the graph is cut to an octagon of 1.1 x radius_meters; an
// area of 501 nodes or more is first shrunk by degree-2 contraction. The
// arcs that lie on shortest paths from the node nearest the centre (tight
// under the hierarchy's distances) are the candidates; K of them are closed
// in the order of the strategy, and a random sample of the nodes the centre
// reaches is scored with the isolation score (isolation_score.h) after each
// closure. The result is the curve over the number of closed roads, its
// summary, and which compass sectors lose access.
//
// Distances are in the graph's weight unit; coordinates in degrees, the
// radius in metres. A closed road blocks every arc between its two ends,
// both ways.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "analysis/selection_strategy.h"
#include "core/contraction.h"
#include "core/graph.h"

namespace sontix {

// Most compass sectors: every scorer holds one entry per sector (and the
// result one per sector), which cannot be capped to what the area offers
// without changing the results, so larger values are refused (a sector
// narrower than 20 arc-seconds is no request a study needs). The runs are
// bounded by MAX_MONTE_CARLO_RUNS (analysis/selection_strategy.h).
inline constexpr uint32_t MAX_ANGULAR_BINS = 65536;

struct LocationFragilityConfig {
    Coord center;                    // the location, degrees; latitude within [-90, 90]
    double radius_meters = 80467.0;  // radius of the study area; finite, not negative
    uint32_t angular_bins = 8;       // compass sectors; 1 to MAX_ANGULAR_BINS
    float removal_fraction = 0.1f;   // share of the shortest-path arcs to close; 0 to 1
    uint32_t sample_count = 200;     // reachable nodes sampled for scoring
    SelectionStrategy strategy = SelectionStrategy::MONTE_CARLO;
    uint32_t monte_carlo_runs = 20;      // random orders under MONTE_CARLO; at most MAX_MONTE_CARLO_RUNS
    uint32_t betweenness_samples = 100;  // betweenness sources under GREEDY_BETWEENNESS
    uint64_t seed = 42;                  // seed of every random choice
};

// One level of the curve: the state with k roads closed.
struct LocationKLevel {
    uint32_t k = 0;
    double mean_isolation_risk = 0.0;      // mean over the runs under MONTE_CARLO
    double std_isolation_risk = 0.0;       // MONTE_CARLO only: sample standard deviation
    double p50 = 0.0;                      // MONTE_CARLO only
    double p90 = 0.0;                      // MONTE_CARLO only
    double mean_disconnected_frac = 0.0;   // not filled by this analysis
    double mean_distance_inflation = 0.0;  // not filled by this analysis
    std::vector<double> run_values;        // the score of each run (one for the greedy strategies)
};

struct LocationFragilityResult {
    double isolation_risk = 0.0;  // level with all K closed
    // K + 1 levels: k = K down to 0 under GREEDY_BETWEENNESS and MONTE_CARLO,
    // k = 0 up to K under GREEDY_FRAGILITY (whose level 0 carries 0.0).
    std::vector<LocationKLevel> curve;
    double auc_normalized = 0.0;           // mean of the levels' scores
    double baseline_isolation_risk = 0.0;  // level with nothing closed
    // After the strategy's K closures (run 0's order under MONTE_CARLO):
    double directional_coverage = 0.0;          // share of sectors still reached
    std::vector<double> directional_fragility;  // per sector, mean stretch - 1
    double directional_asymmetry = 0.0;         // Herfindahl index of directional_fragility
    // Closed arcs as (source, target) input-graph ids in closing order; empty
    // under MONTE_CARLO. In a contracted area a pair can name the two end
    // junctions of a chain rather than an edge of the graph.
    std::vector<std::pair<uint32_t, uint32_t>> removal_sequence;
    SelectionStrategy strategy_used = SelectionStrategy::GREEDY_FRAGILITY;
    uint32_t reachable_nodes = 0;   // area nodes the centre node reaches in the whole graph
    uint32_t sp_edges_total = 0;    // shortest-path arcs (the candidates)
    uint32_t sp_edges_removed = 0;  // K
    uint32_t subgraph_nodes = 0;    // nodes of the working graph
    uint32_t subgraph_edges = 0;    // arcs of the working graph
};

// Throws std::invalid_argument when an option would make the analysis
// undefined, answer nothing it was asked, or allocate beyond any use: a
// strategy that is not a SelectionStrategy member ("strategy is not a
// SelectionStrategy member"), angular_bins 0 or above MAX_ANGULAR_BINS,
// removal_fraction NaN or outside [0, 1], radius_meters NaN, infinite or
// negative, and under MONTE_CARLO monte_carlo_runs above
// MAX_MONTE_CARLO_RUNS (the other strategies do not read it). `center` is not
// checked here (the tiled analysis replaces it).
void check_location_config(const LocationFragilityConfig& config);

// `ch` must be the hierarchy of `graph` (check_hierarchy_graph, else
// std::invalid_argument); options are checked first (check_location_config),
// and the centre: a latitude outside [-90, 90] (NaN included) or a longitude
// that is not finite throws std::invalid_argument. A longitude past +-180
// names the meridian of its remainder modulo 360 (540: the 180th). The study
// area is taken the shorter way round the globe, across the 180th meridian
// too; a radius whose octagon would reach past 10^6 degrees gives the area of
// one that reaches exactly that far (every node of the globe).
// A graph without nodes or coordinates, a centre with no area around it, a
// centre that reaches fewer than 2 area nodes or an area without
// shortest-path arcs give a result that is zero but for strategy_used and
// the counts found so far. K = ceil(sp_edges_total x removal_fraction) in
// 32-bit floats, clamped to [1, sp_edges_total]. Equal inputs give equal
// results (every generator is seeded from `seed`).
LocationFragilityResult location_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                           const LocationFragilityConfig& config);

}  // namespace sontix
