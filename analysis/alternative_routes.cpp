#include "analysis/alternative_routes.h"

#include <algorithm>
#include <unordered_set>

#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

ViaPathSearch::ViaPathSearch(const ContractionResult& ch) : query_(ch) {}

std::vector<AlternateRouteResult> ViaPathSearch::find(uint32_t source, uint32_t target,
                                                      const ViaPathConfig& config) {
    check_not_nan("find_alternative_routes", "max_stretch", config.max_stretch);
    check_not_nan("find_alternative_routes", "max_sharing", config.max_sharing);
    std::vector<AlternateRouteResult> accepted;
    if (source == target) return accepted;
    const RouteResult primary = query_.route(source, target);
    const double shortest = primary.distance;
    if (shortest == INF_WEIGHT) return accepted;

    // Both full searches run in the query's own workspace (the route queries
    // below reset it, so everything needed is copied out first). Without
    // stalling every label is the exact distance within its half.
    CHQuery::Workspace& ws = query_.workspace();
    if (!ws.initialized) ws.init(query_.num_nodes());
    ws.reset();
    forward_settled_.clear();
    query_.full_search(ws, CHQuery::Side::forward, source, false,
                       [&](uint32_t v, double) { forward_settled_.push_back(v); });
    query_.full_search(ws, CHQuery::Side::backward, target, false, [](uint32_t, double) {});

    // An infinite max_stretch sets no limit, also on a route of length 0
    // (where the product would be NaN, which no candidate passes).
    const double limit = config.max_stretch == INF_WEIGHT ? INF_WEIGHT : config.max_stretch * shortest;
    std::unordered_set<uint64_t> route_edges;
    std::unordered_set<uint32_t> route_nodes(primary.path.begin(), primary.path.end());
    route_edges.reserve(primary.path.size());
    for (size_t i = 0; i < primary.path.size(); ++i) {
        if (i + 1 < primary.path.size()) route_edges.insert(edge_key(primary.path[i], primary.path[i + 1]));
    }

    // Via candidates: settled by both searches (the backward labels of a full
    // search are final), off the shortest route, not too long.
    candidates_.clear();
    for (uint32_t v : forward_settled_) {
        const double cost = ws.forward_distance(v) + ws.backward_distance(v);
        if (cost < INF_WEIGHT && cost <= limit && !route_nodes.count(v)) candidates_.push_back({v, cost});
    }
    std::sort(candidates_.begin(), candidates_.end(), [](const Candidate& a, const Candidate& b) {
        return a.cost < b.cost || (a.cost == b.cost && a.node < b.node);
    });

    for (const Candidate& c : candidates_) {
        if (accepted.size() >= config.max_alternatives) break;
        check_interrupt();  // two route queries per candidate, and candidates may be many
        RouteResult to_via = query_.route(source, c.node);
        if (to_via.distance == INF_WEIGHT) continue;
        RouteResult from_via = query_.route(c.node, target);
        if (from_via.distance == INF_WEIGHT) continue;
        AlternateRouteResult alt;
        alt.distance = to_via.distance + from_via.distance;
        alt.path = std::move(to_via.path);
        alt.path.insert(alt.path.end(), from_via.path.begin() + 1, from_via.path.end());
        // Equal lengths count as stretch 1, also for a route of length 0.
        alt.stretch = alt.distance == shortest ? 1.0 : alt.distance / shortest;
        if (alt.stretch > config.max_stretch) continue;
        if (visits_a_node_twice(alt.path)) continue;
        size_t shared = 0;
        for (size_t i = 0; i + 1 < alt.path.size(); ++i)
            shared += route_edges.count(edge_key(alt.path[i], alt.path[i + 1]));
        alt.sharing = static_cast<double>(shared) / static_cast<double>(alt.path.size() - 1);
        if (alt.sharing >= config.max_sharing) continue;
        bool repeat = std::any_of(accepted.begin(), accepted.end(),
                                  [&](const AlternateRouteResult& a) { return a.path == alt.path; });
        if (repeat) continue;
        accepted.push_back(std::move(alt));
    }
    return accepted;
}

bool ViaPathSearch::visits_a_node_twice(const std::vector<uint32_t>& path) {
    // The marks outlive the call: each path takes a new generation, so no
    // candidate pays for clearing them.
    if (on_path_.size() != query_.num_nodes()) on_path_.resize(query_.num_nodes());
    on_path_.reset();
    for (uint32_t v : path)
        if (!on_path_.insert(v)) return true;
    return false;
}

std::vector<AlternateRouteResult> find_alternative_routes(const ContractionResult& ch, uint32_t source,
                                                          uint32_t target, ViaPathConfig config) {
    ViaPathSearch search(ch);
    return search.find(source, target, config);
}

}  // namespace sontix
