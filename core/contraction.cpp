// The sequential hierarchy build, the assembly of the hierarchy from the
// frozen arcs of either build order, and build_ch.
#include "core/contraction.h"

#include <algorithm>
#include <functional>
#include <queue>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ch_query.h"
#include "core/contraction_overlay.h"
#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

using ch_build::BuildState;
using ch_build::ContractionGraph;

// One half in CSR form from the frozen arcs: node x's arcs are the chunk of
// its contraction index.
void fill_half(uint32_t n, const std::vector<uint32_t>& levels, const std::vector<size_t>& begin,
               const std::vector<uint32_t>& frozen_targets, const std::vector<double>& frozen_weights,
               const std::vector<uint32_t>& frozen_middles, std::vector<uint32_t>& offsets,
               std::vector<uint32_t>& targets, std::vector<double>& weights, std::vector<uint32_t>& middles) {
    if (frozen_targets.size() > UINT32_MAX)
        throw std::length_error("contraction hierarchy: more arcs than 32-bit arc ids allow");
    offsets.assign(static_cast<size_t>(n) + 1, 0);
    for (uint32_t x = 0; x < n; ++x) {
        check_interrupt_at(x);
        offsets[x + 1] = offsets[x] + static_cast<uint32_t>(begin[levels[x] + 1] - begin[levels[x]]);
    }
    const size_t total = frozen_targets.size();
    targets.resize(total);
    weights.resize(total);
    middles.resize(total);
    for (uint32_t x = 0; x < n; ++x) {
        check_interrupt_at(x);
        const size_t from = begin[levels[x]], to = begin[levels[x] + 1];
        std::copy(frozen_targets.begin() + from, frozen_targets.begin() + to, targets.begin() + offsets[x]);
        std::copy(frozen_weights.begin() + from, frozen_weights.begin() + to, weights.begin() + offsets[x]);
        std::copy(frozen_middles.begin() + from, frozen_middles.begin() + to, middles.begin() + offsets[x]);
    }
}

// The map: per ordered pair the middle of its lightest arc. All arcs of a
// pair lie at the pair's lower end (self-loops aside), among the arcs frozen
// when it was contracted.
void fill_map(const ContractionGraph& g, const std::vector<uint32_t>& levels,
              std::unordered_map<uint64_t, uint32_t>& map) {
    const ContractionGraph::Frozen& f = g.frozen;
    map.max_load_factor(1.0f);
    map.reserve(f.up_targets.size() + f.down_targets.size() + g.loop_arcs.size());
    add_lightest_middles(
        g.node_count,
        [&](uint32_t x, bool up) {
            const std::vector<size_t>& begin = up ? f.up_begin : f.down_begin;
            const size_t from = begin[levels[x]], count = begin[levels[x] + 1] - from;
            return HalfArcs{std::span(up ? f.up_targets : f.down_targets).subspan(from, count),
                            std::span(up ? f.up_weights : f.down_weights).subspan(from, count),
                            std::span(up ? f.up_middle : f.down_middle).subspan(from, count)};
        },
        map);
    for (size_t i = 0; i < g.loop_arcs.size(); ++i) {
        check_interrupt_at(i);
        map.emplace(edge_key(g.loop_arcs[i].from, g.loop_arcs[i].to), g.loop_arcs[i].middle);
    }
}

// The hierarchy from the frozen arcs, with its ranked query layout. With a
// pool, the map is filled beside the halves and the layout.
ContractionResult assemble_hierarchy(ContractionGraph& g, BuildState& state, WorkerPool* pool) {
    const uint32_t n = g.node_count;
    ContractionResult ch;
    ch.num_nodes = n;
    ch.levels = std::move(state.level);
    ch.order = std::move(state.order);
    ContractionGraph::Frozen& f = g.frozen;
    auto halves = [&] {
        fill_half(n, ch.levels, f.up_begin, f.up_targets, f.up_weights, f.up_middle, ch.up_offsets,
                  ch.up_targets, ch.up_weights, ch.up_middle);
        fill_half(n, ch.levels, f.down_begin, f.down_targets, f.down_weights, f.down_middle, ch.down_offsets,
                  ch.down_targets, ch.down_weights, ch.down_middle);
        ch.ranked = rank_halves(ch);
    };
    auto map = [&] { fill_map(g, ch.levels, ch.shortcut_map); };
    if (pool) {
        pool->run(2, [&](uint32_t, size_t i) { i == 0 ? map() : halves(); }, 1);
    } else {
        halves();
        map();
    }
    f = ContractionGraph::Frozen{};
    return ch;
}

}  // namespace

namespace ch_build {

void contract_in_priority_order(ContractionGraph& g, BuildState& state, WitnessWorkspace& ws,
                                std::vector<PriorityEntry> entries, const CHBuildConfig& config,
                                const ProgressCallback& progress) {
    const uint32_t n = g.node_count;
    std::priority_queue<PriorityEntry, std::vector<PriorityEntry>, std::greater<PriorityEntry>> heap(
        std::greater<PriorityEntry>{}, std::move(entries));
    const uint32_t step = std::max<uint32_t>(1, n / 100);
    while (!heap.empty()) {
        check_interrupt();
        const uint32_t v = heap.top().second;
        heap.pop();
        // Lazy update: only the popped node's priority is refreshed, and only
        // when a neighbour was contracted since it was last computed (its
        // counters and its own arcs are unchanged otherwise).
        if (state.dirty[v]) {
            state.dirty[v] = 0;
            double p =
                node_priority(g, ws, g.core_of[v], state.contracted_neighbors[v], state.depth[v], config);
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
        const uint32_t count = static_cast<uint32_t>(state.order.size());
        if (progress && count % step == 0) progress(percent(count, n));
    }
}

void contract_sequential(ContractionGraph& g, BuildState& state, const CHBuildConfig& config,
                         const ProgressCallback& progress) {
    const uint32_t n = g.node_count;
    WitnessWorkspace ws(n);
    std::vector<PriorityEntry> entries;
    entries.reserve(n);
    for (uint32_t v = 0; v < n; ++v) {
        if (v % 64 == 0) check_interrupt();
        entries.push_back({node_priority(g, ws, v, 0, 0, config), v});
    }
    contract_in_priority_order(g, state, ws, std::move(entries), config, progress);
}

}  // namespace ch_build

ContractionResult build_ch(const ArrayGraph& graph, CHBuildConfig config, ProgressCallback progress) {
    // Priorities are ordered by a heap and compared between neighbours: a
    // NaN one (an infinite weight times a zero term gives one) orders nothing.
    check_finite("build_ch", "edge_difference_weight", config.edge_difference_weight);
    check_finite("build_ch", "contracted_neighbors_weight", config.contracted_neighbors_weight);
    check_finite("build_ch", "level_weight", config.level_weight);
    ContractionGraph g(graph);
    BuildState state(g.node_count);
    ContractionResult ch;
    if (!config.parallel) {
        if (g.node_count > 0) ch_build::contract_sequential(g, state, config, progress);
        ch = assemble_hierarchy(g, state, nullptr);
    } else {
        WorkerPool pool(config.thread_count != 0 ? config.thread_count : hardware_threads());
        if (g.node_count > 0) ch_build::contract_parallel(g, state, config, progress, pool);
        ch = assemble_hierarchy(g, state, &pool);
    }
    ch.built_on = graph.identity();
    return ch;
}

}  // namespace sontix
