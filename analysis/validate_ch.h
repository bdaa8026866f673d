// Checks a contraction hierarchy against plain Dijkstra on its graph: for
// every ordered pair of distinct nodes (exhaustive) or a seeded sample of
// pairs, compares CHQuery::distance with the one-to-one Dijkstra distance and
// records every disagreement beyond the tolerance.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ch_query.h"
#include "core/graph.h"

namespace sontix {

struct ValidationConfig {
    uint32_t mode = 1;        // 0 = every ordered pair of distinct nodes; else sampled
    uint32_t pairs = 10000;   // pairs drawn in sampled mode
    uint64_t seed = 42;       // of the sampler (mt19937_64)
    double tolerance = 1e-6;  // largest accepted absolute difference
    bool stop_on_first_mismatch = false;
};

struct ValidationMismatch {
    uint32_t source = 0;
    uint32_t target = 0;
    double dijkstra_distance = 0.0;  // the reference
    double ch_distance = 0.0;
};

struct ValidationReport {
    bool passed = true;
    uint32_t pairs_tested = 0;
    uint32_t mismatches = 0;
    double max_absolute_error = 0.0;  // over pairs where both distances are finite
    std::vector<ValidationMismatch> mismatch_records;
};

// Sampled pairs: a = draw, b = draw, b redrawn while equal to a (n > 1); a
// draw is uniform_int(0, n - 1) of core/random.h. Exhaustive pairs run a =
// 0 .. n-1, b = 0 .. n-1, a != b, generated one at a time; sampled mode asked
// for at least n * (n - 1) pairs (more than could be drawn without repeats)
// tests them exhaustively. Exactly one distance infinite, or a difference
// above the tolerance, is a mismatch. A graph of 0 nodes gives the initial
// report (passed, 0 pairs).
// Throws std::invalid_argument when the graph is not the hierarchy's (its
// node count differs; for an ArrayGraph, check_hierarchy_graph), when the
// tolerance is negative or NaN, or in exhaustive mode when n * (n - 1) does
// not fit 32 bits. Checks for an interrupt before each pair. Uses
// `ch_query`'s workspace (one thread at a time).
ValidationReport validate_ch(const SontixGraph& graph, const CHQuery& ch_query, ValidationConfig config);

}  // namespace sontix
