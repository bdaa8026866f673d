// Bidirectional queries over a ContractionResult: distance, route (shortcuts
// unpacked to original nodes), distance matrix, and distances between points
// snapped onto edges. A CHQuery is a view: the hierarchy must outlive it. Its
// workspace is sized at the first search and reused (generation stamps, no
// O(n) reset per query), so one object serves one thread at a time.
// distance, route and distance_matrix hold the object's CallFlag
// (core/exclusive_call.h) while they run: a call that starts while one of
// them runs (from the interrupt check, say) throws std::runtime_error
// "CHQuery is already running a call". Node ids must be below num_nodes
// (callers check them).
//
// Id spaces: when the hierarchy carries a matching ranked layout
// (ContractionResult::ranked), distance, route, the snapped-point searches
// and distance_matrix search over it, in ranks; node ids are translated at
// entry and on output (meeting node, path). That search performs exactly the
// steps of the same search in node ids, so every result is identical either
// way. full_search always works in node ids. The workspace's labels are
// therefore indexed by ranks after a bidirectional search over a ranked
// layout and by node ids after full_search.
//
// Matrix entries equal `distance` calls bit for bit. The search scheme is
// described at the top of ch_query.cpp.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include <memory>

#include "core/exclusive_call.h"
#include "core/four_heap.h"
#include "core/graph.h"
#include "core/hierarchy.h"
#include "core/stamped.h"

namespace sontix {

// Both halves of a hierarchy renumbered by rank (a node's position in
// `order`), for the bidirectional queries: the nodes near the top, which
// nearly every search reaches, then lie together in memory. Arcs keep their
// order within each node, so a search here performs exactly the steps of the
// same search over the halves themselves. Derived from a hierarchy by
// rank_halves; `matches` tells whether a hierarchy still holds the very
// arrays it was derived from (a copy, or arrays replaced or resized since,
// do not match).
struct RankedHalves {
    std::vector<uint32_t> rank;                    // node id -> rank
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

// The ranked layout of a well-formed hierarchy (hierarchy_violation empty).
// build_ch and the file readers attach it to the hierarchies they return.
std::shared_ptr<const RankedHalves> rank_halves(const ContractionResult& ch);

// distance +inf and an empty path when the target is unreachable.
struct RouteResult {
    double distance = 0.0;
    std::vector<uint32_t> path;
};

// A coordinate snapped onto the directed edge source -> target.
struct SnapResult {
    uint32_t source = INVALID_NODE;  // INVALID_NODE when nothing was snapped
    uint32_t target = INVALID_NODE;
    double t = 0.0;
    Coord point;
    double weight_from_source = 0.0;
    double weight_to_target = 0.0;
    double distance_m = 0.0;
    bool at_endpoint = false;
    double edge_weight = 0.0;
};

class CHQuery {
public:
    // Search label of a node on one side: its distance and `pred`, the node
    // it was reached from (towards the source on the forward side, towards
    // the target on the backward side), INVALID_NODE for a seed. Packed to
    // 12 bytes, so that with its stamp it fills 16.
    struct [[gnu::packed, gnu::aligned(4)]] Label {
        double dist;
        uint32_t pred;
    };
    // The labels of one side: a node's label belongs to the current search
    // only while it is stamped with the current generation; a node without
    // one counts as +inf.
    using Labels = StampedArray<Label>;

    enum class Side { forward, backward };

    // Reusable search state: labels per node and side and both heaps (which
    // keep their capacity).
    struct Workspace {
        Labels forward;
        Labels backward;
        FourHeap forward_heap;
        FourHeap backward_heap;
        bool initialized = false;
        std::vector<std::pair<uint32_t, uint32_t>> unpack_stack;

        // Sizes both sides to n (no current label), generation 1.
        void init(uint32_t n);
        // Starts a new search: the next generation of both sides (on
        // wrap-around their stamps are cleared once and the generation
        // becomes 1), heaps emptied.
        void reset();
        // The generation of the current search.
        uint32_t generation() const { return forward.generation(); }

        double forward_distance(uint32_t v) const { return forward.get(v).dist; }
        double backward_distance(uint32_t v) const { return backward.get(v).dist; }
        Labels& labels(Side side) { return side == Side::forward ? forward : backward; }
        FourHeap& heap(Side side) { return side == Side::forward ? forward_heap : backward_heap; }
    };

    explicit CHQuery(const ContractionResult& ch);

    const ContractionResult& hierarchy() const { return *ch_; }
    uint32_t num_nodes() const { return num_nodes_; }

    // Shortest distance; 0 when source == target, +inf when unreachable.
    double distance(uint32_t source, uint32_t target) const;
    // Distance and node path source .. target with every shortcut unpacked;
    // [source] when equal, +inf and an empty path when unreachable.
    RouteResult route(uint32_t source, uint32_t target) const;
    // Row-major |origins| x |destinations| distances: entry i * |destinations|
    // + j is distance(origins[i], destinations[j]) (the same numbers). Runs
    // one search per origin and per destination (bucket many-to-many) in a
    // second workspace of this object; the one of distance/route is untouched.
    std::vector<double> distance_matrix(const std::vector<uint32_t>& origins,
                                        const std::vector<uint32_t>& destinations) const;

    // Distance between two snapped points: the point of `a` reaches both ends
    // of its edge (weight_from_source back to the source end, weight_to_target
    // on to the target end), the point of `b` is reached from both ends of its
    // edge. +inf when either snap failed (source INVALID_NODE). Two points on
    // one edge are joined through an end of the edge, never along it.
    double distance(const SnapResult& a, const SnapResult& b) const;
    // The same distance; `path` stays empty.
    RouteResult route(const SnapResult& a, const SnapResult& b) const;

    // The searches behind the calls above, for queries built on this one
    // (they hold no CallFlag: the query built on this one holds its own).
    // `meet` receives the meeting node, INVALID_NODE when there is no path.
    double bidirectional_search(uint32_t source, uint32_t target, uint32_t& meet) const;
    double bidirectional_search_phantom(const SnapResult& a, const SnapResult& b, uint32_t& meet) const;
    // Original node path of the last bidirectional_search (read from its
    // predecessors); empty when meet is INVALID_NODE.
    std::vector<uint32_t> unpack_path(uint32_t source, uint32_t meet, uint32_t target) const;
    // Appends the original nodes of arc u -> v after u (v included), in travel
    // order, unpacking shortcuts through shortcut_map with an explicit stack.
    void unpack_edge(uint32_t u, uint32_t v, std::vector<uint32_t>& path) const;

    // Full search of one side from `root`, over the upward half (forward) or
    // the downward half (backward), with no stopping rule, in `ws` (which the
    // caller has initialised and reset; the root is seeded here), in node ids.
    // Calls visit(node, distance) once per settled node in settle order. With
    // `stall` set, stalled nodes are visited but not expanded, so their
    // distance may exceed the side's true hierarchy distance; without it this
    // is plain Dijkstra over the half and every distance is exact.
    template <class Visit>
    void full_search(Workspace& ws, Side side, uint32_t root, bool stall, Visit&& visit) const;

    Workspace& workspace() const { return workspace_; }

private:
    // State of distance_matrix, kept between calls: its own search labels and
    // the buckets of the backward search spaces. The entries of node x are
    // entries[bucket_begin[x]] onwards while their node is x, where
    // bucket_begin[x] is set in the current call.
    struct MatrixWorkspace {
        struct Entry {
            uint32_t node;
            uint32_t column;
            double dist;
        };
        Workspace search;
        std::vector<Entry> entries;
        StampedArray<uint32_t> bucket_begin;
    };

    const ContractionResult* ch_;
    uint32_t num_nodes_;
    const RankedHalves* ranked_ = nullptr;  // the hierarchy's ranked layout, when it matches
    mutable Workspace workspace_;
    mutable MatrixWorkspace matrix_;       // in the search space (ranks with ranked_)
    mutable std::vector<uint32_t> chain_;  // predecessor chain scratch of unpack_path
    mutable CallFlag call_flag_;           // held by distance, route and distance_matrix

    // The space of the bidirectional and matrix searches: ranks with ranked_,
    // else node ids.
    uint32_t to_search(uint32_t node) const { return ranked_ ? ranked_->rank[node] : node; }
    uint32_t to_node(uint32_t index) const { return ranked_ ? ch_->order[index] : index; }
    Workspace& prepared_workspace() const;
    double run_search(uint32_t& meet) const;
    double snapped_distance(const SnapResult& a, const SnapResult& b) const;
};

// ---- inline search step --------------------------------------------------------

namespace ch_detail {

// The arrays one side climbs, and the opposite half used for stalling.
struct HalfView {
    const uint32_t* offsets;
    const uint32_t* targets;
    const double* weights;
    const uint32_t* stall_offsets;
    const uint32_t* stall_targets;
    const double* stall_weights;
};

// Node ids (ContractionResult) or ranks (RankedHalves).
template <class Halves>
HalfView half_view(const Halves& ch, CHQuery::Side side) {
    if (side == CHQuery::Side::forward)
        return {ch.up_offsets.data(),   ch.up_targets.data(),   ch.up_weights.data(),
                ch.down_offsets.data(), ch.down_targets.data(), ch.down_weights.data()};
    return {ch.down_offsets.data(), ch.down_targets.data(), ch.down_weights.data(),
            ch.up_offsets.data(),   ch.up_targets.data(),   ch.up_weights.data()};
}

inline void seed(CHQuery::Labels& labels, FourHeap& heap, uint32_t v, double dist) {
    if (labels.is_set(v) && !(dist < labels.get(v).dist)) return;
    labels.set(v, {dist, INVALID_NODE});
    heap.push(v, dist);
}

// Whether a settled node x with label d is beaten through a descending arc
// from an already labelled node of the same side (an unlabelled one counts
// as +inf and beats nothing).
inline bool stalled(const HalfView& h, const CHQuery::Labels& labels, uint32_t x, double d) {
    for (uint32_t e = h.stall_offsets[x]; e < h.stall_offsets[x + 1]; ++e)
        if (labels.get(h.stall_targets[e]).dist + h.stall_weights[e] < d) return true;
    return false;
}

// Lowers the label of every arc target of x that x reaches in less than its
// current distance (+inf when unlabelled, so an arc of infinite length never
// labels anything).
inline void relax(const HalfView& h, CHQuery::Labels& labels, FourHeap& heap, uint32_t x, double d) {
    for (uint32_t e = h.offsets[x]; e < h.offsets[x + 1]; ++e) {
        const uint32_t y = h.targets[e];
        const double nd = d + h.weights[e];
        if (!(nd < labels.get(y).dist)) continue;
        labels.set(y, {nd, x});
        heap.push(y, nd);
    }
}

// Full search of one side over `h` from `root` in ws (see CHQuery::full_search).
template <class Visit>
void climb(CHQuery::Workspace& ws, CHQuery::Side side, const HalfView& h, uint32_t root, bool stall,
           Visit&& visit) {
    CHQuery::Labels& labels = ws.labels(side);
    FourHeap& heap = ws.heap(side);
    seed(labels, heap, root, 0.0);
    while (!heap.empty()) {
        auto [x, d] = heap.pop();
        if (d > labels.get(x).dist) continue;
        visit(x, d);
        if (stall && stalled(h, labels, x, d)) continue;
        relax(h, labels, heap, x, d);
    }
}

}  // namespace ch_detail

template <class Visit>
void CHQuery::full_search(Workspace& ws, Side side, uint32_t root, bool stall, Visit&& visit) const {
    ch_detail::climb(ws, side, ch_detail::half_view(*ch_, side), root, stall, visit);
}

}  // namespace sontix
