// Contraction hierarchy: the built hierarchy's data, the check that pairs it
// with its graph, and the validator of its arrays.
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
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct RankedHalves;  // the query layout, core/ch_query.h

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
    // The graph the hierarchy was built on (set by build_ch). The hierarchy
    // file does not store it: a hierarchy read from a file has none, and is
    // paired with a graph by node count alone.
    std::optional<GraphIdentity> built_on;
};

// A hierarchy and the graph it is used with must describe the same graph:
// throws std::invalid_argument when the node counts differ, or, for a
// hierarchy that knows the graph it was built on (`built_on`), when the
// graph's edge count or checksum differs from it (check_graph_identity, the
// check every object derived from a graph uses). Every operation that takes
// both calls it before any work (the graph's checksum is computed once per
// graph object, ArrayGraph::identity).
void check_hierarchy_graph(const ContractionResult& ch, const ArrayGraph& graph);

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
