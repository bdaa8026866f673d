/*
 * Builds a shortest-path tree from one source with Dijkstra over the open arcs, then derives its
 * children lists in CSR form and each node's count of marked nodes below it. cut reads such a tree
 * to re-run Dijkstra confined to the subtree of one node, seeded from open arcs that enter it from
 * outside, with the closed road's arcs flagged only for that search. A tree must come from build
 * before cut uses it, and distance() reflects only the latest cut. Stamped arrays let each cut
 * start fresh without an O(n) clear.
 */
#include "core/closure_trials.h"

#include <algorithm>

#include "core/interrupt.h"

namespace sontix {

// incoming_ groups every arc by its head once, so each cut finds the arcs entering its subtree
// without scanning the whole graph.
ClosureTrialSearch::ClosureTrialSearch(const LocalGraph& graph)
    : graph_(graph),
      trial_dist_(graph.node_count, UNREACHED_DISTANCE),
      in_subtree_(graph.node_count, 0),
      incoming_(incoming_arcs(graph.node_count, graph.offsets.data(),
                              [&graph](uint32_t id) { return graph.arcs[id].target; })) {}

void ClosureTrialSearch::build(ShortestPathTree& tree, uint32_t source, std::span<const uint8_t> arc_closed,
                               std::span<const uint32_t> marked) {
    const uint32_t n = graph_.node_count;
    tree.source = source;
    tree.dist.assign(n, UNREACHED_DISTANCE);
    tree.parent.assign(n, INVALID_NODE);
    tree.order.clear();
    heap_.clear();
    tree.dist[source] = 0.0;
    heap_.push(source, 0.0);
    InterruptCountdown<> interrupt;
    while (!heap_.empty()) {
        interrupt.tick();
        const auto [x, d] = heap_.pop();
        if (d > tree.dist[x]) continue;  // stale entry
        tree.order.push_back(x);
        for (uint32_t id = graph_.offsets[x]; id < graph_.offsets[x + 1]; ++id) {
            // An empty span means no arc is closed.
            if (!arc_closed.empty() && arc_closed[id]) continue;
            const LocalArc& a = graph_.arcs[id];
            const double nd = d + a.weight;
            if (nd < tree.dist[a.target]) {
                tree.dist[a.target] = nd;
                tree.parent[a.target] = x;
                heap_.push(a.target, nd);
            }
        }
    }
    // Children lists by a counting pass in settle order.
    tree.child_offsets.assign(static_cast<size_t>(n) + 1, 0);
    // Counts each parent's children into slot parent + 1; the prefix sum below turns counts into
    // offsets. With n = 3 and parent[1] = parent[2] = 0: counts [0,2,0,0] become offsets
    // [0,2,2,2], so node 0's children are children[0..2).
    for (size_t i = 0; i < tree.order.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t x = tree.order[i];
        if (tree.parent[x] != INVALID_NODE) ++tree.child_offsets[tree.parent[x] + 1];
    }
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        tree.child_offsets[v + 1] += tree.child_offsets[v];
    }
    tree.children.resize(tree.child_offsets[n]);
    // One write cursor per node, starting at its offset, so children are stored in settle order.
    std::vector<uint32_t> next(tree.child_offsets.begin(), tree.child_offsets.end() - 1);
    for (size_t i = 0; i < tree.order.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t x = tree.order[i];
        if (tree.parent[x] != INVALID_NODE) tree.children[next[tree.parent[x]]++] = x;
    }

    tree.marked.assign(n, 0);
    for (size_t i = 0; i < marked.size(); ++i) {
        check_interrupt_at(i);
        // A repeated id sets the same flag again, so each marked node counts once.
        tree.marked[marked[i]] = 1;
    }
    // A parent settles before its children, so the reverse settle order
    // finishes every subtree before its root.
    tree.marked_below.assign(n, 0);
    for (size_t i = tree.order.size(); i-- > 0;) {
        check_interrupt_at(i);
        const uint32_t x = tree.order[i];
        tree.marked_below[x] += tree.marked[x];
        if (tree.parent[x] != INVALID_NODE) tree.marked_below[tree.parent[x]] += tree.marked_below[x];
    }
}

void ClosureTrialSearch::cut(const ShortestPathTree& tree, uint32_t top, uint32_t u, uint32_t v,
                             std::vector<uint8_t>& arc_closed) {
    // subtree_ grows while it is walked, so the loop uses an index rather than iterators.
    in_subtree_.reset();
    subtree_.assign(1, top);
    in_subtree_.set(top, 1);
    for (size_t i = 0; i < subtree_.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t x = subtree_[i];
        for (uint32_t j = tree.child_offsets[x]; j < tree.child_offsets[x + 1]; ++j) {
            subtree_.push_back(tree.children[j]);
            in_subtree_.set(tree.children[j], 1);
        }
    }

    // The road is closed only for this search and reopened at the end, so arc_closed comes back as
    // it was.
    flag_road(graph_, arc_closed, u, v, 1);
    trial_dist_.reset();
    heap_.clear();
    // Seeds: the best open arc into each subtree node from a reached node
    // outside the subtree (whose distance the closure does not change).
    for (size_t i = 0; i < subtree_.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t y = subtree_[i];
        double seed = UNREACHED_DISTANCE;
        for (uint32_t j = incoming_.offsets[y]; j < incoming_.offsets[y + 1]; ++j) {
            const uint32_t from = incoming_.sources[j], arc = incoming_.arcs[j];
            // Tails inside the subtree may change distance and unreached tails offer nothing, so
            // only reached outside tails seed.
            if (arc_closed[arc] || in_subtree_.is_set(from) || tree.dist[from] >= UNREACHED_DISTANCE)
                continue;
            seed = std::min(seed, tree.dist[from] + graph_.arcs[arc].weight);
        }
        if (seed < UNREACHED_DISTANCE) {
            trial_dist_.set(y, seed);
            heap_.push(y, seed);
        }
    }
    // The search stops once every marked node below top is settled; unmarked nodes may then keep
    // values that are not final.
    uint32_t unsettled = tree.marked_below[top];
    InterruptCountdown<> interrupt;
    while (!heap_.empty() && unsettled > 0) {
        interrupt.tick();
        const auto [y, d] = heap_.pop();
        if (d > trial_dist_.get(y)) continue;
        ++settled_;
        // marked holds 0 or 1 and stale entries were skipped above, so each marked node lowers the
        // count once.
        unsettled -= tree.marked[y];
        for (uint32_t id = graph_.offsets[y]; id < graph_.offsets[y + 1]; ++id) {
            const LocalArc& a = graph_.arcs[id];
            // Nodes outside the subtree keep their tree distances, so only arcs into the subtree
            // are relaxed.
            if (arc_closed[id] || !in_subtree_.is_set(a.target)) continue;
            const double nd = d + a.weight;
            if (nd < trial_dist_.get(a.target)) {
                trial_dist_.set(a.target, nd);
                heap_.push(a.target, nd);
            }
        }
    }
    flag_road(graph_, arc_closed, u, v, 0);
}

}  // namespace sontix
