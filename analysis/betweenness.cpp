#include "analysis/betweenness.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <numeric>

#include "core/random.h"
#include "core/stamped.h"

namespace sontix {

namespace {

constexpr double TIE_TOLERANCE = 1e-10;

// The edges the searches walk: per node, one edge per distinct target, the
// lightest copy (first of equal ones), in stored order. Keeps the original
// edge id for crediting.
struct SearchGraph {
    struct Arc {
        uint32_t target;
        uint32_t edge;  // id in the input graph
        double weight;
    };
    std::vector<uint32_t> offsets;
    std::vector<Arc> arcs;
    std::vector<uint32_t> in_offsets;  // slot ranges of the predecessor lists, by target

    explicit SearchGraph(const ArrayGraph& graph) {
        const uint32_t n = graph.node_count();
        offsets.assign(static_cast<size_t>(n) + 1, 0);
        arcs.reserve(graph.edge_count());
        StampedArray<uint32_t> chosen(n, UINT32_MAX);  // target -> position in arcs
        for (uint32_t u = 0; u < n; ++u) {
            chosen.reset();
            for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
                uint32_t v = graph.targets[e];
                double w = graph.weights[e];
                if (!chosen.is_set(v)) {
                    chosen.set(v, static_cast<uint32_t>(arcs.size()));
                    arcs.push_back({v, e, w});
                } else if (w < arcs[chosen.get(v)].weight) {
                    arcs[chosen.get(v)].edge = e;
                    arcs[chosen.get(v)].weight = w;
                }
            }
            offsets[u + 1] = static_cast<uint32_t>(arcs.size());
        }
        in_offsets.assign(static_cast<size_t>(n) + 1, 0);
        for (const Arc& a : arcs) ++in_offsets[a.target + 1];
        std::partial_sum(in_offsets.begin(), in_offsets.end(), in_offsets.begin());
    }
};

// 4-ary min-heap of node ids with a position map (decrease-key), ordered
// by (distance, node id) with the distances read from the workspace. It holds
// exactly the reached, unsettled nodes, so it pops them in the same order as
// a lazy-deletion heap of (distance, node) pairs would, without stale entries.
class NodeHeap {
public:
    NodeHeap(uint32_t n, const std::vector<double>& dist) : dist_(dist), pos_(n, ABSENT) { nodes_.reserve(n); }

    bool empty() const { return nodes_.empty(); }
    uint32_t top() const { return nodes_[0]; }

    // Inserts v, or moves it up after its distance decreased.
    void push_or_decrease(uint32_t v) {
        uint32_t i = pos_[v];
        if (i == ABSENT) {
            i = static_cast<uint32_t>(nodes_.size());
            nodes_.push_back(v);
        }
        sift_up(i, v);
    }

    uint32_t pop() {
        uint32_t result = nodes_[0];
        pos_[result] = ABSENT;
        uint32_t last = nodes_.back();
        nodes_.pop_back();
        if (!nodes_.empty()) sift_down(0, last);
        return result;
    }

    // Empties the heap; O(size), positions stay valid for the next source.
    void clear() {
        for (uint32_t v : nodes_) pos_[v] = ABSENT;
        nodes_.clear();
    }

private:
    static constexpr uint32_t ABSENT = UINT32_MAX;

    bool less(uint32_t a, uint32_t b) const {
        return dist_[a] < dist_[b] || (dist_[a] == dist_[b] && a < b);
    }
    void place(uint32_t i, uint32_t v) {
        nodes_[i] = v;
        pos_[v] = i;
    }
    void sift_up(uint32_t i, uint32_t v) {
        while (i > 0) {
            uint32_t parent = (i - 1) / 4;
            if (!less(v, nodes_[parent])) break;
            place(i, nodes_[parent]);
            i = parent;
        }
        place(i, v);
    }
    void sift_down(uint32_t i, uint32_t v) {
        const uint32_t size = static_cast<uint32_t>(nodes_.size());
        for (;;) {
            uint32_t first = 4 * i + 1;
            if (first >= size) break;
            uint32_t last = std::min(first + 4, size);
            uint32_t best = first;
            for (uint32_t c = first + 1; c < last; ++c)
                if (less(nodes_[c], nodes_[best])) best = c;
            if (!less(nodes_[best], v)) break;
            place(i, nodes_[best]);
            i = best;
        }
        place(i, v);
    }

    const std::vector<double>& dist_;
    std::vector<uint32_t> pos_;    // node -> index in nodes_, ABSENT when not queued
    std::vector<uint32_t> nodes_;
};

// Per-source search state. A node's fields are valid only while its stamp
// equals the current generation; a new source advances the generation.
// `Count` is the type of the path counts: double first, long double for the
// sources whose counts pass the double range.
template <class Count>
class BrandesWorkspace {
public:
    explicit BrandesWorkspace(const SearchGraph& g)
        : g_(g),
          n_(static_cast<uint32_t>(g.offsets.size() - 1)),
          stamp_(n_, 0),
          dist_(n_),
          sigma_(n_),
          delta_(n_),
          pred_count_(n_),
          preds_(g.arcs.size()) {
        order_.reserve(n_);
    }

    // One source: search, then add its dependencies to the accumulators.
    // Returns false, having added nothing, when a settled node's path count
    // overflowed Count.
    bool run(uint32_t s, double range_limit, std::vector<double>& edge_acc, std::vector<double>& node_acc) {
        next_generation();
        order_.clear();
        touch(s);
        dist_[s] = 0.0;
        sigma_[s] = 1;
        bool overflow = false;
        heap_.push_or_decrease(s);
        while (!heap_.empty()) {
            // Nodes beyond the limit are never settled, and every node still
            // queued is at least as far.
            if (range_limit > 0.0 && dist_[heap_.top()] > range_limit) {
                heap_.clear();
                break;
            }
            uint32_t u = heap_.pop();
            overflow |= sigma_[u] > std::numeric_limits<Count>::max();
            stamp_[u] = generation_ + 1;  // settled
            order_.push_back(u);
            relax(u);
        }

        if (overflow) {
            heap_.clear();
            return false;
        }

        // Dependencies in reverse settle order; predecessors were all settled
        // earlier, so each node's delta is final when it is popped.
        for (size_t i = order_.size(); i-- > 0;) {
            uint32_t x = order_[i];
            const double factor = delta_[x] + 1.0;
            const Count sigma_x = sigma_[x];
            const Pred* p = &preds_[g_.in_offsets[x]];
            for (uint32_t k = 0; k < pred_count_[x]; ++k) {
                double c = factor * static_cast<double>(sigma_[p[k].node] / sigma_x);
                delta_[p[k].node] += c;
                edge_acc[p[k].edge] += c;
            }
            if (x != s) node_acc[x] += delta_[x];
        }
        return true;
    }

private:
    struct Pred {
        uint32_t node;
        uint32_t edge;
    };

    // stamp_[v] == generation_: reached; generation_ + 1: settled; anything
    // below: untouched by this source.
    void next_generation() {
        generation_ += 2;
        if (generation_ == UINT32_MAX - 1) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            generation_ = 2;
        }
    }
    void touch(uint32_t v) {
        if (stamp_[v] >= generation_) return;
        stamp_[v] = generation_;
        dist_[v] = std::numeric_limits<double>::infinity();
        sigma_[v] = 0;
        delta_[v] = 0.0;
        pred_count_[v] = 0;
    }

    void relax(uint32_t u) {
        const double du = dist_[u];
        const Count sigma_u = sigma_[u];
        for (uint32_t a = g_.offsets[u]; a < g_.offsets[u + 1]; ++a) {
            const SearchGraph::Arc& arc = g_.arcs[a];
            uint32_t v = arc.target;
            if (stamp_[v] == generation_ + 1) continue;  // only earlier-settled predecessors
            touch(v);
            double alt = du + arc.weight;
            if (dist_[v] > alt) {
                dist_[v] = alt;
                sigma_[v] = sigma_u;
                preds_[g_.in_offsets[v]] = {u, arc.edge};
                pred_count_[v] = 1;
                heap_.push_or_decrease(v);
            } else if (std::fabs(alt - dist_[v]) < TIE_TOLERANCE) {
                sigma_[v] += sigma_u;
                preds_[g_.in_offsets[v] + pred_count_[v]++] = {u, arc.edge};
            }
        }
    }

    const SearchGraph& g_;
    uint32_t n_;
    uint32_t generation_ = 0;
    std::vector<uint32_t> stamp_;
    std::vector<double> dist_;
    std::vector<Count> sigma_;  // path counts
    std::vector<double> delta_;
    std::vector<uint32_t> pred_count_;
    std::vector<Pred> preds_;  // predecessor lists in the slots in_offsets[v] ..
    std::vector<uint32_t> order_;
    NodeHeap heap_{n_, dist_};
};

}  // namespace

BetweennessResult edge_betweenness(const ArrayGraph& graph, BetweennessConfig config) {
    const uint32_t n = graph.node_count();
    BetweennessResult result;
    result.edge_scores.assign(graph.edge_count(), 0.0);
    result.node_scores.assign(n, 0.0);
    if (n == 0) return result;

    std::vector<uint32_t> sources(n);
    std::iota(sources.begin(), sources.end(), 0u);
    const bool sampled = config.sample_sources > 0 && config.sample_sources < n;
    if (sampled) {
        Rng64 rng(config.seed);
        shuffle(sources.begin(), sources.end(), rng);
        sources.resize(config.sample_sources);
    }
    result.sources_used = static_cast<uint32_t>(sources.size());

    SearchGraph search_graph(graph);
    BrandesWorkspace<double> workspace(search_graph);
    std::unique_ptr<BrandesWorkspace<long double>> wide;  // made at the first overflow
    for (uint32_t s : sources) {
        if (workspace.run(s, config.range_limit, result.edge_scores, result.node_scores)) continue;
        if (!wide) wide = std::make_unique<BrandesWorkspace<long double>>(search_graph);
        if (!wide->run(s, config.range_limit, result.edge_scores, result.node_scores))
            throw std::overflow_error("edge_betweenness: shortest-path counts exceed the long double range");
    }

    if (sampled) {
        double scale = static_cast<double>(n) / config.sample_sources;
        for (double& x : result.edge_scores) x *= scale;
        for (double& x : result.node_scores) x *= scale;
    }
    return result;
}

}  // namespace sontix
