// Trial closures on a shortest-path tree: the distances from one source after
// one more road closes, computed exactly from the tree of the current state
// instead of a fresh search.
//
// Why a trial is exact: with non-negative weights, Dijkstra's distance of a
// node is the least floating-point sum (added along the path) over all paths
// to it, whatever the heap order, and the tree path of every node attains
// it. Closing a road that carries no tree arc leaves every tree path, so no
// distance changes; closing the road of tree arc p -> c changes only the
// nodes below c, and the least sums there are those of a search over the
// subtree seeded with every open arc that enters it from outside (whose tail
// keeps its distance). A trial's distances are therefore the very numbers of
// a fresh search, bit for bit.
//
// Ids are the local ids of one LocalGraph; closures are per-arc flags (one
// entry per arc id, non-zero = closed, as flag_road sets them), so no trial
// copies the graph or looks up a hash set. Unreached nodes hold
// UNREACHED_DISTANCE.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/four_heap.h"
#include "core/graph.h"
#include "core/local_graph.h"
#include "core/stamped.h"

namespace sontix {

// The shortest-path tree of `source` in one closure state, with a set of
// marked nodes (the nodes a caller reads, such as sampled destinations).
struct ShortestPathTree {
    uint32_t source = INVALID_NODE;
    std::vector<double> dist;             // per node
    std::vector<uint32_t> parent;         // per node; INVALID_NODE for the source and unreached nodes
    std::vector<uint32_t> order;          // reached nodes in settle order
    std::vector<uint32_t> child_offsets;  // children of v: children[child_offsets[v] .. [v + 1])
    std::vector<uint32_t> children;
    std::vector<uint8_t> marked;         // per node, 1 = marked
    std::vector<uint32_t> marked_below;  // marked nodes in each node's subtree (itself included)

    // The node below the tree arc that road {u, v} carries (v when u is v's
    // parent, u when v is u's parent), or INVALID_NODE when the road carries
    // no tree arc, so that closing it changes no distance.
    uint32_t cut_node(uint32_t u, uint32_t v) const {
        if (parent[v] == u) return v;
        if (parent[u] == v) return u;
        return INVALID_NODE;
    }
};

// One thread's workspace for building trees and running trials on one graph,
// which must outlive it. Holds the graph's arcs by head (for the seeds of the
// subtree searches), a heap and stamped trial distances, all sized once.
class ClosureTrialSearch {
public:
    explicit ClosureTrialSearch(const LocalGraph& graph);

    // tree = the shortest-path tree of `source` over the open arcs, with the
    // nodes of `marked` (node ids, repeats allowed) marked. The tree's
    // vectors are reused. Cost: one full search.
    void build(ShortestPathTree& tree, uint32_t source, std::span<const uint8_t> arc_closed,
               std::span<const uint32_t> marked);

    // The trial of closing road {u, v} as well, for a road whose cut node
    // (tree.cut_node(u, v)) is `top` (not INVALID_NODE): recomputes the
    // subtree of `top`, stopping once its marked nodes are settled; then
    // distance() reads the trial state. The road's flags are set for the
    // search and cleared afterwards, so `arc_closed` comes back unchanged
    // (the road must be open in it). Cost: the subtree's nodes and the arcs
    // into it, at most.
    void cut(const ShortestPathTree& tree, uint32_t top, uint32_t u, uint32_t v,
             std::vector<uint8_t>& arc_closed);

    // Distance of a node after the last cut(): below `top` the trial value
    // (exact for every marked node; UNREACHED_DISTANCE when the closure cuts
    // it off), elsewhere the tree's.
    double distance(const ShortestPathTree& tree, uint32_t v) const {
        return in_subtree_.is_set(v) ? trial_dist_.get(v) : tree.dist[v];
    }

    // Nodes settled by the subtree searches so far.
    uint64_t settled() const { return settled_; }

private:
    const LocalGraph& graph_;
    FourHeap heap_;
    StampedArray<double> trial_dist_;
    StampedArray<uint8_t> in_subtree_;
    IncomingArcs incoming_;  // the graph's arcs by head
    std::vector<uint32_t> subtree_;
    uint64_t settled_ = 0;
};

}  // namespace sontix
