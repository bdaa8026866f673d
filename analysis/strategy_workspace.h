// What the Monte Carlo and greedy-betweenness removal strategies of
// progressive fragility share: a random sample of origin-destination pairs of
// an area with their intact distances, searches that skip closed roads, and
// the O-D degradation score of a closure state.
//
// Ids are the local node ids of one graph (the area's subgraph). A road is
// the undirected pair of its ends: closing it blocks every arc between them,
// both ways and parallel arcs included. Distances are in the graph's weight
// unit; an unreached node holds UNREACHED_DISTANCE, and every reachability
// test is "distance < UNREACHED_DISTANCE".
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "core/four_heap.h"
#include "core/graph.h"
#include "core/local_graph.h"

namespace sontix {

struct OdPair {
    uint32_t origin = 0;
    uint32_t destination = 0;
    double baseline_distance = 0.0;  // shortest distance with nothing closed; > 0
};

struct StrategyWorkspace {
    LocalGraph adjacency;           // the graph's arcs, node by node in stored order
    std::vector<OdPair> od_pairs;   // the sample, in drawing order
    std::vector<uint32_t> origins;  // distinct origins of od_pairs, in order of first appearance
    // The pairs of origins[i]: od_pairs[by_origin[origin_offsets[i] .. origin_offsets[i + 1])],
    // in drawing order.
    std::vector<uint32_t> origin_offsets{0};
    std::vector<uint32_t> by_origin;
};

// The sample of `od_sample_count` pairs (0 means 20) drawn from one
// mt19937_64 seeded with `seed`: up to 5 x that many attempts, each drawing
// an origin and then a destination uniformly over the nodes; an attempt
// keeps its pair when the destination differs from the origin and is
// reached from it at a distance above 0 (a pair at distance 0 would divide
// by a zero baseline), and the drawing stops once enough pairs are kept.
// The same pair may be kept twice. A graph of fewer than two nodes gives no
// pair. Cost: one search per distinct origin of a batch of attempts, each
// stopping once the batch's destinations of that origin are settled;
// memory linear in the graph and the sample (no distance table is kept).
StrategyWorkspace build_strategy_baseline(const ArrayGraph& graph, uint32_t od_sample_count, uint64_t seed);

// One thread's searches over a workspace's graph (which must outlive it):
// the closed roads as per-arc flags, one distance table, the heap. Reused
// from search to search without reallocation.
class StrategySearch {
public:
    explicit StrategySearch(const LocalGraph& graph);

    // Closes road {u, v} / opens it again without touching the table.
    void block(uint32_t u, uint32_t v) { flag_road(graph_, closed_, u, v, 1); }
    void unblock(uint32_t u, uint32_t v) { flag_road(graph_, closed_, u, v, 0); }

    // table() = the distances from `source` over the open arcs.
    void dijkstra_skip_blocked(uint32_t source);

    // Opens road {u, v} and repairs table(), decrease-only: the road's own
    // arcs are relaxed at their own weights, only in the directions that
    // exist, then every improvement onwards. The table is then exact again.
    void repair_distances_after_restore(uint32_t u, uint32_t v);

    const std::vector<double>& table() const { return table_; }

private:
    const LocalGraph& graph_;
    std::vector<uint8_t> closed_;  // per arc id
    std::vector<double> table_;
    FourHeap heap_;
};

// Score of a closure state from the current distance of every pair (in
// pair order): with P pairs, r of them reached (current < UNREACHED_DISTANCE)
// and S the sum of current / baseline over the reached ones,
//   stretch = (S / r - 1) / 5, capped at 1 (-0.2 when r = 0)
//   score   = 0.6 (1 - r / P) + 0.4 stretch
// so the intact state scores 0 and a state that cuts every pair off 0.52.
// No pair scores 0.
double od_degradation_score(std::span<const OdPair> pairs, std::span<const double> current);

// Degradation levels of one removal order: entry j - 1 (j = 1 .. k) is the
// score of the state with the roads of removal[0 .. j) closed. A road listed
// more than once (both directions of a two-way road, parallel arcs) stays
// closed until its last listed entry is taken back. Needs k <= removal.size().
// Per origin: one search with the k roads closed, then the roads reopen in
// reverse order, each repairing the table; `search` must have no road closed
// and has none afterwards.
std::vector<double> score_removal_levels(const StrategyWorkspace& workspace,
                                         std::span<const std::pair<uint32_t, uint32_t>> removal, uint32_t k,
                                         StrategySearch& search);

}  // namespace sontix
