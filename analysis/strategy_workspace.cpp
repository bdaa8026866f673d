/*
 * Builds the random origin-destination sample of an area and scores removal orders against it.
 * Sampling draws attempts in batches and measures each batch with one targeted search per distinct
 * origin, then groups the kept pairs by origin. Scoring works origin by origin: it closes every
 * road of the order, searches once, then reopens the roads from last to first, repairing the table
 * after each. Each state's distances for that origin's pairs go into a per-level row. All of this
 * shares one StrategySearch's closed flags and table, which score_removal_levels expects with no
 * road closed and leaves with none closed.
 */
#include "analysis/strategy_workspace.h"

#include <algorithm>
#include <stdexcept>

#include "analysis/road_closures.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

// The groups of pairs by origin, origins in order of first appearance.
void group_by_origin(StrategyWorkspace& ws) {
    // A counting sort: position maps an origin node to its group index. For example, origins [5,
    // 2, 5] give origins [5, 2], offsets [0, 2, 3] and by_origin [0, 2, 1].
    const uint32_t n = ws.adjacency.node_count;
    std::vector<uint32_t> position(n, INVALID_NODE);
    std::vector<uint32_t> count;
    for (const OdPair& p : ws.od_pairs) {
        if (position[p.origin] == INVALID_NODE) {
            position[p.origin] = static_cast<uint32_t>(ws.origins.size());
            ws.origins.push_back(p.origin);
            count.push_back(0);
        }
        ++count[position[p.origin]];
    }
    ws.origin_offsets.assign(ws.origins.size() + 1, 0);
    for (size_t i = 0; i < count.size(); ++i) ws.origin_offsets[i + 1] = ws.origin_offsets[i] + count[i];
    ws.by_origin.resize(ws.od_pairs.size());
    // Each group's write cursor starts at its offset, and the fill goes in pair order, so each
    // group keeps drawing order.
    std::vector<uint32_t> next(ws.origin_offsets.begin(), ws.origin_offsets.end() - 1);
    for (uint32_t i = 0; i < ws.od_pairs.size(); ++i)
        ws.by_origin[next[position[ws.od_pairs[i].origin]]++] = i;
}

}  // namespace

StrategyWorkspace build_strategy_baseline(const ArrayGraph& graph, uint32_t od_sample_count, uint64_t seed) {
    StrategyWorkspace ws;
    const uint32_t n = graph.node_count();
    if (n < 2) {
        ws.adjacency = build_local_graph(graph);
        return ws;
    }
    // The targeted searches of an IncrementalSSSP without sources; its graph
    // becomes the workspace's afterwards.
    IncrementalSSSP search(build_local_graph(graph), {}, {});

    // For example, 20 wanted allows 100 attempts.
    const uint64_t wanted = od_sample_count == 0 ? 20 : od_sample_count;
    uint64_t attempts_left = 5 * wanted;
    Rng64 rng(seed);
    // Each attempt keeps at most one pair, so the next `wanted - kept`
    // attempts are made whatever they yield: they are drawn as one batch,
    // and its distances come from one search per distinct origin.
    std::vector<std::pair<uint32_t, uint32_t>> batch;  // (origin, destination) per attempt
    std::vector<uint32_t> order, targets;
    std::vector<double> batch_dist, values;
    while (ws.od_pairs.size() < wanted && attempts_left > 0) {
        // Only as many attempts as pairs still missing: 17 kept of 20 with 30 attempts left draws
        // a batch of 3.
        const uint64_t count = std::min<uint64_t>(wanted - ws.od_pairs.size(), attempts_left);
        attempts_left -= count;
        batch.resize(count);
        for (auto& [o, d] : batch) {
            o = uniform_int<uint32_t>(rng, 0, n - 1);
            d = uniform_int<uint32_t>(rng, 0, n - 1);
        }
        order.clear();
        // Attempts whose origin equals the destination are not searched; their batch_dist stays
        // UNREACHED_DISTANCE, so the loop below rejects them.
        for (uint32_t i = 0; i < count; ++i)
            if (batch[i].first != batch[i].second) order.push_back(i);
        // A stable sort by origin makes each origin's attempts one contiguous run, so each origin
        // needs only one search.
        interruptible_stable_sort(order.begin(), order.end(),
                                  [&](uint32_t a, uint32_t b) { return batch[a].first < batch[b].first; });
        batch_dist.assign(count, UNREACHED_DISTANCE);
        for (size_t first = 0; first < order.size();) {
            check_interrupt();
            const uint32_t origin = batch[order[first]].first;
            size_t last = first;
            targets.clear();
            while (last < order.size() && batch[order[last]].first == origin)
                targets.push_back(batch[order[last++]].second);
            values.resize(targets.size());
            // values[i - first] is the distance to the destination of the run's i-th attempt.
            search.distances_to(origin, targets, false, values);
            for (size_t i = first; i < last; ++i) batch_dist[order[i]] = values[i - first];
            first = last;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const double d = batch_dist[i];
            // Requiring d > 0 rejects pairs joined only by zero-weight arcs, whose baseline would
            // later be a divisor.
            if (d < UNREACHED_DISTANCE && d > 0.0)
                ws.od_pairs.push_back({batch[i].first, batch[i].second, d});
        }
    }
    // The graph is moved out only after the last search has used it.
    ws.adjacency = std::move(search.graph);
    group_by_origin(ws);
    return ws;
}

// Every arc starts open.
StrategySearch::StrategySearch(const LocalGraph& graph) : graph_(graph), closed_(graph.arcs.size(), 0) {}

void StrategySearch::dijkstra_skip_blocked(uint32_t source) {
    if (source >= graph_.node_count) throw std::out_of_range("source is out of range");
    search_open_arcs(graph_, closed_, source, table_, heap_);
}

void StrategySearch::repair_distances_after_restore(uint32_t u, uint32_t v) {
    unblock(u, v);
    repair_reopened_road(graph_, closed_, table_, u, v, heap_);
}

double od_degradation_score(std::span<const OdPair> pairs, std::span<const double> current) {
    if (pairs.empty()) return 0.0;
    uint32_t reached = 0;
    double stretch_sum = 0.0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        // Written as a negated comparison, so a NaN distance also counts as unreached.
        if (!(current[i] < UNREACHED_DISTANCE)) continue;
        ++reached;
        stretch_sum += current[i] / pairs[i].baseline_distance;
    }
    // For example, P = 4, r = 3 and S = 4.5 give stretch (1.5 - 1) / 5 = 0.1 and score 0.6 x 0.25
    // + 0.04 = 0.19.
    double stretch = reached > 0 ? (stretch_sum / reached - 1.0) / 5.0 : -0.2;
    stretch = std::min(stretch, 1.0);
    const double lost = 1.0 - static_cast<double>(reached) / static_cast<double>(pairs.size());
    return 0.6 * lost + 0.4 * stretch;
}

std::vector<double> score_removal_levels(const StrategyWorkspace& ws,
                                         std::span<const std::pair<uint32_t, uint32_t>> removal, uint32_t k,
                                         StrategySearch& search) {
    if (k > removal.size()) throw std::invalid_argument("score_removal_levels: k exceeds the removal order");
    std::vector<double> scores(k, 0.0);
    const size_t pair_count = ws.od_pairs.size();
    if (k == 0 || pair_count == 0) return scores;

    // Which entries reopen their road when taken back (the last listed one).
    std::vector<uint8_t> reopens(k, 0);
    {
        ListedClosures closures;
        for (uint32_t j = 0; j < k; ++j) closures.close(removal[j].first, removal[j].second);
        // Taking the entries back from k - 1 down gives the order used below, so a road listed
        // several times is repaired only when ListedClosures reports it actually reopened.
        for (uint32_t j = k; j-- > 0;) reopens[j] = closures.reopen(removal[j].first, removal[j].second);
    }

    // current[(j - 1) x P + p]: the distance of pair p at level j.
    std::vector<double> current(static_cast<size_t>(k) * pair_count);
    auto record = [&](uint32_t level, uint32_t first, uint32_t last) {
        double* row = current.data() + static_cast<size_t>(level - 1) * pair_count;
        const std::vector<double>& table = search.table();
        for (uint32_t i = first; i < last; ++i) {
            const uint32_t p = ws.by_origin[i];
            row[p] = table[ws.od_pairs[p].destination];
        }
    };
    for (size_t o = 0; o < ws.origins.size(); ++o) {
        check_interrupt();
        const uint32_t first = ws.origin_offsets[o], last = ws.origin_offsets[o + 1];
        // Each origin starts from the full closure state, because the previous origin reopened
        // every road.
        for (uint32_t j = 0; j < k; ++j) search.block(removal[j].first, removal[j].second);
        search.dijkstra_skip_blocked(ws.origins[o]);
        record(k, first, last);
        // After entry j is taken back, the table holds the distances of level j, roads removal[0
        // .. j) closed. With k = 1 this loop does not run.
        for (uint32_t j = k - 1; j >= 1; --j) {
            if (reopens[j]) search.repair_distances_after_restore(removal[j].first, removal[j].second);
            record(j, first, last);
        }
        // No level 0 is recorded, so the last road reopens without repairing the table. This
        // leaves the search with no road closed for the next origin.
        search.unblock(removal[0].first, removal[0].second);
    }
    // Scores are computed only once every origin has filled its part of each level's row.
    for (uint32_t j = 1; j <= k; ++j)
        scores[j - 1] = od_degradation_score(
            ws.od_pairs,
            std::span<const double>(current.data() + static_cast<size_t>(j - 1) * pair_count, pair_count));
    return scores;
}

}  // namespace sontix
