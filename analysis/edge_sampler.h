// Edge sampler: a repeatable sample of a graph's edges to close or study,
// uniform, stratified by road category, weighted by importance, spread over a
// spatial grid, or dispersed by farthest-point selection.
//
// Candidates are the edge ids (positions in the graph's targets array), in
// ascending order, that the configuration's edge_filter accepts (every edge
// when it is empty); the budget is min(target_count, candidate count). All
// randomness of one call comes from one mt19937_64 seeded with `seed`
// (core/random.h), so equal inputs give equal samples. The edge midpoint is
// the plain mean of the two ends' latitudes and longitudes, in degrees, the
// longitudes averaged the shorter way round for an edge across the 180th
// meridian (midpoint in core/geometry.h); distances between midpoints are
// haversine metres.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/categories.h"
#include "core/graph.h"

namespace sontix {

// Any other value is refused (std::invalid_argument).
enum class SamplingStrategy : int32_t {
    UNIFORM_RANDOM = 0,
    STRATIFIED_BY_CLASS = 1,
    IMPORTANCE_WEIGHTED = 2,
    SPATIALLY_STRATIFIED = 3,
    CLUSTER_DISPERSED = 4,
};

constexpr bool is_member(SamplingStrategy s) {
    return static_cast<int32_t>(s) >= static_cast<int32_t>(SamplingStrategy::UNIFORM_RANDOM) &&
           static_cast<int32_t>(s) <= static_cast<int32_t>(SamplingStrategy::CLUSTER_DISPERSED);
}

struct SamplerConfig {
    SamplingStrategy strategy = SamplingStrategy::UNIFORM_RANDOM;
    uint32_t target_count = 100;  // edges wanted
    // IMPORTANCE_WEIGHTED: weight per edge id; ids beyond the end and
    // negative weights count as 0; a NaN weight, and a candidate's weight of
    // +inf, are refused.
    std::vector<double> weights;
    // STRATIFIED_BY_CLASS: the category of each edge id (not owned; must
    // outlive the call); ids beyond its end fall into category 255.
    const EdgeCategoryLabels* category_labels = nullptr;
    bool proportional = true;  // strata share the budget by size (else equally)
    uint32_t grid_rows = 10;   // SPATIALLY_STRATIFIED grid over the midpoints' box
    uint32_t grid_cols = 10;
    double min_spacing_m = 500.0;  // CLUSTER_DISPERSED: picks at least this far apart; not NaN
    EdgePredicate edge_filter;     // restricts the candidates; empty = every edge
    uint64_t seed = 42;
};

// Throws std::invalid_argument for what sample() cannot draw by: a strategy
// that is not a member ("strategy is not a SamplingStrategy member"); under
// IMPORTANCE_WEIGHTED a NaN weight ("weights must not be NaN: weights[i] is
// nan"); under CLUSTER_DISPERSED a NaN min_spacing_m ("min_spacing_m must not
// be NaN"; +-inf are spacings no pair reaches or every pair does). Options
// the strategy does not read are not checked.
void check_sampler_config(const SamplerConfig& config);

// Holds the address of its graph (which must outlive it) and a thread count;
// every call only reads, so one sampler serves any number of calls.
class EdgeSampler {
public:
    // `thread_count` threads share the passes of CLUSTER_DISPERSED over large
    // candidate sets (0: every hardware thread); the picks are the same for
    // every count.
    explicit EdgeSampler(const ArrayGraph& graph, uint32_t thread_count = 1);

    // The sampled edge ids: empty without candidates or with target_count 0;
    // otherwise the strategy's picks, in the order described with each.
    // edge_filter is called once per edge id, ascending, on this thread,
    // after check_sampler_config.
    std::vector<uint32_t> sample(const SamplerConfig& config) const;

    // sample() with each edge id e as (source of e, target of e).
    std::vector<std::pair<uint32_t, uint32_t>> sample_pairs(const SamplerConfig& config) const;

    // Midpoint of edge `edge` (below the edge count); (0, 0) without coordinates.
    Coord edge_midpoint(uint32_t edge) const;

    // The strategies, on a non-empty ascending candidate list:
    //
    // sample_uniform: the first budget entries of the standard shuffle of the
    //   candidates, in shuffled order.
    // sample_stratified: without category labels (or with an empty table) as
    //   sample_uniform. Strata by category, ascending, candidate order inside;
    //   each stratum is shuffled in turn (one generator) and gives its first
    //   `take`: min(size, trunc(size / candidates x budget + 0.5)) when
    //   proportional (the shares may add up to more than the budget; the
    //   result is then not trimmed), min(size, budget / strata) otherwise.
    //   A result short of the budget is topped up with the candidates not yet
    //   in it, in the order of a shuffle of all candidates.
    // sample_importance: throws std::invalid_argument for a NaN weight;
    //   without weights, or with no positive total, as sample_uniform. Up
    //   to 10 x budget draws r uniform in [0, total), each picking the first
    //   candidate whose cumulative weight is at least r; new picks are
    //   appended until the budget is reached (fewer when the draws run out).
    //   Weights whose total overflows are summed divided by the largest
    //   (overflow_divisor); throws std::invalid_argument for a candidate
    //   weighing +inf.
    // sample_spatial: without coordinates, or with 0 rows or columns, as
    //   sample_uniform. Candidates go to the cell (column, row) of their
    //   midpoint in a grid_rows x grid_cols grid over the midpoints' box
    //   (in longitude the narrowest arc holding them, longitude_arc, when
    //   they lie on both sides of the 180th meridian);
    //   each non-empty cell, in index order (column + cols x row), is
    //   shuffled and gives min(quota, size), quota = max(1, target_count /
    //   non-empty cells); a result above target_count is shuffled and cut to
    //   it. Any grid size works: only non-empty cells are held.
    // sample_dispersed: throws std::invalid_argument for a NaN
    //   min_spacing_m; without coordinates as sample_uniform. A random first
    //   pick, then repeatedly the candidate farthest from every pick (the
    //   lowest index on a tie) while that distance is at least
    //   min_spacing_m and the budget is not reached. In pick order.
    std::vector<uint32_t> sample_uniform(const SamplerConfig& config,
                                         const std::vector<uint32_t>& candidates) const;
    std::vector<uint32_t> sample_stratified(const SamplerConfig& config,
                                            const std::vector<uint32_t>& candidates) const;
    std::vector<uint32_t> sample_importance(const SamplerConfig& config,
                                            const std::vector<uint32_t>& candidates) const;
    std::vector<uint32_t> sample_spatial(const SamplerConfig& config,
                                         const std::vector<uint32_t>& candidates) const;
    std::vector<uint32_t> sample_dispersed(const SamplerConfig& config,
                                           const std::vector<uint32_t>& candidates) const;

private:
    const ArrayGraph* graph_;
    uint32_t thread_count_;
};

}  // namespace sontix
