// The order in which an area analysis removes roads: shared by location
// fragility and progressive fragility.
#pragma once

#include <cstdint>

#include "core/count_bounds.h"

namespace sontix {

// GREEDY_FRAGILITY: at each step the road whose removal hurts most.
// GREEDY_BETWEENNESS: the roads with the highest edge betweenness first.
// MONTE_CARLO: random orders, one per run.
// The analyses that read it refuse any other value (std::invalid_argument).
enum class SelectionStrategy : int32_t {
    GREEDY_FRAGILITY = 0,
    GREEDY_BETWEENNESS = 1,
    MONTE_CARLO = 2,
};

constexpr bool is_member(SelectionStrategy s) {
    return s == SelectionStrategy::GREEDY_FRAGILITY || s == SelectionStrategy::GREEDY_BETWEENNESS ||
           s == SelectionStrategy::MONTE_CARLO;
}

// Most MONTE_CARLO runs of either analysis (and of inter-region fragility):
// its curve keeps one value per run and level, so the count is not bounded by
// the area and is refused above this.
inline constexpr uint32_t MAX_MONTE_CARLO_RUNS = MAX_SAMPLE_COUNT;

}  // namespace sontix
