// The parallel build: passes of independent nodes, each the first in the
// contraction order among its neighbours and among the other such nodes
// within two hops, whose shortcuts the workers find and merge. Once the
// passes stop paying off, the small core left contracts in the sequential
// order.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "core/contraction_overlay.h"
#include "core/interrupt.h"
#include "core/worker_pool.h"

namespace sontix::ch_build {

namespace {

// Tie-break among equal priorities: a mix of the node id, so that a chain of
// equal priorities yields many local minima rather than its one lowest end.
uint32_t scramble(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

// Core ids per item of the candidate selection: each item writes its own
// list, so the candidates (the lists in item order) do not depend on the
// threads.
constexpr uint32_t SELECT_RANGE = 1024;

// Once a pass finds fewer candidates than this, the core is small and dense
// and its nodes contract in the sequential order.
constexpr size_t TAIL_CANDIDATES = 8;

// The parallel build's passes. Each pass
// 1. selects as candidates the live nodes that come first in the
//    contraction order (priority, then tie-break) among their neighbours;
// 2. chooses its batch among them: a dirty candidate gets its priority
//    recomputed and stays only if it still comes first, and a candidate
//    stays only if no other candidate within two hops comes first; so no two
//    batch nodes are neighbours or share one;
// 3. finds the shortcuts of each batch node on the workers (reading the
//    overlay);
// 4. contracts the batch nodes side by side, each changing only its own
//    neighbourhood.
// Every step gives the same result for every thread count, so the hierarchy
// does not depend on the threads.
//
// Priorities are updated lazily, as in the sequential order: contracting a
// node only marks its neighbours dirty, and a dirty node is recomputed when
// it becomes a candidate. A node that did not come first is tested again
// only when that may have changed: a neighbour was contracted, changing the
// neighbourhood, or its priority went up. Otherwise the neighbour that came
// before it still does.
class ParallelContraction {
public:
    ParallelContraction(ContractionGraph& g, BuildState& state, const CHBuildConfig& config, WorkerPool& pool)
        : g_(g),
          state_(state),
          config_(config),
          n_(g.node_count),
          pool_(pool),
          key_(n_),
          retest_(n_, 1),
          candidate_(n_, 0) {
        // Workspace t serves thread t; thread 0 is the calling thread.
        workspaces_.reserve(pool_.thread_count());
        for (uint32_t t = 0; t < pool_.thread_count(); ++t) workspaces_.emplace_back(n_);
    }

    void run(const ProgressCallback& progress);

private:
    // Core ids: whether a contracts before b, b taken with priority pb.
    bool before(uint32_t a, uint32_t b, double pb) const {
        if (key_[a] != pb) return key_[a] < pb;
        const uint32_t ga = g_.node_of[a], gb = g_.node_of[b];
        const uint32_t sa = scramble(ga), sb = scramble(gb);
        return sa != sb ? sa < sb : ga < gb;
    }
    bool first_among_neighbors(uint32_t c, double priority) const;
    bool first_candidate_within_two_hops(uint32_t c) const;
    void mark_for_retest(uint32_t c) {
        std::atomic_ref<uint8_t>(retest_[c]).store(1, std::memory_order_relaxed);
    }

    void select_candidates();
    void choose_batch();
    void find_batch_shortcuts();
    void merge_batch();
    void compact();
    void contract_tail(const ProgressCallback& progress);

    ContractionGraph& g_;
    BuildState& state_;
    const CHBuildConfig& config_;
    const uint32_t n_;
    WorkerPool& pool_;
    std::vector<WitnessWorkspace> workspaces_;
    // By core id: the priority (stale while the node is dirty), whether the
    // node is to be tested in the next selection, and the last pass it was
    // a candidate in.
    std::vector<double> key_;
    std::vector<uint8_t> retest_;
    std::vector<uint32_t> candidate_;
    uint32_t pass_ = 0;
    std::vector<std::vector<uint32_t>> selected_;  // per selection item, core ids
    std::vector<uint32_t> candidates_;             // core ids, ascending
    enum : uint8_t { LEFT_OUT = 0, RECOMPUTED = 1, BATCH = 2 };
    std::vector<uint8_t> outcome_;                // per candidate
    std::vector<double> fresh_;                   // per candidate: its recomputed priority
    std::vector<uint32_t> batch_;                 // core ids, ascending
    std::vector<std::vector<Shortcut>> results_;  // per batch position; from/to core ids, middle graph id
};

// Whether live core node c, of priority `priority`, comes before each of its
// live neighbours.
bool ParallelContraction::first_among_neighbors(uint32_t c, double priority) const {
    for (const auto* arcs : {&g_.out_arcs[c], &g_.in_arcs[c]})
        for (const ContractionArc& arc : *arcs)
            if (before(arc.node, c, priority)) return false;
    return true;
}

// Whether no other candidate within two hops of candidate c comes before it.
bool ParallelContraction::first_candidate_within_two_hops(uint32_t c) const {
    for (const auto* arcs : {&g_.out_arcs[c], &g_.in_arcs[c]})
        for (const ContractionArc& arc : *arcs)
            for (const auto* second : {&g_.out_arcs[arc.node], &g_.in_arcs[arc.node]})
                for (const ContractionArc& far : *second)
                    if (far.node != c && candidate_[far.node] == pass_ && before(far.node, c, key_[c]))
                        return false;
    return true;
}

// Candidates: the live nodes to be tested that come before their neighbours
// by the priorities as they stand (dirty ones included), in ascending core
// id.
void ParallelContraction::select_candidates() {
    const uint32_t range = static_cast<uint32_t>(g_.node_of.size());
    const size_t items = (size_t{range} + SELECT_RANGE - 1) / SELECT_RANGE;
    if (selected_.size() < items) selected_.resize(items);
    pool_.run(
        items,
        [&](uint32_t, size_t item) {
            check_interrupt();
            std::vector<uint32_t>& list = selected_[item];
            list.clear();
            const uint32_t end = static_cast<uint32_t>(std::min<size_t>(range, (item + 1) * SELECT_RANGE));
            for (uint32_t c = static_cast<uint32_t>(item * SELECT_RANGE); c < end; ++c) {
                if (!retest_[c] || g_.contracted[c]) continue;
                retest_[c] = 0;
                if (first_among_neighbors(c, key_[c])) list.push_back(c);
            }
        },
        1);
    candidates_.clear();
    for (size_t item = 0; item < items; ++item)
        candidates_.insert(candidates_.end(), selected_[item].begin(), selected_[item].end());
    for (uint32_t c : candidates_) candidate_[c] = pass_;
}

// The batch: the candidates that still come before their neighbours (by
// their recomputed priorities, when they were dirty) and before every other
// candidate within two hops. Candidates are never neighbours, so the
// priorities a test reads are those the pass began with (recomputed ones are
// kept aside until all tests are done). The candidates left out are tested
// again in the next pass, and so are the neighbours of a batch node or of a
// candidate whose priority went up; every other neighbour still comes after
// the candidate.
void ParallelContraction::choose_batch() {
    const size_t count = candidates_.size();
    outcome_.assign(count, LEFT_OUT);
    fresh_.resize(count);
    pool_.run(count, [&](uint32_t t, size_t i) {
        if (i % 64 == 0) check_interrupt();
        const uint32_t c = candidates_[i], v = g_.node_of[c];
        bool first = true, later = false;  // later: now comes after some node it came before
        if (state_.dirty[v]) {
            fresh_[i] = node_priority(g_, workspaces_[t], c, state_.contracted_neighbors[v], state_.depth[v],
                                      config_);
            outcome_[i] = RECOMPUTED;
            later = fresh_[i] > key_[c];
            first = first_among_neighbors(c, fresh_[i]);
        }
        if (first && first_candidate_within_two_hops(c)) outcome_[i] |= BATCH;
        // The neighbours all came after c; they may now come first.
        if ((outcome_[i] & BATCH) || later)
            for (const auto* arcs : {&g_.out_arcs[c], &g_.in_arcs[c]})
                for (const ContractionArc& arc : *arcs) mark_for_retest(arc.node);
        mark_for_retest(c);
    });
    batch_.clear();
    for (size_t i = 0; i < count; ++i) {
        check_interrupt_at(i);
        const uint32_t c = candidates_[i];
        if (outcome_[i] & RECOMPUTED) {
            key_[c] = fresh_[i];
            state_.dirty[g_.node_of[c]] = 0;
        }
        if (outcome_[i] & BATCH) batch_.push_back(c);
    }
    // A limited batch keeps its first nodes in contraction order.
    if (config_.batch_size != 0 && batch_.size() > config_.batch_size) {
        auto first = [&](uint32_t a, uint32_t b) { return before(a, b, key_[b]); };
        std::nth_element(batch_.begin(), batch_.begin() + config_.batch_size, batch_.end(), first);
        batch_.resize(config_.batch_size);
        std::sort(batch_.begin(), batch_.end());
    }
}

// The shortcuts of the batch. The batch is contracted as if one node after
// another in batch order, each from the overlay as it stood when the pass
// began: the witnesses of a batch node avoid the batch nodes before it,
// which are gone by its turn, and may use those after it, which are still
// there (their shortcuts are missing, so a witness is only ever missed,
// never invented). Without that order two batch nodes could each take a path
// through the other as witness, and neither would add its shortcut.
void ParallelContraction::find_batch_shortcuts() {
    for (size_t i = 0; i < batch_.size(); ++i) g_.contracted[batch_[i]] = static_cast<uint32_t>(i + 1);
    if (results_.size() < batch_.size()) results_.resize(batch_.size());
    pool_.run(batch_.size(), [&](uint32_t t, size_t i) {
        check_interrupt();
        std::vector<Shortcut>& list = results_[i];
        list.clear();
        const uint32_t c = batch_[i], v = g_.node_of[c];
        find_shortcuts<true>(
            g_, workspaces_[t], c, config_.witness_settle_limit,
            [&](uint32_t u, uint32_t w, double weight) { list.push_back({u, w, weight, v}); });
    });
}

// Contracts the batch: each node's shortcuts, counters, frozen arcs and
// removal touch only its own neighbourhood, which no other batch node
// shares, so the nodes are merged side by side and the overlay ends up as
// contracting them one after another would leave it.
void ParallelContraction::merge_batch() {
    const size_t first = state_.order.size();  // contraction index of the batch's first node
    state_.order.resize(first + batch_.size());
    for (uint32_t c : batch_) g_.reserve_frozen(c);
    g_.size_frozen();
    pool_.run(batch_.size(), [&](uint32_t, size_t k) {
        if (k % 64 == 0) check_interrupt();
        const uint32_t c = batch_[k], v = g_.node_of[c];
        state_.level[v] = static_cast<uint32_t>(first + k);
        state_.order[first + k] = v;
        g_.fill_frozen(c, first + k);
        for (const Shortcut& s : results_[k]) g_.upsert_arc(s.from, s.to, s.middle, s.weight);
        const uint32_t next_depth = state_.depth[v] + 1;
        auto is_c = [c](const ContractionArc& arc) { return arc.node == c; };
        auto touch = [&](uint32_t x) {
            const uint32_t gx = g_.node_of[x];
            ++state_.contracted_neighbors[gx];
            state_.depth[gx] = std::max(state_.depth[gx], next_depth);
            state_.dirty[gx] = 1;
        };
        for (const ContractionArc& arc : g_.out_arcs[c]) {
            touch(arc.node);
            std::erase_if(g_.in_arcs[arc.node], is_c);
        }
        for (const ContractionArc& arc : g_.in_arcs[c]) {
            touch(arc.node);
            std::erase_if(g_.out_arcs[arc.node], is_c);
        }
        g_.release(c);
    });
    g_.live_count -= static_cast<uint32_t>(batch_.size());
}

// Renumbers the core when the overlay does, carrying the priorities over;
// every live node is tested again.
void ParallelContraction::compact() {
    if (!g_.compaction_due()) return;
    std::vector<double> by_node(n_);
    for (uint32_t c = 0; c < g_.node_of.size(); ++c) {
        check_interrupt_at(c);
        if (!g_.contracted[c]) by_node[g_.node_of[c]] = key_[c];
    }
    g_.compact();
    const uint32_t range = static_cast<uint32_t>(g_.node_of.size());
    for (uint32_t c = 0; c < range; ++c) {
        check_interrupt_at(c);
        key_[c] = by_node[g_.node_of[c]];
    }
    std::fill(retest_.begin(), retest_.begin() + range, 1);
    std::fill(candidate_.begin(), candidate_.begin() + range, 0);
}

void ParallelContraction::contract_tail(const ProgressCallback& progress) {
    std::vector<PriorityEntry> entries;
    entries.reserve(g_.live_count);
    for (uint32_t c = 0; c < g_.node_of.size(); ++c)
        if (!g_.contracted[c]) entries.push_back({key_[c], g_.node_of[c]});
    contract_in_priority_order(g_, state_, workspaces_[0], std::move(entries), config_, progress);
}

void ParallelContraction::run(const ProgressCallback& progress) {
    pool_.run(n_, [&](uint32_t t, size_t v) {
        if (v % 64 == 0) check_interrupt();
        key_[v] = node_priority(g_, workspaces_[t], static_cast<uint32_t>(v), 0, 0, config_);
    });
    while (g_.live_count > 0) {
        check_interrupt();
        ++pass_;
        select_candidates();
        choose_batch();
        find_batch_shortcuts();
        merge_batch();
        if (progress) progress(percent(state_.order.size(), n_));
        if (candidates_.size() < TAIL_CANDIDATES) break;
        compact();
    }
    contract_tail(progress);
}

}  // namespace

void contract_parallel(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                       const ProgressCallback& progress, WorkerPool& pool) {
    ParallelContraction(g, state, config, pool).run(progress);
}

}  // namespace sontix::ch_build
