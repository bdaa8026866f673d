// Contraction hierarchy: the build options, the built hierarchy and build_ch.
//
// Every node gets a level (its contraction index). An arc is stored at its
// lower-level end and points to its higher-level end:
//
//   upward half   at x: arcs x -> y with levels[x] < levels[y], target y
//   downward half at x: arcs y -> x with levels[y] > levels[x], target y
//                       (stored against the arc's direction)
//
// so a forward search walks the upward half and a backward search walks the
// downward half, both climbing. `*_middle` is INVALID_NODE for an original
// edge, else the node whose contraction created the shortcut. `shortcut_map`
// maps the key from << 32 | to of every ordered pair joined by an overlay arc
// (original edges and self-loops included) to the middle of the lightest arc.
// A middle always has a lower level than both ends of its arc, so unpacking
// a shortcut through the map terminates.
//
// The build is exact: for every pair of nodes the hierarchy distance equals
// the graph distance. Witness searches only decide which shortcuts are
// superfluous; a search cut short by its settle limit adds shortcuts, never
// loses a distance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct CHBuildConfig {
    // Priority of a node (lower contracts first):
    //   edge_difference_weight * (shortcuts needed - live arcs)
    //   + contracted_neighbors_weight * contracted neighbours
    //   + level_weight * depth (0, or one more than the deepest contracted neighbour)
    double edge_difference_weight = 190.0;
    double contracted_neighbors_weight = 120.0;
    double level_weight = 1.0;
    // Settle limits of the witness searches (0 or less: no witness is ever
    // found, so every neighbour pair gets a shortcut).
    int32_t witness_settle_limit = 500;   // while contracting
    int32_t priority_settle_limit = 50;   // while estimating priorities
    // Contract in passes of independent batches on all hardware threads.
    bool parallel = false;
    uint32_t batch_size = 0;  // nodes per parallel pass; 0 chooses automatically
};

// A shortcut from -> to of `weight`, standing for from -> middle -> to.
struct Shortcut {
    uint32_t from = 0;
    uint32_t to = 0;
    double weight = 0.0;
    uint32_t middle = INVALID_NODE;
};

struct ContractionResult;

// Both halves of a hierarchy renumbered by rank (a node's position in
// `order`), for the bidirectional queries: the nodes near the top, which
// nearly every search reaches, then lie together in memory. Arcs keep their
// order within each node, so a search here performs exactly the steps of the
// same search over the halves themselves. Derived from a hierarchy by
// rank_halves; `matches` tells whether a hierarchy still holds the very
// arrays it was derived from (a copy, or arrays replaced or resized since,
// do not match).
struct RankedHalves {
    std::vector<uint32_t> rank;  // node id -> rank
    std::vector<uint32_t> up_offsets, up_targets;  // by rank; targets are ranks
    std::vector<double> up_weights;
    std::vector<uint32_t> down_offsets, down_targets;
    std::vector<double> down_weights;

    bool matches(const ContractionResult& ch) const;

    struct Source {
        const void* data;
        size_t size;
    };
    Source source[7] = {};  // the derived-from arrays, see matches()
};

struct ContractionResult {
    uint32_t num_nodes = 0;
    std::vector<uint32_t> up_offsets{0};
    std::vector<uint32_t> up_targets;
    std::vector<double> up_weights;
    std::vector<uint32_t> up_middle;
    std::vector<uint32_t> down_offsets{0};
    std::vector<uint32_t> down_targets;
    std::vector<double> down_weights;
    std::vector<uint32_t> down_middle;
    std::vector<uint32_t> levels;  // per node, its contraction index
    std::vector<uint32_t> order;   // node ids in contraction order
    std::unordered_map<uint64_t, uint32_t> shortcut_map;
    // Query layout derived from the fields above by build_ch and the file
    // readers, shared by copies; CHQuery uses it while it matches (so editing
    // a built hierarchy's arrays in place afterwards is not allowed: reset
    // `ranked` first). Empty for a hierarchy put together by hand, which
    // CHQuery searches in node ids.
    std::shared_ptr<const RankedHalves> ranked;
};

// A hierarchy and the graph it is used with must describe the same graph:
// throws std::invalid_argument when they do not (today: when the node counts
// differ). Every operation that takes both calls it before any work.
void check_hierarchy_graph(const ContractionResult& ch, const ArrayGraph& graph);

// The ranked layout of a well-formed hierarchy (hierarchy_violation empty).
std::shared_ptr<const RankedHalves> rank_halves(const ContractionResult& ch);

// Progress callback: receives contracted nodes * 100 / node count.
using ProgressCallback = std::function<void(int)>;

// Builds the hierarchy of `graph` (read only; any graph, also an empty one).
// Sequential: one node at a time from a lazily updated priority heap, progress
// every max(1, n / 100) contractions. Parallel: passes of independent nodes
// whose shortcuts are computed on worker threads, progress once per pass.
// Exceptions of the callback propagate; no partial result is returned.
ContractionResult build_ch(const ArrayGraph& graph, CHBuildConfig config = {},
                           ProgressCallback progress = {});

// Returns an empty string when `ch` is a well-formed hierarchy that the
// queries can walk safely, else a message naming the first broken rule:
// offsets of num_nodes + 1 entries, from 0, non-decreasing, ending at the
// target count; targets, weights and middles of equal length; targets and
// middles below num_nodes; weights neither negative nor NaN; levels and order
// with one entry per node, order a permutation; every arc climbing in the
// contraction order; every map middle contracted before both ends of its
// key (so unpacking terminates). O(n + m).
std::string hierarchy_violation(const ContractionResult& ch);

}  // namespace sontix
