// Private to the hierarchy build (core/contraction*.cpp): the overlay graph
// the build contracts, the witness search that decides which shortcuts are
// needed, and the counters both build orders share. Not part of the library's
// interface; nothing outside the build includes it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/contraction.h"
#include "core/four_heap.h"
#include "core/graph.h"
#include "core/interrupt.h"
#include "core/stamped.h"

namespace sontix {
class WorkerPool;
}

namespace sontix::ch_build {

// One arc of the overlay graph: `node` is the target in an out list and the
// source in an in list, as a core id (below). Every live arc u -> w is stored
// twice, in out_arcs[u] and in_arcs[w], with the same weight and middle.
struct ContractionArc {
    uint32_t node;
    uint32_t middle;  // graph node id; INVALID_NODE for an original edge
    double weight;
};

inline bool lighter(const ContractionArc& a, const ContractionArc& b) { return a.weight < b.weight; }

// The build's mutable overlay graph, holding only the nodes not yet
// contracted (the "core").
//
// Core ids: the live nodes are numbered densely, in ascending graph id, and
// renumbered whenever the core has shrunk to half its id range, so that the
// witness searches of the late, dense stages touch small arrays. core_of maps
// a graph node to its core id (INVALID_NODE once contracted), node_of maps
// back. Everything indexed by a core id says so; counters, levels, order and
// priorities stay in graph ids.
//
// Each out list is kept sorted by weight, so a witness search stops scanning
// a node's arcs at the first one that overshoots its bound. Self-loops never
// help a witness and never need a shortcut: they are kept out of the lists
// and only counted (`loops`, per graph node) for the priority's arc term and
// the shortcut map.
//
// When v is contracted its lists (exactly its arcs to uncontracted nodes)
// are copied into `frozen` in graph ids, which is what the assembly reads,
// and v is erased from the lists of its neighbours. So a live list only names
// live nodes; during a parallel pass the candidates for its batch are
// flagged in `contracted` with their position + 1 while they are still live.
struct ContractionGraph {
    uint32_t node_count = 0;
    std::vector<uint32_t> core_of;                      // graph id -> core id
    std::vector<uint32_t> node_of;                      // core id -> graph id
    std::vector<std::vector<ContractionArc>> out_arcs;  // by core id, sorted by weight
    std::vector<std::vector<ContractionArc>> in_arcs;   // by core id
    std::vector<uint32_t> contracted;                   // by core id: 0 live, otherwise contracted or flagged
    uint32_t live_count = 0;
    std::vector<uint32_t> loops;      // self-loops per graph node
    std::vector<Shortcut> loop_arcs;  // every self-loop, for the map

    // Arcs of the contracted nodes in contraction order, graph ids: the
    // out arcs of the i-th contracted node are up_*[up_begin[i] ..
    // up_begin[i + 1]), its in arcs likewise in down_*.
    struct Frozen {
        std::vector<size_t> up_begin{0}, down_begin{0};
        std::vector<uint32_t> up_targets, down_targets;
        std::vector<double> up_weights, down_weights;
        std::vector<uint32_t> up_middle, down_middle;
    } frozen;

    explicit ContractionGraph(const ArrayGraph& graph);

    // Live arcs of core node c, self-loops included, as the priority counts them.
    int64_t arc_count(uint32_t c) const {
        return static_cast<int64_t>(out_arcs[c].size() + in_arcs[c].size()) + 2 * int64_t{loops[node_of[c]]};
    }

    // Inserts from -> to (core ids), or lowers the lightest existing arc from
    // -> to when the new weight is strictly smaller; never adds a parallel
    // arc. In two steps, so that a parallel pass can update the out lists
    // and the in lists on different threads: `upsert_out` changes the out
    // list of `from` and says what it did, `upsert_in` makes the in list of
    // `to` follow.
    struct OutChange {
        enum : uint8_t { KEPT, INSERTED, LOWERED } kind = KEPT;
        double old_weight = 0.0;  // of the lowered arc
        uint32_t old_middle = 0;
    };
    void upsert_arc(uint32_t from, uint32_t to, uint32_t middle, double weight) {
        upsert_in(from, to, middle, weight, upsert_out(from, to, middle, weight));
    }
    OutChange upsert_out(uint32_t from, uint32_t to, uint32_t middle, double weight);
    void upsert_in(uint32_t from, uint32_t to, uint32_t middle, double weight, const OutChange& change);

    // Freezing the i-th contracted node c: `reserve_frozen(c)` appends its
    // slots, sized for its lists, `size_frozen` sizes the arrays for every
    // slot reserved, and `fill_frozen(c, i)` copies its lists (which name
    // only live nodes) into them. `freeze(c)` does all three for the next
    // contracted node.
    void reserve_frozen(uint32_t c) {
        frozen.up_begin.push_back(frozen.up_begin.back() + out_arcs[c].size());
        frozen.down_begin.push_back(frozen.down_begin.back() + in_arcs[c].size());
    }
    void size_frozen();
    void fill_frozen(uint32_t c, size_t i);
    void freeze(uint32_t c);

    // Takes the frozen node c out of the overlay: its entries leave its
    // neighbours' lists and its own lists are released.
    void detach(uint32_t c);
    // Releases core node c's own lists and unmaps its graph id.
    void release(uint32_t c);

    // Renumbers the live nodes densely once they fill at most half the core
    // id range (and the range is not already small); says whether it did.
    // Core ids held outside the graph are invalid afterwards; callers
    // translate through core_of.
    bool compaction_due() const { return node_of.size() >= 4096 && live_count <= node_of.size() / 2; }
    bool compact();
};

// A neighbour of the node being contracted (core id), with the lightest arc
// weight to (or from) it.
struct Neighbor {
    uint32_t node;
    double weight;
};

// Per-thread search state, allocated once per build and indexed by core id
// (sized for the first, largest core). Between searches every `dist` entry
// is +inf.
struct WitnessWorkspace {
    std::vector<double> dist;
    std::vector<uint32_t> touched;
    FourHeap heap;
    StampedArray<uint8_t> target;  // the targets of the current search not yet settled
    std::vector<uint32_t> slot;    // neighbour deduplication, INVALID_NODE between uses
    std::vector<Neighbor> ins, outs;
    std::vector<uint8_t> needed;  // per entry of `outs`: no witness found
    // Shortcuts found but not inserted (find_shortcuts for a batch): by core
    // id, 1 + the entry of `ins` whose shortcuts start there (0: none);
    // per entry of `ins`, its shortcuts' range in `pending`.
    std::vector<uint32_t> pending_from;
    std::vector<uint32_t> pending_begin;
    std::vector<Neighbor> pending;  // target and weight

    explicit WitnessWorkspace(uint32_t n)
        : dist(n, INF_WEIGHT), target(n, 0), slot(n, INVALID_NODE), pending_from(n, 0) {
        touched.reserve(256);
    }
};

// Distinct live neighbours in `arcs` (v's own list, so v never occurs),
// each with its lightest arc (parallel arcs only matter through their
// lightest member).
inline void collect(const std::vector<ContractionArc>& arcs, std::vector<uint32_t>& slot,
                    std::vector<Neighbor>& out) {
    out.clear();
    for (const ContractionArc& arc : arcs) {
        uint32_t& s = slot[arc.node];
        if (s == INVALID_NODE) {
            s = static_cast<uint32_t>(out.size());
            out.push_back({arc.node, arc.weight});
        } else if (arc.weight < out[s].weight) {
            out[s].weight = arc.weight;
        }
    }
    for (const Neighbor& nb : out) slot[nb.node] = INVALID_NODE;
}

// One-to-many witness search from `source` (reached from the contracted node
// by an arc of weight c1) in the overlay, avoiding `avoid`. For a batch of a
// parallel pass it also avoids every flagged node of a lower position than
// `avoid`, and the shortcuts in ws.pending count as arcs of the overlay.
// The targets are the entries of ws.outs set in ws.target; target w needs a
// witness of length at most c1 + its weight. The search relaxes nothing
// beyond the largest bound of the targets not yet settled, and ends once all
// of them are settled, when `settle_limit` nodes are settled, or when the
// next key exceeds that bound. Afterwards ws.dist holds the length of a real overlay path to every
// reached node (tentative distances included), so dist[w] <= bound proves a
// witness. The caller resets with `clear_search`.
template <bool Batch>
void witness_search(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, uint32_t avoid,
                    int32_t settle_limit, double c1, uint32_t target_count) {
    ws.dist[source] = 0.0;
    ws.touched.push_back(source);
    if (settle_limit <= 0) return;
    const uint32_t own_flag = Batch ? g.contracted[avoid] : 0;
    auto remaining_bound = [&] {
        double bound = -INF_WEIGHT;
        for (const Neighbor& w : ws.outs)
            if (ws.target.is_set(w.node)) bound = std::max(bound, c1 + w.weight);
        return bound;
    };
    double bound = remaining_bound();
    ws.heap.clear();
    ws.heap.push(source, 0.0);
    int32_t settled = 0;
    while (!ws.heap.empty() && settled < settle_limit) {
        auto [x, d] = ws.heap.pop();
        if (d > ws.dist[x]) continue;
        if (d > bound) break;
        if (ws.target.is_set(x)) {
            if (--target_count == 0) break;
            ws.target.unset(x);  // settled: its bound no longer limits the search
            bound = remaining_bound();
        }
        ++settled;
        auto relax = [&](uint32_t y, double nd) {
            if (!(nd < ws.dist[y])) return;
            if (ws.dist[y] == INF_WEIGHT) ws.touched.push_back(y);
            ws.dist[y] = nd;
            ws.heap.push(y, nd);
        };
        for (const ContractionArc& arc : g.out_arcs[x]) {
            const double nd = d + arc.weight;
            if (nd > bound) break;  // the list is sorted by weight
            const uint32_t y = arc.node;
            if (y == avoid || (Batch && g.contracted[y] != 0 && g.contracted[y] < own_flag)) continue;
            relax(y, nd);
        }
        if constexpr (Batch) {
            if (const uint32_t from = ws.pending_from[x]) {
                for (uint32_t k = ws.pending_begin[from - 1]; k < ws.pending_begin[from]; ++k) {
                    const double nd = d + ws.pending[k].weight;
                    if (nd <= bound) relax(ws.pending[k].node, nd);
                }
            }
        }
    }
}

inline void clear_search(WitnessWorkspace& ws) {
    for (uint32_t x : ws.touched) ws.dist[x] = INF_WEIGHT;
    ws.touched.clear();
    ws.heap.clear();
}

// The shortcuts that contracting core node v needs: for every in-neighbour
// u and out-neighbour w != u, u -> v -> w unless a witness of at most that
// length avoids v. `emit(u, w, weight)` (core ids) is called per needed
// shortcut, in the order of v's in list and then out list; when `emit`
// inserts it into the overlay at once, later searches of the same
// contraction see it.
//
// For the batch of a parallel pass (Batch), the flagged batch nodes before v
// are avoided, and `emit` leaves the overlay as it is while the later
// searches see the shortcuts found so far all the same, so the outcome is
// that of inserting them.
template <bool Batch = false, class Emit>
void find_shortcuts(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v, int32_t settle_limit,
                    Emit&& emit) {
    collect(g.in_arcs[v], ws.slot, ws.ins);
    collect(g.out_arcs[v], ws.slot, ws.outs);
    if (ws.outs.empty()) return;
    ws.needed.resize(ws.outs.size());
    if constexpr (Batch) {
        ws.pending.clear();
        ws.pending_begin.assign(1, 0);
    }
    for (size_t i = 0; i < ws.ins.size(); ++i) {
        // Late in a contraction of a dense core one node can have thousands
        // of neighbours: one check per witness search, not per node.
        check_interrupt();
        const uint32_t u = ws.ins[i].node;
        const double c1 = ws.ins[i].weight;
        uint32_t target_count = 0;
        ws.target.reset();
        for (const Neighbor& w : ws.outs) {
            if (w.node == u) continue;
            ws.target.set(w.node, 1);
            ++target_count;
        }
        if (target_count == 0) {
            if constexpr (Batch) ws.pending_begin.push_back(static_cast<uint32_t>(ws.pending.size()));
            continue;
        }
        witness_search<Batch>(g, ws, u, v, settle_limit, c1, target_count);
        // A path of infinite length is no path: such a shortcut could never
        // be used by a query, so it is not needed.
        for (size_t j = 0; j < ws.outs.size(); ++j) {
            const Neighbor& w = ws.outs[j];
            double via = c1 + w.weight;
            ws.needed[j] = w.node != u && via < INF_WEIGHT && !(ws.dist[w.node] <= via);
        }
        clear_search(ws);
        for (size_t j = 0; j < ws.outs.size(); ++j) {
            if (!ws.needed[j]) continue;
            emit(u, ws.outs[j].node, c1 + ws.outs[j].weight);
            if constexpr (Batch) ws.pending.push_back({ws.outs[j].node, c1 + ws.outs[j].weight});
        }
        if constexpr (Batch) {
            ws.pending_begin.push_back(static_cast<uint32_t>(ws.pending.size()));
            if (ws.pending_begin[i + 1] > ws.pending_begin[i])
                ws.pending_from[u] = static_cast<uint32_t>(i) + 1;
        }
    }
    if constexpr (Batch)
        for (const Neighbor& u : ws.ins) ws.pending_from[u.node] = 0;
}

// Priority of the uncontracted core node v (lower contracts first).
double node_priority(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                     uint32_t contracted_neighbors, uint32_t depth, const CHBuildConfig& config);

// Counters and order shared by both contraction schemes, by graph id.
//
// `level` is the contraction index (the hierarchy's `levels`); `depth` is the
// node's depth in the hierarchy so far (0, or one more than the deepest
// contracted neighbour), the term the priority weighs with `level_weight`.
// Weighing the contraction index itself would let that term grow to n and
// swamp the edge difference on large graphs: the order then degrades into
// contraction time, which on a 1000x1000 grid made the build four times
// slower and the hierarchy 30% larger (exact either way).
struct BuildState {
    std::vector<uint32_t> contracted_neighbors;
    std::vector<uint32_t> level;
    std::vector<uint32_t> depth;
    std::vector<uint32_t> order;
    // Set when a neighbour was contracted since the node's priority was
    // last computed.
    std::vector<uint8_t> dirty;

    explicit BuildState(uint32_t n) : contracted_neighbors(n, 0), level(n, 0), depth(n, 0), dirty(n, 0) {
        order.reserve(n);
    }

    // Marks core node c contracted and gives it the next level; returns its
    // graph id.
    uint32_t record(ContractionGraph& g, uint32_t c);

    // Records core node c as the next contracted node, updates its
    // neighbours' counters (every arc to an uncontracted node counts,
    // parallel arcs and both directions separately), freezes its arcs and
    // takes it out of the overlay.
    void finish_contraction(ContractionGraph& g, uint32_t c);
};

inline int percent(uint64_t done, uint64_t total) { return static_cast<int>(done * 100 / total); }

// The two build orders; both leave every node contracted in `state` and its
// arcs frozen in `g` (core/contraction.cpp, core/contraction_parallel.cpp).
//
// contract_in_priority_order contracts the live nodes one at a time from a
// lazily updated heap of (priority, graph id) entries, one per live node: the
// sequential order, and the end of the parallel one.
using PriorityEntry = std::pair<double, uint32_t>;
void contract_in_priority_order(ContractionGraph& g, BuildState& state, WitnessWorkspace& ws,
                                std::vector<PriorityEntry> entries, const CHBuildConfig& config,
                                const ProgressCallback& progress);
void contract_sequential(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                         const ProgressCallback& progress);
void contract_parallel(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                       const ProgressCallback& progress, WorkerPool& pool);

}  // namespace sontix::ch_build
