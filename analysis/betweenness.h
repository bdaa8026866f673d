// Edge and node betweenness by Brandes' algorithm over Dijkstra searches on
// the edge weights.
//
// Scores are raw counts over ordered (source, destination) pairs: no
// normalisation and no halving for two-way roads. Paths whose lengths differ
// by less than 1e-10 count as equally short.
//
// Parallel edges: of the edges u->v only the lightest (the first in stored
// order among equally light ones) carries paths and credit; the others score
// 0 and do not multiply the path counts. Self-loops lie on no shortest path.
//
// Zero-weight edges: paths are counted over the whole shortest-path DAG, the
// edges u->v with d(u) + w tying d(v), also between nodes at equal distance
// (ordered by the zero-weight edges between them). A cycle of zero-weight
// edges admits endless shortest walks; it is cut once, before the node the
// search settles first (nodes settle by (distance, node id)), so that node
// takes no paths from the rest of the cycle.
//
// Path counts are doubles; a source whose counts pass the double range (on
// unit-weight grids from roughly 512 x 512 nodes on) is run again with long
// double counts. Past the long double range (about 1e4932) the call throws
// std::overflow_error rather than return NaN scores.
#pragma once

#include <cstdint>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct BetweennessConfig {
    // Sources drawn at random; 0, or a value not below the node count, runs
    // every node as a source in id order.
    uint32_t sample_sources = 0;
    // When > 0, nodes farther than this from the source are never settled;
    // 0 or less (and +inf) is no limit. NaN is refused (std::invalid_argument).
    double range_limit = 0.0;
    // Seed of the mt19937_64 whose shuffle picks the sampled sources.
    uint64_t seed = 42;
    // Threads that run the sources, the calling thread included; 0: every
    // hardware thread, or only the calling thread when the call is short.
    // The scores are the same bits for every count.
    uint32_t thread_count = 0;
};

struct BetweennessResult {
    std::vector<double> edge_scores;  // by edge id (position in targets)
    std::vector<double> node_scores;  // by node id; pairs ending at the node don't count
    uint32_t sources_used = 0;
};

// With sampling, the sources are the first `sample_sources` entries of a
// shuffle of 0 .. n-1 and every score is scaled by n / sample_sources.
// Cost: one Dijkstra search and one backward pass per source (a source whose
// shortest paths use a zero-weight edge between nodes at equal distance runs
// again over its DAG, at O((n + m) log n) more), spread over the threads;
// all working storage is allocated once per call and thread and reset by
// generation stamps. With threads, each source's credits are kept apart
// until the source's turn comes to add them (at most 12 (n + m) bytes per
// source, for a few sources per thread at a time), so every score is summed
// in source order, exactly as one thread sums it. Checks for an interrupt
// (core/interrupt.h) on the calling thread before each group of sources.
BetweennessResult edge_betweenness(const ArrayGraph& graph, BetweennessConfig config = {});

}  // namespace sontix
