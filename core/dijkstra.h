// Reference shortest-path searches over the graph interface.
//
// dist is +inf for unreached nodes; pred is INVALID_NODE for the source and for
// unreached nodes. Of several equally short paths the first one found keeps its
// predecessor (strict comparison). Node ids must be below the node count.
#pragma once

#include <cstdint>
#include <vector>

#include "core/four_heap.h"
#include "core/graph.h"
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
std::vector<uint32_t> reconstruct_path(const DijkstraResult& result, uint32_t source,
                                       uint32_t target);

// Reusable one-to-one search for callers that run many of them on one graph:
// the workspace is sized once and reset by a generation stamp per query.
class DijkstraSearch {
public:
    explicit DijkstraSearch(const ArrayGraph& graph);
    // Same answer as dijkstra_pair.
    double distance(uint32_t source, uint32_t target);

private:
    const ArrayGraph* graph_;
    StampedArray<double> dist_;
    FourHeap heap_;
};

}  // namespace sontix
