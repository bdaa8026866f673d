// Contraction hierarchy build: the build options and build_ch.
//
// The build is exact: for every pair of nodes the hierarchy distance equals
// the graph distance. Witness searches only decide which shortcuts are
// superfluous; a search cut short by its settle limit adds shortcuts, never
// loses a distance.
#pragma once

#include <cstdint>
#include <functional>

#include "core/graph.h"
#include "core/hierarchy.h"

namespace sontix {

struct CHBuildConfig {
    // Priority of a node (lower contracts first):
    //   edge_difference_weight * (shortcuts needed - live arcs)
    //   + contracted_neighbors_weight * contracted neighbours
    //   + level_weight * depth (0, or one more than the deepest contracted neighbour)
    // Each weight must be finite (build_ch throws std::invalid_argument).
    double edge_difference_weight = 190.0;
    double contracted_neighbors_weight = 120.0;
    double level_weight = 1.0;
    // Settle limits of the witness searches (0 or less: no witness is ever
    // found, so every neighbour pair gets a shortcut).
    int32_t witness_settle_limit = 500;  // while contracting
    int32_t priority_settle_limit = 50;  // while estimating priorities
    // Contract in passes of independent batches on worker threads.
    bool parallel = false;
    // Parallel passes contract at most this many nodes each; 0 chooses
    // automatically (every node that may go).
    uint32_t batch_size = 0;
    // Threads of the parallel build, the calling thread included; 0: every
    // hardware thread. Never more than thread_limit() (core/thread_limit.h);
    // the hierarchy is the same for every count.
    uint32_t thread_count = 0;
};

// A shortcut from -> to of `weight`, standing for from -> middle -> to.
struct Shortcut {
    uint32_t from = 0;
    uint32_t to = 0;
    double weight = 0.0;
    uint32_t middle = INVALID_NODE;
};

// Progress callback: receives contracted nodes * 100 / node count.
using ProgressCallback = std::function<void(int)>;

// Builds the hierarchy of `graph` (read only; any graph, also an empty one).
// Sequential: one node at a time from a lazily updated priority heap, progress
// every max(1, n / 100) contractions. Parallel: passes of independent nodes
// contracted on worker threads, progress once per pass; the small dense core
// left at the end contracts as in the sequential order. The parallel
// hierarchy is the same for every thread count (and differs from the
// sequential one, though not in its distances). Exceptions of the callback
// propagate; no partial result is returned. The result carries its ranked
// query layout (rank_halves).
ContractionResult build_ch(const ArrayGraph& graph, CHBuildConfig config = {},
                           ProgressCallback progress = {});

}  // namespace sontix
