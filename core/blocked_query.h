// BlockedCHQuery: the shortest distance in the graph of a contraction
// hierarchy after a set of directed original edges is removed. A blocked pair
// (u, v) removes every edge u -> v (all parallel copies) and nothing from v
// to u; a pair that is no edge of the graph (or names a node at or above the
// node count) has no effect.
//
// The search walks the graph's own edges only (forward along outgoing edges
// from the source, backward along incoming edges from the target), so no
// hierarchy arc can hide a blocked edge, and it is an A* search on each side
// with the unblocked hierarchy supplying exact potentials:
//
//   forward key  of x = distance from the source + d(x, target)
//   backward key of x = distance to the target   + d(source, x)
//
// where d is the distance with nothing blocked. Removing edges never
// shortens a distance, so the potentials are lower bounds, and each side on
// its own is a complete A* search: a side stops as soon as its smallest key
// reaches the best meeting found so far (nothing through it can be shorter)
// or its heap runs empty, and either side stopping ends the query. The
// answer is the exact shortest distance in the reduced graph; on a route the
// search settles little more than the route and its detour.
//
// Potentials: d(x, target) = min over upward paths x -> y of their length plus
// the target's backward hierarchy distance of y (a full backward search from
// the target, run once per target), computed lazily per node and memoised;
// d(source, x) likewise with the halves swapped. Both stay cached while
// consecutive calls keep the same target (or source), which is how route
// fragility calls it.
//
// The query is a view of the hierarchy, its shortcut index and its graph,
// which must outlive it. It owns the graph's reverse adjacency (shared by
// copies) and a workspace sized at the first search and reset by generation
// stamps, so one object serves one thread at a time; a copy gets a workspace
// of its own and serves another thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/graph.h"
#include "core/shortcut_index.h"
#include "core/stamped.h"

namespace sontix {

// Objects that must belong together: the graph has the hierarchy's node count
// and the index was built on this very hierarchy. Throws std::invalid_argument
// otherwise.
void check_same_hierarchy(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                          const ArrayGraph& graph);

class BlockedCHQuery {
public:
    using EdgePair = std::pair<uint32_t, uint32_t>;  // (from, to)

    // Checks the three objects with check_same_hierarchy and builds the
    // reverse adjacency (O(n + m)); allocates no search state yet.
    BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                   const ArrayGraph& graph);
    // Shares the reverse adjacency; the workspace starts empty.
    BlockedCHQuery(const BlockedCHQuery& other);
    BlockedCHQuery& operator=(const BlockedCHQuery&) = delete;

    // Shortest distance from source to target using none of the blocked
    // edges; 0 when source == target (nothing else is looked at), +inf when
    // no route remains. Source and target must be below the node count. The
    // blocked edges of one call do not carry over to the next.
    double distance_blocking(uint32_t source, uint32_t target,
                             const std::vector<EdgePair>& blocked_edges) const;

    // Sources of the graph's edges into v, one per edge, ascending.
    std::span<const uint32_t> incoming_sources(uint32_t v) const {
        return {reverse_->sources.data() + reverse_->offsets[v],
                reverse_->sources.data() + reverse_->offsets[v + 1]};
    }

    const ContractionResult& hierarchy() const { return *ch_; }
    const ShortcutIndex& shortcut_index() const { return *idx_; }
    const ArrayGraph& graph() const { return *graph_; }

private:
    // The graph's edges grouped by target, sources ascending within a target.
    struct ReverseAdjacency {
        std::vector<uint32_t> offsets;  // num_nodes + 1
        std::vector<uint32_t> sources;
        std::vector<double> weights;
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
        CHQuery::Workspace search;   // labels and heaps of the two A* sides
        Potential to_target;         // d(x, target): forward keys
        Potential from_source;       // d(source, x): backward keys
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
    std::shared_ptr<const ReverseAdjacency> reverse_;
    mutable Workspace workspace_;

    void anchor(Potential& p, uint32_t node) const;
    double potential(Potential& p, uint32_t x) const;
    void mark_blocked(const std::vector<EdgePair>& blocked_edges) const;
    bool is_blocked(uint64_t key) const;
    template <bool Forward>
    bool step(double& best) const;
};

}  // namespace sontix
