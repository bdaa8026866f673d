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
// answer is the exact shortest distance in the reduced graph (with
// integer-valued weights the same bits as Dijkstra on it; otherwise the two
// sides' sums may differ from Dijkstra's in the last bits); on a route the
// search settles little more than the route and its detour.
//
// Pass-through nodes: a node whose edges (in and out, no self-loop) join it
// to exactly two other nodes lies on a shortest path only between those two,
// so a side that reaches it walks straight on, adding edge weights in path
// order, to the next node that is not such a node (or is the source or the
// target), and labels only that one. A walk ends without a label where the
// way on is missing or blocked. Road graphs are mostly such shape points.
//
// Potentials: d(x, target) = min over upward paths x -> y of their length plus
// the target's backward hierarchy distance of y (a full backward search from
// the target, run once per target), computed lazily per node and memoised;
// d(source, x) likewise with the halves swapped. Both stay cached while
// consecutive calls keep the same target (or source), which is how route
// fragility calls it.

#include "core/blocked_query.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/interrupt.h"

namespace sontix {

void check_same_hierarchy(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                          const ArrayGraph& graph) {
    check_hierarchy_graph(ch, graph);
    if (&shortcut_index.ch() != &ch)
        throw std::invalid_argument("the shortcut index was built on a different hierarchy");
}

void BlockedCHQuery::Workspace::init(uint32_t n) {
    search.init(n);
    to_target.seed_side = CHQuery::Side::backward;
    to_target.seed.init(n);
    to_target.memo.resize(n, INF_WEIGHT);
    from_source.seed_side = CHQuery::Side::forward;
    from_source.seed.init(n);
    from_source.memo.resize(n, INF_WEIGHT);
    blocked_tail.resize(n, 0);
    blocked_head.resize(n, 0);
    initialized = true;
}

std::shared_ptr<const BlockedCHQuery::Topology> BlockedCHQuery::build_topology(const ArrayGraph& graph) {
    auto topology = std::make_shared<Topology>();
    Topology& t = *topology;
    const uint32_t n = graph.node_count();
    t.reverse = reverse_graph(graph);

    // Pass-through table: up to two distinct neighbours per node; a third
    // one or a self-loop rules the node out.
    t.neighbor.assign(2 * static_cast<size_t>(n), INVALID_NODE);
    auto slots = [&](uint32_t x) { return t.neighbor.data() + 2 * static_cast<size_t>(x); };
    std::vector<uint8_t> ruled_out(n, 0);
    auto meet = [&](uint32_t x, uint32_t y) {
        uint32_t* nb = slots(x);
        if (x == y)
            ruled_out[x] = 1;
        else if (nb[0] == INVALID_NODE || nb[0] == y)
            nb[0] = y;
        else if (nb[1] == INVALID_NODE || nb[1] == y)
            nb[1] = y;
        else
            ruled_out[x] = 1;
    };
    in_strides(n, [&](uint32_t u) {
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            meet(u, graph.targets[e]);
            meet(graph.targets[e], u);
        }
    });
    in_strides(n, [&](uint32_t x) {
        if (ruled_out[x] || slots(x)[1] == INVALID_NODE) slots(x)[0] = slots(x)[1] = INVALID_NODE;
    });
    // Lightest edge between a pass-through node and each neighbour, per way.
    t.weight_out.assign(2 * static_cast<size_t>(n), INF_WEIGHT);
    t.weight_in.assign(2 * static_cast<size_t>(n), INF_WEIGHT);
    auto slot_of = [&](uint32_t x, uint32_t y) {
        return 2 * static_cast<size_t>(x) + (slots(x)[0] == y ? 0 : 1);
    };
    in_strides(n, [&](uint32_t u) {
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            const uint32_t v = graph.targets[e];
            const double w = graph.weights[e];
            if (slots(u)[0] != INVALID_NODE)
                t.weight_out[slot_of(u, v)] = std::min(t.weight_out[slot_of(u, v)], w);
            if (slots(v)[0] != INVALID_NODE)
                t.weight_in[slot_of(v, u)] = std::min(t.weight_in[slot_of(v, u)], w);
        }
    });
    return topology;
}

BlockedCHQuery::BlockedCHQuery(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                               const ArrayGraph& graph)
    : ch_(&ch), idx_(&shortcut_index), graph_(&graph), num_nodes_(ch.num_nodes), ch_query_(ch) {
    check_same_hierarchy(ch, shortcut_index, graph);
    topology_ = build_topology(graph);
}

BlockedCHQuery::BlockedCHQuery(const BlockedCHQuery& other)
    : ch_(other.ch_),
      idx_(other.idx_),
      graph_(other.graph_),
      num_nodes_(other.num_nodes_),
      ch_query_(*other.ch_),
      topology_(other.topology_) {}

// Runs the anchor's full hierarchy search (with stalling: a stalled label may
// be too large, but the upward closure in potential() reaches the node that
// stalled it, so the minimum stays exact).
void BlockedCHQuery::anchor(Potential& p, uint32_t node) const {
    if (p.anchor == node) return;
    p.anchor = INVALID_NODE;
    p.seed.reset();
    p.memo.reset();
    ch_query_.full_search(p.seed, p.seed_side, node, true, [](uint32_t, double) {});
    p.anchor = node;
}

// Unblocked distance between x and the anchor: the minimum, over the upward
// closure of x in the half opposite to the seed search, of path length plus
// seed label. Evaluated depth first with an explicit stack; arcs climb
// strictly in level, so the closure is acyclic and every node is finished
// once, after the nodes its arcs reach.
double BlockedCHQuery::potential(Potential& p, uint32_t x) const {
    if (p.memo.is_set(x)) return p.memo.get(x);
    const bool to_anchor = p.seed_side == CHQuery::Side::backward;
    const ch_detail::HalfView h =
        ch_detail::half_view(*ch_, to_anchor ? CHQuery::Side::forward : CHQuery::Side::backward);
    std::vector<uint32_t>& stack = workspace_.stack;
    stack.clear();
    stack.push_back(x);
    while (!stack.empty()) {
        const uint32_t y = stack.back();
        if (p.memo.is_set(y)) {
            stack.pop_back();
            continue;
        }
        bool ready = true;
        for (uint32_t e = h.offsets[y]; e < h.offsets[y + 1]; ++e)
            if (!p.memo.is_set(h.targets[e])) {
                stack.push_back(h.targets[e]);
                ready = false;
            }
        if (!ready) continue;
        double value = to_anchor ? p.seed.backward_distance(y) : p.seed.forward_distance(y);
        for (uint32_t e = h.offsets[y]; e < h.offsets[y + 1]; ++e)
            value = std::min(value, h.weights[e] + p.memo.get(h.targets[e]));
        p.memo.set(y, value);
        stack.pop_back();
    }
    return p.memo.get(x);
}

void BlockedCHQuery::mark_blocked(const std::vector<EdgePair>& blocked_edges) const {
    Workspace& ws = workspace_;
    ws.blocked_keys.clear();
    ws.blocked_tail.reset();
    ws.blocked_head.reset();
    for (const auto& [u, v] : blocked_edges) {
        if (u >= num_nodes_ || v >= num_nodes_) continue;  // no edge of the graph
        ws.blocked_keys.push_back(edge_key(u, v));
        ws.blocked_tail.set(u, 1);
        ws.blocked_head.set(v, 1);
    }
    std::sort(ws.blocked_keys.begin(), ws.blocked_keys.end());
}

bool BlockedCHQuery::is_blocked(uint64_t key) const {
    const auto& keys = workspace_.blocked_keys;
    return std::binary_search(keys.begin(), keys.end(), key);
}

// One A* step of one side: pops its smallest entry and relaxes the node's
// unblocked edges (outgoing forward, incoming backward), walking across
// pass-through nodes, and tests every improved label against the other
// side's. Returns false when the side is done: heap empty, or its smallest
// key is not below best.
template <bool Forward>
bool BlockedCHQuery::step(uint32_t source, uint32_t target, double& best) const {
    Workspace& ws = workspace_;
    const Topology& topo = *topology_;
    CHQuery::Labels& labels = Forward ? ws.search.forward : ws.search.backward;
    const CHQuery::Labels& other = Forward ? ws.search.backward : ws.search.forward;
    FourHeap& heap = Forward ? ws.search.forward_heap : ws.search.backward_heap;
    Potential& pot = Forward ? ws.to_target : ws.from_source;
    const StampedArray<uint8_t>& marks = Forward ? ws.blocked_tail : ws.blocked_head;
    const ArrayGraph& walked = Forward ? *graph_ : topo.reverse;
    const uint32_t* offsets = walked.offsets.data();
    const uint32_t* heads = walked.targets.data();
    const double* weights = walked.weights.data();
    const double* walk_weights = Forward ? topo.weight_out.data() : topo.weight_in.data();
    // The edge x -> y in search direction, as a graph edge key.
    auto key = [](uint32_t x, uint32_t y) { return Forward ? edge_key(x, y) : edge_key(y, x); };

    if (heap.empty() || !(heap.top().key < best)) return false;
    const auto [x, popped] = heap.pop();
    const CHQuery::Label popped_label = labels.get(x);
    const double d = popped_label.dist;
    if (popped > d + pot.memo.get(x)) return true;  // stale entry
    // Going back towards the node x was reached from cannot improve a label
    // (weights are not negative), so that way is not walked again.
    const uint32_t back = popped_label.pred;
    for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e) {
        uint32_t y = heads[e];
        if (y == back || (marks.is_set(x) && is_blocked(key(x, y)))) continue;
        double nd = d + weights[e];
        // Walk on across pass-through nodes (at most n of them).
        uint32_t prev = x;
        bool dead_end = false;
        for (uint32_t steps = 0; steps < num_nodes_ && y != source && y != target &&
                                 topo.neighbor[2 * static_cast<size_t>(y)] != INVALID_NODE;
             ++steps) {
            const size_t slot =
                2 * static_cast<size_t>(y) + (topo.neighbor[2 * static_cast<size_t>(y)] == prev);
            const uint32_t next = topo.neighbor[slot];
            if (!(walk_weights[slot] < INF_WEIGHT) || (marks.is_set(y) && is_blocked(key(y, next)))) {
                dead_end = true;
                break;
            }
            nd += walk_weights[slot];
            prev = y;
            y = next;
        }
        if (dead_end) continue;
        if (!(nd < labels.get(y).dist)) continue;  // +inf when unlabelled
        const double h = potential(pot, y);
        if (!(h < INF_WEIGHT)) continue;  // y is cut off from the other end even with nothing blocked
        labels.set(y, {nd, prev});
        heap.push(y, nd + h);
        const double total = nd + other.get(y).dist;  // +inf when the other side has no label
        if (total < best) best = total;
    }
    return true;
}

double BlockedCHQuery::distance_blocking(uint32_t source, uint32_t target,
                                         const std::vector<EdgePair>& blocked_edges) const {
    const ExclusiveCall call(call_flag_, "BlockedCHQuery");
    if (source == target) return 0.0;
    Workspace& ws = workspace_;
    if (!ws.initialized) ws.init(num_nodes_);
    anchor(ws.to_target, target);
    anchor(ws.from_source, source);
    const double source_key = potential(ws.to_target, source);
    if (!(source_key < INF_WEIGHT)) return INF_WEIGHT;  // unreachable with nothing blocked
    const double target_key = potential(ws.from_source, target);
    mark_blocked(blocked_edges);

    ws.search.reset();
    ws.search.forward.set(source, {0.0, INVALID_NODE});
    ws.search.forward_heap.push(source, source_key);
    ws.search.backward.set(target, {0.0, INVALID_NODE});
    ws.search.backward_heap.push(target, target_key);
    double best = INF_WEIGHT;
    while (step<true>(source, target, best) && step<false>(source, target, best)) {
    }
    return best;
}

}  // namespace sontix
