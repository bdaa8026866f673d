#include "analysis/route_fragility.h"

#include <algorithm>
#include <optional>

#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/interrupt.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

// Whether a simple path can pass node x only between prev and next: x is
// neither end of the query, and every edge into or out of x joins it to prev
// or next. Then blocking prev -> x and blocking x -> next leave the same
// simple source -> target paths (a simple path that used x -> next must have
// entered x from prev, and one that used prev -> x must leave x to next), so
// both replacement distances are one number: the edges of a road segment
// between two junctions (OpenStreetMap shape points, say) share one query.
bool passes_through(const BlockedCHQuery& query, uint32_t source, uint32_t target, uint32_t prev, uint32_t x,
                    uint32_t next) {
    return x != source && x != target && query.passes_between(x, prev, next);
}

// Route of one pair, then the blocked queries of its edges. `blocked_query`
// is asked for only when the route has an edge.
template <class GetBlockedQuery>
void fragility_of_pair(const CHQuery& route_query, GetBlockedQuery&& blocked_query, uint32_t source,
                       uint32_t target, FragilityResult& result) {
    RouteResult route = route_query.route(source, target);
    result.primary_distance = route.distance;
    result.primary_path = std::move(route.path);
    const size_t n = result.primary_path.size();
    if (!(result.primary_distance < INF_WEIGHT) || n < 2) return;
    result.edge_fragilities.assign(n - 1, EdgeFragility{});
    verify_route_edges(blocked_query(), source, target, result, {});
}

}  // namespace

void verify_route_edges(const BlockedCHQuery& query, uint32_t source, uint32_t target,
                        FragilityResult& result, const std::vector<uint8_t>& settled) {
    const std::vector<uint32_t>& path = result.primary_path;
    const size_t n = path.size();
    std::vector<BlockedCHQuery::EdgePair> blocked(1);
    double run_value = INF_WEIGHT;
    bool run_known = false;
    for (size_t i = 1; i < n; ++i) {
        // A run of edges joined by pass-through nodes has one replacement
        // distance, asked for with the run's first edge blocked.
        if (i < 2 || !passes_through(query, source, target, path[i - 2], path[i - 1], path[i])) {
            blocked[0] = {path[i - 1], path[i]};
            run_known = false;
        }
        if (!settled.empty() && settled[i - 1]) continue;
        if (!run_known) {
            check_interrupt();
            run_value = query.distance_blocking(source, target, blocked);
            run_known = true;
        }
        EdgeFragility& entry = result.edge_fragilities[i - 1];
        entry.source = path[i - 1];
        entry.target = path[i];
        entry.replacement_distance = run_value;
        entry.fragility_ratio = fragility_ratio_of(run_value, result.primary_distance);
    }
}

FragilityResult route_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                const ArrayGraph& graph, uint32_t source, uint32_t target,
                                FragilityConfig /*config*/) {
    check_same_hierarchy(ch, shortcut_index, graph);
    FragilityResult result;
    CHQuery route_query(ch);
    std::optional<BlockedCHQuery> blocked_query;
    fragility_of_pair(
        route_query,
        [&]() -> const BlockedCHQuery& {
            if (!blocked_query) blocked_query.emplace(ch, shortcut_index, graph);
            return *blocked_query;
        },
        source, target, result);
    return result;
}

FragilityResult route_fragility(const CHQuery& route_query, const BlockedCHQuery& blocked_query,
                                uint32_t source, uint32_t target) {
    FragilityResult result;
    fragility_of_pair(
        route_query, [&]() -> const BlockedCHQuery& { return blocked_query; }, source, target, result);
    return result;
}

std::vector<FragilityResult> batch_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                             FragilityConfig config) {
    std::vector<FragilityResult> results(pairs.size());
    const BlockedCHQuery prototype(ch, shortcut_index, graph);
    const size_t requested = config.thread_count != 0 ? config.thread_count : hardware_threads();
    WorkerPool pool(
        static_cast<uint32_t>(std::clamp<size_t>(requested, 1, std::max<size_t>(pairs.size(), 1))));
    // Each thread owns one query pair (the blocked queries share the reverse
    // adjacency), made on that thread at its first pair; a lone thread uses
    // the prototype itself, which others copy while it would be searching.
    // Pairs are taken one at a time, as their costs differ.
    std::vector<std::optional<CHQuery>> route_queries(pool.thread_count());
    std::vector<std::optional<BlockedCHQuery>> blocked_queries(pool.thread_count());
    pool.run(
        pairs.size(),
        [&](uint32_t t, size_t i) {
            check_interrupt();
            if (!route_queries[t]) route_queries[t].emplace(ch);
            fragility_of_pair(
                *route_queries[t],
                [&]() -> const BlockedCHQuery& {
                    if (pool.thread_count() == 1) return prototype;
                    if (!blocked_queries[t]) blocked_queries[t].emplace(prototype);
                    return *blocked_queries[t];
                },
                pairs[i].first, pairs[i].second, results[i]);
        },
        1);
    return results;
}

}  // namespace sontix
