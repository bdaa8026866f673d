// BlockedCHQuery: the shortest distance in the graph of a contraction
// hierarchy after a set of directed original edges is removed. A blocked pair
// (u, v) removes every edge u -> v (all parallel copies) and nothing from v
// to u; a pair that is no edge of the graph (or names a node at or above the
// node count) has no effect.
//
// The answer is the exact shortest distance in the reduced graph (with
// integer-valued weights the same bits as Dijkstra on it; otherwise the last
// bits may differ from Dijkstra's). On a route the search settles little more
// than the route and its detour; how it does so is described at the top of
// blocked_query.cpp.
//
// The query is a view of the hierarchy, its shortcut index and its graph,
// which must outlive it. It owns the graph's reverse adjacency (shared by
// copies) and a workspace sized at the first search and reset by generation
// stamps, so one object serves one thread at a time; a copy gets a workspace
// of its own and serves another thread. distance_blocking holds the object's
// CallFlag (core/exclusive_call.h): a call that starts while another runs on
// the same object throws std::runtime_error "BlockedCHQuery is already
// running a call".
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/exclusive_call.h"
#include "core/graph.h"
#include "core/shortcut_index.h"
#include "core/stamped.h"

namespace sontix {

// Objects that must belong together: the graph is the one the hierarchy
// describes (check_hierarchy_graph) and the index was built on this very
// hierarchy. Throws std::invalid_argument otherwise.
void check_same_hierarchy(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                          const ArrayGraph& graph);

class BlockedCHQuery {
public:
    using EdgePair = std::pair<uint32_t, uint32_t>;  // (from, to)

    // Checks the three objects with check_same_hierarchy and builds the
    // reverse adjacency and the pass-through table (O(n + m)); allocates no
    // search state yet.
    BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& shortcut_index, const ArrayGraph& graph);
    // Shares the reverse adjacency and the pass-through table; the workspace
    // starts empty.
    BlockedCHQuery(const BlockedCHQuery& other);
    BlockedCHQuery& operator=(const BlockedCHQuery&) = delete;

    // Shortest distance from source to target using none of the blocked
    // edges; 0 when source == target (nothing else is looked at), +inf when
    // no route remains. Source and target must be below the node count. The
    // blocked edges of one call do not carry over to the next.
    double distance_blocking(uint32_t source, uint32_t target,
                             const std::vector<EdgePair>& blocked_edges) const;

    // Whether x is a pass-through node whose two neighbours are a and b.
    bool passes_between(uint32_t x, uint32_t a, uint32_t b) const {
        const uint32_t* nb = topology_->neighbor.data() + 2 * static_cast<size_t>(x);
        return nb[0] != INVALID_NODE && ((nb[0] == a && nb[1] == b) || (nb[0] == b && nb[1] == a));
    }

    const ContractionResult& hierarchy() const { return *ch_; }
    const ShortcutIndex& shortcut_index() const { return *idx_; }
    const ArrayGraph& graph() const { return *graph_; }

private:
    // Fixed per graph and shared by copies.
    struct Topology {
        // The graph's edges grouped by target, sources ascending per target.
        ArrayGraph reverse;
        // Two slots per node x: its neighbours when x passes through
        // (neighbor[2x] is INVALID_NODE otherwise), the lightest edge from x
        // to each of them and from each of them to x (+inf when none).
        std::vector<uint32_t> neighbor;
        std::vector<double> weight_out;
        std::vector<double> weight_in;
    };

    // Exact unblocked distances to (or from) one anchor node. `seed` holds the
    // anchor's full hierarchy search on one side; `memo` the finished values.
    struct Potential {
        uint32_t anchor = INVALID_NODE;
        CHQuery::Side seed_side = CHQuery::Side::backward;
        CHQuery::Workspace seed;
        StampedArray<double> memo;
    };

    struct Workspace {
        bool initialized = false;
        CHQuery::Workspace search;           // labels and heaps of the two A* sides
        Potential to_target;                 // d(x, target): forward keys
        Potential from_source;               // d(source, x): backward keys
        StampedArray<uint8_t> blocked_tail;  // node has a blocked outgoing edge
        StampedArray<uint8_t> blocked_head;  // node has a blocked incoming edge
        std::vector<uint64_t> blocked_keys;  // sorted keys of this call's pairs
        std::vector<uint32_t> stack;         // potential evaluation

        void init(uint32_t n);
    };

    const ContractionResult* ch_;
    const ShortcutIndex* idx_;
    const ArrayGraph* graph_;
    uint32_t num_nodes_;
    CHQuery ch_query_;  // runs the potentials' anchor searches
    std::shared_ptr<const Topology> topology_;
    mutable Workspace workspace_;
    mutable CallFlag call_flag_;  // held by distance_blocking

    static std::shared_ptr<const Topology> build_topology(const ArrayGraph& graph);
    void anchor(Potential& p, uint32_t node) const;
    double potential(Potential& p, uint32_t x) const;
    void mark_blocked(const std::vector<EdgePair>& blocked_edges) const;
    bool is_blocked(uint64_t key) const;
    template <bool Forward>
    bool step(uint32_t source, uint32_t target, double& best) const;
};

}  // namespace sontix
