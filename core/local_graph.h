// Local graph and shortest distances repaired as closed roads reopen.
//
// A LocalGraph is the flat adjacency of an ArrayGraph, arcs as (target,
// weight) records, for the area analyses that close and reopen roads.
// IncrementalSSSP keeps, for a few sources, the distances with a set of roads
// closed, and repairs them after each reopening by a decrease-only search that
// touches only the nodes whose distance improves.
//
// A road is undirected: it is named by undirected_edge_key(u, v) of its two
// ends, and closing it blocks every arc u -> v and v -> u (parallel arcs
// included). Distances are 64-bit floats in the graph's weight unit; an
// unreached node holds UNREACHED_DISTANCE (not +inf, so that sums of two
// entries stay finite); readers count any entry >= UNREACHED_DISTANCE as
// unreachable.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "core/four_heap.h"
#include "core/graph.h"
#include "core/stamped.h"

namespace sontix {

// Half the largest finite double (bit pattern 0x7FDFFFFFFFFFFFFF).
inline constexpr double UNREACHED_DISTANCE = 8.988465674311579e307;

struct LocalArc {
    uint32_t target = 0;
    double weight = 0.0;
};

// Arcs of node v are arcs[offsets[v] .. offsets[v + 1]), in the order of the
// source graph's CSR arrays (parallel arcs and self-loops included); an arc's
// position in `arcs` is its arc id. `node_ids` is free for the caller (for
// instance the ids of another numbering); nothing here reads it.
struct LocalGraph {
    uint32_t node_count = 0;
    std::vector<uint32_t> offsets{0};
    std::vector<LocalArc> arcs;
    std::vector<uint32_t> node_ids;

    std::span<const LocalArc> adjacency(uint32_t v) const {
        return {arcs.data() + offsets[v], arcs.data() + offsets[v + 1]};
    }
    uint32_t arc_count() const { return static_cast<uint32_t>(arcs.size()); }
};

// Copies the graph's arcs; node_ids = 0 .. n - 1. O(n + m).
LocalGraph build_local_graph(const ArrayGraph& graph);

// Sets the entry of every arc u -> v and v -> u in `arc_closed` (one entry
// per arc id) to `closed`: the per-arc form of closing (1) or reopening (0)
// the road {u, v}. Ends must be below the node count. O(degree(u) + degree(v)).
void flag_road(const LocalGraph& graph, std::vector<uint8_t>& arc_closed, uint32_t u, uint32_t v,
               uint8_t closed);

// The two searches of IncrementalSSSP over caller-held rows and per-arc
// flags, for callers that run many sources or many closure sets on one graph
// with one workspace per thread (the graph is only read). `arc_closed` holds
// one entry per arc id, non-zero for a closed arc (flag_road sets them).
//
// search_open_arcs: dist = the distances from `source` over the open arcs
// (resized to node_count; unreached nodes hold UNREACHED_DISTANCE).
// repair_reopened_road: `dist` is exact for the open arcs except those
// between u and v, which have just been opened; relaxes the graph's own arcs
// between u and v (each at its own weight, only in the directions that
// exist), then every improvement onwards, so that `dist` is exact again.
// Cost: the arcs of the nodes whose distance improves. Node ids must be
// below the node count and `dist` must hold node_count entries (unchecked:
// these are the inner loops of the callers' passes).
void search_open_arcs(const LocalGraph& graph, std::span<const uint8_t> arc_closed, uint32_t source,
                      std::vector<double>& dist, FourHeap& heap);
void repair_reopened_road(const LocalGraph& graph, std::span<const uint8_t> arc_closed,
                          std::vector<double>& dist, uint32_t u, uint32_t v, FourHeap& heap);

// Distances from `sources` with the roads of `removed` closed, kept exact as
// roads reopen (restore_edge). Owns a copy of the graph, so it does not
// depend on the LocalGraph it was built from.
//
// Invariant: dist[i] holds the exact shortest distances from sources[i] in
// the graph minus the roads in `removed`; baseline[i] those of the intact
// graph, never changed after construction. Callers read the four fields;
// only restore_edge changes them.
//
// Closed arcs are flagged per arc, so every relaxation tests one byte, never
// the hash set. One workspace (heap) serves every search of the object; an
// object is used by one thread at a time.
class IncrementalSSSP {
public:
    LocalGraph graph;
    std::vector<uint32_t> sources;
    std::unordered_set<uint64_t> removed;   // undirected_edge_key of each closed road
    std::vector<std::vector<double>> dist;  // per source, per node
    std::vector<std::vector<double>> baseline;

    // Computes baseline (nothing closed) and dist (with `removed` closed):
    // two full searches per source. A source at or above the node count
    // throws std::out_of_range. Keys of `removed` need not name existing
    // roads (they then block nothing). The graph is copied, or moved in when
    // the caller passes a temporary.
    IncrementalSSSP(LocalGraph graph, const std::vector<uint32_t>& sources,
                    const std::unordered_set<uint64_t>& removed);

    // Takes the intact-graph distances from the caller (typically the
    // baseline of an earlier object on the same graph and sources) and runs
    // one search per source. A baseline that is not one row of node_count
    // entries per source throws std::invalid_argument; its values are
    // trusted (wrong ones make the skip test of restore_edge unreliable).
    IncrementalSSSP(LocalGraph graph, const std::vector<uint32_t>& sources,
                    const std::unordered_set<uint64_t>& removed,
                    const std::vector<std::vector<double>>& baseline);

    // Reopens the road {u, v} (either order; nothing to erase when it was not
    // closed) and repairs every row. A source whose distances at both ends
    // equal its baseline is skipped without a search (the intact graph
    // already used the road). The repair relaxes the graph's own arcs
    // between u and v, each at its own weight and only in the directions
    // that exist; `weight` is not used for that. Ends at or above the node
    // count throw std::out_of_range before anything changes. Cost: the arcs
    // of the nodes whose distance improves.
    void restore_edge(uint32_t u, uint32_t v, double weight);

    // Distances from `source` to the nodes of `targets` (out[i] for
    // targets[i]; repeats allowed): with the roads of `removed` closed when
    // `closed` is set, else in the intact graph. The search stops once every
    // target is settled, so each value is the one a full row from `source`
    // holds (dist or baseline), bit for bit; unreached targets get
    // UNREACHED_DISTANCE. For callers that need a few entries of many rows
    // and not the rows themselves (an object built without sources serves
    // them). The rows are not touched. Throws std::out_of_range for a source
    // or target at or above the node count and std::invalid_argument when
    // `out` is shorter than `targets`. Cost: the nodes nearer than the
    // farthest target; the workspace resets by generation stamps.
    void distances_to(uint32_t source, std::span<const uint32_t> targets, bool closed, std::span<double> out);

    // One full search from `source` with the roads of `removed` closed.
    static std::vector<double> sssp(const LocalGraph& graph, uint32_t source,
                                    const std::unordered_set<uint64_t>& removed);

    // Decrease-only repair of one distance row `dist` (node_count entries,
    // exact for the graph minus `removed` plus the road {u, v}, minus that
    // road's arcs): relaxes the arcs between u and v, then every improvement
    // onwards. `weight` is not used (see restore_edge). A row of another
    // length throws std::invalid_argument, ends out of range std::out_of_range.
    static void propagate(const LocalGraph& graph, const std::unordered_set<uint64_t>& removed,
                          std::vector<double>& dist, uint32_t u, uint32_t v, double weight);

private:
    std::vector<uint8_t> arc_closed_;  // per arc id: 1 while its road is in `removed`
    FourHeap heap_;
    // Workspace of distances_to, sized at its first call.
    StampedArray<double> target_dist_;
    StampedArray<uint8_t> target_wanted_;

    void init(const std::unordered_set<uint64_t>& removed_roads);
};

}  // namespace sontix
