/*
 * Finds an area's entry points (area nodes with an outgoing full-graph edge to a node outside the
 * area) and scores how well they connect through the whole network. find_entry_points walks the
 * area's node map and keeps each node with at least one outside target. analyze_accessibility
 * checks that the hierarchy, shortcut index and graph belong together, fills the entry points, and
 * stops there with fewer than two. Otherwise the area's node count picks the scorer: route
 * fragility for small areas, plain reachability for large ones. Both scorers write into the same
 * result.
 */
#include "analysis/accessibility.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "analysis/route_fragility.h"
#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

// Areas of up to this many nodes are scored by route fragility, larger ones by reachability, which
// costs one distance query per pair.
constexpr uint32_t SMALL_AREA_NODES = 5000;

// Routes between entry pairs (a, b), a < b, lexicographic, until `budget`
// pairs with a route are kept; score from their largest finite ratios.
void score_by_routes(const ArrayGraph& graph, const ContractionResult& ch,
                     const ShortcutIndex& shortcut_index, uint64_t budget, AccessibilityResult& result) {
    const CHQuery route_query(ch);
    const BlockedCHQuery blocked_query(ch, shortcut_index, graph);
    const std::vector<EntryPoint>& entries = result.entry_points;
    // The budget counts kept routes, not tried pairs: pairs without a route are skipped, so more
    // than `budget` pairs may be tried before the loops stop.
    for (size_t a = 0; a < entries.size() && result.entry_routes.size() < budget; ++a)
        for (size_t b = a + 1; b < entries.size() && result.entry_routes.size() < budget; ++b) {
            check_interrupt();
            FragilityResult route =
                route_fragility(route_query, blocked_query, entries[a].graph_node, entries[b].graph_node);
            // Only routed pairs are kept, so entry_routes never holds an unreachable pair.
            if (route.primary_distance != INF_WEIGHT) result.entry_routes.push_back(std::move(route));
        }
    double sum = 0.0;
    uint64_t count = 0;
    for (const FragilityResult& route : result.entry_routes) {
        // The first maximum in route order, as bottleneck_index reads it.
        const EdgeFragility* worst = route.bottleneck();
        if (worst != nullptr && std::isfinite(worst->fragility_ratio)) {
            sum += worst->fragility_ratio;
            ++count;
        }
    }
    // For example, largest ratios 1 and 3 give mean 2 and score 1/3. With no finite ratio the
    // score keeps its default 0.
    if (count > 0) result.accessibility_score = 1.0 / (sum / static_cast<double>(count) + 1.0);
}

// Hierarchy distances between the first min(E, 10) entries of a fixed-seed
// shuffle; score = reachable share of the queried pairs.
void score_by_reachability(const ContractionResult& ch, uint64_t budget, AccessibilityResult& result) {
    const std::vector<EntryPoint>& entries = result.entry_points;
    const CHQuery query(ch);
    Rng64 rng(42);
    std::vector<size_t> order(entries.size());
    std::iota(order.begin(), order.end(), size_t{0});
    shuffle(order.begin(), order.end(), rng);
    // With E = 4 entries there are 6 pairs but a budget of min(6, 5) = 5, so the last pair of the
    // shuffled four is never queried.
    const size_t k = std::min<size_t>(entries.size(), 10);
    uint64_t queried = 0, reachable = 0;
    for (size_t a = 0; a < k && queried < budget; ++a)
        for (size_t b = a + 1; b < k && queried < budget; ++b) {
            ++queried;
            if (query.distance(entries[order[a]].graph_node, entries[order[b]].graph_node) != INF_WEIGHT)
                ++reachable;
        }
    // queried is at least 1 here, because the caller passes E >= 2, which makes k >= 2 and the
    // budget >= 1.
    result.accessibility_score = static_cast<double>(reachable) / static_cast<double>(queried);
}

}  // namespace

std::vector<EntryPoint> find_entry_points(const ArrayGraph& graph, uint32_t area_nodes,
                                          const std::vector<uint32_t>& node_map,
                                          const std::unordered_map<uint32_t, uint32_t>& inside) {
    std::vector<EntryPoint> entries;
    std::vector<uint32_t> outside;
    // Clamping to node_map's size skips area nodes that have no map entry.
    const uint32_t mapped = static_cast<uint32_t>(std::min<size_t>(area_nodes, node_map.size()));
    for (uint32_t t = 0; t < mapped; ++t) {
        check_interrupt_at(t);
        const uint32_t o = node_map[t];
        // An area node with no known full-graph id cannot have outside targets.
        if (o == INVALID_NODE) continue;
        // One buffer is reused across nodes, and the EntryPoint takes its own copy of it.
        outside.clear();
        for (uint32_t v : graph.outgoing_targets(o))
            if (!inside.contains(v)) outside.push_back(v);
        if (!outside.empty()) entries.push_back(EntryPoint{o, t, outside});
    }
    return entries;
}

AccessibilityResult analyze_accessibility(const ArrayGraph& graph, const ContractionResult& ch,
                                          const ShortcutIndex& shortcut_index,
                                          const SubgraphResult& subgraph) {
    check_same_hierarchy(ch, shortcut_index, graph);
    AccessibilityResult result;
    // An empty area returns no entry points and a score of 0.
    if (!subgraph.graph || subgraph.graph->node_count() == 0) return result;
    const uint32_t n = subgraph.graph->node_count();
    result.entry_points = find_entry_points(graph, n, subgraph.new_to_original, subgraph.original_to_new);
    const uint64_t e = result.entry_points.size();
    // With one entry point or none, the entry points are still returned and the score stays 0.
    if (e < 2) return result;
    // For example, e = 5 gives 10 pairs, so the small-area budget is 10 and the large-area budget
    // is 5.
    const uint64_t pairs = e * (e - 1) / 2;
    if (n <= SMALL_AREA_NODES)
        score_by_routes(graph, ch, shortcut_index, std::min<uint64_t>(pairs, 10), result);
    else
        score_by_reachability(ch, std::min<uint64_t>(pairs, 5), result);
    return result;
}

}  // namespace sontix
