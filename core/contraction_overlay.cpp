/*
 * Maintains the build's overlay graph: it is built from the array graph, arcs are added or lowered
 * through weight-sorted upserts split into an out half and an in half, a contracted node's arcs
 * are frozen into flat graph-id arrays, and the node is then detached from its neighbours' lists.
 * Core ids are renumbered densely by `compact` once enough nodes are gone, and any core id held
 * across that call becomes stale. `finish_contraction` ties these together in a fixed order:
 * record the level, update the neighbours' counters, freeze, then detach. Freezing must come first
 * because detaching releases the lists it copies.
 */
#include "core/contraction_overlay.h"

#include <utility>

#include "core/interrupt.h"

namespace sontix::ch_build {

// Core ids start equal to graph ids. In-degrees are counted first so that every in list can be
// reserved to its exact size before the arcs are filled in.
ContractionGraph::ContractionGraph(const ArrayGraph& graph) : node_count(graph.node_count()) {
    const uint32_t n = node_count;
    core_of.resize(n);
    node_of.resize(n);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        core_of[v] = node_of[v] = v;
    }
    out_arcs.resize(n);
    in_arcs.resize(n);
    contracted.assign(n, 0);
    live_count = n;
    loops.assign(n, 0);
    std::vector<uint32_t> in_degree(n, 0);
    for (uint32_t e = 0; e < graph.edge_count(); ++e) {
        check_interrupt_at(e);
        ++in_degree[graph.targets[e]];
    }
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        out_arcs[u].reserve(graph.offsets[u + 1] - graph.offsets[u]);
        in_arcs[u].reserve(in_degree[u]);
    }
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            uint32_t w = graph.targets[e];
            double c = graph.weights[e];
            // Self-loops go only into `loops` and `loop_arcs`, never into the lists.
            if (w == u) {
                ++loops[u];
                loop_arcs.push_back({u, u, c, INVALID_NODE});
                continue;
            }
            out_arcs[u].push_back({w, INVALID_NODE, c});
            in_arcs[w].push_back({u, INVALID_NODE, c});
        }
        // Only out lists are sorted. A stable sort keeps parallel arcs of equal weight in input
        // order. In lists stay in insertion order.
        std::stable_sort(out_arcs[u].begin(), out_arcs[u].end(), lighter);
    }
}

ContractionGraph::OutChange ContractionGraph::upsert_out(uint32_t from, uint32_t to, uint32_t middle,
                                                         double weight) {
    std::vector<ContractionArc>& out = out_arcs[from];
    OutChange change;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i].node != to) continue;
        // The lightest arc from -> to (the list is sorted).
        if (weight < out[i].weight) {
            change = {OutChange::LOWERED, out[i].weight, out[i].middle};
            out[i].weight = weight;
            out[i].middle = middle;
            // The weight only decreased, so the arc can only need to move left. For weights {2, 5,
            // 7} with 7 lowered to 3, one swap gives {2, 3, 5}.
            for (; i > 0 && out[i].weight < out[i - 1].weight; --i) std::swap(out[i], out[i - 1]);
        }
        return change;
    }
    const ContractionArc arc{to, middle, weight};
    // `upper_bound` places the new arc after any arcs of equal weight.
    out.insert(std::upper_bound(out.begin(), out.end(), arc, lighter), arc);
    change.kind = OutChange::INSERTED;
    return change;
}

void ContractionGraph::upsert_in(uint32_t from, uint32_t to, uint32_t middle, double weight,
                                 const OutChange& change) {
    if (change.kind == OutChange::INSERTED) {
        in_arcs[to].push_back({from, middle, weight});
    } else if (change.kind == OutChange::LOWERED) {
        // The lowered arc's twin, which parallel arcs tell apart by
        // weight and middle.
        for (ContractionArc& back : in_arcs[to]) {
            if (back.node == from && back.weight == change.old_weight && back.middle == change.old_middle) {
                back.weight = weight;
                back.middle = middle;
                break;
            }
        }
    }
}

void ContractionGraph::size_frozen() {
    // The sizes come from the last slot reserved, so `reserve_frozen` must be called for every
    // pending node before this runs.
    frozen.up_targets.resize(frozen.up_begin.back());
    frozen.up_weights.resize(frozen.up_begin.back());
    frozen.up_middle.resize(frozen.up_begin.back());
    frozen.down_targets.resize(frozen.down_begin.back());
    frozen.down_weights.resize(frozen.down_begin.back());
    frozen.down_middle.resize(frozen.down_begin.back());
}

void ContractionGraph::fill_frozen(uint32_t c, size_t i) {
    auto fill = [&](const std::vector<ContractionArc>& arcs, size_t at, std::vector<uint32_t>& targets,
                    std::vector<double>& weights, std::vector<uint32_t>& middles) {
        for (const ContractionArc& arc : arcs) {
            // Converts to graph ids through `node_of`, which `release` leaves intact.
            targets[at] = node_of[arc.node];
            weights[at] = arc.weight;
            middles[at] = arc.middle;
            ++at;
        }
    };
    fill(out_arcs[c], frozen.up_begin[i], frozen.up_targets, frozen.up_weights, frozen.up_middle);
    fill(in_arcs[c], frozen.down_begin[i], frozen.down_targets, frozen.down_weights, frozen.down_middle);
}

void ContractionGraph::freeze(uint32_t c) {
    reserve_frozen(c);
    size_frozen();
    // This is the index of the slot just reserved. After the first reserve, up_begin is {0, k}, so
    // i is 0.
    fill_frozen(c, frozen.up_begin.size() - 2);
}

void ContractionGraph::detach(uint32_t c) {
    auto is_c = [c](const ContractionArc& arc) { return arc.node == c; };
    // Every arc is stored twice, so each of c's arcs names one neighbour list that holds c's twin
    // entry.
    for (const ContractionArc& arc : out_arcs[c]) std::erase_if(in_arcs[arc.node], is_c);
    for (const ContractionArc& arc : in_arcs[c]) std::erase_if(out_arcs[arc.node], is_c);
    release(c);
    --live_count;
}

void ContractionGraph::release(uint32_t c) {
    std::vector<ContractionArc>().swap(out_arcs[c]);
    std::vector<ContractionArc>().swap(in_arcs[c]);
    // Compaction treats a core id whose graph id no longer maps back to it as contracted.
    core_of[node_of[c]] = INVALID_NODE;
}

bool ContractionGraph::compact() {
    if (!compaction_due()) return false;
    const uint32_t range = static_cast<uint32_t>(node_of.size());
    std::vector<uint32_t> fresh(range, INVALID_NODE);  // old core id -> new core id
    std::vector<uint32_t> nodes;
    nodes.reserve(live_count);
    for (uint32_t c = 0; c < range; ++c) {
        check_interrupt_at(c);
        // For example, with live core ids 0, 2 and 5, `fresh` becomes 0→0, 2→1, 5→2.
        if (core_of[node_of[c]] != c) continue;  // contracted
        fresh[c] = static_cast<uint32_t>(nodes.size());
        nodes.push_back(node_of[c]);
    }
    std::vector<std::vector<ContractionArc>> outs(nodes.size()), ins(nodes.size());
    for (uint32_t c = 0; c < range; ++c) {
        check_interrupt_at(c);
        if (fresh[c] == INVALID_NODE) continue;
        // Live lists name only live nodes, so `fresh[arc.node]` is never INVALID_NODE here.
        for (ContractionArc& arc : out_arcs[c]) arc.node = fresh[arc.node];
        for (ContractionArc& arc : in_arcs[c]) arc.node = fresh[arc.node];
        outs[fresh[c]] = std::move(out_arcs[c]);
        ins[fresh[c]] = std::move(in_arcs[c]);
    }
    out_arcs.swap(outs);
    in_arcs.swap(ins);
    node_of.swap(nodes);
    for (uint32_t c = 0; c < node_of.size(); ++c) {
        check_interrupt_at(c);
        // Contracted graph ids keep INVALID_NODE in `core_of`.
        core_of[node_of[c]] = c;
    }
    // Only live nodes remain, so all contracted and batch flags start from 0 again.
    contracted.assign(node_of.size(), 0);
    return true;
}

double node_priority(const ContractionGraph& g, WitnessWorkspace& ws, uint32_t v,
                     uint32_t contracted_neighbors, uint32_t depth, const CHBuildConfig& config) {
    const int64_t arcs = g.arc_count(v);
    int64_t needed = 0;
    // The settle limit can cut a search short. A missed witness then counts as a needed shortcut,
    // which only raises the priority.
    find_shortcuts(g, ws, v, config.priority_settle_limit, [&](uint32_t, uint32_t, double) { ++needed; });
    // The edge difference is needed shortcuts minus current arcs. For 2 in and 2 out distinct
    // neighbours with no witnesses, 4 − 4 gives 0.
    return config.edge_difference_weight * static_cast<double>(needed - arcs) +
           config.contracted_neighbors_weight * static_cast<double>(contracted_neighbors) +
           config.level_weight * static_cast<double>(depth);
}

uint32_t BuildState::record(ContractionGraph& g, uint32_t c) {
    const uint32_t v = g.node_of[c];
    g.contracted[c] = 1;
    level[v] = static_cast<uint32_t>(order.size());
    order.push_back(v);
    return v;
}

void BuildState::finish_contraction(ContractionGraph& g, uint32_t c) {
    const uint32_t v = record(g, c);
    const uint32_t next_depth = depth[v] + 1;
    auto touch = [&](const std::vector<ContractionArc>& arcs) {
        for (const ContractionArc& arc : arcs) {
            // Skips nodes that are flagged or already contracted. c's own lists never name c.
            if (g.contracted[arc.node]) continue;
            const uint32_t x = g.node_of[arc.node];
            ++contracted_neighbors[x];
            depth[x] = std::max(depth[x], next_depth);
            dirty[x] = 1;
        }
    };
    touch(g.out_arcs[c]);
    touch(g.in_arcs[c]);
    g.freeze(c);
    g.detach(c);
}

}  // namespace sontix::ch_build
