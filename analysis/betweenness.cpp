#include "analysis/betweenness.h"

#include <cmath>
#include <functional>
#include <limits>
#include <numeric>
#include <queue>
#include <utility>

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

// Per-source search state. A node's fields are valid only while its stamp
// equals the current generation; a new source advances the generation.
class BrandesWorkspace {
public:
    explicit BrandesWorkspace(const SearchGraph& g)
        : g_(g),
          n_(static_cast<uint32_t>(g.offsets.size() - 1)),
          stamp_(n_, 0),
          settled_(n_, 0),
          dist_(n_),
          sigma_(n_),
          delta_(n_),
          pred_count_(n_),
          preds_(g.arcs.size()) {
        order_.reserve(n_);
    }

    // One source: search, then add its dependencies to the accumulators.
    void run(uint32_t s, double range_limit, std::vector<double>& edge_acc, std::vector<double>& node_acc) {
        next_generation();
        order_.clear();
        touch(s);
        dist_[s] = 0.0;
        sigma_[s] = 1.0L;
        heap_.push({0.0, s});
        while (!heap_.empty()) {
            auto [d, u] = heap_.top();
            heap_.pop();
            if (d > dist_[u] || settled_[u] == generation_) continue;  // stale entry
            if (range_limit > 0.0 && d > range_limit) continue;
            settled_[u] = generation_;
            order_.push_back(u);
            relax(u);
        }

        // Dependencies in reverse settle order; predecessors were all settled
        // earlier, so each node's delta is final when it is popped.
        for (size_t i = order_.size(); i-- > 0;) {
            uint32_t x = order_[i];
            const double factor = delta_[x] + 1.0;
            const long double sigma_x = sigma_[x];
            const Pred* p = &preds_[g_.in_offsets[x]];
            for (uint32_t k = 0; k < pred_count_[x]; ++k) {
                double c = factor * static_cast<double>(sigma_[p[k].node] / sigma_x);
                delta_[p[k].node] += c;
                edge_acc[p[k].edge] += c;
            }
            if (x != s) node_acc[x] += delta_[x];
        }
    }

private:
    struct Pred {
        uint32_t node;
        uint32_t edge;
    };
    using HeapEntry = std::pair<double, uint32_t>;  // (distance, node): ties go to the smaller id

    void next_generation() {
        if (++generation_ == 0) {
            std::fill(stamp_.begin(), stamp_.end(), 0);
            std::fill(settled_.begin(), settled_.end(), 0);
            generation_ = 1;
        }
    }
    void touch(uint32_t v) {
        if (stamp_[v] == generation_) return;
        stamp_[v] = generation_;
        dist_[v] = std::numeric_limits<double>::infinity();
        sigma_[v] = 0.0L;
        delta_[v] = 0.0;
        pred_count_[v] = 0;
    }

    void relax(uint32_t u) {
        const double du = dist_[u];
        const long double sigma_u = sigma_[u];
        for (uint32_t a = g_.offsets[u]; a < g_.offsets[u + 1]; ++a) {
            const SearchGraph::Arc& arc = g_.arcs[a];
            uint32_t v = arc.target;
            if (settled_[v] == generation_) continue;  // only earlier-settled predecessors
            touch(v);
            double alt = du + arc.weight;
            if (dist_[v] > alt) {
                dist_[v] = alt;
                sigma_[v] = sigma_u;
                preds_[g_.in_offsets[v]] = {u, arc.edge};
                pred_count_[v] = 1;
                heap_.push({alt, v});
            } else if (std::fabs(alt - dist_[v]) < TIE_TOLERANCE) {
                sigma_[v] += sigma_u;
                preds_[g_.in_offsets[v] + pred_count_[v]++] = {u, arc.edge};
            }
        }
    }

    const SearchGraph& g_;
    uint32_t n_;
    uint32_t generation_ = 0;
    std::vector<uint32_t> stamp_, settled_;
    std::vector<double> dist_;
    std::vector<long double> sigma_;  // path counts; beyond the double range on large grids
    std::vector<double> delta_;
    std::vector<uint32_t> pred_count_;
    std::vector<Pred> preds_;  // predecessor lists in the slots in_offsets[v] ..
    std::vector<uint32_t> order_;
    std::priority_queue<HeapEntry, std::vector<HeapEntry>, std::greater<HeapEntry>> heap_;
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
    BrandesWorkspace workspace(search_graph);
    for (uint32_t s : sources)
        workspace.run(s, config.range_limit, result.edge_scores, result.node_scores);

    if (sampled) {
        double scale = static_cast<double>(n) / config.sample_sources;
        for (double& x : result.edge_scores) x *= scale;
        for (double& x : result.node_scores) x *= scale;
    }
    return result;
}

}  // namespace sontix
