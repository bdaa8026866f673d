/*
 * Runs the one-shot reference searches by giving dijkstra_detail::search a fresh FourHeap and a
 * distance array set to +inf. Each public entry point tries a dynamic_cast to ArrayGraph and
 * instantiates the template on it, or else on the SontixGraph interface. Only dijkstra keeps
 * predecessors, which reconstruct_path reads back into a node path.
 */
#include "core/dijkstra.h"

#include <algorithm>

namespace sontix {

namespace {

// Distances in a plain array, for the one-shot searches.
struct PlainDistances {
    double* dist;
    double get(uint32_t v) const { return dist[v]; }
    void set(uint32_t v, double d) { dist[v] = d; }
};

constexpr auto every_edge = [](uint32_t, uint32_t) { return true; };

// One search over `dist` (sized and +inf everywhere); `pred` may be null.
template <class Graph>
double search(const Graph& graph, uint32_t source, uint32_t target, double* dist, uint32_t* pred) {
    FourHeap heap;
    heap.reserve(graph.node_count());
    PlainDistances distances{dist};
    return dijkstra_detail::search(
        graph, heap, distances, source, target,
        [pred](uint32_t v, uint32_t u) {
            // pred is null for distance-only calls; otherwise each improvement overwrites v's
            // entry, so the u that set the final distance stays.
            if (pred) pred[v] = u;
        },
        every_edge);
}

template <class Graph>
DijkstraResult dijkstra_impl(const Graph& graph, uint32_t source) {
    DijkstraResult result;
    result.dist.assign(graph.node_count(), INF_WEIGHT);
    result.pred.assign(graph.node_count(), INVALID_NODE);
    // INVALID_NODE as target is never popped, so every reachable node gets settled.
    search(graph, source, INVALID_NODE, result.dist.data(), result.pred.data());
    return result;
}

template <class Graph>
double dijkstra_pair_impl(const Graph& graph, uint32_t source, uint32_t target) {
    // The search would also return 0 at its first pop; returning here skips allocating the
    // node-count array.
    if (source == target) return 0.0;
    std::vector<double> dist(graph.node_count(), INF_WEIGHT);
    return search(graph, source, target, dist.data(), nullptr);
}

}  // namespace

DijkstraResult dijkstra(const SontixGraph& graph, uint32_t source) {
    if (auto* array = dynamic_cast<const ArrayGraph*>(&graph)) return dijkstra_impl(*array, source);
    return dijkstra_impl(graph, source);
}

void dijkstra_distances(const ArrayGraph& graph, uint32_t source, std::vector<double>& dist) {
    dist.assign(graph.node_count(), INF_WEIGHT);
    search(graph, source, INVALID_NODE, dist.data(), nullptr);
}

double dijkstra_pair(const SontixGraph& graph, uint32_t source, uint32_t target) {
    if (auto* array = dynamic_cast<const ArrayGraph*>(&graph))
        return dijkstra_pair_impl(*array, source, target);
    return dijkstra_pair_impl(graph, source, target);
}

std::vector<uint32_t> reconstruct_path(const DijkstraResult& result, uint32_t /*source*/, uint32_t target) {
    std::vector<uint32_t> path;
    // Without this check an unreached target, whose pred is INVALID_NODE, would give a one-node
    // path. With pred[3] = 1, pred[1] = 0 and pred[0] = INVALID_NODE, target 3 collects 3, 1, 0
    // and reverses to 0, 1, 3.
    if (target == INVALID_NODE || result.dist[target] == INF_WEIGHT) return path;
    for (uint32_t v = target; v != INVALID_NODE; v = result.pred[v]) path.push_back(v);
    std::reverse(path.begin(), path.end());
    return path;
}

DijkstraSearch::DijkstraSearch(const ArrayGraph& graph)
    : graph_(&graph), dist_(graph.node_count(), INF_WEIGHT) {}

}  // namespace sontix
