// Reference shortest-path searches over the graph interface.
//
// dist is +inf for unreached nodes; pred is INVALID_NODE for the source and for
// unreached nodes. Of several equally short paths the first one found keeps its
// predecessor (strict comparison). Node ids must be below the node count.
// Long searches run check_interrupt() (core/interrupt.h) as they settle.
#pragma once

#include <cstdint>
#include <vector>

#include "core/four_heap.h"
#include "core/graph.h"
#include "core/interrupt.h"
#include "core/stamped.h"

namespace sontix {

struct DijkstraResult {
    std::vector<double> dist;
    std::vector<uint32_t> pred;
};

// One-to-all search; settles everything reachable from source.
DijkstraResult dijkstra(const SontixGraph& graph, uint32_t source);

// One-to-all distances only (no predecessors) into `dist`, resized to the
// node count; the same values as dijkstra(graph, source).dist.
void dijkstra_distances(const ArrayGraph& graph, uint32_t source, std::vector<double>& dist);

// One-to-one distance with an early stop at target; +inf when unreachable,
// 0 when source == target.
double dijkstra_pair(const SontixGraph& graph, uint32_t source, uint32_t target);

// Node path source .. target read back from predecessors; empty when target is
// INVALID_NODE or unreached. The path starts at the node that ends the
// predecessor chain (the search's source); `source` is not consulted.
std::vector<uint32_t> reconstruct_path(const DijkstraResult& result, uint32_t source, uint32_t target);

namespace dijkstra_detail {

// The plain Dijkstra loop behind every search of this header. Settles from
// `source` with `heap` (empty on entry), keeping tentative distances in
// `dist` (get/set, +inf for an unreached node), and returns at the first pop
// of `target` (its final distance); when target is never popped (also when
// it is INVALID_NODE) everything reachable is settled and the result is
// +inf. `reached(v, u)` is called whenever v's distance improves through u.
// Only the edges u -> v with usable(u, v) are followed. The graph type is a
// template parameter so that ArrayGraph (final) reads its arrays without
// virtual calls.
template <class Graph, class Dist, class Reached, class Usable>
double search(const Graph& graph, FourHeap& heap, Dist& dist, uint32_t source, uint32_t target,
              Reached&& reached, Usable&& usable) {
    dist.set(source, 0.0);
    heap.push(source, 0.0);
    InterruptCountdown<> interrupt;
    while (!heap.empty()) {
        interrupt.tick();
        auto [u, d] = heap.pop();
        if (u == target) return d;
        if (d > dist.get(u)) continue;
        auto targets = graph.outgoing_targets(u);
        auto weights = graph.outgoing_weights(u);
        for (size_t i = 0; i < targets.size(); ++i) {
            const uint32_t v = targets[i];
            if (!usable(u, v)) continue;
            const double nd = weights[i] + d;
            if (dist.get(v) > nd) {
                dist.set(v, nd);
                reached(v, u);
                heap.push(v, nd);
            }
        }
    }
    return INF_WEIGHT;
}

}  // namespace dijkstra_detail

// Reusable one-to-one search for callers that run many of them on one graph:
// the workspace is sized once and reset by a generation stamp per query.
class DijkstraSearch {
public:
    explicit DijkstraSearch(const ArrayGraph& graph);
    // Same answer as dijkstra_pair.
    double distance(uint32_t source, uint32_t target) {
        return distance(source, target, [](uint32_t, uint32_t) { return true; });
    }
    // The same search over only the edges u -> v with usable(u, v) (every
    // parallel copy of a pair alike).
    template <class Usable>
    double distance(uint32_t source, uint32_t target, Usable&& usable) {
        if (source == target) return 0.0;
        dist_.reset();
        heap_.clear();
        return dijkstra_detail::search(
            *graph_, heap_, dist_, source, target, [](uint32_t, uint32_t) {}, usable);
    }

private:
    const ArrayGraph* graph_;
    StampedArray<double> dist_;
    FourHeap heap_;
};

}  // namespace sontix
