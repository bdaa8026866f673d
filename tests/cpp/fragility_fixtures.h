// Oracles of the blocked-query and route-fragility tests, over the random
// graphs of random_graphs.h (included here for them):
// - brute force: plain Dijkstra on a copy without every blocked u -> v, and
//   on a copy without both directions of every closed road;
// - a hash map from edge key to the keys of the shortcuts whose expansion
//   passes the edge (what the shortcut index must hold, found by expanding
//   every shortcut);
// - LiteralBlockedQuery: the blocked search read straight off its
//   definition: bidirectional over the hierarchy arcs whose expansion through
//   shortcut_map holds no blocked edge, plus the graph's own edges, each side
//   until its heap is empty or its key exceeds the best meeting.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/four_heap.h"
#include "core/graph.h"
#include "core/local_graph.h"
#include "core/random.h"
#include "random_graphs.h"
#include "test_support.h"

namespace sontix::testing {

// Plain Dijkstra on a copy of g without every edge u -> v of `blocked`.
inline double brute_force_blocked(const ArrayGraph& g, uint32_t s, uint32_t t, const EdgePairs& blocked) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
            bool removed = false;
            for (const auto& [a, b] : blocked) removed |= a == u && b == g.targets[e];
            if (!removed) edges.push_back({u, g.targets[e], g.weights[e]});
        }
    return dijkstra_pair(ArrayGraph(g.node_count(), std::move(edges)), s, t);
}

// Distances of `graph` minus every arc of the roads in `closed`
// (undirected_edge_key), with UNREACHED_DISTANCE for unreached nodes.
inline std::vector<double> distances_without_roads(const ArrayGraph& graph, uint32_t source,
                                                   const std::unordered_set<uint64_t>& closed) {
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < graph.node_count(); ++u)
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
            if (!closed.count(undirected_edge_key(u, graph.targets[e])))
                edges.push_back(Edge{u, graph.targets[e], graph.weights[e], 0.0, {}});
    std::vector<double> d = dijkstra(ArrayGraph(graph.node_count(), std::move(edges)), source).dist;
    for (double& x : d)
        if (x == INF) x = UNREACHED_DISTANCE;
    return d;
}

// Expands the pairs on `stack` through shortcut_map down to original edges
// (the top pair first; a pair with a middle becomes its two halves, the
// first half on top) and calls visit(a, b) for each edge a -> b met. Stops
// and returns true as soon as visit does.
template <class Visit>
bool expand_pairs(const ContractionResult& ch, std::vector<std::pair<uint32_t, uint32_t>>& stack,
                  Visit&& visit) {
    while (!stack.empty()) {
        auto [a, b] = stack.back();
        stack.pop_back();
        auto it = ch.shortcut_map.find(edge_key(a, b));
        if (it != ch.shortcut_map.end() && it->second != INVALID_NODE) {
            stack.push_back({it->second, b});
            stack.push_back({a, it->second});
        } else if (visit(a, b)) {
            stack.clear();
            return true;
        }
    }
    return false;
}

// Every shortcut expanded, its key appended under each original edge met.
inline std::unordered_map<uint64_t, std::vector<uint64_t>> hash_map_shortcut_index(
    const ContractionResult& ch) {
    std::unordered_map<uint64_t, std::vector<uint64_t>> index;
    index.max_load_factor(1.0f);
    std::vector<std::pair<uint32_t, uint32_t>> stack;
    for (const auto& [key, middle] : ch.shortcut_map) {
        if (middle == INVALID_NODE) continue;
        stack.push_back({key_source(key), key_target(key)});
        expand_pairs(ch, stack, [&](uint32_t a, uint32_t b) {
            index[edge_key(a, b)].push_back(key);
            return false;
        });
    }
    return index;
}

class LiteralBlockedQuery {
public:
    LiteralBlockedQuery(const ContractionResult& ch, const ArrayGraph& g)
        : ch_(ch), g_(g), reverse_(reverse_graph(g)) {}

    double distance(uint32_t s, uint32_t t, const EdgePairs& blocked_edges) {
        if (s == t) return 0.0;
        blocked_.clear();
        for (const auto& [u, v] : blocked_edges) blocked_.insert(edge_key(u, v));
        const uint32_t n = g_.node_count();
        std::vector<double> df(n, INF), db(n, INF);
        FourHeap hf, hb;
        df[s] = 0.0;
        hf.push(s, 0.0);
        db[t] = 0.0;
        hb.push(t, 0.0);
        double best = INF;
        bool forward = true, backward = true;
        auto relax = [](std::vector<double>& dist, FourHeap& heap, uint32_t y, double nd) {
            if (nd < dist[y]) {
                dist[y] = nd;
                heap.push(y, nd);
            }
        };
        while (forward || backward) {
            if (forward) {
                if (hf.empty()) {
                    forward = false;
                } else {
                    auto [x, d] = hf.pop();
                    if (d > best) {
                        forward = false;
                    } else if (d <= df[x]) {
                        if (db[x] < INF) best = std::min(best, d + db[x]);
                        for (uint32_t e = ch_.up_offsets[x]; e < ch_.up_offsets[x + 1]; ++e)
                            if (!arc_blocked(x, ch_.up_targets[e], ch_.up_middle[e]))
                                relax(df, hf, ch_.up_targets[e], d + ch_.up_weights[e]);
                        for (uint32_t e = g_.offsets[x]; e < g_.offsets[x + 1]; ++e)
                            if (!blocked_.count(edge_key(x, g_.targets[e])))
                                relax(df, hf, g_.targets[e], d + g_.weights[e]);
                    }
                }
            }
            if (backward) {
                if (hb.empty()) {
                    backward = false;
                } else {
                    auto [y, d] = hb.pop();
                    if (d > best) {
                        backward = false;
                    } else if (d <= db[y]) {
                        if (df[y] < INF) best = std::min(best, d + df[y]);
                        for (uint32_t e = ch_.down_offsets[y]; e < ch_.down_offsets[y + 1]; ++e)
                            if (!arc_blocked(ch_.down_targets[e], y, ch_.down_middle[e]))
                                relax(db, hb, ch_.down_targets[e], d + ch_.down_weights[e]);
                        for (uint32_t e = reverse_.offsets[y]; e < reverse_.offsets[y + 1]; ++e)
                            if (!blocked_.count(edge_key(reverse_.targets[e], y)))
                                relax(db, hb, reverse_.targets[e], d + reverse_.weights[e]);
                    }
                }
            }
        }
        return best;
    }

private:
    const ContractionResult& ch_;
    const ArrayGraph& g_;
    const ArrayGraph reverse_;  // every edge u -> v as v -> u
    std::unordered_set<uint64_t> blocked_;

    // Whether the arc from -> to through `middle` expands (through
    // shortcut_map) to a path holding a blocked original edge.
    bool arc_blocked(uint32_t from, uint32_t to, uint32_t middle) const {
        if (middle == INVALID_NODE) return blocked_.count(edge_key(from, to)) > 0;
        std::vector<std::pair<uint32_t, uint32_t>> stack{{middle, to}, {from, middle}};
        return expand_pairs(ch_, stack,
                            [&](uint32_t a, uint32_t b) { return blocked_.count(edge_key(a, b)) > 0; });
    }
};

}  // namespace sontix::testing
