// Graphs and oracles of the blocked-query and route-fragility tests (the
// benchmarks take their grids from here too):
// - random directed multigraphs with one-way, two-way and parallel edges
//   (equal and different weights), zero weights and self-loops;
// - grids with random integer or real weights;
// - brute force: plain Dijkstra on a copy without every blocked u -> v;
// - the shortcut index as first laid out: a hash map from edge key to the
//   keys of the shortcuts whose expansion passes the edge;
// - LiteralBlockedQuery: the blocked search in its first, slow form
//   (bidirectional over hierarchy arcs whose expansion through shortcut_map
//   holds no blocked edge, plus the graph's own edges, each side until its
//   heap is empty or its key exceeds the best meeting).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/four_heap.h"
#include "core/graph.h"
#include "core/random.h"

namespace sontix::testing {

inline constexpr double INF = std::numeric_limits<double>::infinity();

using EdgePairs = std::vector<std::pair<uint32_t, uint32_t>>;

// n nodes, about m edge draws. Weights are integers in [0, max_w) unless
// `real_weights`, so every sum is exact.
inline ArrayGraph random_multigraph(uint32_t n, uint32_t m, uint64_t seed, double max_w = 20.0,
                                    bool real_weights = false) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    auto weight = [&] {
        double w = uniform_real(rng, 0.0, max_w);
        return real_weights ? w : std::floor(w);
    };
    for (uint32_t k = 0; k < m; ++k) {
        const uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1);
        const uint32_t v = uniform_int<uint32_t>(rng, 0, n - 1);
        const double w = weight();
        edges.push_back({u, v, w});
        switch (uniform_int<uint32_t>(rng, 0, 11)) {
            case 0: case 1: case 2: case 3: case 4: edges.push_back({v, u, w}); break;  // two-way
            case 5: edges.push_back({u, v, w}); break;                                 // equal twin
            case 6: edges.push_back({u, v, w + 1.0}); break;                           // heavier twin
            case 7: edges.push_back({u, v, weight()}); edges.push_back({v, u, w}); break;
            case 8: edges.push_back({u, u, w}); break;                                 // self-loop
            default: break;                                                            // one-way
        }
    }
    return ArrayGraph(n, std::move(edges));
}

// side x side grid, one weight per street in [1, max_w) for both directions;
// integer weights unless `real_weights`. With `one_way_streets` about one
// street in ten is one-way.
inline ArrayGraph random_grid(uint32_t side, uint64_t seed, double max_w = 100.0, bool real_weights = false,
                              bool one_way_streets = true) {
    Rng64 rng(seed);
    std::vector<Edge> edges;
    auto street = [&](uint32_t a, uint32_t b) {
        double w = uniform_real(rng, 1.0, max_w);
        if (!real_weights) w = std::floor(w);
        const uint32_t kind = one_way_streets ? uniform_int<uint32_t>(rng, 0, 19) : 2;
        if (kind != 0) edges.push_back({a, b, w});
        if (kind != 1) edges.push_back({b, a, w});
    };
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            const uint32_t id = r * side + c;
            if (c + 1 < side) street(id, id + 1);
            if (r + 1 < side) street(id, id + side);
        }
    return ArrayGraph(side * side, std::move(edges));
}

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

// Expands the pairs on `stack` through shortcut_map down to original edges
// (the top pair first; a pair with a middle becomes its two halves, the
// first half on top) and calls visit(a, b) for each edge a -> b met. Stops
// and returns true as soon as visit does.
template <class Visit>
bool expand_pairs(const ContractionResult& ch, std::vector<std::pair<uint32_t, uint32_t>>& stack, Visit&& visit) {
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
inline std::unordered_map<uint64_t, std::vector<uint64_t>> hash_map_shortcut_index(const ContractionResult& ch) {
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
    LiteralBlockedQuery(const ContractionResult& ch, const ArrayGraph& g) : ch_(ch), g_(g) {
        const uint32_t n = g.node_count();
        rev_offsets_.assign(n + 1, 0);
        for (uint32_t t : g.targets) ++rev_offsets_[t + 1];
        for (uint32_t v = 0; v < n; ++v) rev_offsets_[v + 1] += rev_offsets_[v];
        rev_sources_.resize(g.edge_count());
        rev_weights_.resize(g.edge_count());
        std::vector<uint32_t> cursor(rev_offsets_.begin(), rev_offsets_.end() - 1);
        for (uint32_t u = 0; u < n; ++u)
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                rev_sources_[cursor[g.targets[e]]] = u;
                rev_weights_[cursor[g.targets[e]]++] = g.weights[e];
            }
    }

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
                        for (uint32_t e = rev_offsets_[y]; e < rev_offsets_[y + 1]; ++e)
                            if (!blocked_.count(edge_key(rev_sources_[e], y)))
                                relax(db, hb, rev_sources_[e], d + rev_weights_[e]);
                    }
                }
            }
        }
        return best;
    }

private:
    const ContractionResult& ch_;
    const ArrayGraph& g_;
    std::vector<uint32_t> rev_offsets_, rev_sources_;
    std::vector<double> rev_weights_;
    std::unordered_set<uint64_t> blocked_;

    // Whether the arc from -> to through `middle` expands (through
    // shortcut_map) to a path holding a blocked original edge.
    bool arc_blocked(uint32_t from, uint32_t to, uint32_t middle) const {
        if (middle == INVALID_NODE) return blocked_.count(edge_key(from, to)) > 0;
        std::vector<std::pair<uint32_t, uint32_t>> stack{{middle, to}, {from, middle}};
        return expand_pairs(ch_, stack, [&](uint32_t a, uint32_t b) { return blocked_.count(edge_key(a, b)) > 0; });
    }
};

}  // namespace sontix::testing
