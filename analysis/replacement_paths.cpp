#include "analysis/replacement_paths.h"

#include <stdexcept>
#include <string>

#include "core/dijkstra.h"
#include "core/four_heap.h"
#include "core/interrupt.h"
#include "core/stamped.h"

namespace sontix {

namespace {
constexpr uint32_t NONE = INVALID_NODE;

// Labels every node of a shortest-path tree (parent[v] = the next node towards
// the root; NONE at the root and at unreached nodes) by
// label(v) = step(v, parent[v], label(parent[v])), the root carrying
// `root_label`. Each node is labelled once: a chain is walked up to the first
// labelled node and then unwound. Unreached nodes keep NONE.
template <class Step>
std::vector<uint32_t> label_tree(const std::vector<uint32_t>& parent, const std::vector<double>& dist,
                                 uint32_t root, uint32_t root_label, Step step) {
    std::vector<uint32_t> label(parent.size(), NONE);
    label[root] = root_label;
    std::vector<uint32_t> chain;
    for (uint32_t v = 0; v < parent.size(); ++v) {
        check_interrupt_at(v);
        if (label[v] != NONE || dist[v] == INF_WEIGHT) continue;
        uint32_t x = v;
        while (label[x] == NONE) {
            chain.push_back(x);
            x = parent[x];
        }
        while (!chain.empty()) {
            uint32_t c = chain.back();
            chain.pop_back();
            label[c] = step(c, parent[c], label[parent[c]]);
        }
    }
    return label;
}

// Offline range minimum: many "lower positions l .. r - 1 to at most value",
// then one read of every position. A bottom-up segment tree over k leaves: an
// update marks O(log k) nodes, and a position's value is the minimum over its
// leaf and the leaf's ancestors, pushed down once in finish().
class RangeMin {
public:
    explicit RangeMin(size_t k) : k_(k), tree_(2 * k, INF_WEIGHT) {}

    void lower(size_t l, size_t r, double value) {
        for (l += k_, r += k_; l < r; l >>= 1, r >>= 1) {
            if (l & 1) {
                if (value < tree_[l]) tree_[l] = value;
                ++l;
            }
            if (r & 1) {
                --r;
                if (value < tree_[r]) tree_[r] = value;
            }
        }
    }

    std::vector<double> finish() {
        for (size_t i = 1; i < k_; ++i) {
            check_interrupt_at(i);
            if (tree_[i] < tree_[2 * i]) tree_[2 * i] = tree_[i];
            if (tree_[i] < tree_[2 * i + 1]) tree_[2 * i + 1] = tree_[i];
        }
        return std::vector<double>(tree_.begin() + static_cast<std::ptrdiff_t>(k_), tree_.end());
    }

private:
    size_t k_;
    std::vector<double> tree_;
};

// Goal-directed search (A*) from the source to the target on the graph without
// the blocked pair u -> v (every parallel copy). The potential is the distance
// to the target in the unblocked graph: removing an edge only lengthens paths,
// so it stays a consistent lower bound and the smallest heap key bounds every
// walk still unexplored. The search stops once the best walk found (or the
// caller's `upper`, a known walk) is within `slack` of that bound.
class BlockedSearch {
public:
    BlockedSearch(const ArrayGraph& graph, const std::vector<double>& to_target)
        : graph_(graph), to_target_(to_target), dist_(graph.node_count(), INF_WEIGHT) {}

    double run(uint32_t source, uint32_t target, uint32_t blocked_tail, uint32_t blocked_head, double upper,
               double slack) {
        dist_.reset();
        heap_.clear();
        double best = upper;
        dist_.set(source, 0.0);
        heap_.push(source, to_target_[source]);
        const ArrayGraph& g = graph_;
        InterruptCountdown<> interrupt;
        while (!heap_.empty()) {
            interrupt.tick();
            if (best <= heap_.top().key + slack) break;
            auto [u, key] = heap_.pop();
            const double d = dist_.get(u);
            if (key > d + to_target_[u]) continue;  // stale entry
            if (u == target) {
                if (d < best) best = d;
                continue;
            }
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                const uint32_t v = g.targets[e];
                if (u == blocked_tail && v == blocked_head) continue;
                const double h = to_target_[v];
                if (h == INF_WEIGHT) continue;  // cannot reach the target at all
                const double nd = g.weights[e] + d;
                if (nd < dist_.get(v)) {
                    const double f = nd + h;
                    if (f >= best) continue;  // cannot beat the walk in hand
                    dist_.set(v, nd);
                    heap_.push(v, f);
                }
            }
        }
        return best;
    }

private:
    const ArrayGraph& graph_;
    const std::vector<double>& to_target_;
    StampedArray<double> dist_;
    FourHeap heap_;
};

}  // namespace

FragilityResult replacement_paths(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                  const ReplacementSlack& slack_of) {
    FragilityResult result;
    const uint32_t n = graph.node_count();
    DijkstraResult forward = dijkstra(graph, source);
    result.primary_distance = forward.dist[target];
    if (result.primary_distance == INF_WEIGHT) return result;
    result.primary_path = reconstruct_path(forward, source, target);
    const std::vector<uint32_t>& path = result.primary_path;
    if (path.size() < 2) return result;
    const size_t k = path.size() - 1;
    const uint32_t route_end = static_cast<uint32_t>(k);

    const ArrayGraph reverse = reverse_graph(graph);
    DijkstraResult backward = dijkstra(reverse, target);

    std::vector<uint32_t> position(n, NONE);
    for (size_t i = 0; i < path.size(); ++i) {
        check_interrupt_at(i);
        position[path[i]] = static_cast<uint32_t>(i);
    }

    // Forward branch: the last route position on the forward-tree path to a
    // node. That path uses route edges 0 .. branch - 1 and no others, so it
    // avoids route edge i exactly when branch <= i.
    const std::vector<uint32_t> forward_branch =
        label_tree(forward.pred, forward.dist, source, 0, [&](uint32_t c, uint32_t, uint32_t parent_label) {
            return position[c] != NONE ? position[c] : parent_label;
        });
    // Backward reach: the smallest route edge on the backward-tree path from a
    // node to the target (k when it uses none), so that path avoids every
    // route edge below it. A tree step c -> p between consecutive route
    // positions is a copy of that route edge, whichever copy the tree took.
    const std::vector<uint32_t> backward_reach = label_tree(
        backward.pred, backward.dist, target, route_end, [&](uint32_t c, uint32_t p, uint32_t parent_label) {
            uint32_t j = position[c];
            if (j != NONE && position[p] == j + 1 && j < parent_label) return j;
            return parent_label;
        });

    // Sweep. A non-tree edge u -> v with a = branch(u) gives the walk
    // s..u -> v..t of length (w + dist(s, u)) + dist(v, t):
    //   - it avoids route edges a .. reach(v) - 1, so it is an upper bound there;
    //   - a replacement route for edge i leaves the part of the forward tree
    //     above edge i (branch <= i) by some edge u -> v with branch(v) > i,
    //     so over route edges a .. branch(v) - 1 the minimum of these values
    //     is a lower bound.
    // Forward-tree edges never count (pred[v] == u covers parallel copies, and
    // the only tree edge that crosses is the blocked route edge itself).
    RangeMin upper(k), lower(k);
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        const double du = forward.dist[u];
        if (du == INF_WEIGHT) continue;
        const uint32_t a = forward_branch[u];
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const uint32_t v = graph.targets[e];
            if (forward.pred[v] == u) continue;
            const double dv = backward.dist[v];
            if (dv == INF_WEIGHT) continue;
            const double candidate = (graph.weights[e] + du) + dv;
            if (candidate == INF_WEIGHT) continue;
            if (a < backward_reach[v]) upper.lower(a, backward_reach[v], candidate);
            if (a < forward_branch[v]) lower.lower(a, forward_branch[v], candidate);
        }
    }
    const std::vector<double> upper_bound = upper.finish();
    const std::vector<double> lower_bound = lower.finish();

    std::vector<double> prefix(k + 1, 0.0);
    for (size_t i = 0; i < k; ++i) {
        check_interrupt_at(i);
        prefix[i + 1] = prefix[i] + (forward.dist[path[i + 1]] - forward.dist[path[i]]);
    }
    std::vector<double> slack = slack_of ? slack_of(prefix) : std::vector<double>(k, 0.0);
    if (slack.size() != k)
        throw std::logic_error("replacement slack has " + std::to_string(slack.size()) + " entries for " +
                               std::to_string(k) + " route edges");

    result.edge_fragilities.resize(k);
    BlockedSearch search(graph, backward.dist);
    for (size_t i = 0; i < k; ++i) {
        check_interrupt();
        double value = upper_bound[i];
        if (!(value <= lower_bound[i] + slack[i]))
            value = search.run(source, target, path[i], path[i + 1], value, slack[i]);
        EdgeFragility& entry = result.edge_fragilities[i];
        entry.source = path[i];
        entry.target = path[i + 1];
        entry.replacement_distance = value;
        entry.fragility_ratio = fragility_ratio_of(value, result.primary_distance);
    }
    return result;
}

FragilityResult hershberger_suri(const ArrayGraph& graph, uint32_t source, uint32_t target) {
    return replacement_paths(graph, source, target, {});
}

}  // namespace sontix
