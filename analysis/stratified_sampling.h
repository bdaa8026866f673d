// Origin-destination pairs spread over trip lengths, for network-level
// fragility analyses.
//
// A pilot sample of at most 500 random pairs learns the distribution of
// shortest distances; its sorted distances D[0 .. c-1] cut K = min(strata, c)
// strata of equal pilot frequency (bounds B[0] = 0, B[k] = D[c k / K],
// B[K] = +inf; stratum k holds B[k] <= d < B[k + 1]). Strata whose midpoint
// lies beyond the threshold T weigh long_distance_weight, the others 1.0;
// stratum k's quota is w[k] N / W truncated, then one extra for the first
// strata until the quotas reach N (= total_samples). Each stratum is filled,
// in order, by random pairs whose distance falls inside it, with at most
// 20 x quota draws, so a stratum may stay short.
//
// Draws: one mt19937_64 seeded with `seed` serves the pilot and every
// stratum; each pair draws an origin then a destination, uniform over the
// node ids or, when node_weights has one entry per node, by those weights.
// Distances are contraction-hierarchy distances (one CHQuery).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/contraction.h"
#include "core/count_bounds.h"
#include "core/graph.h"

namespace sontix {

struct SamplingConfig {
    uint32_t total_samples = 1000;  // at most MAX_SAMPLE_COUNT
    uint32_t distance_strata = 10;
    double long_distance_weight = 3.0;
    // 0.0: the 70th percentile of the pilot distances (D[7c/10]) when the
    // pilot has at least 10 of them, else no stratum is long.
    double long_distance_threshold = 0.0;
    uint64_t seed = 42;
    // Relative draw weight per node; used only with exactly one entry per node.
    std::vector<double> node_weights;
};

// Pairs (origin, destination) of distinct nodes with a finite distance,
// grouped by stratum in stratum order, in draw order within a stratum (the
// same pair may repeat); pilot pairs are not included. Empty for fewer than
// two nodes, no reachable pilot pair, zero strata or a total weight of 0.
// Throws std::invalid_argument when `ch` does not describe `graph`
// (check_hierarchy_graph), when total_samples exceeds MAX_SAMPLE_COUNT (each
// pair wanted keeps an entry and costs up to 20 queries, and a pair may
// repeat, so the graph does not bound it), when long_distance_weight is
// negative or not finite or long_distance_threshold is NaN, and when
// node_weights is used and holds a negative or non-finite entry or sums to 0
// (weights whose sum overflows are scaled by the largest: the shares stay
// the same). Cost: at most 500 + 20 x total_samples (+ the strata's rounding
// extras) hierarchy queries.
std::vector<std::pair<uint32_t, uint32_t>> stratified_sample(const ArrayGraph& graph,
                                                             const ContractionResult& ch,
                                                             SamplingConfig config);

}  // namespace sontix
