// Validators of route fragility against a leave-one-out reference: for random
// origin-destination pairs, every edge of the shortest route is removed from
// a copy of the graph (all parallel copies, the opposite direction kept) and
// plain Dijkstra on the copy gives the reference replacement distance.
//
// validate_fragility checks the entries of route_fragility;
// validate_shortcut_interaction checks BlockedCHQuery::distance_blocking
// directly, with one blocked and one route query for the whole run.
//
// Sampling: a 32-bit Mersenne Twister seeded with the low 32 bits of `seed`;
// each draw takes two outputs, source = first % n and target = second % n,
// and a draw with source == target is skipped. A sample_count of at least
// n * (n - 1) tests every ordered pair of distinct nodes once instead (in
// the order source = 0 .. n-1, target = 0 .. n-1): more draws could only
// repeat pairs. A graph of 0 nodes has nothing to draw from and yields the
// initial report. A negative or NaN tolerance throws std::invalid_argument.
// Both check for an interrupt before each draw and each route edge.
#pragma once

#include <cstdint>
#include <memory>

#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

struct FragilityValidationConfig {
    uint32_t sample_count = 100;  // random origin-destination draws
    uint64_t seed = 42;           // only the low 32 bits are used
    double tolerance = 1e-6;      // largest accepted absolute difference
};

struct FragilityValidationReport {
    bool passed = true;             // no mismatch
    uint32_t pairs_tested = 0;      // draws with distinct ends and a route
    uint32_t edges_tested = 0;      // route edges compared
    uint32_t mismatches = 0;        // route edges that disagreed
    double max_absolute_error = 0;  // over edges where both distances were finite
};

// Both throw std::invalid_argument when `graph` and `shortcut_index` do not
// belong to `ch` (check_same_hierarchy).
FragilityValidationReport validate_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph, FragilityValidationConfig config);
FragilityValidationReport validate_shortcut_interaction(const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ArrayGraph& graph,
                                                        FragilityValidationConfig config);

// The graph without every edge tail -> head (head -> tail stays), same node
// count, no coordinates.
std::unique_ptr<ArrayGraph> copy_graph_without_edge(const ArrayGraph& graph, uint32_t tail, uint32_t head);

}  // namespace sontix
