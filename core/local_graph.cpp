/*
 * Runs shortest-path searches over a LocalGraph in which closed arcs are marked by one byte per
 * arc id, and implements IncrementalSSSP on top of them. closed_arcs turns road keys into those
 * bytes through flag_road. full_search seeds a fresh row and hands it to settle, the one Dijkstra
 * loop here. repair lowers the distances at the ends of a reopened road and lets settle carry each
 * improvement onwards. An IncrementalSSSP keeps arc_closed_ in step with `removed`; its
 * constructors fill baseline before init, and restore_edge clears a road's flags before repairing
 * each row.
 */
#include "core/local_graph.h"

#include <stdexcept>
#include <string>
#include <utility>

#include "core/interrupt.h"

namespace sontix {

namespace {

// An id equal to node_count is already out of range; the message names the id's role, such as
// source or road end.
void check_end(uint32_t v, uint32_t node_count, const char* name) {
    if (v >= node_count)
        throw std::out_of_range(std::string(name) + " " + std::to_string(v) + " is out of range for " +
                                std::to_string(node_count) + " nodes");
}

// Per-arc flags of the roads in `removed`; keys naming nodes outside the
// graph block nothing.
std::vector<uint8_t> closed_arcs(const LocalGraph& graph, const std::unordered_set<uint64_t>& removed) {
    // Zero means open; one byte per arc id, indexed like graph.arcs.
    std::vector<uint8_t> arc_closed(graph.arcs.size(), 0);
    for (uint64_t key : removed) {
        const uint32_t u = key_source(key), v = key_target(key);
        // Keys with an end at or above node_count are skipped here, since flag_road would
        // otherwise read offsets past its end.
        if (u < graph.node_count && v < graph.node_count) flag_road(graph, arc_closed, u, v, 1);
    }
    return arc_closed;
}

// Distance access of the search loop: a plain row of node_count entries, or
// the stamped workspace of distances_to, whose absent entries read
// UNREACHED_DISTANCE.
struct RowDistances {
    // Unchecked raw pointer: the row must hold at least node_count entries.
    double* row;
    double get(uint32_t v) const { return row[v]; }
    void set(uint32_t v, double d) { row[v] = d; }
};
struct StampedDistances {
    // Held by reference, so every write lands in the caller's workspace and outlives the search.
    StampedArray<double>& values;
    double get(uint32_t v) const { return values.get(v); }
    void set(uint32_t v, double d) { values.set(v, d); }
};

// The Dijkstra loop on `dist` from whatever `heap` holds: pop, skip stale
// entries, relax the open arcs, push improvements; stops early when
// `settled` (called once per settled node, before its arcs) returns true.
// `arc_closed` null: every arc is open. A node at UNREACHED_DISTANCE never
// improves another (adding an ordinary weight rounds back to it).
template <class Dist, class Settled>
void settle(const LocalGraph& graph, const uint8_t* arc_closed, Dist dist, FourHeap& heap,
            Settled&& settled) {
    const uint32_t* offsets = graph.offsets.data();
    const LocalArc* arcs = graph.arcs.data();
    InterruptCountdown<> interrupt;
    while (!heap.empty()) {
        interrupt.tick();
        auto [x, d] = heap.pop();
        // Nodes are pushed again on each improvement instead of being decreased in place, so an
        // entry whose key exceeds the current distance has been superseded. An entry whose key
        // equals the current distance is the live one.
        if (d > dist.get(x)) continue;
        // The callback runs before x's arcs are relaxed, so returning true leaves them unrelaxed.
        // x's own distance is already final.
        if (settled(x)) return;
        for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e) {
            if (arc_closed && arc_closed[e]) continue;
            const uint32_t y = arcs[e].target;
            const double nd = d + arcs[e].weight;
            // The strict test means an equal distance neither overwrites nor pushes. From a node
            // at UNREACHED_DISTANCE, nd rounds back to that value and so fails the test.
            if (dist.get(y) > nd) {
                dist.set(y, nd);
                heap.push(y, nd);
            }
        }
    }
}

void settle_all(const LocalGraph& graph, const uint8_t* arc_closed, double* dist, FourHeap& heap) {
    settle(graph, arc_closed, RowDistances{dist}, heap, [](uint32_t) { return false; });
}

void full_search(const LocalGraph& graph, const uint8_t* arc_closed, uint32_t source,
                 std::vector<double>& dist, FourHeap& heap) {
    // The whole row is reset on every search, so each call costs O(node_count) before any arc is
    // relaxed.
    dist.assign(graph.node_count, UNREACHED_DISTANCE);
    // The heap is a workspace shared between searches, so entries left from an earlier early stop
    // must go.
    heap.clear();
    dist[source] = 0.0;
    heap.push(source, 0.0);
    settle_all(graph, arc_closed, dist.data(), heap);
}

// Relaxes the arcs u -> v, then v -> u (with the values as they then are),
// each at its own weight, and settles every improvement.
void repair(const LocalGraph& graph, const uint8_t* arc_closed, double* dist, uint32_t u, uint32_t v,
            FourHeap& heap) {
    heap.clear();
    auto relax_between = [&](uint32_t a, uint32_t b) {
        // Every arc from a to b is relaxed, parallel arcs included, whatever its flag, so callers
        // clear the road's flags first.
        for (uint32_t e = graph.offsets[a]; e < graph.offsets[a + 1]; ++e) {
            if (graph.arcs[e].target != b) continue;
            const double nd = dist[a] + graph.arcs[e].weight;
            if (dist[b] > nd) {
                dist[b] = nd;
                heap.push(b, nd);
            }
        }
    };
    relax_between(u, v);
    // The second relaxation reads dist[v] as the first left it. Example: dist[u] = 3, dist[v] = 10
    // and weight 2 both ways give dist[v] = 5, then 5 + 2 = 7 is not below 3, so u is unchanged.
    relax_between(v, u);
    // Only improved nodes are in the heap, so the search touches just the region whose distances
    // drop, crossing open arcs only.
    settle_all(graph, arc_closed, dist, heap);
}

}  // namespace

void flag_road(const LocalGraph& graph, std::vector<uint8_t>& arc_closed, uint32_t u, uint32_t v,
               uint8_t closed) {
    // Both directions are scanned; when u == v the same self-loops are set twice.
    for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
        if (graph.arcs[e].target == v) arc_closed[e] = closed;
    for (uint32_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e)
        if (graph.arcs[e].target == u) arc_closed[e] = closed;
}

void search_open_arcs(const LocalGraph& graph, std::span<const uint8_t> arc_closed, uint32_t source,
                      std::vector<double>& dist, FourHeap& heap) {
    // An empty span means no flags at all, so every arc is open. A non-empty span is taken to hold
    // one entry per arc.
    full_search(graph, arc_closed.empty() ? nullptr : arc_closed.data(), source, dist, heap);
}

void repair_reopened_road(const LocalGraph& graph, std::span<const uint8_t> arc_closed,
                          std::vector<double>& dist, uint32_t u, uint32_t v, FourHeap& heap) {
    repair(graph, arc_closed.empty() ? nullptr : arc_closed.data(), dist.data(), u, v, heap);
}

LocalGraph build_local_graph(const ArrayGraph& graph) {
    LocalGraph local;
    local.node_count = graph.node_count();
    // Offsets are copied as they are, so arc ids match the ArrayGraph's arc positions.
    local.offsets = graph.offsets;
    local.arcs.resize(graph.targets.size());
    for (size_t e = 0; e < local.arcs.size(); ++e) {
        check_interrupt_at(e);
        local.arcs[e] = LocalArc{graph.targets[e], graph.weights[e]};
    }
    local.node_ids.resize(local.node_count);
    for (uint32_t v = 0; v < local.node_count; ++v) {
        check_interrupt_at(v);
        local.node_ids[v] = v;
    }
    return local;
}

IncrementalSSSP::IncrementalSSSP(LocalGraph graph_, const std::vector<uint32_t>& sources_,
                                 const std::unordered_set<uint64_t>& removed_)
    : graph(std::move(graph_)), sources(sources_), removed(removed_) {
    // All sources are checked before any search runs, so a bad one throws without work done.
    for (uint32_t s : sources) check_end(s, graph.node_count, "source");
    baseline.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        check_interrupt();
        // Null flags make this search run on the intact graph.
        full_search(graph, nullptr, sources[i], baseline[i], heap_);
    }
    // init runs after baseline is complete, so it only adds the closures.
    init(removed);
}

IncrementalSSSP::IncrementalSSSP(LocalGraph graph_, const std::vector<uint32_t>& sources_,
                                 const std::unordered_set<uint64_t>& removed_,
                                 const std::vector<std::vector<double>>& baseline_)
    : graph(std::move(graph_)), sources(sources_), removed(removed_) {
    for (uint32_t s : sources) check_end(s, graph.node_count, "source");
    // Both the row count and each row's length are checked before anything is copied.
    if (baseline_.size() != sources.size())
        throw std::invalid_argument("baseline has " + std::to_string(baseline_.size()) + " rows for " +
                                    std::to_string(sources.size()) + " sources");
    for (size_t i = 0; i < baseline_.size(); ++i)
        if (baseline_[i].size() != graph.node_count)
            throw std::invalid_argument("baseline row " + std::to_string(i) + " has " +
                                        std::to_string(baseline_[i].size()) + " entries for " +
                                        std::to_string(graph.node_count) + " nodes");
    baseline = baseline_;
    init(removed);
}

void IncrementalSSSP::init(const std::unordered_set<uint64_t>& removed_roads) {
    // Flags are rebuilt from removed_roads, then one search per source runs with them.
    arc_closed_ = closed_arcs(graph, removed_roads);
    dist.resize(sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        check_interrupt();
        full_search(graph, arc_closed_.data(), sources[i], dist[i], heap_);
    }
}

void IncrementalSSSP::restore_edge(uint32_t u, uint32_t v, double /*weight*/) {
    // Both ends are checked before the erase, so a throw leaves removed, the flags and dist
    // unchanged.
    check_end(u, graph.node_count, "road end");
    check_end(v, graph.node_count, "road end");
    check_interrupt();
    removed.erase(undirected_edge_key(u, v));
    // Flags are cleared before any repair so that its settle may cross the reopened road.
    flag_road(graph, arc_closed_, u, v, 0);
    for (size_t i = 0; i < sources.size(); ++i) {
        std::vector<double>& c = dist[i];
        const std::vector<double>& b = baseline[i];
        // Closing roads only raises distances, and the baseline already respects the road. So ends
        // at baseline cannot be lowered by it. Example: c[u] = b[u] = 4 and c[v] = b[v] = 6 with
        // weight 2 give 4 + 2 = 6, not below 6.
        if (c[u] == b[u] && c[v] == b[v]) continue;
        repair(graph, arc_closed_.data(), c.data(), u, v, heap_);
    }
}

void IncrementalSSSP::distances_to(uint32_t source, std::span<const uint32_t> targets, bool closed,
                                   std::span<double> out) {
    check_end(source, graph.node_count, "source");
    for (uint32_t t : targets) check_end(t, graph.node_count, "target");
    if (out.size() < targets.size())
        throw std::invalid_argument("output has " + std::to_string(out.size()) + " entries for " +
                                    std::to_string(targets.size()) + " targets");
    // The workspace is sized lazily, and again if the graph's node count differs from its size.
    if (target_dist_.size() != graph.node_count) {
        target_dist_.resize(graph.node_count, UNREACHED_DISTANCE);
        target_wanted_.resize(graph.node_count, 0);
    }
    target_dist_.reset();
    target_wanted_.reset();
    size_t remaining = 0;
    // Repeated targets are counted once, so remaining is the number of distinct targets.
    for (uint32_t t : targets)
        if (!target_wanted_.is_set(t)) {
            target_wanted_.set(t, 1);
            ++remaining;
        }
    // With no targets no search runs, and the loop below writes nothing.
    if (remaining > 0) {
        heap_.clear();
        target_dist_.set(source, 0.0);
        heap_.push(source, 0.0);
        settle(graph, closed ? arc_closed_.data() : nullptr, StampedDistances{target_dist_}, heap_,
               [&](uint32_t x) {
                   // Clearing the flag makes a target count once. The search stops when the last
                   // distinct target is settled, which may be the source itself.
                   if (!target_wanted_.get(x)) return false;
                   target_wanted_.set(x, 0);
                   return --remaining == 0;
               });
    }
    // Targets the search never reached read UNREACHED_DISTANCE from the reset workspace.
    for (size_t i = 0; i < targets.size(); ++i) out[i] = target_dist_.get(targets[i]);
}

std::vector<double> IncrementalSSSP::sssp(const LocalGraph& graph, uint32_t source,
                                          const std::unordered_set<uint64_t>& removed) {
    check_end(source, graph.node_count, "source");
    // Uses its own flags and heap, so no object state is read or written.
    std::vector<uint8_t> arc_closed = closed_arcs(graph, removed);
    std::vector<double> dist;
    FourHeap heap;
    full_search(graph, arc_closed.data(), source, dist, heap);
    return dist;
}

void IncrementalSSSP::propagate(const LocalGraph& graph, const std::unordered_set<uint64_t>& removed,
                                std::vector<double>& dist, uint32_t u, uint32_t v, double /*weight*/) {
    // The row length is checked before any index is used.
    if (dist.size() != graph.node_count)
        throw std::invalid_argument("distance row has " + std::to_string(dist.size()) + " entries for " +
                                    std::to_string(graph.node_count) + " nodes");
    check_end(u, graph.node_count, "road end");
    check_end(v, graph.node_count, "road end");
    // Flags are rebuilt from `removed` on every call, costing O(arcs + closed roads) before the
    // repair.
    std::vector<uint8_t> arc_closed = closed_arcs(graph, removed);
    flag_road(graph, arc_closed, u, v, 0);  // the reopened road is open whatever `removed` says
    FourHeap heap;
    repair(graph, arc_closed.data(), dist.data(), u, v, heap);
}

}  // namespace sontix
