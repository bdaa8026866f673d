#include "core/hierarchy.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/interrupt.h"

namespace sontix {

void check_hierarchy_graph(const ContractionResult& ch, const ArrayGraph& graph) {
    if (graph.node_count() != ch.num_nodes)
        throw std::invalid_argument("graph has " + std::to_string(graph.node_count()) +
                                    " nodes but the hierarchy has " + std::to_string(ch.num_nodes));
    if (ch.built_on) check_graph_identity(*ch.built_on, graph, "hierarchy");
}

std::string hierarchy_violation(const ContractionResult& ch) {
    const uint64_t n = ch.num_nodes;
    if (ch.levels.size() != n)
        return "levels has " + std::to_string(ch.levels.size()) + " entries for " + std::to_string(n) +
               " nodes";
    if (ch.order.size() != n)
        return "order has " + std::to_string(ch.order.size()) + " entries for " + std::to_string(n) +
               " nodes";
    // Rank = position in the contraction order (equal to the level in a
    // hierarchy built here; files of versions 1 to 3 store levels in 16 bits,
    // so the order is the reliable record).
    std::vector<uint32_t> rank(n, INVALID_NODE);
    for (uint64_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        uint32_t v = ch.order[i];
        if (v >= n || rank[v] != INVALID_NODE)
            return "order is not a permutation of the nodes (position " + std::to_string(i) + ")";
        rank[v] = static_cast<uint32_t>(i);
    }
    struct Half {
        const char* name;
        const std::vector<uint32_t>& offsets;
        const std::vector<uint32_t>& targets;
        const std::vector<double>& weights;
        const std::vector<uint32_t>& middles;
    };
    const Half halves[] = {
        {"upward", ch.up_offsets, ch.up_targets, ch.up_weights, ch.up_middle},
        {"downward", ch.down_offsets, ch.down_targets, ch.down_weights, ch.down_middle},
    };
    for (const Half& h : halves) {
        const std::string name = h.name;
        if (h.offsets.size() != n + 1)
            return name + " offsets have " + std::to_string(h.offsets.size()) + " entries for " +
                   std::to_string(n) + " nodes";
        if (h.weights.size() != h.targets.size() || h.middles.size() != h.targets.size())
            return name + " targets, weights and middles differ in length";
        if (h.offsets[0] != 0) return name + " offsets do not start at 0";
        if (h.offsets[n] != h.targets.size())
            return name + " offsets end at " + std::to_string(h.offsets[n]) + ", not at the arc count " +
                   std::to_string(h.targets.size());
        for (uint64_t x = 0; x < n; ++x) {
            check_interrupt_at(x);
            if (h.offsets[x] > h.offsets[x + 1] || h.offsets[x + 1] > h.targets.size())
                return name + " offsets decrease at node " + std::to_string(x);
            for (uint32_t e = h.offsets[x]; e < h.offsets[x + 1]; ++e) {
                check_interrupt_at(e);
                uint32_t y = h.targets[e];
                if (y >= n)
                    return name + " arc " + std::to_string(e) + " targets node " + std::to_string(y) +
                           " beyond the node count";
                if (!(rank[y] > rank[x]))
                    return name + " arc " + std::to_string(e) + " between " + std::to_string(x) + " and " +
                           std::to_string(y) + " does not climb";
                if (std::isnan(h.weights[e]) || h.weights[e] < 0.0)
                    return name + " arc " + std::to_string(e) + " has a negative or NaN weight";
                uint32_t m = h.middles[e];
                if (m != INVALID_NODE && m >= n)
                    return name + " arc " + std::to_string(e) + " has middle " + std::to_string(m) +
                           " beyond the node count";
            }
        }
    }
    uint64_t entry = 0;
    for (const auto& [key, m] : ch.shortcut_map) {
        check_interrupt_at(entry++);
        uint32_t a = key_source(key), b = key_target(key);
        if (a >= n || b >= n)
            return "shortcut map key " + std::to_string(a) + " -> " + std::to_string(b) +
                   " names a node beyond the node count";
        if (m == INVALID_NODE) continue;
        if (m >= n || !(rank[m] < rank[a]) || !(rank[m] < rank[b]))
            return "shortcut map middle " + std::to_string(m) + " of " + std::to_string(a) + " -> " +
                   std::to_string(b) + " is not below both ends";
    }
    return {};
}

}  // namespace sontix
