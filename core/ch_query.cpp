// Search scheme: the forward side climbs the upward half from the source, the
// backward side climbs the downward half from the target, one step each in
// turn; a side stops when the key it pops exceeds the best total found so far
// (equal keys are still expanded). A settled node whose label another
// already-labelled node of the same side beats through an arc that descends
// into it is "stalled": its arcs are not relaxed (its label cannot lie on a
// shortest up-down path), which prunes most of the search space on road
// networks. The meeting test still runs at stalled nodes, which keeps the
// result identical to the minimum, over all nodes x settled by both full
// searches, of forward(x) + backward(x); the bucket distance matrix computes
// exactly that minimum, so matrix entries equal `distance` calls bit for bit.

#include "core/ch_query.h"

#include <algorithm>
#include <stdexcept>

#include "core/interrupt.h"

namespace sontix {

namespace {

// One step of one side of the bidirectional search: pops one entry and, when
// it is current, runs the meeting test against the other side, then relaxes
// the node's arcs unless it is stalled. Returns false when the side stops for
// good (heap empty, or the popped key exceeds best).
bool settle(const ch_detail::HalfView& h, CHQuery::Labels& labels, FourHeap& heap,
            const CHQuery::Labels& other, double& best, uint32_t& meet) {
    if (heap.empty()) return false;
    auto [x, d] = heap.pop();
    if (d > best) return false;
    if (d > labels.get(x).dist) return true;     // stale entry
    const double total = other.get(x).dist + d;  // +inf when the other side has no label
    if (total < best) {
        best = total;
        meet = x;
    }
    if (ch_detail::stalled(h, labels, x, d)) return true;
    ch_detail::relax(h, labels, heap, x, d);
    return true;
}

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
        check_interrupt_at(r);
        const uint32_t x = ch.order[r];
        for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e, ++e_out) {
            check_interrupt_at(e_out);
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
    for (uint32_t r = 0; r < n; ++r) {
        check_interrupt_at(r);
        ranked->rank[ch.order[r]] = r;
    }
    rank_half(ch, ranked->rank, ch.up_offsets, ch.up_targets, ch.up_weights, ranked->up_offsets,
              ranked->up_targets, ranked->up_weights);
    rank_half(ch, ranked->rank, ch.down_offsets, ch.down_targets, ch.down_weights, ranked->down_offsets,
              ranked->down_targets, ranked->down_weights);
    fingerprint(ch, ranked->source);
    return ranked;
}

void CHQuery::Workspace::init(uint32_t n) {
    forward.resize(n, {INF_WEIGHT, INVALID_NODE});
    backward.resize(n, {INF_WEIGHT, INVALID_NODE});
    initialized = true;
}

void CHQuery::Workspace::reset() {
    forward.reset();
    backward.reset();
    forward_heap.clear();
    backward_heap.clear();
}

CHQuery::CHQuery(const ContractionResult& ch) : ch_(&ch), num_nodes_(ch.num_nodes) {
    if (ch.ranked && ch.ranked->matches(ch)) ranked_ = ch.ranked.get();
}

CHQuery::Workspace& CHQuery::prepared_workspace() const {
    Workspace& ws = workspace_;
    if (!ws.initialized) ws.init(num_nodes_);
    ws.reset();
    return ws;
}

// Runs the seeded search in the search space; `meet` comes back as a node id.
double CHQuery::run_search(uint32_t& meet) const {
    Workspace& ws = workspace_;
    const ch_detail::HalfView up =
        ranked_ ? ch_detail::half_view(*ranked_, Side::forward) : ch_detail::half_view(*ch_, Side::forward);
    const ch_detail::HalfView down =
        ranked_ ? ch_detail::half_view(*ranked_, Side::backward) : ch_detail::half_view(*ch_, Side::backward);
    double best = INF_WEIGHT;
    meet = INVALID_NODE;
    bool forward_active = true, backward_active = true;
    while (forward_active || backward_active) {
        if (forward_active) forward_active = settle(up, ws.forward, ws.forward_heap, ws.backward, best, meet);
        if (backward_active)
            backward_active = settle(down, ws.backward, ws.backward_heap, ws.forward, best, meet);
    }
    if (meet != INVALID_NODE) meet = to_node(meet);
    return best;
}

double CHQuery::bidirectional_search(uint32_t source, uint32_t target, uint32_t& meet) const {
    if (source == target) {
        meet = source;
        return 0.0;
    }
    Workspace& ws = prepared_workspace();
    ch_detail::seed(ws.forward, ws.forward_heap, to_search(source), 0.0);
    ch_detail::seed(ws.backward, ws.backward_heap, to_search(target), 0.0);
    return run_search(meet);
}

double CHQuery::bidirectional_search_phantom(const SnapResult& a, const SnapResult& b, uint32_t& meet) const {
    Workspace& ws = prepared_workspace();
    // A seed at the other end of the same edge only replaces a larger one
    // (both ends may be one node).
    ch_detail::seed(ws.forward, ws.forward_heap, to_search(a.source), a.weight_from_source);
    ch_detail::seed(ws.forward, ws.forward_heap, to_search(a.target), a.weight_to_target);
    ch_detail::seed(ws.backward, ws.backward_heap, to_search(b.source), b.weight_from_source);
    ch_detail::seed(ws.backward, ws.backward_heap, to_search(b.target), b.weight_to_target);
    return run_search(meet);
}

double CHQuery::distance(uint32_t source, uint32_t target) const {
    const ExclusiveCall call(call_flag_, "CHQuery");
    uint32_t meet;
    return bidirectional_search(source, target, meet);
}

RouteResult CHQuery::route(uint32_t source, uint32_t target) const {
    const ExclusiveCall call(call_flag_, "CHQuery");
    uint32_t meet;
    RouteResult result;
    result.distance = bidirectional_search(source, target, meet);
    if (result.distance < INF_WEIGHT) result.path = unpack_path(source, meet, target);
    return result;
}

double CHQuery::snapped_distance(const SnapResult& a, const SnapResult& b) const {
    if (a.source == INVALID_NODE || b.source == INVALID_NODE) return INF_WEIGHT;
    uint32_t meet;
    return bidirectional_search_phantom(a, b, meet);
}

double CHQuery::distance(const SnapResult& a, const SnapResult& b) const {
    const ExclusiveCall call(call_flag_, "CHQuery");
    return snapped_distance(a, b);
}

RouteResult CHQuery::route(const SnapResult& a, const SnapResult& b) const {
    const ExclusiveCall call(call_flag_, "CHQuery");
    return RouteResult{snapped_distance(a, b), {}};
}

std::vector<uint32_t> CHQuery::unpack_path(uint32_t source, uint32_t meet, uint32_t target) const {
    std::vector<uint32_t> path;
    if (meet == INVALID_NODE) return path;
    path.push_back(source);
    if (source == target) return path;
    // The chains are read in the search space and collected as node ids.
    const Workspace& ws = workspace_;
    const uint32_t s = to_search(source), m = to_search(meet), t = to_search(target);
    // Forward chain meet .. (node after source), then reversed.
    chain_.clear();
    for (uint32_t x = m; x != s;) {
        chain_.push_back(to_node(x));
        if (!ws.forward.is_set(x)) break;
        x = ws.forward.get(x).pred;
        if (x == INVALID_NODE) break;
    }
    uint32_t prev = source;
    for (auto it = chain_.rbegin(); it != chain_.rend(); ++it) {
        unpack_edge(prev, *it, path);
        prev = *it;
    }
    if (m != t) {
        chain_.clear();
        for (uint32_t x = m; ws.backward.is_set(x);) {
            x = ws.backward.get(x).pred;
            if (x == INVALID_NODE) break;
            chain_.push_back(to_node(x));
            if (x == t) break;
        }
        prev = meet;
        for (uint32_t x : chain_) {
            unpack_edge(prev, x, path);
            prev = x;
        }
    }
    return path;
}

void CHQuery::unpack_edge(uint32_t u, uint32_t v, std::vector<uint32_t>& path) const {
    // Pending arcs, last one next; a shortcut a -> b through m is replaced by
    // (m, b) below (a, m), so the first half is unpacked first.
    auto& stack = workspace_.unpack_stack;
    stack.clear();
    stack.push_back({u, v});
    const auto& map = ch_->shortcut_map;
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        auto it = map.find(edge_key(a, b));
        if (it != map.end() && it->second != INVALID_NODE) {
            stack.push_back({it->second, b});
            stack.push_back({a, it->second});
        } else {
            path.push_back(b);
        }
    }
}

std::vector<double> CHQuery::distance_matrix(const std::vector<uint32_t>& origins,
                                             const std::vector<uint32_t>& destinations) const {
    const ExclusiveCall call(call_flag_, "CHQuery");
    const size_t columns = destinations.size();
    std::vector<double> result;
    assign_in_slices(result, origins.size() * columns, INF_WEIGHT);
    if (result.empty()) return result;

    MatrixWorkspace& mw = matrix_;
    if (!mw.search.initialized) {
        // The buckets first: init() marks the workspace initialised last, so
        // an interrupt in either leaves both to be set up by the next call.
        mw.bucket_begin.resize(num_nodes_, 0);
        mw.search.init(num_nodes_);
    }
    // Everything below runs in the search space (ranks with ranked_).
    const ch_detail::HalfView up =
        ranked_ ? ch_detail::half_view(*ranked_, Side::forward) : ch_detail::half_view(*ch_, Side::forward);
    const ch_detail::HalfView down =
        ranked_ ? ch_detail::half_view(*ranked_, Side::backward) : ch_detail::half_view(*ch_, Side::backward);
    // Backward search space of every destination, bucketed by node.
    mw.entries.clear();
    for (size_t j = 0; j < columns; ++j) {
        check_interrupt();
        mw.search.reset();
        ch_detail::climb(
            mw.search, Side::backward, down, to_search(destinations[j]), true,
            [&](uint32_t x, double d) { mw.entries.push_back({x, static_cast<uint32_t>(j), d}); });
    }
    interruptible_sort(mw.entries.begin(), mw.entries.end(),
                       [](const MatrixWorkspace::Entry& a, const MatrixWorkspace::Entry& b) {
                           return a.node < b.node || (a.node == b.node && a.column < b.column);
                       });
    mw.bucket_begin.reset();
    const size_t entry_count = mw.entries.size();
    if (entry_count > UINT32_MAX) throw std::length_error("distance_matrix: too many bucket entries");
    for (size_t k = 0; k < entry_count; ++k) {
        check_interrupt_at(k);
        uint32_t x = mw.entries[k].node;
        if (k == 0 || mw.entries[k - 1].node != x) mw.bucket_begin.set(x, static_cast<uint32_t>(k));
    }
    // Forward search space of every origin, scanning the buckets it settles.
    for (size_t i = 0; i < origins.size(); ++i) {
        check_interrupt();
        double* row = result.data() + i * columns;
        mw.search.reset();
        ch_detail::climb(
            mw.search, Side::forward, up, to_search(origins[i]), true, [&](uint32_t x, double d) {
                if (!mw.bucket_begin.is_set(x)) return;
                for (size_t k = mw.bucket_begin.get(x); k < entry_count && mw.entries[k].node == x; ++k) {
                    double total = mw.entries[k].dist + d;
                    double& cell = row[mw.entries[k].column];
                    if (total < cell) cell = total;
                }
            });
    }
    return result;
}

}  // namespace sontix
