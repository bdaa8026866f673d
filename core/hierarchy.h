// Contraction hierarchy: the built hierarchy's data, the check that pairs it
// with its graph, and the validator of its arrays.
//
// Every node gets a level (its contraction index). An arc is stored at its
// lower-level end and points to its higher-level end:
//
//   upward half   at x: arcs x -> y with levels[x] < levels[y], target y
//   downward half at x: arcs y -> x with levels[y] > levels[x], target y
//                       (stored against the arc's direction)
//
// so a forward search walks the upward half and a backward search walks the
// downward half, both climbing. `*_middle` is INVALID_NODE for an original
// edge, else the node whose contraction created the shortcut. `shortcut_map`
// maps the key from << 32 | to of every ordered pair joined by an overlay arc
// (original edges and self-loops included) to the middle of the lightest arc.
// A middle always has a lower level than both ends of its arc, so unpacking
// a shortcut through the map terminates. The build never adds a second arc
// between two nodes once one exists: it lowers the lightest instead, so a
// pair has at most one shortcut, lighter than each of the pair's original
// arcs, and that shortcut's middle is the pair's map entry.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph.h"
#include "core/interrupt.h"

namespace sontix {

struct RankedHalves;  // the query layout, core/ch_query.h

// The graph that a hierarchy read from a file was found to describe: empty
// until check_hierarchy_graph first matches the hierarchy's original arcs
// against a graph, that graph's identity afterwards. The mutex guards the
// identity alone, not the matching (which checks for an interrupt): first
// pairings that run at once (from several threads, or from code that an
// interrupt check runs) each match the arcs, the first to finish is
// remembered, and the others are compared with it.
struct PairedGraph {
    std::mutex mutex;
    std::optional<GraphIdentity> identity;
};

struct ContractionResult {
    uint32_t num_nodes = 0;
    std::vector<uint32_t> up_offsets{0};
    std::vector<uint32_t> up_targets;
    std::vector<double> up_weights;
    std::vector<uint32_t> up_middle;
    std::vector<uint32_t> down_offsets{0};
    std::vector<uint32_t> down_targets;
    std::vector<double> down_weights;
    std::vector<uint32_t> down_middle;
    std::vector<uint32_t> levels;  // per node, its contraction index
    std::vector<uint32_t> order;   // node ids in contraction order
    std::unordered_map<uint64_t, uint32_t> shortcut_map;
    // Query layout derived from the fields above by build_ch and the file
    // readers, shared by copies; CHQuery uses it while it matches (so editing
    // a built hierarchy's arrays in place afterwards is not allowed: reset
    // `ranked` first). Empty for a hierarchy put together by hand, which
    // CHQuery searches in node ids.
    std::shared_ptr<const RankedHalves> ranked;
    // The graph the hierarchy was built on (set by build_ch). The hierarchy
    // file does not store it: a hierarchy read from a file has none, and
    // carries `paired` instead (set by the file readers, shared by copies),
    // which remembers the graph its original arcs matched first. A hierarchy
    // put together by hand has neither and is paired by node count alone.
    std::optional<GraphIdentity> built_on;
    std::shared_ptr<PairedGraph> paired;
};

// A hierarchy and the graph it is used with must describe the same graph:
// throws std::invalid_argument when the node counts differ, or, for a
// hierarchy that knows the graph it was built on (`built_on`), when the
// graph's edge count or checksum differs from it (check_graph_identity, the
// check every object derived from a graph uses). A hierarchy read from a
// file (`paired` set) is checked against the graph's edges the first time:
// the edges u -> v of every pair of different nodes must be the pair's
// original arcs, weight for weight, but for one edge lighter than none of
// the others that a shortcut of the pair replaced (the build lowers the
// lightest arc of a pair to a lighter shortcut), which then weighs more than
// the shortcut. Self-loops play no part. A graph that differs is refused,
// naming the first pair, and not remembered; the first that passes is
// remembered and every later graph compared with it as with `built_on`.
// Every operation that takes both calls it before any work (the graph's
// checksum is computed once per graph object, ArrayGraph::identity); the
// first pairing of a loaded hierarchy costs O(n + m log m), later ones
// O(1).
void check_hierarchy_graph(const ContractionResult& ch, const ArrayGraph& graph);

// Returns an empty string when `ch` is a well-formed hierarchy that the
// queries can walk safely, else a message naming the first broken rule:
// offsets of num_nodes + 1 entries, from 0, non-decreasing, ending at the
// target count; targets, weights and middles of equal length; targets and
// middles below num_nodes; weights neither negative nor NaN; levels and order
// with one entry per node, order a permutation; every arc climbing in the
// contraction order; every map middle contracted before both ends of its
// key (so unpacking terminates). O(n + m).
std::string hierarchy_violation(const ContractionResult& ch);

// For a hierarchy that hierarchy_violation accepts, returns an empty string
// when its map and its arcs agree as a build leaves them, else a message
// naming the first broken rule: every arc x -> y has a map entry, an arc
// with a middle has that entry's middle, every entry is a pair joined by an
// arc and holds the middle of one of them (a self-loop entry holds none),
// the two halves a -> m and m -> b of every entry a -> b through m are arcs
// and the lightest arcs of the three pairs weigh w(a, b) = w(a, m) + w(m, b)
// exactly (as a build adds them up), and no pair unpacks into more edges
// than the hierarchy has original arcs (arcs without a middle). So a route
// unpacks into original arcs only, weighing the distance it comes with, and
// the nesting of shortcuts cannot make a pair's unpacking, the shortcut
// index or a route grow beyond (pairs x original arcs). A shortcut of a
// hierarchy built here is a path found by a bounded search and may pass a
// node twice, but its length stays far below the bound (under 0.6 of the
// original arcs in a million shortcuts of small random multigraphs built
// with settle limits 0 to 5; nearly always a simple path of fewer edges than
// nodes). The file readers run it; O(n + arcs + map entries).
std::string shortcut_map_violation(const ContractionResult& ch);

// The arcs of one node in one half, as stored.
struct HalfArcs {
    std::span<const uint32_t> targets;
    std::span<const double> weights;
    std::span<const uint32_t> middles;
};

// The arcs of node x in the upward (`up`) or downward half of `ch`.
inline HalfArcs half_arcs(const ContractionResult& ch, uint32_t x, bool up) {
    const std::vector<uint32_t>& offsets = up ? ch.up_offsets : ch.down_offsets;
    const size_t from = offsets[x], count = offsets[x + 1] - offsets[x];
    return {std::span(up ? ch.up_targets : ch.down_targets).subspan(from, count),
            std::span(up ? ch.up_weights : ch.down_weights).subspan(from, count),
            std::span(up ? ch.up_middle : ch.down_middle).subspan(from, count)};
}

// Adds to `map` the middle of the lightest arc of every ordered pair joined
// by an arc (the first met among equally light ones): nodes in ascending id,
// at each node its upward, then its downward arcs (`arcs(x, up)`) in stored
// order. All arcs of a pair lie at its lower end, in one half, so a slot per
// neighbour finds the lightest in one pass. O(n + arcs).
template <class ArcsOf>
void add_lightest_middles(uint32_t n, ArcsOf&& arcs, std::unordered_map<uint64_t, uint32_t>& map) {
    std::vector<uint32_t> slot(n, INVALID_NODE);
    struct Lightest {
        uint32_t node;
        uint32_t middle;
        double weight;
    };
    std::vector<Lightest> lightest;
    // Ticked per node, arc and entry: one node may hold most of the arcs.
    InterruptCountdown<> interrupt;
    for (uint32_t x = 0; x < n; ++x) {
        interrupt.tick();
        for (const bool up : {true, false}) {
            const HalfArcs h = arcs(x, up);
            lightest.clear();
            for (size_t e = 0; e < h.targets.size(); ++e) {
                interrupt.tick();
                uint32_t& s = slot[h.targets[e]];
                if (s == INVALID_NODE) {
                    s = static_cast<uint32_t>(lightest.size());
                    lightest.push_back({h.targets[e], h.middles[e], h.weights[e]});
                } else if (h.weights[e] < lightest[s].weight) {
                    lightest[s] = {h.targets[e], h.middles[e], h.weights[e]};
                }
            }
            for (const Lightest& l : lightest) {
                interrupt.tick();
                slot[l.node] = INVALID_NODE;
                map.emplace(up ? edge_key(x, l.node) : edge_key(l.node, x), l.middle);
            }
        }
    }
}

}  // namespace sontix
