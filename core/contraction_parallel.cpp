// The parallel build: passes of independent nodes whose shortcuts are found
// on worker threads and merged as if the batch were contracted node by node.
#include <algorithm>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

#include "core/contraction_overlay.h"
#include "core/interrupt.h"
#include "core/worker_pool.h"

namespace sontix::ch_build {

namespace {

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
    // By core id: a node's group in group_by; in merge_batch only whether
    // the node was met.
    StampedArray<uint32_t> group_of;
    std::vector<uint32_t> fill;  // by group
    explicit MergeScratch(uint32_t n) : group_of(n, 0) {}
};

// Positions 0 .. count - 1 grouped by key(position), a core id; each group
// in ascending position, the groups in order of first appearance. `starts`
// receives the group boundaries. Linear: a node's group is found through
// `group_of`.
template <class Key>
void group_by(MergeScratch& m, std::vector<uint32_t>& positions, std::vector<uint32_t>& starts, size_t count,
              Key&& key) {
    m.group_of.reset();
    starts.assign(1, 0);
    for (size_t i = 0; i < count; ++i) {
        const uint32_t x = key(i);
        if (!m.group_of.is_set(x)) {
            m.group_of.set(x, static_cast<uint32_t>(starts.size() - 1));
            starts.push_back(0);
        }
        ++starts[m.group_of.get(x) + 1];
    }
    for (size_t k = 1; k < starts.size(); ++k) starts[k] += starts[k - 1];
    positions.resize(count);
    m.fill.assign(starts.begin(), starts.end() - 1);
    for (size_t i = 0; i < count; ++i) positions[m.fill[m.group_of.get(key(i))]++] = static_cast<uint32_t>(i);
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
    m.group_of.reset();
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
                if (!m.group_of.is_set(arc.node)) {
                    m.group_of.set(arc.node, 0);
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

// The parallel build's passes. Each pass takes an independent batch of
// low-priority nodes (select_batch), has the workers find the shortcuts each
// batch node needs (find_batch_shortcuts) and merges them (merge_batch).
class ParallelContraction {
public:
    ParallelContraction(ContractionGraph& g, BuildState& state, const CHBuildConfig& config)
        : g_(g),
          state_(state),
          config_(config),
          n_(g.node_count),
          hardware_(hardware_threads()),
          limit_(config.batch_size ? config.batch_size : std::max<uint32_t>(1, n_ / (4 * hardware_))),
          pool_(hardware_),
          threads_(pool_.thread_count()),
          priority_(n_),
          excluded_(n_, 0),
          merge_scratch_(n_) {
        // Workspace t serves thread t; thread 0 is the calling thread.
        workspaces_.reserve(threads_);
        for (uint32_t t = 0; t < threads_; ++t) workspaces_.emplace_back(n_);
    }

    void run(const ProgressCallback& progress);

private:
    using Entry = std::pair<double, uint32_t>;  // (priority, graph id)

    void refresh_priorities(const std::vector<uint32_t>& nodes);
    void consider(uint32_t v);
    Entry entry(uint32_t v) const { return Entry{priority_[v], v}; }
    void select_batch();
    void find_batch_shortcuts();

    ContractionGraph& g_;
    BuildState& state_;
    const CHBuildConfig& config_;
    const uint32_t n_;
    const uint32_t hardware_;
    const uint32_t limit_;  // nodes per batch
    WorkerPool pool_;
    const uint32_t threads_;
    std::vector<WitnessWorkspace> workspaces_;
    std::vector<double> priority_;  // by graph id
    // The uncontracted nodes by ascending priority. As in the sequential
    // build, priorities are refreshed lazily: contracting a node only marks
    // its neighbours dirty, and a dirty node is recomputed when it comes up
    // as a candidate that could still join the batch. Dirty candidates are
    // gathered into groups that the workers recompute together.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
    std::vector<uint32_t> excluded_;  // by graph id; == pass_: excluded from this pass's batch
    std::vector<uint32_t> batch_, aside_, held_, pending_;  // graph ids
    std::vector<std::vector<Shortcut>> results_;  // from/to as core ids, middle as graph id
    MergeScratch merge_scratch_;
    uint32_t pass_ = 0;
};

// Recomputes the priorities of `nodes` (graph ids) on the workers.
void ParallelContraction::refresh_priorities(const std::vector<uint32_t>& nodes) {
    pool_.run(nodes.size(), [&](uint32_t t, size_t i) {
        check_interrupt();
        uint32_t x = nodes[i];
        priority_[x] = node_priority(g_, workspaces_[t], g_.core_of[x], state_.contracted_neighbors[x],
                                     state_.depth[x], config_);
    });
}

// Candidate v joins the batch and excludes its neighbours from this pass,
// unless a batch node already excluded it: then it waits (`aside_`) for the
// next pass.
void ParallelContraction::consider(uint32_t v) {
    if (excluded_[v] == pass_) {
        aside_.push_back(v);
        return;
    }
    batch_.push_back(v);
    const uint32_t c = g_.core_of[v];
    for (const ContractionArc& arc : g_.out_arcs[c]) excluded_[g_.node_of[arc.node]] = pass_;
    for (const ContractionArc& arc : g_.in_arcs[c]) excluded_[g_.node_of[arc.node]] = pass_;
}

// Independent batch of low-priority nodes: no two joined by an arc.
// Candidates come off the queue in priority order; an excluded one waits
// (`aside_`) for the next pass. A clean one joins the batch unless a dirty one
// came before it in this round: then it is held until the round's dirty
// candidates are recomputed, and both are taken in their new order as far as
// they still precede the queue.
void ParallelContraction::select_batch() {
    batch_.clear();
    aside_.clear();
    // Recomputing a group is one job for the workers; within a group
    // nothing joins the batch, so late passes over a small, dense core
    // take small groups, or they would recompute every node each pass.
    const size_t group = std::max<size_t>(4 * size_t{threads_}, std::min<size_t>(limit_, queue_.size()) / 8);
    while (batch_.size() < limit_ && !queue_.empty()) {
        pending_.clear();
        held_.clear();
        while (!queue_.empty() && pending_.size() < group && batch_.size() < limit_) {
            const uint32_t v = queue_.top().second;
            queue_.pop();
            if (state_.dirty[v] && excluded_[v] != pass_)
                pending_.push_back(v);
            else if (!pending_.empty() && excluded_[v] != pass_)
                held_.push_back(v);
            else
                consider(v);
        }
        if (pending_.empty()) continue;
        refresh_priorities(pending_);
        const size_t held_count = held_.size();
        for (uint32_t v : pending_) {
            state_.dirty[v] = 0;
            if (!queue_.empty() && queue_.top() < entry(v))
                queue_.push(entry(v));
            else
                held_.push_back(v);
        }
        auto by_entry = [&](uint32_t a, uint32_t b) { return entry(a) < entry(b); };
        std::sort(held_.begin() + held_count, held_.end(), by_entry);
        std::inplace_merge(held_.begin(), held_.begin() + held_count, held_.end(), by_entry);
        for (uint32_t v : held_) {
            if (batch_.size() < limit_)
                consider(v);
            else
                queue_.push(entry(v));
        }
    }
    for (uint32_t v : aside_) queue_.push({priority_[v], v});
}

// The batch is contracted as if one node after another in batch order, each
// from the overlay as it stood when the pass began: the witnesses of a batch
// node avoid the batch nodes before it, which are gone by its turn, and may
// use those after it, which are still there (their shortcuts are missing, so
// a witness is only ever missed, never invented). Without that order two
// batch nodes could each take a path through the other as witness, and
// neither would add its shortcut. Leaves the batch flagged in the overlay.
void ParallelContraction::find_batch_shortcuts() {
    for (size_t i = 0; i < batch_.size(); ++i)
        g_.contracted[g_.core_of[batch_[i]]] = static_cast<uint32_t>(i + 1);
    g_.flagged_in_lists = true;
    if (results_.size() < batch_.size()) results_.resize(batch_.size());
    pool_.run(batch_.size(), [&](uint32_t t, size_t i) {
        check_interrupt();
        std::vector<Shortcut>& list = results_[i];
        list.clear();
        const uint32_t v = batch_[i];
        find_shortcuts(g_, workspaces_[t], g_.core_of[v], config_.witness_settle_limit,
                       [&](uint32_t u, uint32_t w, double weight) { list.push_back({u, w, weight, v}); });
    });
}

void ParallelContraction::run(const ProgressCallback& progress) {
    pending_.resize(n_);
    for (uint32_t v = 0; v < n_; ++v) pending_[v] = v;
    refresh_priorities(pending_);
    std::vector<Entry> entries;
    entries.reserve(n_);
    for (uint32_t v = 0; v < n_; ++v) entries.push_back({priority_[v], v});
    queue_ = std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>>(std::greater<Entry>{},
                                                                                 std::move(entries));
    while (!queue_.empty()) {
        check_interrupt();
        ++pass_;
        select_batch();
        find_batch_shortcuts();
        merge_batch(g_, state_, pool_, batch_, results_, merge_scratch_);
        g_.flagged_in_lists = false;  // merged nodes left every live list
        g_.compact();
        if (progress) progress(percent(state_.order.size(), n_));
    }
}

}  // namespace

void contract_parallel(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                       const ProgressCallback& progress) {
    ParallelContraction(g, state, config).run(progress);
}

}  // namespace sontix::ch_build
