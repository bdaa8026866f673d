/*
 * Finds the nodes on region boundaries and sums the edges that cross between regions of a CSR
 * graph, where node u's outgoing edges are the indices offsets[u] up to offsets[u+1]. Both scans
 * first check that the assignment belongs to the graph, then walk nodes in order and each node's
 * edges in order. They call check_interrupt_at at every node and edge so that a long scan can be
 * stopped. summarize_border_edges records the graph identity and a checksum of the region index,
 * and check_border_source later compares that record with the data a summary is used with.
 */
#include "geo/border_edges.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

std::unordered_set<uint32_t> boundary_nodes(const ArrayGraph& graph, const RegionAssignment& assignment) {
    check_assignment_graph(assignment, graph);
    const std::vector<int32_t>& region = assignment.region_index;
    // Listed first, then placed in a set sized for them all: growing a set
    // of millions of nodes rehashes it in one uninterruptible step.
    std::vector<uint32_t> listed;
    for (uint32_t u = 0; u < graph.node_count(); ++u) {
        check_interrupt_at(u);
        const int32_t r = region[u];
        // A negative region index marks an unassigned node, which is listed without looking at its
        // edges.
        if (r < 0) {
            listed.push_back(u);
            continue;
        }
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const uint32_t v = graph.targets[e];
            // The break means u lists only its first foreign target. For example, u in region 0
            // with edges to v in region 1 and then w in region 2 adds u and v, while w is added
            // only by its own scan. Duplicates in the list collapse in the set.
            if (region[v] != r) {
                listed.push_back(u);
                listed.push_back(v);
                break;
            }
        }
    }
    std::unordered_set<uint32_t> nodes;
    // The list size is an upper bound on the set, because duplicates collapse.
    nodes.reserve(listed.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        check_interrupt_at(i);
        nodes.insert(listed[i]);
    }
    return nodes;
}

BorderEdgeResult summarize_border_edges(const ArrayGraph& graph, const RegionAssignment& assignment) {
    check_assignment_graph(assignment, graph);
    const std::vector<int32_t>& region = assignment.region_index;
    BorderEdgeResult result;
    for (uint32_t u = 0; u < graph.node_count(); ++u) {
        check_interrupt_at(u);
        const int32_t ru = region[u];
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const int32_t rv = region[graph.targets[e]];
            // Only equal indices skip the edge, so an edge between two nodes with the same
            // negative index is skipped too.
            if (ru == rv) continue;
            if (ru < 0 || rv < 0) {
                ++result.unassigned_edges;
                continue;
            }
            const double w = graph.weights[e];
            // Ordering the pair puts u→v and v→u in one summary; regions 3 and 1 both give the key
            // {1, 3}.
            const RegionPair pair{std::min(ru, rv), std::max(ru, rv)};
            auto [it, inserted] = result.summaries.try_emplace(pair);
            BorderEdgeSummary& s = it->second;
            if (inserted) {
                // The first edge of a pair sets min, max and total to its own weight, and
                // override_weight starts at 0.
                s = BorderEdgeSummary{pair, 1, w, w, w, 0.0};
            } else {
                ++s.edge_count;
                s.total_weight += w;
                if (w < s.min_weight) s.min_weight = w;
                if (w > s.max_weight) s.max_weight = w;
            }
        }
    }
    result.connected_pairs = static_cast<uint32_t>(result.summaries.size());
    for (const auto& [pair, s] : result.summaries) result.total_border_edges += s.edge_count;
    // The checksum covers only region_index, so changing region ids or labels keeps the summary
    // valid.
    result.made_from = BorderSource{graph.identity(), array_checksum(region)};
    return result;
}

void check_border_source(const BorderEdgeResult& border, const ArrayGraph& graph,
                         const std::vector<int32_t>& region_index) {
    // A summary without a recorded source passes unchecked.
    if (!border.made_from) return;
    check_graph_identity(border.made_from->graph, graph, "border summary");
    if (border.made_from->region_index_checksum != array_checksum(region_index))
        throw std::invalid_argument(
            "the border edges do not belong to this assignment: they were summarized from another "
            "region index");
}

}  // namespace sontix
