// The steps of location fragility, for the tiled analysis, the tests and the
// benchmarks: the prepared study area, the curve of each strategy, and the
// summary. location_fragility() is prepare_location_study, then the
// strategy's curve, then finish_location.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "analysis/location_fragility.h"
#include "analysis/restoration_curve.h"
#include "core/ch_query.h"
#include "core/graph.h"
#include "core/local_graph.h"
#include "geo/edge_index.h"

namespace sontix {

// What every strategy starts from. Local ids are those of the working graph
// (the cut area, degree-2 contracted from 501 nodes on); local.node_ids holds
// the input-graph id of each local node.
struct LocationStudy {
    // strategy_used and the counts found so far; when `complete` is false the
    // analysis stopped early and this is its final result.
    LocationFragilityResult result;
    bool complete = false;
    std::shared_ptr<const ArrayGraph> working;  // the working graph
    LocalGraph local;                           // its arcs, in the same order
    uint32_t source = 0;                        // local source node
    std::vector<uint32_t> samples;              // local nodes scored, in sample order
    std::vector<uint32_t> sectors;              // sector of each sample (by position)
    uint32_t sector_count = 1;                  // angular_bins
    std::vector<SpEdge> sp_edges;               // the candidates, in local id order
    uint32_t k = 0;                             // roads to close
    std::vector<std::vector<double>> baseline;  // one row: intact distances from `source`
};

// Steps up to the baseline. `query` must be a query over the hierarchy of
// `graph` (unchecked here). `node_index`, when given, is node_index(graph)
// and finds the centre node without a scan of every node (same node).
LocationStudy prepare_location_study(const ArrayGraph& graph, const CHQuery& query,
                                     const LocationFragilityConfig& config,
                                     const EdgeIndex* node_index = nullptr);

// The curve levels (K + 1) a prepared study keeps, 0 when it stopped
// before a curve (not complete).
uint64_t curve_levels(const LocationStudy& study);

// At least the curve levels of any study of `graph` under `config`,
// wherever its centre: K + 1 as if every arc of the graph were a candidate
// (0 for a graph without arcs). No work.
uint64_t most_location_levels(const ArrayGraph& graph, const LocationFragilityConfig& config);

// The graph's nodes as an R-tree of zero-length segments (node v as edge v),
// for the nearest-node lookups of many locations on one graph: its nearest
// segment is the nearest node by haversine distance, the lowest id on a tie,
// as the scan over all nodes finds it. O(n log n).
EdgeIndex node_index(const ArrayGraph& graph);

// A strategy's curve and closing order (LocationFragilityResult::curve and
// removal_sequence).
struct LocationCurve {
    std::vector<LocationKLevel> levels;
    std::vector<std::pair<uint32_t, uint32_t>> removal_sequence;
};

// Work of the greedy-fragility search: candidates scored, those that needed
// no search (their road carries no arc of the current shortest-path tree, or
// no sample lies below it), and the nodes the subtree searches settled.
struct GreedySearchCounts {
    uint64_t trials = 0;
    uint64_t pruned = 0;
    uint64_t settled = 0;
};

// GREEDY_FRAGILITY: K steps, each closing the candidate whose closure scores
// highest (the first on a tie). Exact: every candidate's score equals that
// of a fresh search with its road closed as well. A candidate whose road
// carries no arc of the current shortest-path tree changes no distance and
// scores the current state; one that does changes only the distances of the
// subtree below that arc, which a search seeded from the arcs entering the
// subtree recomputes (stopping once the subtree's samples are settled).
LocationCurve greedy_fragility_curve(const LocationStudy& study, GreedySearchCounts* counts = nullptr);

// GREEDY_BETWEENNESS: the K candidates of highest edge betweenness in the
// working graph (ties keep candidate order), scored by one restoration curve.
// A candidate u -> v scores the betweenness of every arc u -> v together
// (edge_betweenness_of).
LocationCurve greedy_betweenness_curve(const LocationStudy& study, const LocationFragilityConfig& config);

// MONTE_CARLO: one restoration curve per run r over the candidates shuffled
// by a generator seeded with seed + r.
LocationCurve monte_carlo_curve(const LocationStudy& study, const LocationFragilityConfig& config);

// The candidates in the random order of Monte Carlo run r.
std::vector<SpEdge> monte_carlo_order(const LocationStudy& study, uint64_t seed, uint32_t run);

// Summary values and the directional breakdown of a complete study.
LocationFragilityResult finish_location(LocationStudy&& study, LocationCurve&& curve,
                                        const LocationFragilityConfig& config);

// The result of a prepared study: its strategy's curve and the summary, or
// the result as it stands when the study stopped early (not complete).
LocationFragilityResult location_fragility_of(LocationStudy&& study, const LocationFragilityConfig& config);

// location_fragility without the option and pairing checks, over a given
// query (whose workspace it reuses) and optional node index:
// location_fragility_of(prepare_location_study(...)).
LocationFragilityResult location_fragility_with(const ArrayGraph& graph, const CHQuery& query,
                                                const LocationFragilityConfig& config,
                                                const EdgeIndex* node_index = nullptr);

}  // namespace sontix
