#include "analysis/betweenness.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>

#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "core/stamped.h"
#include "core/worker_pool.h"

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
    // False when every arc (self-loops aside) is so heavy that no shortest
    // path can tie into a node settled before its tail: each arc weighs at
    // least the tie tolerance plus one rounding step at the largest possible
    // distance (twice the sum of finite weights bounds every sum the search
    // forms). Then the searches need not look for such ties.
    bool late_ties_possible = true;

    explicit SearchGraph(const ArrayGraph& graph) {
        const uint32_t n = graph.node_count();
        offsets.assign(static_cast<size_t>(n) + 1, 0);
        arcs.reserve(graph.edge_count());
        StampedArray<uint32_t> chosen(n, UINT32_MAX);  // target -> position in arcs
        for (uint32_t u = 0; u < n; ++u) {
            check_interrupt_at(u);
            chosen.reset();
            for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
                check_interrupt_at(e);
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
        for (size_t a = 0; a < arcs.size(); ++a) {
            check_interrupt_at(a);
            ++in_offsets[arcs[a].target + 1];
        }
        double lightest = INFINITY, total = 0.0;
        for (uint32_t u = 0; u < n; ++u) {
            check_interrupt_at(u);
            for (uint32_t a = offsets[u]; a < offsets[u + 1]; ++a) {
                check_interrupt_at(a);
                if (arcs[a].target != u) lightest = std::min(lightest, arcs[a].weight);
                if (std::isfinite(arcs[a].weight)) total += arcs[a].weight;
            }
        }
        const double bound = 2.0 * total;
        late_ties_possible = !(lightest >= TIE_TOLERANCE + (std::nextafter(bound, INFINITY) - bound));
        std::partial_sum(in_offsets.begin(), in_offsets.end(), in_offsets.begin());
    }
};

// 4-ary min-heap of node ids with a position map (decrease-key), ordered
// by (distance, node id) with the distances read from the workspace. It holds
// exactly the reached, unsettled nodes, so it pops them in the same order as
// a lazy-deletion heap of (distance, node) pairs would, without stale entries.
// Its array holds a slot per node from the start: the search appends without
// a growth test.
class NodeHeap {
public:
    NodeHeap(uint32_t n, const std::vector<double>& dist) : dist_(dist) {
        assign_in_slices(pos_, n, ABSENT);
        assign_in_slices(nodes_, n, 0u);
    }

    bool empty() const { return size_ == 0; }
    uint32_t top() const { return nodes_[0]; }

    // Inserts v, or moves it up after its distance decreased.
    void push_or_decrease(uint32_t v) {
        uint32_t i = pos_[v];
        if (i == ABSENT) i = size_++;
        sift_up(i, v);
    }

    uint32_t pop() {
        uint32_t result = nodes_[0];
        pos_[result] = ABSENT;
        const uint32_t last = nodes_[--size_];
        if (size_ != 0) sift_down(0, last);
        return result;
    }

    // Empties the heap; O(size), positions stay valid for the next source.
    void clear() {
        for (uint32_t i = 0; i < size_; ++i) pos_[nodes_[i]] = ABSENT;
        size_ = 0;
    }

private:
    static constexpr uint32_t ABSENT = UINT32_MAX;

    bool less(uint32_t a, uint32_t b) const { return dist_[a] < dist_[b] || (dist_[a] == dist_[b] && a < b); }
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
        const uint32_t size = size_;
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
    std::vector<uint32_t> nodes_;  // the heap: its first size_ entries
    uint32_t size_ = 0;
};

// Per-source search state. A node's fields are valid only while its stamp
// equals the current generation; a new source advances the generation.
// `Count` is the type of the path counts: double first, long double for the
// sources whose counts pass the double range.
template <class Count>
class BrandesWorkspace {
public:
    // The arrays are filled in slices (core/interrupt.h): over a large graph
    // they take a good part of a second to fill.
    explicit BrandesWorkspace(const SearchGraph& g) : g_(g), n_(static_cast<uint32_t>(g.offsets.size() - 1)) {
        assign_in_slices(stamp_, n_, 0u);
        assign_in_slices(dist_, n_, 0.0);
        assign_in_slices(sigma_, n_, Count{0});
        assign_in_slices(delta_, n_, 0.0);
        assign_in_slices(pred_count_, n_, 0u);
        assign_in_slices(preds_, g.arcs.size(), Pred{});
        order_.reserve(n_);
    }

    enum class Outcome {
        done,      // the source's dependencies were added
        overflow,  // a path count passed the range of Count; nothing was added
        late_tie,  // a shortest path enters a node settled earlier; nothing was added
    };

    // One source: search, then add its dependencies to the accumulators. The
    // path counts are summed while the search settles nodes, which is exact
    // as long as every shortest-path edge leads to a node settled later: a
    // tie into an already settled node (possible only through an edge of
    // weight 0, or below the tie tolerance) abandons the run with late_tie,
    // and run_dag() takes the source instead.
    template <class Sink>
    Outcome run(uint32_t s, double range_limit, Sink& sink) {
        next_generation();
        order_.clear();
        touch(s);
        dist_[s] = 0.0;
        sigma_[s] = 1;
        bool overflow = false;
        heap_.push_or_decrease(s);
        InterruptCountdown<> interrupt;
        while (!heap_.empty()) {
            interrupt.tick();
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
            if (!(g_.late_ties_possible ? relax<true>(u) : relax<false>(u))) {
                heap_.clear();
                return Outcome::late_tie;
            }
        }

        if (overflow) {
            heap_.clear();
            return Outcome::overflow;
        }

        // Dependencies in reverse settle order; predecessors were all settled
        // earlier, so each node's delta is final when it is popped.
        accumulate(s, order_, sink);
        return Outcome::done;
    }

    // One source over the whole shortest-path DAG: the search only settles
    // distances; then every edge u -> v (v != u) between settled nodes with
    // d(u) + w tying d(v) is a predecessor edge, wherever u and v fall in the
    // settle order. A cycle of such edges (zero-weight edges between nodes
    // at equal distance) admits endless shortest walks: inside each strongly
    // connected set of them, an edge counts only from the node settled
    // earlier to the one settled later. Path counts then run in a
    // topological order (Kahn's, earliest-settled ready node first) and
    // dependencies in the reverse order. Returns done or overflow.
    template <class Sink>
    Outcome run_dag(uint32_t s, double range_limit, Sink& sink) {
        if (position_.empty()) {
            position_.resize(n_);
            remaining_.resize(n_);
            component_.resize(n_);
            low_.resize(n_);
            topo_.reserve(n_);
        }
        next_generation();
        order_.clear();
        touch(s);
        dist_[s] = 0.0;
        heap_.push_or_decrease(s);
        InterruptCountdown<> interrupt;
        while (!heap_.empty()) {
            interrupt.tick();
            if (range_limit > 0.0 && dist_[heap_.top()] > range_limit) {
                heap_.clear();
                break;
            }
            const uint32_t u = heap_.pop();
            stamp_[u] = generation_ + 1;
            position_[u] = static_cast<uint32_t>(order_.size());
            order_.push_back(u);
            const double du = dist_[u];
            for (uint32_t a = g_.offsets[u]; a < g_.offsets[u + 1]; ++a) {
                const SearchGraph::Arc& arc = g_.arcs[a];
                const uint32_t v = arc.target;
                if (stamp_[v] == generation_ + 1) continue;
                touch(v);
                const double alt = du + arc.weight;
                if (dist_[v] > alt) {
                    dist_[v] = alt;
                    heap_.push_or_decrease(v);
                }
            }
        }

        find_components();
        auto counts = [&](uint32_t u, uint32_t v) {
            return component_[u] != component_[v] || position_[u] < position_[v];
        };
        for (size_t i = 0; i < order_.size(); ++i) {
            check_interrupt_at(i);
            const uint32_t u = order_[i];
            for_each_dag_arc(u, [&](const SearchGraph::Arc& arc) {
                const uint32_t v = arc.target;
                if (counts(u, v)) preds_[g_.in_offsets[v] + pred_count_[v]++] = {u, arc.edge};
            });
        }

        // Topological order of the counted edges.
        for (size_t i = 0; i < order_.size(); ++i) {
            check_interrupt_at(i);
            const uint32_t u = order_[i];
            remaining_[u] = pred_count_[u];
            if (remaining_[u] == 0) push_ready(position_[u]);
        }
        topo_.clear();
        while (!ready_.empty()) {
            interrupt.tick();
            const uint32_t u = order_[pop_ready()];
            topo_.push_back(u);
            for_each_dag_arc(u, [&](const SearchGraph::Arc& arc) {
                const uint32_t v = arc.target;
                if (counts(u, v) && --remaining_[v] == 0) push_ready(position_[v]);
            });
        }
        if (topo_.size() != order_.size())
            throw std::logic_error("edge_betweenness: cyclic predecessor graph");

        bool overflow = false;
        for (size_t i = 0; i < topo_.size(); ++i) {
            check_interrupt_at(i);
            const uint32_t x = topo_[i];
            Count sum = x == s ? 1 : 0;
            const Pred* p = preds_.data() + g_.in_offsets[x];  // no element on an edgeless graph
            for (uint32_t k = 0; k < pred_count_[x]; ++k) sum += sigma_[p[k].node];
            sigma_[x] = sum;
            overflow |= sum > std::numeric_limits<Count>::max();
        }
        if (overflow) return Outcome::overflow;
        accumulate(s, topo_, sink);
        return Outcome::done;
    }

private:
    struct Pred {
        uint32_t node;
        uint32_t edge;
    };

    // Dependencies over `order` (a topological order of the counted
    // predecessor edges) taken backwards; each edge and each node other than
    // s is credited once.
    template <class Sink>
    void accumulate(uint32_t s, const std::vector<uint32_t>& order, Sink& sink) {
        for (size_t i = order.size(); i-- > 0;) {
            check_interrupt_at(i);
            const uint32_t x = order[i];
            const double factor = delta_[x] + 1.0;
            const Count sigma_x = sigma_[x];
            const Pred* p = preds_.data() + g_.in_offsets[x];  // no element on an edgeless graph
            for (uint32_t k = 0; k < pred_count_[x]; ++k) {
                double c = factor * static_cast<double>(sigma_[p[k].node] / sigma_x);
                delta_[p[k].node] += c;
                sink.edge(p[k].edge, c);
            }
            if (x != s) sink.node(x, delta_[x]);
        }
    }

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
        dist_[v] = INF_WEIGHT;
        sigma_[v] = 0;
        delta_[v] = 0.0;
        pred_count_[v] = 0;
    }

    // Lengths that differ by less than the tolerance tie.
    static bool ties(double length, double dist) { return std::fabs(length - dist) < TIE_TOLERANCE; }

    // Calls f(arc) for every arc u -> v (v != u) between settled nodes that
    // lies on a shortest path by the final distances.
    template <class F>
    void for_each_dag_arc(uint32_t u, F&& f) const {
        const double du = dist_[u];
        for (uint32_t a = g_.offsets[u]; a < g_.offsets[u + 1]; ++a) {
            const SearchGraph::Arc& arc = g_.arcs[a];
            const uint32_t v = arc.target;
            if (v != u && stamp_[v] == generation_ + 1 && ties(du + arc.weight, dist_[v])) f(arc);
        }
    }

    // Min-heap of settle positions.
    void push_ready(uint32_t position) {
        ready_.push_back(position);
        std::push_heap(ready_.begin(), ready_.end(), std::greater<uint32_t>());
    }
    uint32_t pop_ready() {
        std::pop_heap(ready_.begin(), ready_.end(), std::greater<uint32_t>());
        const uint32_t position = ready_.back();
        ready_.pop_back();
        return position;
    }

    // Strongly connected components of the DAG arcs over the settled nodes
    // (Tarjan's, iterative): component_[v] for every settled v. Apart from
    // zero-weight cycles every component is a single node.
    void find_components() {
        constexpr uint32_t NONE = UINT32_MAX;
        // remaining_ serves as the visit index here (NONE: unvisited); a
        // visited node without a component is on Tarjan's stack.
        std::vector<uint32_t>& index = remaining_;
        for (size_t i = 0; i < order_.size(); ++i) {
            check_interrupt_at(i);
            index[order_[i]] = NONE;
            component_[order_[i]] = NONE;
        }
        uint32_t visits = 0, components = 0;
        auto visit = [&](uint32_t v) {
            index[v] = low_[v] = visits++;
            tarjan_stack_.push_back(v);
            calls_.push_back({v, g_.offsets[v]});
        };
        InterruptCountdown<> interrupt;
        for (const uint32_t root : order_) {
            if (index[root] != NONE) continue;
            visit(root);
            while (!calls_.empty()) {
                interrupt.tick();
                const uint32_t u = calls_.back().node;
                if (calls_.back().next_arc < g_.offsets[u + 1]) {
                    const SearchGraph::Arc& arc = g_.arcs[calls_.back().next_arc++];
                    const uint32_t v = arc.target;
                    if (v == u || stamp_[v] != generation_ + 1 || !ties(dist_[u] + arc.weight, dist_[v]))
                        continue;
                    if (index[v] == NONE)
                        visit(v);
                    else if (component_[v] == NONE)
                        low_[u] = std::min(low_[u], index[v]);
                    continue;
                }
                calls_.pop_back();
                if (low_[u] == index[u]) {
                    uint32_t x;
                    do {
                        x = tarjan_stack_.back();
                        tarjan_stack_.pop_back();
                        component_[x] = components;
                    } while (x != u);
                    ++components;
                }
                if (!calls_.empty()) low_[calls_.back().node] = std::min(low_[calls_.back().node], low_[u]);
            }
        }
    }

    // Relaxes u's arcs; with CheckLate, false when one of them ties the
    // distance of a node settled before u (a self-loop never counts).
    template <bool CheckLate>
    bool relax(uint32_t u) {
        const double du = dist_[u];
        const Count sigma_u = sigma_[u];
        for (uint32_t a = g_.offsets[u]; a < g_.offsets[u + 1]; ++a) {
            const SearchGraph::Arc& arc = g_.arcs[a];
            uint32_t v = arc.target;
            double alt = du + arc.weight;
            if (stamp_[v] == generation_ + 1) {
                if (CheckLate && v != u && ties(alt, dist_[v])) return false;
                continue;
            }
            touch(v);
            if (dist_[v] > alt) {
                dist_[v] = alt;
                sigma_[v] = sigma_u;
                preds_[g_.in_offsets[v]] = {u, arc.edge};
                pred_count_[v] = 1;
                heap_.push_or_decrease(v);
            } else if (ties(alt, dist_[v])) {
                sigma_[v] += sigma_u;
                preds_[g_.in_offsets[v] + pred_count_[v]++] = {u, arc.edge};
            }
        }
        return true;
    }

    const SearchGraph& g_;
    uint32_t n_;
    uint32_t generation_ = 0;
    std::vector<uint32_t> stamp_;
    std::vector<double> dist_;
    std::vector<Count> sigma_;  // path counts
    std::vector<double> delta_;
    std::vector<uint32_t> pred_count_;
    std::vector<Pred> preds_;      // predecessor lists in the slots in_offsets[v] ..
    std::vector<uint32_t> order_;  // settled nodes in settle order
    NodeHeap heap_{n_, dist_};
    // Only for run_dag, allocated at its first use.
    struct Call {
        uint32_t node;
        uint32_t next_arc;
    };
    std::vector<uint32_t> position_;   // node -> index in order_
    std::vector<uint32_t> remaining_;  // node -> counted predecessors not yet in topo_
    std::vector<uint32_t> component_;  // node -> strongly connected component
    std::vector<uint32_t> low_;        // Tarjan's low link
    std::vector<uint32_t> tarjan_stack_;
    std::vector<Call> calls_;
    std::vector<uint32_t> topo_;   // settled nodes in topological order
    std::vector<uint32_t> ready_;  // heap of settle positions
};

// Credits straight into the result: one thread, sources in order.
struct DirectSink {
    std::vector<double>& edge_acc;
    std::vector<double>& node_acc;
    void edge(uint32_t e, double c) { edge_acc[e] += c; }
    void node(uint32_t x, double d) { node_acc[x] += d; }
};

// The credits of one source, kept apart until they are added to the result,
// grouped by ranges of edge and node ids so that the ranges can be added on
// different threads. Each edge and node is credited at most once per source.
struct SourceCredits {
    struct Bucket {
        std::vector<uint32_t> index;
        std::vector<double> value;
        void add(uint32_t i, double v) {
            index.push_back(i);
            value.push_back(v);
        }
        void clear() {
            index.clear();
            value.clear();
        }
    };
    uint32_t edge_range = 1, node_range = 1;  // ids per bucket
    std::vector<Bucket> edges, nodes;

    SourceCredits(uint32_t edge_range_, size_t edge_buckets, uint32_t node_range_, size_t node_buckets)
        : edge_range(edge_range_), node_range(node_range_), edges(edge_buckets), nodes(node_buckets) {}
    void edge(uint32_t e, double c) { edges[e / edge_range].add(e, c); }
    void node(uint32_t x, double d) { nodes[x / node_range].add(x, d); }
    void clear() {
        for (Bucket& b : edges) b.clear();
        for (Bucket& b : nodes) b.clear();
    }
};

// The searches of one thread: double path counts, and long double ones made
// at the first source that needs them.
class SourceRunner {
public:
    explicit SourceRunner(const SearchGraph& g) : g_(g), narrow_(g) {}

    // Searches from s and credits its dependencies to `sink`.
    template <class Sink>
    void run(uint32_t s, double range_limit, Sink& sink) {
        using Outcome = BrandesWorkspace<double>::Outcome;
        Outcome outcome = narrow_.run(s, range_limit, sink);
        if (outcome == Outcome::late_tie) outcome = narrow_.run_dag(s, range_limit, sink);
        if (outcome == Outcome::done) return;
        if (!wide_) wide_ = std::make_unique<BrandesWorkspace<long double>>(g_);
        using WideOutcome = BrandesWorkspace<long double>::Outcome;
        WideOutcome wide_outcome = wide_->run(s, range_limit, sink);
        if (wide_outcome == WideOutcome::late_tie) wide_outcome = wide_->run_dag(s, range_limit, sink);
        if (wide_outcome != WideOutcome::done)
            throw std::overflow_error("edge_betweenness: shortest-path counts exceed the long double range");
    }

private:
    const SearchGraph& g_;
    BrandesWorkspace<double> narrow_;
    std::unique_ptr<BrandesWorkspace<long double>> wide_;
};

// Below this many node and edge visits in all (sources x (n + m)) the call
// is short enough that starting threads would not pay off.
constexpr double THREADED_WORK = 4e6;

// Ids per credit bucket: at least this many, and at most BUCKETS buckets.
constexpr uint32_t MIN_BUCKET_RANGE = 4096;
constexpr uint32_t BUCKETS = 64;

// Credit buffers of the sources in flight take at most about this much.
constexpr double CREDIT_BUDGET_BYTES = 256e6;

uint32_t bucket_range(uint32_t ids) { return std::max(MIN_BUCKET_RANGE, (ids + BUCKETS - 1) / BUCKETS); }

}  // namespace

BetweennessResult edge_betweenness(const ArrayGraph& graph, BetweennessConfig config) {
    check_not_nan("edge_betweenness", "range_limit", config.range_limit);
    const uint32_t n = graph.node_count();
    const uint32_t m = graph.edge_count();
    BetweennessResult result;
    result.edge_scores.assign(m, 0.0);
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

    const SearchGraph search_graph(graph);
    uint32_t threads = config.thread_count;
    if (threads == 0)
        threads = static_cast<double>(sources.size()) * (double(n) + double(m)) < THREADED_WORK
                      ? 1
                      : hardware_threads();
    WorkerPool pool(static_cast<uint32_t>(std::min<size_t>(threads, sources.size())));

    if (pool.thread_count() == 1) {
        SourceRunner runner(search_graph);
        DirectSink sink{result.edge_scores, result.node_scores};
        for (uint32_t s : sources) {
            check_interrupt();
            runner.run(s, config.range_limit, sink);
        }
    } else {
        // Sources run in rounds, one per item; each keeps its credits apart,
        // and then every edge and node adds the credits of the round's
        // sources in source order, range by range on the workers. So every
        // score is summed in the very order of one thread going through the
        // sources, whatever the threads.
        std::vector<std::unique_ptr<SourceRunner>> runners(pool.thread_count());
        const uint32_t edge_range = bucket_range(m), node_range = bucket_range(n);
        const size_t edge_buckets = (size_t{m} + edge_range - 1) / edge_range;
        const size_t node_buckets = (size_t{n} + node_range - 1) / node_range;
        const double bytes_per_source = 12.0 * (double(n) + double(m));
        const size_t round = std::clamp<size_t>(static_cast<size_t>(CREDIT_BUDGET_BYTES / bytes_per_source),
                                                pool.thread_count(), 8 * size_t{pool.thread_count()});
        std::vector<SourceCredits> credits;
        credits.reserve(std::min(round, sources.size()));
        for (size_t first = 0; first < sources.size(); first += round) {
            check_interrupt();
            const size_t count = std::min(round, sources.size() - first);
            while (credits.size() < count)
                credits.emplace_back(edge_range, edge_buckets, node_range, node_buckets);
            pool.run(
                count,
                [&](uint32_t t, size_t j) {
                    if (t == 0) check_interrupt();
                    if (!runners[t]) runners[t] = std::make_unique<SourceRunner>(search_graph);
                    credits[j].clear();
                    runners[t]->run(sources[first + j], config.range_limit, credits[j]);
                },
                1);
            pool.run(
                edge_buckets + node_buckets,
                [&](uint32_t, size_t k) {
                    const bool edges = k < edge_buckets;
                    std::vector<double>& scores = edges ? result.edge_scores : result.node_scores;
                    for (size_t j = 0; j < count; ++j) {
                        const SourceCredits::Bucket& b =
                            edges ? credits[j].edges[k] : credits[j].nodes[k - edge_buckets];
                        for (size_t i = 0; i < b.index.size(); ++i) scores[b.index[i]] += b.value[i];
                    }
                },
                1);
        }
    }

    if (sampled) {
        double scale = static_cast<double>(n) / config.sample_sources;
        for (double& x : result.edge_scores) x *= scale;
        for (double& x : result.node_scores) x *= scale;
    }
    return result;
}

}  // namespace sontix
