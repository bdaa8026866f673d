#include "analysis/route_fragility.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "core/blocked_query.h"
#include "core/ch_query.h"

namespace sontix {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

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

// Route of one pair, then one blocked query per route edge (one per run of
// edges joined by pass-through nodes). `blocked_query` is asked for only when
// the route has an edge.
template <class GetBlockedQuery>
void fragility_of_pair(const CHQuery& route_query, GetBlockedQuery&& blocked_query, uint32_t source,
                       uint32_t target, FragilityResult& result) {
    RouteResult route = route_query.route(source, target);
    result.primary_distance = route.distance;
    result.primary_path = std::move(route.path);
    const size_t n = result.primary_path.size();
    if (!(result.primary_distance < INF) || n < 2) return;
    const BlockedCHQuery& query = blocked_query();
    const std::vector<uint32_t>& path = result.primary_path;
    result.edge_fragilities.assign(n - 1, EdgeFragility{});
    std::vector<BlockedCHQuery::EdgePair> blocked(1);
    for (size_t i = 1; i < n; ++i) {
        EdgeFragility& entry = result.edge_fragilities[i - 1];
        entry.source = path[i - 1];
        entry.target = path[i];
        if (i >= 2 && passes_through(query, source, target, path[i - 2], path[i - 1], path[i])) {
            entry.replacement_distance = result.edge_fragilities[i - 2].replacement_distance;
        } else {
            blocked[0] = {entry.source, entry.target};
            entry.replacement_distance = query.distance_blocking(source, target, blocked);
        }
        entry.fragility_ratio = entry.replacement_distance < INF
                                    ? entry.replacement_distance / result.primary_distance
                                    : INF;
    }
}

}  // namespace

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

std::vector<FragilityResult> batch_fragility(const ContractionResult& ch,
                                             const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph,
                                             const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                                             FragilityConfig config) {
    std::vector<FragilityResult> results(pairs.size());
    const BlockedCHQuery prototype(ch, shortcut_index, graph);
    size_t threads = config.thread_count != 0 ? config.thread_count : std::thread::hardware_concurrency();
    threads = std::min(std::max<size_t>(threads, 1), pairs.size());
    if (threads <= 1) {
        CHQuery route_query(ch);
        for (size_t i = 0; i < pairs.size(); ++i)
            fragility_of_pair(route_query, [&]() -> const BlockedCHQuery& { return prototype; },
                              pairs[i].first, pairs[i].second, results[i]);
        return results;
    }
    // Each worker owns one query pair (the blocked queries share the reverse
    // adjacency) and takes the next pair index until none is left; every
    // result slot is written by exactly one worker.
    std::atomic<size_t> next{0};
    std::vector<std::exception_ptr> errors(threads);
    auto work = [&](size_t w) {
        try {
            CHQuery route_query(ch);
            BlockedCHQuery blocked_query(prototype);
            for (size_t i = next.fetch_add(1); i < pairs.size(); i = next.fetch_add(1))
                fragility_of_pair(route_query, [&]() -> const BlockedCHQuery& { return blocked_query; },
                                  pairs[i].first, pairs[i].second, results[i]);
        } catch (...) {
            errors[w] = std::current_exception();
            next.store(pairs.size());
        }
    };
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    for (size_t w = 1; w < threads; ++w) {
        try {
            workers.emplace_back(work, w);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    work(0);
    for (std::thread& t : workers) t.join();
    for (const std::exception_ptr& error : errors)
        if (error) std::rethrow_exception(error);
    return results;
}

}  // namespace sontix
