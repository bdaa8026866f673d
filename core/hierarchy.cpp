#include "core/hierarchy.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

std::string pair_text(uint32_t a, uint32_t b) { return std::to_string(a) + " -> " + std::to_string(b); }

// The arc between x and y stored at x in the upward or downward half.
std::string arc_text(bool up, uint32_t x, uint32_t y) {
    return up ? "upward arc " + pair_text(x, y) : "downward arc " + pair_text(y, x);
}

// Empty when the original arcs of `ch` stand for exactly the edges of
// `graph` (check_hierarchy_graph says how), else a message naming the first
// pair u -> v, in ascending u, whose edges differ.
std::string original_arcs_mismatch(const ContractionResult& ch, const ArrayGraph& graph) {
    const uint32_t n = ch.num_nodes;
    // The arcs leaving node u are its upward arcs and the downward arcs that
    // lower nodes store with target u: group the latter by target.
    const IncomingArcs down =
        incoming_arcs(n, ch.down_offsets.data(), [&](uint32_t e) { return ch.down_targets[e]; });
    enum Kind : uint8_t { EDGE, ORIGINAL, SHORTCUT };
    struct Item {
        uint32_t head;
        double weight;
        Kind kind;
        bool operator<(const Item& o) const {
            return head != o.head ? head < o.head : weight != o.weight ? weight < o.weight : kind < o.kind;
        }
    };
    std::vector<Item> items;
    std::vector<double> edges, originals;
    auto arc_kind = [](uint32_t middle) { return middle == INVALID_NODE ? ORIGINAL : SHORTCUT; };
    InterruptCountdown<> interrupt;  // ticked per node and its items
    for (uint32_t u = 0; u < n; ++u) {
        items.clear();
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
            if (graph.targets[e] != u) items.push_back({graph.targets[e], graph.weights[e], EDGE});
        for (uint32_t e = ch.up_offsets[u]; e < ch.up_offsets[u + 1]; ++e)
            items.push_back({ch.up_targets[e], ch.up_weights[e], arc_kind(ch.up_middle[e])});
        for (uint32_t pos = down.offsets[u]; pos < down.offsets[u + 1]; ++pos) {
            const uint32_t e = down.arcs[pos];
            items.push_back({down.sources[pos], ch.down_weights[e], arc_kind(ch.down_middle[e])});
        }
        interrupt.tick(1 + items.size());
        interruptible_sort(items.begin(), items.end());  // a hub's items take a while
        for (size_t i = 0; i < items.size();) {
            const uint32_t v = items[i].head;
            edges.clear();
            originals.clear();
            double shortcut = INF_WEIGHT;
            bool has_shortcut = false;
            for (; i < items.size() && items[i].head == v; ++i) {
                const Item& item = items[i];
                if (item.kind == EDGE) edges.push_back(item.weight);
                if (item.kind == ORIGINAL) originals.push_back(item.weight);
                if (item.kind == SHORTCUT) {
                    has_shortcut = true;
                    shortcut = std::min(shortcut, item.weight);
                }
            }
            // Both lists ascend. A shortcut lowered the lightest edge of the
            // pair when the pair had edges, so that one edge has no arc left.
            if (originals == edges) continue;
            if (has_shortcut && !edges.empty() && shortcut < edges.front() &&
                std::equal(originals.begin(), originals.end(), edges.begin() + 1, edges.end()))
                continue;
            return "its edges " + pair_text(u, v) + " are not the hierarchy's original arcs";
        }
    }
    return {};
}

}  // namespace

void check_hierarchy_graph(const ContractionResult& ch, const ArrayGraph& graph) {
    if (graph.node_count() != ch.num_nodes)
        throw std::invalid_argument("graph has " + std::to_string(graph.node_count()) +
                                    " nodes but the hierarchy has " + std::to_string(ch.num_nodes));
    if (ch.built_on) {
        check_graph_identity(*ch.built_on, graph, "hierarchy");
        return;
    }
    if (!ch.paired) return;
    PairedGraph& paired = *ch.paired;
    // The lock guards the remembered identity only: the comparison of the
    // arcs and the graph's checksum check for an interrupt, whose check may
    // run code that pairs this very hierarchy.
    std::optional<GraphIdentity> remembered;
    {
        const std::lock_guard<std::mutex> lock(paired.mutex);
        remembered = paired.identity;
    }
    if (!remembered) {
        if (const std::string mismatch = original_arcs_mismatch(ch, graph); !mismatch.empty())
            throw std::invalid_argument("the graph is not the one the hierarchy was built on (" + mismatch +
                                        ")");
        const GraphIdentity identity = graph.identity();
        const std::lock_guard<std::mutex> lock(paired.mutex);
        if (!paired.identity) paired.identity = identity;  // else another pairing came first
        remembered = paired.identity;
    }
    check_graph_identity(*remembered, graph, "hierarchy");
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

std::string shortcut_map_violation(const ContractionResult& ch) {
    const uint32_t n = ch.num_nodes;
    std::vector<uint32_t> rank(n);
    in_strides(n, [&](uint32_t i) { rank[ch.order[i]] = i; });
    // The entries between two different nodes, sorted by the rank of the
    // pair's lower end (where its arcs are stored) in two passes over the
    // map, the first counting, and the positions of the shortcuts through
    // each rank beside them.
    struct Entry {
        uint32_t from, to, middle;
        uint32_t length;  // original arcs the pair unpacks into
        double weight;    // of the pair's lightest arc
        double halves;    // the weights of the two halves, summed
    };
    std::vector<uint32_t> at_begin(static_cast<size_t>(n) + 1, 0), via_begin(static_cast<size_t>(n) + 1, 0);
    uint64_t position = 0;
    for (const auto& [key, middle] : ch.shortcut_map) {
        check_interrupt_at(position++);
        const uint32_t a = key_source(key), b = key_target(key);
        if (middle != INVALID_NODE && (middle >= n || !(rank[middle] < rank[a]) || !(rank[middle] < rank[b])))
            return "shortcut map middle " + std::to_string(middle) + " of " + pair_text(a, b) +
                   " is not below both ends";
        if (a == b) {
            if (middle == INVALID_NODE) continue;
            return "shortcut map entry " + pair_text(a, b) + " is a self-loop with middle " +
                   std::to_string(middle);
        }
        ++at_begin[std::min(rank[a], rank[b]) + 1];
        if (middle != INVALID_NODE) ++via_begin[rank[middle] + 1];
    }
    in_strides(n, [&](uint32_t r) {
        at_begin[r + 1] += at_begin[r];
        via_begin[r + 1] += via_begin[r];
    });
    std::vector<Entry> entries;
    assign_in_slices(entries, at_begin[n], Entry{});
    std::vector<uint32_t> via;
    assign_in_slices(via, via_begin[n], 0u);
    {
        std::vector<uint32_t> at_next(at_begin.begin(), at_begin.end() - 1);
        std::vector<uint32_t> via_next(via_begin.begin(), via_begin.end() - 1);
        position = 0;
        for (const auto& [key, middle] : ch.shortcut_map) {
            check_interrupt_at(position++);
            const uint32_t a = key_source(key), b = key_target(key);
            if (a == b) continue;
            const uint32_t pos = at_next[std::min(rank[a], rank[b])]++;
            entries[pos] = {a, b, middle, 1, INF_WEIGHT, INF_WEIGHT};
            if (middle != INVALID_NODE) via[via_next[rank[middle]]++] = pos;
        }
    }
    uint64_t original_arcs = 0;
    for (const auto* middles : {&ch.up_middle, &ch.down_middle})
        in_strides(middles->size(), [&](size_t e) { original_arcs += (*middles)[e] == INVALID_NODE; });
    // Lengths are kept in 32 bits: beyond 2^32 - 1 original arcs (a file of
    // over 80 GB) the bound is 2^32 - 1.
    const uint64_t bound = std::min<uint64_t>(original_arcs, UINT32_MAX);
    std::vector<uint8_t> matched;  // an arc of the pair has the entry's middle
    assign_in_slices(matched, entries.size(), uint8_t{0});

    // Nodes in rank order. At node x: the entries of the pairs x -> y and
    // y -> x stored at x go into slots by y, every arc at x finds its entry
    // there, and the shortcuts through x, whose halves a -> x and x -> b are
    // stored at x and whose lengths are known (their middles rank lower),
    // get theirs.
    std::vector<uint32_t> out_slot(n, INVALID_NODE), in_slot(n, INVALID_NODE);
    // Ticked per node, arc and entry: one node may hold most of them.
    InterruptCountdown<> interrupt;
    for (uint32_t r = 0; r < n; ++r) {
        interrupt.tick();
        const uint32_t x = ch.order[r];
        for (uint32_t k = at_begin[r]; k < at_begin[r + 1]; ++k) {
            interrupt.tick();
            (entries[k].from == x ? out_slot[entries[k].to] : in_slot[entries[k].from]) = k;
        }
        for (const bool up : {true, false}) {
            const HalfArcs h = half_arcs(ch, x, up);
            for (size_t e = 0; e < h.targets.size(); ++e) {
                interrupt.tick();
                const uint32_t y = h.targets[e], k = up ? out_slot[y] : in_slot[y];
                if (k == INVALID_NODE) return arc_text(up, x, y) + " has no shortcut map entry";
                entries[k].weight = std::min(entries[k].weight, h.weights[e]);
                if (h.middles[e] == entries[k].middle)
                    matched[k] = 1;
                else if (h.middles[e] != INVALID_NODE)
                    return arc_text(up, x, y) + " has middle " + std::to_string(h.middles[e]) +
                           " but its map entry " +
                           (entries[k].middle == INVALID_NODE ? std::string("none")
                                                              : std::to_string(entries[k].middle));
            }
        }
        for (uint32_t k = at_begin[r]; k < at_begin[r + 1]; ++k) {
            interrupt.tick();
            const Entry& entry = entries[k];
            if (!matched[k])
                return "shortcut map entry " + pair_text(entry.from, entry.to) +
                       (entry.middle == INVALID_NODE
                            ? std::string(" joins no arc without a middle")
                            : " through " + std::to_string(entry.middle) + " is no arc of the hierarchy");
            // The pair unpacks through its middle, so its lightest arc, the
            // one a query takes, must weigh what its halves do: the path a
            // route reports then weighs the distance it reports.
            if (entry.middle != INVALID_NODE && entry.weight != entry.halves)
                return "shortcut " + pair_text(entry.from, entry.to) + " through " +
                       std::to_string(entry.middle) + " weighs " + number_text(entry.weight) +
                       ", its halves " + number_text(entry.halves);
        }
        for (uint32_t i = via_begin[r]; i < via_begin[r + 1]; ++i) {
            interrupt.tick();
            Entry& entry = entries[via[i]];
            const uint32_t first = in_slot[entry.from], second = out_slot[entry.to];
            if (first == INVALID_NODE || second == INVALID_NODE)
                return "shortcut " + pair_text(entry.from, entry.to) + " through " + std::to_string(x) +
                       " has a half that is no arc (" +
                       (first == INVALID_NODE ? pair_text(entry.from, x) : pair_text(x, entry.to)) + ")";
            const uint64_t length = uint64_t{entries[first].length} + entries[second].length;
            if (length > bound)
                return "shortcut " + pair_text(entry.from, entry.to) + " unpacks into more edges than the " +
                       std::to_string(original_arcs) + " original arcs of the hierarchy";
            entry.length = static_cast<uint32_t>(length);
            entry.halves = entries[first].weight + entries[second].weight;
        }
        for (uint32_t k = at_begin[r]; k < at_begin[r + 1]; ++k) {
            interrupt.tick();
            (entries[k].from == x ? out_slot[entries[k].to] : in_slot[entries[k].from]) = INVALID_NODE;
        }
    }
    return {};
}

}  // namespace sontix
