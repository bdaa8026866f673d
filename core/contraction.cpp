#include "core/contraction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/four_heap.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// One arc of the overlay graph: `node` is the target in an out list and the
// source in an in list, as a core id (below). Every live arc u -> w is stored
// twice, in out_arcs[u] and in_arcs[w], with the same weight and middle.
struct ContractionArc {
    uint32_t node;
    uint32_t middle;  // graph node id; INVALID_NODE for an original edge
    double weight;
};

bool lighter(const ContractionArc& a, const ContractionArc& b) { return a.weight < b.weight; }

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
// live nodes, except during a parallel pass, whose batch nodes are flagged
// in `contracted` with their batch position + 1 before they leave the lists.
struct ContractionGraph {
    uint32_t node_count = 0;
    std::vector<uint32_t> core_of;  // graph id -> core id
    std::vector<uint32_t> node_of;  // core id -> graph id
    std::vector<std::vector<ContractionArc>> out_arcs;  // by core id, sorted by weight
    std::vector<std::vector<ContractionArc>> in_arcs;   // by core id
    std::vector<uint32_t> contracted;  // by core id: 0 live, otherwise contracted or flagged
    uint32_t live_count = 0;
    // Whether live lists may name flagged nodes (only during parallel
    // passes); otherwise the witness searches skip the flag test.
    bool flagged_in_lists = false;
    std::vector<uint32_t> loops;  // self-loops per graph node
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

    explicit ContractionGraph(const ArrayGraph& graph) : node_count(graph.node_count()) {
        const uint32_t n = node_count;
        core_of.resize(n);
        node_of.resize(n);
        for (uint32_t v = 0; v < n; ++v) core_of[v] = node_of[v] = v;
        out_arcs.resize(n);
        in_arcs.resize(n);
        contracted.assign(n, 0);
        live_count = n;
        loops.assign(n, 0);
        std::vector<uint32_t> in_degree(n, 0);
        for (uint32_t t : graph.targets) ++in_degree[t];
        for (uint32_t u = 0; u < n; ++u) {
            out_arcs[u].reserve(graph.offsets[u + 1] - graph.offsets[u]);
            in_arcs[u].reserve(in_degree[u]);
        }
        for (uint32_t u = 0; u < n; ++u) {
            for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
                uint32_t w = graph.targets[e];
                double c = graph.weights[e];
                if (w == u) {
                    ++loops[u];
                    loop_arcs.push_back({u, u, c, INVALID_NODE});
                    continue;
                }
                out_arcs[u].push_back({w, INVALID_NODE, c});
                in_arcs[w].push_back({u, INVALID_NODE, c});
            }
            std::stable_sort(out_arcs[u].begin(), out_arcs[u].end(), lighter);
        }
    }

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
    OutChange upsert_out(uint32_t from, uint32_t to, uint32_t middle, double weight) {
        std::vector<ContractionArc>& out = out_arcs[from];
        OutChange change;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i].node != to) continue;
            // The lightest arc from -> to (the list is sorted).
            if (weight < out[i].weight) {
                change = {OutChange::LOWERED, out[i].weight, out[i].middle};
                out[i].weight = weight;
                out[i].middle = middle;
                for (; i > 0 && out[i].weight < out[i - 1].weight; --i) std::swap(out[i], out[i - 1]);
            }
            return change;
        }
        const ContractionArc arc{to, middle, weight};
        out.insert(std::upper_bound(out.begin(), out.end(), arc, lighter), arc);
        change.kind = OutChange::INSERTED;
        return change;
    }
    void upsert_in(uint32_t from, uint32_t to, uint32_t middle, double weight, const OutChange& change) {
        if (change.kind == OutChange::INSERTED) {
            in_arcs[to].push_back({from, middle, weight});
        } else if (change.kind == OutChange::LOWERED) {
            // The lowered arc's twin, which parallel arcs tell apart by
            // weight and middle.
            for (ContractionArc& back : in_arcs[to]) {
                if (back.node == from && back.weight == change.old_weight && back.middle == change.old_middle) {
                    back.weight = weight;
                    back.middle = middle;
                    break;
                }
            }
        }
    }
    // Freezing the i-th contracted node c: `reserve_frozen(c)` appends its
    // slots, sized for its lists, `size_frozen` sizes the arrays for every
    // slot reserved, and `fill_frozen(c, i)` copies its lists (which name
    // only live nodes) into them.
    void reserve_frozen(uint32_t c) {
        frozen.up_begin.push_back(frozen.up_begin.back() + out_arcs[c].size());
        frozen.down_begin.push_back(frozen.down_begin.back() + in_arcs[c].size());
    }
    void size_frozen() {
        frozen.up_targets.resize(frozen.up_begin.back());
        frozen.up_weights.resize(frozen.up_begin.back());
        frozen.up_middle.resize(frozen.up_begin.back());
        frozen.down_targets.resize(frozen.down_begin.back());
        frozen.down_weights.resize(frozen.down_begin.back());
        frozen.down_middle.resize(frozen.down_begin.back());
    }
    void fill_frozen(uint32_t c, size_t i) {
        auto fill = [&](const std::vector<ContractionArc>& arcs, size_t at, std::vector<uint32_t>& targets,
                        std::vector<double>& weights, std::vector<uint32_t>& middles) {
            for (const ContractionArc& arc : arcs) {
                targets[at] = node_of[arc.node];
                weights[at] = arc.weight;
                middles[at] = arc.middle;
                ++at;
            }
        };
        fill(out_arcs[c], frozen.up_begin[i], frozen.up_targets, frozen.up_weights, frozen.up_middle);
        fill(in_arcs[c], frozen.down_begin[i], frozen.down_targets, frozen.down_weights, frozen.down_middle);
    }
    void freeze(uint32_t c) {
        reserve_frozen(c);
        size_frozen();
        fill_frozen(c, frozen.up_begin.size() - 2);
    }
    // Takes the frozen node c out of the overlay: its entries leave its
    // neighbours' lists and its own lists are released.
    void detach(uint32_t c) {
        auto is_c = [c](const ContractionArc& arc) { return arc.node == c; };
        for (const ContractionArc& arc : out_arcs[c]) std::erase_if(in_arcs[arc.node], is_c);
        for (const ContractionArc& arc : in_arcs[c]) std::erase_if(out_arcs[arc.node], is_c);
        release(c);
        --live_count;
    }
    void release(uint32_t c) {
        std::vector<ContractionArc>().swap(out_arcs[c]);
        std::vector<ContractionArc>().swap(in_arcs[c]);
        core_of[node_of[c]] = INVALID_NODE;
    }

    // Renumbers the live nodes densely once they fill at most half the core
    // id range (and the range is not already small). Core ids held outside
    // the graph are invalid afterwards; callers translate through core_of.
    bool compact() {
        const uint32_t range = static_cast<uint32_t>(node_of.size());
        if (range < 4096 || live_count > range / 2) return false;
        std::vector<uint32_t> fresh(range, INVALID_NODE);  // old core id -> new core id
        std::vector<uint32_t> nodes;
        nodes.reserve(live_count);
        for (uint32_t c = 0; c < range; ++c) {
            if (core_of[node_of[c]] != c) continue;  // contracted
            fresh[c] = static_cast<uint32_t>(nodes.size());
            nodes.push_back(node_of[c]);
        }
        std::vector<std::vector<ContractionArc>> outs(nodes.size()), ins(nodes.size());
        for (uint32_t c = 0; c < range; ++c) {
            if (fresh[c] == INVALID_NODE) continue;
            for (ContractionArc& arc : out_arcs[c]) arc.node = fresh[arc.node];
            for (ContractionArc& arc : in_arcs[c]) arc.node = fresh[arc.node];
            outs[fresh[c]] = std::move(out_arcs[c]);
            ins[fresh[c]] = std::move(in_arcs[c]);
        }
        out_arcs.swap(outs);
        in_arcs.swap(ins);
        node_of.swap(nodes);
        for (uint32_t c = 0; c < node_of.size(); ++c) core_of[node_of[c]] = c;
        contracted.assign(node_of.size(), 0);
        return true;
    }
};

// A neighbour of the node being contracted (core id), with the lightest arc
// weight to (or from) it.
struct Neighbor {
    uint32_t node;
    double weight;
};

// Per-thread search state, allocated once per build and indexed by core id
// (sized for the first, largest core). Between searches every `dist` entry
// is +inf and every `mark` entry differs from `mark_id`.
struct WitnessWorkspace {
    std::vector<double> dist;
    std::vector<uint32_t> touched;
    FourHeap heap;
    std::vector<uint32_t> mark;     // target marks of the current search
    uint32_t mark_id = 0;
    std::vector<uint32_t> slot;     // neighbour deduplication, INVALID_NODE between uses
    std::vector<Neighbor> ins, outs;
    std::vector<uint8_t> needed;    // per entry of `outs`: no witness found

    explicit WitnessWorkspace(uint32_t n)
        : dist(n, INF), mark(n, 0), slot(n, INVALID_NODE) {
        touched.reserve(256);
    }

    uint32_t next_mark() {
        if (++mark_id == 0) {
            std::fill(mark.begin(), mark.end(), 0);
            mark_id = 1;
        }
        return mark_id;
    }
};

// Distinct live neighbours in `arcs` (v's own list, so v never occurs),
// each with its lightest arc (parallel arcs only matter through their
// lightest member).
void collect(const std::vector<ContractionArc>& arcs, std::vector<uint32_t>& slot,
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
// by an arc of weight c1) in the overlay, avoiding `avoid` and, during a
// parallel pass, every flagged node of a lower batch position than `avoid`.
// The targets are the entries of ws.outs
// marked ws.mark[w] == ws.mark_id; target w needs a witness of length at
// most c1 + its weight. The search relaxes nothing beyond the largest bound
// of the targets not yet settled, and ends once all of them are settled,
// when `settle_limit` nodes are settled, or when the next key exceeds that
// bound. Afterwards ws.dist holds the length of a real overlay path to every
// reached node (tentative distances included), so dist[w] <= bound proves a
// witness. The caller resets with `clear_search`.
template <bool TestFlags>
void witness_search(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t source, uint32_t avoid,
                    int32_t settle_limit, double c1, uint32_t target_count) {
    ws.dist[source] = 0.0;
    ws.touched.push_back(source);
    if (settle_limit <= 0) return;
    const uint32_t own_flag = TestFlags ? g.contracted[avoid] : 0;
    auto remaining_bound = [&] {
        double bound = -INF;
        for (const Neighbor& w : ws.outs)
            if (ws.mark[w.node] == ws.mark_id) bound = std::max(bound, c1 + w.weight);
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
        if (ws.mark[x] == ws.mark_id) {
            if (--target_count == 0) break;
            ws.mark[x] = 0;  // settled: its bound no longer limits the search
            bound = remaining_bound();
        }
        ++settled;
        for (const ContractionArc& arc : g.out_arcs[x]) {
            const double nd = d + arc.weight;
            if (nd > bound) break;  // the list is sorted by weight
            const uint32_t y = arc.node;
            if (y == avoid || (TestFlags && g.contracted[y] != 0 && g.contracted[y] < own_flag)) continue;
            if (!(nd < ws.dist[y])) continue;
            if (ws.dist[y] == INF) ws.touched.push_back(y);
            ws.dist[y] = nd;
            ws.heap.push(y, nd);
        }
    }
}

void clear_search(WitnessWorkspace& ws) {
    for (uint32_t x : ws.touched) ws.dist[x] = INF;
    ws.touched.clear();
    ws.heap.clear();
}

// The shortcuts that contracting core node v needs: for every in-neighbour
// u and out-neighbour w != u, u -> v -> w unless a witness of at most that
// length avoids v. `emit(u, w, weight)` (core ids) is called per needed
// shortcut, in the order of v's in list and then out list; when `emit`
// inserts it into the overlay at once, later searches of the same
// contraction see it.
template <class Emit>
void find_shortcuts(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                    int32_t settle_limit, Emit&& emit) {
    collect(g.in_arcs[v], ws.slot, ws.ins);
    collect(g.out_arcs[v], ws.slot, ws.outs);
    if (ws.outs.empty()) return;
    ws.needed.resize(ws.outs.size());
    for (size_t i = 0; i < ws.ins.size(); ++i) {
        const uint32_t u = ws.ins[i].node;
        const double c1 = ws.ins[i].weight;
        uint32_t target_count = 0;
        const uint32_t mark = ws.next_mark();
        for (const Neighbor& w : ws.outs) {
            if (w.node == u) continue;
            ws.mark[w.node] = mark;
            ++target_count;
        }
        if (target_count == 0) continue;
        if (g.flagged_in_lists)
            witness_search<true>(g, ws, u, v, settle_limit, c1, target_count);
        else
            witness_search<false>(g, ws, u, v, settle_limit, c1, target_count);
        // A path of infinite length is no path: such a shortcut could never
        // be used by a query, so it is not needed.
        for (size_t j = 0; j < ws.outs.size(); ++j) {
            const Neighbor& w = ws.outs[j];
            double via = c1 + w.weight;
            ws.needed[j] = w.node != u && via < INF && !(ws.dist[w.node] <= via);
        }
        clear_search(ws);
        for (size_t j = 0; j < ws.outs.size(); ++j)
            if (ws.needed[j]) emit(u, ws.outs[j].node, c1 + ws.outs[j].weight);
    }
}

// Priority of the uncontracted core node v (lower contracts first).
double node_priority(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                     uint32_t contracted_neighbors, uint32_t depth, const CHBuildConfig& config) {
    const int64_t arcs = g.arc_count(v);
    int64_t needed = 0;
    find_shortcuts(g, ws, v, config.priority_settle_limit,
                   [&](uint32_t, uint32_t, double) { ++needed; });
    return config.edge_difference_weight * static_cast<double>(needed - arcs) +
           config.contracted_neighbors_weight * static_cast<double>(contracted_neighbors) +
           config.level_weight * static_cast<double>(depth);
}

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
    uint32_t record(ContractionGraph& g, uint32_t c) {
        const uint32_t v = g.node_of[c];
        g.contracted[c] = 1;
        level[v] = static_cast<uint32_t>(order.size());
        order.push_back(v);
        return v;
    }

    // Records core node c as the next contracted node, updates its
    // neighbours' counters (every arc to an uncontracted node counts,
    // parallel arcs and both directions separately), freezes its arcs and
    // takes it out of the overlay.
    void finish_contraction(ContractionGraph& g, uint32_t c) {
        const uint32_t v = record(g, c);
        const uint32_t next_depth = depth[v] + 1;
        auto touch = [&](const std::vector<ContractionArc>& arcs) {
            for (const ContractionArc& arc : arcs) {
                if (g.contracted[arc.node]) continue;
                const uint32_t x = g.node_of[arc.node];
                ++contracted_neighbors[x];
                depth[x] = std::max(depth[x], next_depth);
                dirty[x] = 1;
            }
        };
        touch(g.out_arcs[c]);
        touch(g.in_arcs[c]);
        g.freeze(c);
        g.detach(c);
    }
};

int percent(uint64_t done, uint64_t total) { return static_cast<int>(done * 100 / total); }

void contract_sequential(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                         const ProgressCallback& progress) {
    const uint32_t n = g.node_count;
    WitnessWorkspace ws(n);
    using Entry = std::pair<double, uint32_t>;  // (priority, graph id)
    std::vector<Entry> initial;
    initial.reserve(n);
    for (uint32_t v = 0; v < n; ++v) initial.push_back({node_priority(g, ws, v, 0, 0, config), v});
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap(std::greater<Entry>{},
                                                                            std::move(initial));
    const uint32_t step = std::max<uint32_t>(1, n / 100);
    uint32_t count = 0;
    while (!heap.empty()) {
        const uint32_t v = heap.top().second;
        heap.pop();
        // Lazy update: only the popped node's priority is refreshed, and only
        // when a neighbour was contracted since it was last computed (its
        // counters and its own arcs are unchanged otherwise).
        if (state.dirty[v]) {
            state.dirty[v] = 0;
            double p = node_priority(g, ws, g.core_of[v], state.contracted_neighbors[v], state.depth[v], config);
            if (!heap.empty() && p > heap.top().first) {
                heap.push({p, v});
                continue;
            }
        }
        const uint32_t c = g.core_of[v];
        g.contracted[c] = 1;
        find_shortcuts(g, ws, c, config.witness_settle_limit,
                       [&](uint32_t u, uint32_t w, double weight) { g.upsert_arc(u, w, v, weight); });
        state.finish_contraction(g, c);
        g.compact();
        ++count;
        if (progress && count % step == 0) progress(percent(count, n));
    }
}

// Scratch of merge_batch, kept across passes.
struct MergeScratch {
    struct Upsert {
        uint32_t from, to, middle;
        double weight;
        ContractionGraph::OutChange change;  // what the out list of `from` made of it
    };
    std::vector<Upsert> upserts;  // in batch order, then list order
    std::vector<uint32_t> by_from, by_to, group_from, group_to;  // positions in `upserts`
    std::vector<uint32_t> neighbors;  // core ids
    std::vector<uint32_t> stamp_of, group_of, fill;  // by core id, by core id, by group
    uint32_t stamp = 0;
    explicit MergeScratch(uint32_t n) : stamp_of(n, 0), group_of(n, 0) {}
};

// Positions 0 .. count - 1 grouped by key(position), a core id; each group
// in ascending position, the groups in order of first appearance. `starts`
// receives the group boundaries. Linear: a node's group is found through
// `group_of`, valid where `stamp_of` holds the current stamp.
template <class Key>
void group_by(MergeScratch& m, std::vector<uint32_t>& positions, std::vector<uint32_t>& starts, size_t count,
              Key&& key) {
    ++m.stamp;
    starts.assign(1, 0);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t x = key(i);
        if (m.stamp_of[x] != m.stamp) {
            m.stamp_of[x] = m.stamp;
            m.group_of[x] = static_cast<uint32_t>(starts.size() - 1);
            starts.push_back(0);
        }
        ++starts[m.group_of[x] + 1];
    }
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    positions.resize(count);
    m.fill.assign(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < count; ++i) positions[m.fill[m.group_of[key(i)]]++] = static_cast<uint32_t>(i);
}

// Contracts a parallel pass's batch with the shortcuts its workers found,
// leaving the overlay and the counters exactly as contracting the batch
// nodes one after another in batch order would. Batch nodes are never
// neighbours, so their own lists stay as the pass found them; what they
// change are their neighbours' lists, and each list is changed by one thread
// applying its changes in batch order: the out lists by shortcut source,
// then the in lists by shortcut target (following what the out lists made of
// each shortcut), then every neighbour erases its entries of batch nodes and
// counts them for its counters (each such entry is the twin of one that the
// batch node's own lists hold).
void merge_batch(ContractionGraph& g, BuildState& state, WorkerPool& pool, const std::vector<uint32_t>& batch,
                 const std::vector<std::vector<Shortcut>>& results, MergeScratch& m) {
    using Upsert = MergeScratch::Upsert;
    ++m.stamp;
    m.upserts.clear();
    m.neighbors.clear();
    const size_t first = state.order.size();  // contraction index of the batch's first node
    for (size_t i = 0; i < batch.size(); ++i) {
        const uint32_t c = g.core_of[batch[i]];
        state.record(g, c);
        g.reserve_frozen(c);
        for (const Shortcut& s : results[i]) m.upserts.push_back({s.from, s.to, s.middle, s.weight, {}});
        for (const auto* arcs : {&g.out_arcs[c], &g.in_arcs[c]})
            for (const ContractionArc& arc : *arcs)
                if (m.stamp_of[arc.node] != m.stamp) {
                    m.stamp_of[arc.node] = m.stamp;
                    m.neighbors.push_back(arc.node);
                }
    }
    g.size_frozen();
    pool.run(batch.size(), [&](uint32_t, size_t i) { g.fill_frozen(g.core_of[batch[i]], first + i); });

    const size_t count = m.upserts.size();
    group_by(m, m.by_from, m.group_from, count, [&](size_t i) { return m.upserts[i].from; });
    pool.run(m.group_from.size() - 1, [&](uint32_t, size_t k) {
        for (uint32_t j = m.group_from[k]; j < m.group_from[k + 1]; ++j) {
            Upsert& u = m.upserts[m.by_from[j]];
            u.change = g.upsert_out(u.from, u.to, u.middle, u.weight);
        }
    });
    group_by(m, m.by_to, m.group_to, count, [&](size_t i) { return m.upserts[i].to; });
    pool.run(m.group_to.size() - 1, [&](uint32_t, size_t k) {
        for (uint32_t j = m.group_to[k]; j < m.group_to[k + 1]; ++j) {
            const Upsert& u = m.upserts[m.by_to[j]];
            g.upsert_in(u.from, u.to, u.middle, u.weight, u.change);
        }
    });

    pool.run(m.neighbors.size(), [&](uint32_t, size_t k) {
        const uint32_t x = m.neighbors[k], gx = g.node_of[x];
        uint32_t erased = 0, depth = state.depth[gx];
        auto batch_entry = [&](const ContractionArc& arc) {
            if (!g.contracted[arc.node]) return false;
            ++erased;
            depth = std::max(depth, state.depth[g.node_of[arc.node]] + 1);
            return true;
        };
        std::erase_if(g.out_arcs[x], batch_entry);
        std::erase_if(g.in_arcs[x], batch_entry);
        state.contracted_neighbors[gx] += erased;
        state.depth[gx] = depth;
        state.dirty[gx] = 1;
    });
    pool.run(batch.size(), [&](uint32_t, size_t i) { g.release(g.core_of[batch[i]]); });
    g.live_count -= static_cast<uint32_t>(batch.size());
}

void contract_parallel(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                       const ProgressCallback& progress) {
    const uint32_t n = g.node_count;
    const uint32_t hardware = hardware_threads();
    const uint32_t limit = config.batch_size ? config.batch_size : std::max<uint32_t>(1, n / (4 * hardware));
    WorkerPool pool(hardware);
    const uint32_t threads = pool.thread_count();

    // Workspace t serves thread t; thread 0 is the calling thread.
    std::vector<WitnessWorkspace> workspaces;
    workspaces.reserve(threads);
    for (uint32_t t = 0; t < threads; ++t) workspaces.emplace_back(n);

    std::vector<double> priority(n);  // by graph id
    auto refresh = [&](const std::vector<uint32_t>& nodes) {
        pool.run(nodes.size(), [&](uint32_t t, size_t i) {
            uint32_t x = nodes[i];
            priority[x] = node_priority(g, workspaces[t], g.core_of[x], state.contracted_neighbors[x],
                                        state.depth[x], config);
        });
    };
    std::vector<uint32_t> pending(n);  // graph ids
    for (uint32_t v = 0; v < n; ++v) pending[v] = v;
    refresh(pending);

    // The uncontracted nodes by ascending priority. As in the sequential
    // build, priorities are refreshed lazily: contracting a node only marks
    // its neighbours dirty, and a dirty node is recomputed when it comes up
    // as a candidate that could still join the batch. Dirty candidates are
    // gathered into groups that the workers recompute together.
    using Entry = std::pair<double, uint32_t>;  // (priority, graph id)
    std::vector<Entry> entries;
    entries.reserve(n);
    for (uint32_t v = 0; v < n; ++v) entries.push_back({priority[v], v});
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue(std::greater<Entry>{},
                                                                             std::move(entries));
    std::vector<uint32_t> excluded(n, 0);  // by graph id; == pass: excluded from this pass's batch
    std::vector<uint32_t> batch, aside, held;  // graph ids
    std::vector<std::vector<Shortcut>> results;  // from/to as core ids, middle as graph id
    MergeScratch merge_scratch(n);
    uint32_t pass = 0;
    while (!queue.empty()) {
        ++pass;
        // Independent batch of low-priority nodes: no two joined by an arc.
        // Candidates come off the queue in priority order; an excluded one
        // waits (`aside`) for the next pass. A clean one joins the batch
        // unless a dirty one came before it in this round: then it is held
        // until the round's dirty candidates are recomputed, and both are
        // taken in their new order as far as they still precede the queue.
        batch.clear();
        aside.clear();
        auto consider = [&](uint32_t v) {
            if (excluded[v] == pass) {
                aside.push_back(v);
                return;
            }
            batch.push_back(v);
            const uint32_t c = g.core_of[v];
            for (const ContractionArc& arc : g.out_arcs[c]) excluded[g.node_of[arc.node]] = pass;
            for (const ContractionArc& arc : g.in_arcs[c]) excluded[g.node_of[arc.node]] = pass;
        };
        auto entry = [&](uint32_t v) { return Entry{priority[v], v}; };
        // Recomputing a group is one job for the workers; within a group
        // nothing joins the batch, so late passes over a small, dense core
        // take small groups, or they would recompute every node each pass.
        const size_t group = std::max<size_t>(4 * size_t{threads}, std::min<size_t>(limit, queue.size()) / 8);
        while (batch.size() < limit && !queue.empty()) {
            pending.clear();
            held.clear();
            while (!queue.empty() && pending.size() < group && batch.size() < limit) {
                const uint32_t v = queue.top().second;
                queue.pop();
                if (state.dirty[v] && excluded[v] != pass)
                    pending.push_back(v);
                else if (!pending.empty() && excluded[v] != pass)
                    held.push_back(v);
                else
                    consider(v);
            }
            if (pending.empty()) continue;
            refresh(pending);
            const size_t held_count = held.size();
            for (uint32_t v : pending) {
                state.dirty[v] = 0;
                if (!queue.empty() && queue.top() < entry(v))
                    queue.push(entry(v));
                else
                    held.push_back(v);
            }
            auto by_entry = [&](uint32_t a, uint32_t b) { return entry(a) < entry(b); };
            std::sort(held.begin() + held_count, held.end(), by_entry);
            std::inplace_merge(held.begin(), held.begin() + held_count, held.end(), by_entry);
            for (uint32_t v : held) {
                if (batch.size() < limit)
                    consider(v);
                else
                    queue.push(entry(v));
            }
        }
        for (uint32_t v : aside) queue.push({priority[v], v});
        // The batch is contracted as if one node after another in batch
        // order, each from the overlay as it stood when the pass began: the
        // witnesses of a batch node avoid the batch nodes before it, which
        // are gone by its turn, and may use those after it, which are still
        // there (their shortcuts are missing, so a witness is only ever
        // missed, never invented). Without that order two batch nodes could
        // each take a path through the other as witness, and neither would
        // add its shortcut.
        for (size_t i = 0; i < batch.size(); ++i) g.contracted[g.core_of[batch[i]]] = static_cast<uint32_t>(i + 1);
        g.flagged_in_lists = true;
        if (results.size() < batch.size()) results.resize(batch.size());
        pool.run(batch.size(), [&](uint32_t t, size_t i) {
            std::vector<Shortcut>& list = results[i];
            list.clear();
            const uint32_t v = batch[i];
            find_shortcuts(g, workspaces[t], g.core_of[v], config.witness_settle_limit,
                           [&](uint32_t u, uint32_t w, double weight) { list.push_back({u, w, weight, v}); });
        });
        merge_batch(g, state, pool, batch, results, merge_scratch);
        g.flagged_in_lists = false;  // merged nodes left every live list
        g.compact();
        if (progress) progress(percent(state.order.size(), n));
    }
}

// One half in CSR form from the frozen arcs: node x's arcs are the chunk of
// its contraction index.
void fill_half(uint32_t n, const std::vector<uint32_t>& levels, const std::vector<size_t>& begin,
               std::vector<uint32_t>& frozen_targets, std::vector<double>& frozen_weights,
               std::vector<uint32_t>& frozen_middles, std::vector<uint32_t>& offsets,
               std::vector<uint32_t>& targets, std::vector<double>& weights, std::vector<uint32_t>& middles) {
    if (frozen_targets.size() > UINT32_MAX)
        throw std::length_error("contraction hierarchy: more arcs than 32-bit arc ids allow");
    offsets.assign(static_cast<size_t>(n) + 1, 0);
    for (uint32_t x = 0; x < n; ++x)
        offsets[x + 1] = offsets[x] + static_cast<uint32_t>(begin[levels[x] + 1] - begin[levels[x]]);
    const size_t total = frozen_targets.size();
    targets.resize(total);
    weights.resize(total);
    middles.resize(total);
    for (uint32_t x = 0; x < n; ++x) {
        const size_t from = begin[levels[x]], to = begin[levels[x] + 1];
        std::copy(frozen_targets.begin() + from, frozen_targets.begin() + to, targets.begin() + offsets[x]);
        std::copy(frozen_weights.begin() + from, frozen_weights.begin() + to, weights.begin() + offsets[x]);
        std::copy(frozen_middles.begin() + from, frozen_middles.begin() + to, middles.begin() + offsets[x]);
    }
    std::vector<uint32_t>().swap(frozen_targets);
    std::vector<double>().swap(frozen_weights);
    std::vector<uint32_t>().swap(frozen_middles);
}

ContractionResult assemble_hierarchy(ContractionGraph& g, BuildState& state) {
    const uint32_t n = g.node_count;
    ContractionResult ch;
    ch.num_nodes = n;
    ch.levels = std::move(state.level);
    ch.order = std::move(state.order);
    ContractionGraph::Frozen& f = g.frozen;
    fill_half(n, ch.levels, f.up_begin, f.up_targets, f.up_weights, f.up_middle, ch.up_offsets,
              ch.up_targets, ch.up_weights, ch.up_middle);
    fill_half(n, ch.levels, f.down_begin, f.down_targets, f.down_weights, f.down_middle, ch.down_offsets,
              ch.down_targets, ch.down_weights, ch.down_middle);

    // Map: per ordered pair the middle of its lightest arc. All arcs of a
    // pair lie in one half at the pair's lower end (self-loops aside), so one
    // pass per node and half with a slot per neighbour finds the lightest.
    ch.shortcut_map.max_load_factor(1.0f);
    ch.shortcut_map.reserve(ch.up_targets.size() + ch.down_targets.size() + g.loop_arcs.size());
    std::vector<uint32_t> slot(n, INVALID_NODE);
    struct Lightest {
        uint32_t node;
        uint32_t middle;
        double weight;
    };
    std::vector<Lightest> lightest;
    for (uint32_t x = 0; x < n; ++x) {
        for (int side = 0; side < 2; ++side) {
            const bool up = side == 0;
            const std::vector<uint32_t>& offsets = up ? ch.up_offsets : ch.down_offsets;
            const std::vector<uint32_t>& targets = up ? ch.up_targets : ch.down_targets;
            const std::vector<double>& weights = up ? ch.up_weights : ch.down_weights;
            const std::vector<uint32_t>& middles = up ? ch.up_middle : ch.down_middle;
            lightest.clear();
            for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e) {
                uint32_t& s = slot[targets[e]];
                if (s == INVALID_NODE) {
                    s = static_cast<uint32_t>(lightest.size());
                    lightest.push_back({targets[e], middles[e], weights[e]});
                } else if (weights[e] < lightest[s].weight) {
                    lightest[s] = {targets[e], middles[e], weights[e]};
                }
            }
            for (const Lightest& l : lightest) {
                slot[l.node] = INVALID_NODE;
                ch.shortcut_map.emplace(up ? edge_key(x, l.node) : edge_key(l.node, x), l.middle);
            }
        }
    }
    for (const Shortcut& loop : g.loop_arcs) ch.shortcut_map.emplace(edge_key(loop.from, loop.to), loop.middle);
    return ch;
}

}  // namespace

ContractionResult build_ch(const ArrayGraph& graph, CHBuildConfig config, ProgressCallback progress) {
    ContractionResult ch;
    {
        ContractionGraph g(graph);
        BuildState state(g.node_count);
        if (g.node_count > 0) {
            if (config.parallel)
                contract_parallel(g, state, config, progress);
            else
                contract_sequential(g, state, config, progress);
        }
        ch = assemble_hierarchy(g, state);
    }
    ch.ranked = rank_halves(ch);
    return ch;
}

namespace {

RankedHalves::Source source_of(const void* data, size_t size) { return {data, size}; }

void fingerprint(const ContractionResult& ch, RankedHalves::Source (&out)[7]) {
    out[0] = source_of(ch.up_offsets.data(), ch.up_offsets.size());
    out[1] = source_of(ch.up_targets.data(), ch.up_targets.size());
    out[2] = source_of(ch.up_weights.data(), ch.up_weights.size());
    out[3] = source_of(ch.down_offsets.data(), ch.down_offsets.size());
    out[4] = source_of(ch.down_targets.data(), ch.down_targets.size());
    out[5] = source_of(ch.down_weights.data(), ch.down_weights.size());
    out[6] = source_of(ch.order.data(), ch.order.size());
}

// One half renumbered by rank, each node's arcs in their original order.
void rank_half(const ContractionResult& ch, const std::vector<uint32_t>& rank,
               const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
               const std::vector<double>& weights, std::vector<uint32_t>& ranked_offsets,
               std::vector<uint32_t>& ranked_targets, std::vector<double>& ranked_weights) {
    const uint32_t n = ch.num_nodes;
    ranked_offsets.assign(static_cast<size_t>(n) + 1, 0);
    ranked_targets.resize(targets.size());
    ranked_weights.resize(weights.size());
    uint32_t e_out = 0;
    for (uint32_t r = 0; r < n; ++r) {
        const uint32_t x = ch.order[r];
        for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e, ++e_out) {
            ranked_targets[e_out] = rank[targets[e]];
            ranked_weights[e_out] = weights[e];
        }
        ranked_offsets[r + 1] = e_out;
    }
}

}  // namespace

bool RankedHalves::matches(const ContractionResult& ch) const {
    Source now[7];
    fingerprint(ch, now);
    for (int i = 0; i < 7; ++i)
        if (now[i].data != source[i].data || now[i].size != source[i].size) return false;
    return rank.size() == ch.num_nodes;
}

std::shared_ptr<const RankedHalves> rank_halves(const ContractionResult& ch) {
    auto ranked = std::make_shared<RankedHalves>();
    const uint32_t n = ch.num_nodes;
    ranked->rank.resize(n);
    for (uint32_t r = 0; r < n; ++r) ranked->rank[ch.order[r]] = r;
    rank_half(ch, ranked->rank, ch.up_offsets, ch.up_targets, ch.up_weights, ranked->up_offsets,
              ranked->up_targets, ranked->up_weights);
    rank_half(ch, ranked->rank, ch.down_offsets, ch.down_targets, ch.down_weights, ranked->down_offsets,
              ranked->down_targets, ranked->down_weights);
    fingerprint(ch, ranked->source);
    return ranked;
}

std::string hierarchy_violation(const ContractionResult& ch) {
    const uint64_t n = ch.num_nodes;
    if (ch.levels.size() != n)
        return "levels has " + std::to_string(ch.levels.size()) + " entries for " + std::to_string(n) +
               " nodes";
    if (ch.order.size() != n)
        return "order has " + std::to_string(ch.order.size()) + " entries for " + std::to_string(n) +
               " nodes";
    // Rank = position in the contraction order (equal to the level in a
    // hierarchy built here; files of versions 1 to 3 store levels in 16 bits,
    // so the order is the reliable record).
    std::vector<uint32_t> rank(n, INVALID_NODE);
    for (uint64_t i = 0; i < n; ++i) {
        uint32_t v = ch.order[i];
        if (v >= n || rank[v] != INVALID_NODE)
            return "order is not a permutation of the nodes (position " + std::to_string(i) + ")";
        rank[v] = static_cast<uint32_t>(i);
    }
    struct Half {
        const char* name;
        const std::vector<uint32_t>& offsets;
        const std::vector<uint32_t>& targets;
        const std::vector<double>& weights;
        const std::vector<uint32_t>& middles;
    };
    const Half halves[] = {
        {"upward", ch.up_offsets, ch.up_targets, ch.up_weights, ch.up_middle},
        {"downward", ch.down_offsets, ch.down_targets, ch.down_weights, ch.down_middle},
    };
    for (const Half& h : halves) {
        const std::string name = h.name;
        if (h.offsets.size() != n + 1)
            return name + " offsets have " + std::to_string(h.offsets.size()) + " entries for " +
                   std::to_string(n) + " nodes";
        if (h.weights.size() != h.targets.size() || h.middles.size() != h.targets.size())
            return name + " targets, weights and middles differ in length";
        if (h.offsets[0] != 0) return name + " offsets do not start at 0";
        if (h.offsets[n] != h.targets.size())
            return name + " offsets end at " + std::to_string(h.offsets[n]) + ", not at the arc count " +
                   std::to_string(h.targets.size());
        for (uint64_t x = 0; x < n; ++x) {
            if (h.offsets[x] > h.offsets[x + 1] || h.offsets[x + 1] > h.targets.size())
                return name + " offsets decrease at node " + std::to_string(x);
            for (uint32_t e = h.offsets[x]; e < h.offsets[x + 1]; ++e) {
                uint32_t y = h.targets[e];
                if (y >= n)
                    return name + " arc " + std::to_string(e) + " targets node " + std::to_string(y) +
                           " beyond the node count";
                if (!(rank[y] > rank[x]))
                    return name + " arc " + std::to_string(e) + " between " + std::to_string(x) +
                           " and " + std::to_string(y) + " does not climb";
                if (std::isnan(h.weights[e]) || h.weights[e] < 0.0)
                    return name + " arc " + std::to_string(e) + " has a negative or NaN weight";
                uint32_t m = h.middles[e];
                if (m != INVALID_NODE && m >= n)
                    return name + " arc " + std::to_string(e) + " has middle " + std::to_string(m) +
                           " beyond the node count";
            }
        }
    }
    for (const auto& [key, m] : ch.shortcut_map) {
        uint32_t a = key_source(key), b = key_target(key);
        if (a >= n || b >= n)
            return "shortcut map key " + std::to_string(a) + " -> " + std::to_string(b) +
                   " names a node beyond the node count";
        if (m == INVALID_NODE) continue;
        if (m >= n || !(rank[m] < rank[a]) || !(rank[m] < rank[b]))
            return "shortcut map middle " + std::to_string(m) + " of " + std::to_string(a) + " -> " +
                   std::to_string(b) + " is not below both ends";
    }
    return {};
}

}  // namespace sontix
