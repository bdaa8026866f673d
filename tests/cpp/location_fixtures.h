// Fixtures and oracles of the location and tiled fragility tests (the
// benchmarks use them too):
// - coordinates for a grid graph, nodes `spacing` metres apart;
// - the isolation score of a state computed from scratch (one plain search
//   over the local graph with the closed roads left out);
// - LiteralGreedyFragility: the greedy-fragility strategy in its first, slow
//   form (a fresh incremental search for every candidate at every step);
// - the first field in which two location results differ.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/isolation_score.h"
#include "analysis/location_study.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/local_graph.h"
#include "test_support.h"

namespace sontix::testing {

// Node r * cols + c at `origin` + r rows north and c columns east.
inline void set_grid_coords(ArrayGraph& g, uint32_t rows, uint32_t cols, Coord origin, double spacing_m) {
    const double dlat = spacing_m / 111320.0;
    const double dlon = spacing_m / (111320.0 * std::cos(origin.lat * DEG_TO_RAD));
    g.coords.resize(static_cast<size_t>(rows) * cols);
    for (uint32_t r = 0; r < rows; ++r)
        for (uint32_t c = 0; c < cols; ++c)
            g.coords[r * cols + c] = Coord{origin.lat + r * dlat, origin.lon + c * dlon};
}

// Score of the study's samples with the roads of `closed` (local ids) shut,
// from one full search.
inline double fresh_score(const LocationStudy& study,
                          const std::vector<std::pair<uint32_t, uint32_t>>& closed) {
    std::unordered_set<uint64_t> keys;
    for (const auto& [u, v] : closed) keys.insert(undirected_edge_key(u, v));
    const std::vector<double> dist = IncrementalSSSP::sssp(study.local, study.source, keys);
    return compute_isolation_score(dist, study.baseline[0], study.samples, study.sectors, study.sector_count)
        .score;
}

// Greedy fragility as first written: at each step every remaining candidate
// gets its own IncrementalSSSP with the closed roads plus its own, and the
// first highest score wins.
inline LocationCurve literal_greedy_fragility(const LocationStudy& study) {
    LocationCurve curve;
    curve.levels.push_back(LocationKLevel{});
    std::unordered_set<uint64_t> removed;
    std::vector<SpEdge> candidates = study.sp_edges;
    for (uint32_t step = 1; step <= study.k; ++step) {
        double best = -1.0;
        size_t winner = 0;
        for (size_t i = 0; i < candidates.size(); ++i) {
            std::unordered_set<uint64_t> trial = removed;
            trial.insert(undirected_edge_key(candidates[i].u, candidates[i].v));
            IncrementalSSSP search(study.local, {study.source}, trial, study.baseline);
            const double score = compute_isolation_score(search.dist[0], search.baseline[0], study.samples,
                                                         study.sectors, study.sector_count)
                                     .score;
            if (score > best) {
                best = score;
                winner = i;
            }
        }
        removed.insert(undirected_edge_key(candidates[winner].u, candidates[winner].v));
        curve.removal_sequence.emplace_back(candidates[winner].orig_u, candidates[winner].orig_v);
        LocationKLevel level;
        level.k = step;
        level.mean_isolation_risk = best;
        level.run_values = {best};
        curve.levels.push_back(level);
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(winner));
    }
    return curve;
}

// Name of the first field (or curve level field) in which a and b differ,
// compared exactly; empty when they are equal.
inline std::string first_difference(const LocationFragilityResult& a, const LocationFragilityResult& b) {
    if (a.curve.size() != b.curve.size()) return "curve size";
    for (size_t i = 0; i < a.curve.size(); ++i) {
        const LocationKLevel &x = a.curve[i], &y = b.curve[i];
        const std::string level = "curve[" + std::to_string(i) + "].";
        if (x.k != y.k) return level + "k";
        if (x.mean_isolation_risk != y.mean_isolation_risk) return level + "mean_isolation_risk";
        if (x.std_isolation_risk != y.std_isolation_risk) return level + "std_isolation_risk";
        if (x.p50 != y.p50) return level + "p50";
        if (x.p90 != y.p90) return level + "p90";
        if (x.mean_disconnected_frac != y.mean_disconnected_frac) return level + "mean_disconnected_frac";
        if (x.mean_distance_inflation != y.mean_distance_inflation) return level + "mean_distance_inflation";
        if (x.run_values != y.run_values) return level + "run_values";
    }
    if (a.isolation_risk != b.isolation_risk) return "isolation_risk";
    if (a.auc_normalized != b.auc_normalized) return "auc_normalized";
    if (a.baseline_isolation_risk != b.baseline_isolation_risk) return "baseline_isolation_risk";
    if (a.directional_coverage != b.directional_coverage) return "directional_coverage";
    if (a.directional_fragility != b.directional_fragility) return "directional_fragility";
    if (a.directional_asymmetry != b.directional_asymmetry) return "directional_asymmetry";
    if (a.removal_sequence != b.removal_sequence) return "removal_sequence";
    if (a.strategy_used != b.strategy_used) return "strategy_used";
    if (a.reachable_nodes != b.reachable_nodes) return "reachable_nodes";
    if (a.sp_edges_total != b.sp_edges_total) return "sp_edges_total";
    if (a.sp_edges_removed != b.sp_edges_removed) return "sp_edges_removed";
    if (a.subgraph_nodes != b.subgraph_nodes) return "subgraph_nodes";
    if (a.subgraph_edges != b.subgraph_edges) return "subgraph_edges";
    return "";
}

}  // namespace sontix::testing
