// Bridges: the roads whose loss splits the network.
//
// The graph is read as undirected: every directed arc u -> v (u != v) joins
// the pair {u, v}, whatever its direction, and all arcs between two nodes form
// one pair. A pair is a bridge when no other route, ignoring the direction of
// travel, connects its two sides. Multiplicity rule: a pair joined by one arc
// (a one-way road) or two arcs (a two-way road, or two parallel one-way arcs)
// can be a bridge; a pair of three or more arcs stands for parallel roads and
// is never reported. Self-loops never count.
//
// Bridges are reported as (smaller node, larger node), sorted ascending,
// without duplicates.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/categories.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"

namespace sontix {

using NodePair = std::pair<uint32_t, uint32_t>;

struct BridgeResult {
    std::vector<NodePair> bridges;  // (smaller, larger), sorted ascending
    // Empty from find_bridges; compute_bridge_costs gives one entry per bridge.
    std::vector<double> costs;
};

enum class BridgeType : uint8_t { STRUCTURAL = 0, FILTER_INDUCED = 1 };

struct BridgeClassification {
    std::vector<NodePair> bridges;  // the bridges of the filtered network, as find_bridges gives them
    std::vector<BridgeType> types;  // one per entry of `bridges`
    uint32_t structural_count = 0;
    uint32_t filter_induced_count = 0;
};

// The bridges of `graph`; `costs` stays empty. Linear in nodes plus arcs: one
// counting pass for the incoming arcs and an iterative depth-first search
// (no recursion, so paths of millions of nodes need no call stack).
BridgeResult find_bridges(const ArrayGraph& graph);

// The bridges of find_bridges as a membership test: contains(u, v) tells
// in O(1) whether the pair {u, v} (either order) is a bridge. The same
// search without the sorted list; both ids must be below the node count.
class BridgeSet {
public:
    explicit BridgeSet(const ArrayGraph& graph);
    bool contains(uint32_t u, uint32_t v) const { return bridge_parent_[u] == v || bridge_parent_[v] == u; }

private:
    std::vector<uint32_t>
        bridge_parent_;  // per node: the other end of the bridge it hangs from, or INVALID_NODE
};

// Fills result.costs with, per bridge (a, b), the hierarchy distance from a
// to b with every arc a -> b blocked (+inf when no other route exists, which
// is the answer for every bridge of this same graph). One BlockedCHQuery
// serves all bridges. Throws std::invalid_argument when the three objects do
// not belong together (check_same_hierarchy); bridge nodes must be below the
// node count. `result` changes only when the call completes.
void compute_bridge_costs(BridgeResult& result, const ArrayGraph& graph, const ContractionResult& ch,
                          const ShortcutIndex& shortcut_index);

// Bridges of the network that `edge_filter` keeps (it is called once per edge
// id, in ascending order; an empty predicate throws std::bad_function_call
// at its first call), each marked STRUCTURAL when it is also a bridge of the
// whole graph and FILTER_INDUCED otherwise. Bridges of the whole graph whose
// arcs the filter removed do not appear. Exceptions of the predicate
// propagate.
BridgeClassification classify_bridges(const ArrayGraph& graph, const EdgePredicate& edge_filter);

}  // namespace sontix
