#include "core/dijkstra.h"

#include <algorithm>

namespace sontix {

namespace {

// The plain search shared by dijkstra and dijkstra_pair. The graph type is a
// template parameter so that ArrayGraph (final) reads its arrays without
// virtual calls; other implementations go through the interface. `pred` may be
// null; with a target the search returns at its first pop (its final
// distance), otherwise it settles everything reachable and returns +inf.
template <class Graph>
double search(const Graph& graph, uint32_t source, uint32_t target, double* dist, uint32_t* pred) {
    FourHeap heap;
    heap.reserve(graph.node_count());
    dist[source] = 0.0;
    heap.push(source, 0.0);
    while (!heap.empty()) {
        auto [u, d] = heap.pop();
        if (u == target) return d;
        if (d > dist[u]) continue;
        auto targets = graph.outgoing_targets(u);
        auto weights = graph.outgoing_weights(u);
        for (size_t i = 0; i < targets.size(); ++i) {
            uint32_t v = targets[i];
            double nd = weights[i] + d;
            if (dist[v] > nd) {
                dist[v] = nd;
                if (pred) pred[v] = u;
                heap.push(v, nd);
            }
        }
    }
    return INF_WEIGHT;
}

template <class Graph>
DijkstraResult dijkstra_impl(const Graph& graph, uint32_t source) {
    DijkstraResult result;
    result.dist.assign(graph.node_count(), INF_WEIGHT);
    result.pred.assign(graph.node_count(), INVALID_NODE);
    search(graph, source, INVALID_NODE, result.dist.data(), result.pred.data());
    return result;
}

template <class Graph>
double dijkstra_pair_impl(const Graph& graph, uint32_t source, uint32_t target) {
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

std::vector<uint32_t> reconstruct_path(const DijkstraResult& result, uint32_t /*source*/,
                                       uint32_t target) {
    std::vector<uint32_t> path;
    if (target == INVALID_NODE || result.dist[target] == INF_WEIGHT) return path;
    for (uint32_t v = target; v != INVALID_NODE; v = result.pred[v]) path.push_back(v);
    std::reverse(path.begin(), path.end());
    return path;
}

DijkstraSearch::DijkstraSearch(const ArrayGraph& graph)
    : graph_(&graph), dist_(graph.node_count(), INF_WEIGHT) {}

double DijkstraSearch::distance(uint32_t source, uint32_t target) {
    if (source == target) return 0.0;
    dist_.reset();
    heap_.clear();
    dist_.set(source, 0.0);
    heap_.push(source, 0.0);
    const ArrayGraph& g = *graph_;
    while (!heap_.empty()) {
        auto [u, d] = heap_.pop();
        if (u == target) return d;
        if (d > dist_.get(u)) continue;
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            uint32_t v = g.targets[e];
            double nd = g.weights[e] + d;
            if (dist_.get(v) > nd) {
                dist_.set(v, nd);
                heap_.push(v, nd);
            }
        }
    }
    return INF_WEIGHT;
}

}  // namespace sontix
