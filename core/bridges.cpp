#include "core/bridges.h"

#include <algorithm>

#include "core/blocked_query.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr uint32_t UNSET = 0xFFFFFFFFu;

// One node of the depth-first search: the node, the node it was entered from
// (INVALID_NODE for a root), the next position in its neighbour list (its
// outgoing arcs, then its incoming arcs) and the number of arcs seen so far
// that join it to its parent.
struct Frame {
    uint32_t node;
    uint32_t parent;
    uint32_t next;
    uint32_t parent_arcs;
};

// Bridges of the CSR graph (n nodes, `offsets`, `targets`): per node u, the
// node q when the search entered u through a bridge {q, u}, else
// INVALID_NODE. Every bridge is a pair of the search tree, so this names each
// bridge exactly once.
//
// Each node's neighbours are its outgoing arcs (the CSR itself) and its
// incoming arcs (a transposed copy of the sources), so every arc of a pair
// appears once in each end's list and no pair table is needed: all arcs to
// the parent are the pair the node was entered through, and counting them
// while the node's list is scanned gives the pair's arc count. The search is
// Tarjan's low-link search on the pairs; a tree pair (q, u) separates the
// graph when nothing below u reaches above q (low[u] > disc[q]).
std::vector<uint32_t> bridges_of(uint32_t n, const uint32_t* offsets, const uint32_t* targets) {
    std::vector<uint32_t> bridge_parent(n, INVALID_NODE);
    if (n == 0) return bridge_parent;

    // Incoming arcs, each node's sources ascending.
    const IncomingArcs in = incoming_arcs(n, offsets, [targets](uint32_t e) { return targets[e]; });
    const std::vector<uint32_t>& in_offsets = in.offsets;
    const std::vector<uint32_t>& in_sources = in.sources;

    std::vector<uint32_t> disc(n, UNSET);
    std::vector<uint32_t> low(n, UNSET);
    std::vector<Frame> stack;
    uint32_t counter = 0;
    for (uint32_t root = 0; root < n; ++root) {
        check_interrupt_at(root);
        if (disc[root] != UNSET) continue;
        disc[root] = low[root] = counter++;
        stack.push_back({root, INVALID_NODE, 0, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            const uint32_t u = f.node;
            const uint32_t out_begin = offsets[u];
            const uint32_t out_degree = offsets[u + 1] - out_begin;
            const uint32_t in_begin = in_offsets[u];
            const uint32_t degree = out_degree + (in_offsets[u + 1] - in_begin);
            uint32_t child = INVALID_NODE;
            while (f.next < degree) {
                const uint32_t k = f.next++;
                const uint32_t w =
                    k < out_degree ? targets[out_begin + k] : in_sources[in_begin + (k - out_degree)];
                if (w == u) continue;  // self-loop
                if (w == f.parent) {
                    ++f.parent_arcs;
                } else if (disc[w] == UNSET) {
                    child = w;
                    break;
                } else if (disc[w] < low[u]) {
                    low[u] = disc[w];
                }
            }
            if (child != INVALID_NODE) {
                check_interrupt_at(counter);
                disc[child] = low[child] = counter++;
                stack.push_back({child, u, 0, 0});  // invalidates f
                continue;
            }
            const uint32_t parent_arcs = f.parent_arcs;
            stack.pop_back();
            if (stack.empty()) break;
            const uint32_t q = stack.back().node;
            if (low[u] < low[q]) low[q] = low[u];
            if (low[u] > disc[q] && parent_arcs <= 2) bridge_parent[u] = q;
        }
    }
    return bridge_parent;
}

// The bridges as (smaller, larger) pairs in ascending order: a counting pass
// over the smaller ends. Within one smaller end a, filling by ascending child
// gives the pairs (a, child) in order, preceded by at most one pair (a,
// parent of a), which is moved to its place.
std::vector<NodePair> sorted_pairs(const std::vector<uint32_t>& bridge_parent) {
    const auto n = static_cast<uint32_t>(bridge_parent.size());
    std::vector<uint32_t> start(static_cast<size_t>(n) + 1, 0);
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        if (bridge_parent[u] != INVALID_NODE) ++start[std::min(u, bridge_parent[u]) + 1];
    }
    for (uint32_t a = 0; a < n; ++a) {
        check_interrupt_at(a);
        start[a + 1] += start[a];
    }
    std::vector<NodePair> pairs(start[n]);
    std::vector<uint32_t> next(start.begin(), start.end() - 1);
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        const uint32_t q = bridge_parent[u];
        if (q != INVALID_NODE) pairs[next[std::min(u, q)]++] = {std::min(u, q), std::max(u, q)};
    }
    for (uint32_t a = 0; a < n; ++a) {
        check_interrupt_at(a);
        auto first = pairs.begin() + start[a], last = pairs.begin() + start[a + 1];
        if (last - first > 1 && first->second > (first + 1)->second)
            std::rotate(first, first + 1, std::upper_bound(first + 1, last, *first));
    }
    return pairs;
}

}  // namespace

BridgeResult find_bridges(const ArrayGraph& graph) {
    BridgeResult result;
    result.bridges = sorted_pairs(bridges_of(graph.node_count(), graph.offsets.data(), graph.targets.data()));
    return result;
}

BridgeSet::BridgeSet(const ArrayGraph& graph)
    : bridge_parent_(bridges_of(graph.node_count(), graph.offsets.data(), graph.targets.data())) {}

void compute_bridge_costs(BridgeResult& result, const ArrayGraph& graph, const ContractionResult& ch,
                          const ShortcutIndex& shortcut_index) {
    const BlockedCHQuery query(ch, shortcut_index, graph);
    std::vector<double> costs(result.bridges.size());
    std::vector<BlockedCHQuery::EdgePair> blocked(1);
    for (size_t i = 0; i < costs.size(); ++i) {
        if ((i & 63) == 0) check_interrupt();
        blocked[0] = result.bridges[i];
        costs[i] = query.distance_blocking(blocked[0].first, blocked[0].second, blocked);
    }
    result.costs = std::move(costs);
}

BridgeClassification classify_bridges(const ArrayGraph& graph, const EdgePredicate& edge_filter) {
    const std::vector<NodePair> whole = find_bridges(graph).bridges;

    // The kept arcs in CSR form: the same graph the edge-list constructor
    // would build from them (kept arcs of one source stay in order).
    const uint32_t n = graph.node_count();
    std::vector<uint32_t> offsets(static_cast<size_t>(n) + 1, 0);
    std::vector<uint32_t> targets;
    targets.reserve(graph.edge_count());
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (edge_filter(e)) targets.push_back(graph.targets[e]);
        }
        offsets[u + 1] = static_cast<uint32_t>(targets.size());
    }

    BridgeClassification result;
    result.bridges = sorted_pairs(bridges_of(n, offsets.data(), targets.data()));
    result.types.reserve(result.bridges.size());
    // Both lists are sorted: one merge pass finds the bridges of the whole graph.
    auto it = whole.begin();
    for (size_t i = 0; i < result.bridges.size(); ++i) {
        check_interrupt_at(i);
        const NodePair& bridge = result.bridges[i];
        it = std::lower_bound(it, whole.end(), bridge);
        const bool structural = it != whole.end() && *it == bridge;
        result.types.push_back(structural ? BridgeType::STRUCTURAL : BridgeType::FILTER_INDUCED);
        ++(structural ? result.structural_count : result.filter_induced_count);
    }
    return result;
}

}  // namespace sontix
