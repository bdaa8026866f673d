// The three simplification stages: edge filtering, degree-2 contraction and
// hierarchy level pruning. Each collects its kept nodes (in new-id order)
// and its arcs in new ids; one assembly turns them into the result.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/interrupt.h"
#include "core/simplification.h"

namespace sontix {

namespace {

// Arcs of a stage's new graph, in new ids, in the order the stage lists them.
struct StageArcs {
    std::vector<uint32_t> sources;
    std::vector<uint32_t> targets;
    std::vector<double> weights;

    void add(uint32_t u, uint32_t v, double w) {
        sources.push_back(u);
        targets.push_back(v);
        weights.push_back(w);
    }
};

SimplificationResult start_result(const ArrayGraph& given) {
    SimplificationResult result;
    result.original_nodes = given.node_count();
    result.original_edges = given.edge_count();
    return result;
}

// CSR by a counting pass over the sources (each node keeps its arcs in list
// order), the kept nodes' coordinates when the given graph has any, and the
// node maps.
SimplificationResult assemble(const ArrayGraph& given, std::vector<uint32_t> new_to_original,
                              const StageArcs& arcs) {
    SimplificationResult result = start_result(given);
    const uint32_t n = static_cast<uint32_t>(new_to_original.size());
    const size_t m = arcs.sources.size();
    std::vector<uint32_t> offsets(static_cast<size_t>(n) + 1, 0);
    for (size_t i = 0; i < m; ++i) {
        check_interrupt_at(i);
        ++offsets[arcs.sources[i] + 1];
    }
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        offsets[v + 1] += offsets[v];
    }
    std::vector<uint32_t> targets(m);
    std::vector<double> weights(m);
    std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
    for (size_t i = 0; i < m; ++i) {
        check_interrupt_at(i);
        const uint32_t e = next[arcs.sources[i]]++;
        targets[e] = arcs.targets[i];
        weights[e] = arcs.weights[i];
    }
    std::vector<Coord> coords;
    if (given.has_coords()) {
        coords.resize(n);
        for (uint32_t v = 0; v < n; ++v) {
            check_interrupt_at(v);
            coords[v] = given.coords[new_to_original[v]];
        }
    }
    result.graph = std::make_shared<ArrayGraph>(std::move(offsets), std::move(targets), std::move(weights),
                                                std::move(coords));
    result.original_to_new.reserve(n);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        result.original_to_new.emplace(new_to_original[v], v);
    }
    result.new_to_original = std::move(new_to_original);
    result.simplified_nodes = n;
    result.simplified_edges = result.graph->edge_count();
    return result;
}

// Per node: 1 when it is in either set (ids outside the graph are ignored).
std::vector<uint8_t> node_flags(uint32_t n, const std::unordered_set<uint32_t>& a,
                                const std::unordered_set<uint32_t>& b = {}) {
    std::vector<uint8_t> flags(n, 0);
    for (const auto* set : {&a, &b}) {
        uint64_t done = 0;
        for (uint32_t v : *set) {
            check_interrupt_at(done++);
            if (v < n) flags[v] = 1;
        }
    }
    return flags;
}

// Up to two distinct neighbours of each node, ignoring direction; `count` 3
// stands for three or more. A self-loop makes the node its own neighbour.
struct NeighbourPairs {
    std::vector<uint32_t> first, second;
    std::vector<uint8_t> count;

    explicit NeighbourPairs(uint32_t n) : first(n, INVALID_NODE), second(n, INVALID_NODE), count(n, 0) {}

    void add(uint32_t x, uint32_t y) {
        switch (count[x]) {
            case 0:
                first[x] = y;
                count[x] = 1;
                break;
            case 1:
                if (y != first[x]) {
                    second[x] = y;
                    count[x] = 2;
                }
                break;
            case 2:
                if (y != first[x] && y != second[x]) count[x] = 3;
                break;
            default:
                break;
        }
    }
    // The neighbour of a two-neighbour node other than `from`.
    uint32_t other(uint32_t x, uint32_t from) const { return first[x] == from ? second[x] : first[x]; }
};

// Lightest weight of the arcs u -> v, or -1 when there is none.
double lightest_arc(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    double best = -1.0;
    for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
        if (graph.targets[e] == v && (best < 0.0 || graph.weights[e] < best)) best = graph.weights[e];
    return best;
}

}  // namespace

SimplificationResult filter_edges(const ArrayGraph& graph, const EdgePredicate& edge_filter) {
    const uint32_t n = graph.node_count();
    std::vector<uint8_t> touched(n, 0);
    std::vector<uint32_t> kept_arcs;  // edge ids, ascending
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (edge_filter(e)) {
                kept_arcs.push_back(e);
                touched[u] = touched[graph.targets[e]] = 1;
            }
        }
    }
    std::vector<uint32_t> new_id(n, INVALID_NODE);
    std::vector<uint32_t> new_to_original;
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        if (touched[v]) {
            new_id[v] = static_cast<uint32_t>(new_to_original.size());
            new_to_original.push_back(v);
        }
    }
    StageArcs arcs;
    uint32_t u = 0;
    for (size_t k = 0; k < kept_arcs.size(); ++k) {
        check_interrupt_at(k);
        const uint32_t e = kept_arcs[k];
        while (graph.offsets[u + 1] <= e) ++u;
        arcs.add(new_id[u], new_id[graph.targets[e]], graph.weights[e]);
    }
    return assemble(graph, std::move(new_to_original), arcs);
}

SimplificationResult contract_degree2(const ArrayGraph& graph,
                                      const std::unordered_set<uint32_t>& protected_nodes,
                                      const std::unordered_set<uint32_t>& keep_nodes) {
    const uint32_t n = graph.node_count();
    NeighbourPairs neighbours(n);
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            neighbours.add(u, graph.targets[e]);
            neighbours.add(graph.targets[e], u);
        }
    }
    std::vector<uint8_t> is_chain = node_flags(n, protected_nodes, keep_nodes);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        is_chain[v] = !is_chain[v] && neighbours.count[v] == 2;
    }

    // Walk starts (anchor, chain node), grouped by anchor in ascending id by
    // a counting pass; within an anchor by ascending chain node.
    std::vector<uint32_t> start_offsets(static_cast<size_t>(n) + 1, 0);
    for (uint32_t h = 0; h < n; ++h) {
        check_interrupt_at(h);
        if (is_chain[h])
            for (uint32_t a : {neighbours.first[h], neighbours.second[h]})
                if (!is_chain[a]) ++start_offsets[a + 1];
    }
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        start_offsets[v + 1] += start_offsets[v];
    }
    std::vector<uint32_t> starts(start_offsets[n]);
    {
        std::vector<uint32_t> next(start_offsets.begin(), start_offsets.end() - 1);
        for (uint32_t h = 0; h < n; ++h) {
            check_interrupt_at(h);
            if (is_chain[h])
                for (uint32_t a : {neighbours.first[h], neighbours.second[h]})
                    if (!is_chain[a]) starts[next[a]++] = h;
        }
    }

    // Each chain is walked once, from its end anchor with the smaller id. A
    // direction is recorded only when every hop has an arc that way; each
    // hop adds its lightest such arc.
    struct ChainArc {
        uint32_t from, to;
        double weight;
    };
    std::vector<ChainArc> chain_arcs;
    std::vector<uint8_t> visited(n, 0);
    InterruptCountdown<> interrupt;
    for (uint32_t a = 0; a < n; ++a) {
        check_interrupt_at(a);
        for (uint32_t s = start_offsets[a]; s < start_offsets[a + 1]; ++s) {
            if (visited[starts[s]]) continue;
            double forward = 0.0, backward = 0.0;
            bool forward_open = true, backward_open = true;
            uint32_t prev = a, cur = starts[s];
            for (;;) {
                interrupt.tick();
                const double f = lightest_arc(graph, prev, cur);
                const double b = lightest_arc(graph, cur, prev);
                forward_open = forward_open && f >= 0.0;
                backward_open = backward_open && b >= 0.0;
                if (forward_open) forward += f;
                if (backward_open) backward += b;
                if (!is_chain[cur]) break;
                visited[cur] = 1;
                const uint32_t next = neighbours.other(cur, prev);
                prev = cur;
                cur = next;
            }
            if (cur == a) continue;  // the chain loops back to its anchor
            if (forward_open) chain_arcs.push_back({a, cur, forward});
            if (backward_open) chain_arcs.push_back({cur, a, backward});
        }
    }

    // Kept nodes: anchors with neighbours, then nodes without any.
    std::vector<uint32_t> new_id(n, INVALID_NODE);
    std::vector<uint32_t> new_to_original;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t v = 0; v < n; ++v) {
            check_interrupt_at(v);
            if (!is_chain[v] && (neighbours.count[v] == 0) == (pass == 1)) {
                new_id[v] = static_cast<uint32_t>(new_to_original.size());
                new_to_original.push_back(v);
            }
        }
    StageArcs arcs;
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        if (is_chain[u]) continue;
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (!is_chain[graph.targets[e]]) arcs.add(new_id[u], new_id[graph.targets[e]], graph.weights[e]);
        }
    }
    for (size_t i = 0; i < chain_arcs.size(); ++i) {
        check_interrupt_at(i);
        const ChainArc& c = chain_arcs[i];
        arcs.add(new_id[c.from], new_id[c.to], c.weight);
    }
    return assemble(graph, std::move(new_to_original), arcs);
}

SimplificationResult prune_by_ch_level(const ArrayGraph& graph, const ContractionResult& ch,
                                       double keep_fraction,
                                       const std::unordered_set<uint32_t>& protected_nodes) {
    const uint32_t n = graph.node_count();
    if (ch.levels.size() < n)
        throw std::invalid_argument("level table has " + std::to_string(ch.levels.size()) + " entries for " +
                                    std::to_string(n) + " nodes");
    std::vector<uint32_t> new_to_original;
    if (!(keep_fraction < 1.0)) {  // 1 or more, or NaN: keep everything
        SimplificationResult result = start_result(graph);
        result.graph =
            std::make_shared<ArrayGraph>(graph.offsets, graph.targets, graph.weights, graph.coords);
        result.new_to_original.resize(n);
        result.original_to_new.reserve(n);
        for (uint32_t v = 0; v < n; ++v) {
            check_interrupt_at(v);
            result.new_to_original[v] = v;
            result.original_to_new.emplace(v, v);
        }
        result.simplified_nodes = n;
        result.simplified_edges = graph.edge_count();
        return result;
    }
    const size_t level_count = ch.levels.size();
    if (level_count == 0) return assemble(graph, {}, {});
    // Clamped in floating point before the conversion, so -inf or -1e300
    // give the last index rather than an undefined conversion.
    const double last = static_cast<double>(level_count - 1);
    const double position = std::clamp((1.0 - keep_fraction) * static_cast<double>(level_count), 0.0, last);
    const size_t index = static_cast<size_t>(position);
    std::vector<uint32_t> sorted = ch.levels;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(index), sorted.end());
    const uint32_t threshold = sorted[index];

    std::vector<uint8_t> kept = node_flags(n, protected_nodes);
    std::vector<uint32_t> new_id(n, INVALID_NODE);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        if (kept[v] || ch.levels[v] >= threshold) {
            kept[v] = 1;
            new_id[v] = static_cast<uint32_t>(new_to_original.size());
            new_to_original.push_back(v);
        }
    }
    StageArcs arcs;
    for (size_t k = 0; k < new_to_original.size(); ++k) {
        check_interrupt_at(k);
        const uint32_t u = new_to_original[k];
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (kept[graph.targets[e]]) arcs.add(new_id[u], new_id[graph.targets[e]], graph.weights[e]);
        }
    }
    return assemble(graph, std::move(new_to_original), arcs);
}

}  // namespace sontix
