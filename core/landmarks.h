// ALT landmarks: exact distances from and to a few landmark nodes, giving
// lower bounds on shortest distances by the triangle inequality.
//
// For a landmark L and nodes s, t:
//   d(L, t) <= d(L, s) + d(s, t)   so   d(s, t) >= d(L, t) - d(L, s)
//   d(s, L) <= d(s, t) + d(t, L)   so   d(s, t) >= d(s, L) - d(t, L)
// Both one-sided differences hold on any graph (one-way roads, asymmetric
// weights); on a graph whose roads are all two-way with equal weights the
// two tables are equal and their maximum is |d(L, s) - d(L, t)|.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/count_bounds.h"
#include "core/graph.h"

namespace sontix {

struct LandmarkData {
    uint32_t num_landmarks = 0;  // landmarks actually chosen
    // One table per landmark, in order of choice, one entry per node of the
    // graph the data were computed for (+inf when unreachable):
    std::vector<std::vector<double>> from_landmark;  // d(landmark, v)
    std::vector<std::vector<double>> to_landmark;    // d(v, landmark)
    // The graph the tables were computed on (set by precompute_landmarks
    // when it chooses a landmark); data without it are paired with a graph
    // by their tables' length alone.
    std::optional<GraphIdentity> built_on;

    // Entries per table: the node count of the graph, 0 without landmarks.
    uint32_t node_count() const {
        return from_landmark.empty() ? 0 : static_cast<uint32_t>(from_landmark.front().size());
    }

    // Largest one-sided difference over the landmarks (pairs with an
    // infinite entry skipped), never below 0; 0.0 without landmarks (nothing
    // is read). A lower bound on d(source, target) up to the rounding of the
    // tables' sums. Both ids must be below node_count(). O(landmarks), no
    // allocation; safe to call from several threads at once.
    double lower_bound(uint32_t source, uint32_t target) const;
};

// Landmarks used with a graph must have been computed on it: throws
// std::invalid_argument unless there are no landmarks (nothing is read), or
// every table (one per landmark, both directions) has one entry per node of
// `graph` and, for data that know their graph (`built_on`), `graph` is that
// graph (check_graph_identity): tables of another graph of the same size
// can bound a distance above its true value.
void check_landmark_graph(const LandmarkData& landmarks, const ArrayGraph& graph);

// Chooses up to `num_landmarks` landmarks (never more than the node count):
// the first uniformly at random from `seed` (core/random.h), each further one
// the node farthest (finite, positive forward distance; smallest id on ties)
// from the landmarks chosen so far, stopping early when no node lies at a
// positive finite distance. Per landmark one Dijkstra on the graph and one on
// its reverse: 2 x landmarks full searches (from 20,000 nodes the two of a
// landmark run side by side on two threads) and 16 bytes per node and
// landmark. An empty graph or a count of 0 gives empty data. Throws
// std::invalid_argument, naming num_landmarks, before any search when
// min(num_landmarks, node count) x node count exceeds MAX_TABLE_ENTRIES (a
// count capped only at the node count would make two n x n tables).
LandmarkData precompute_landmarks(const ArrayGraph& graph, uint32_t num_landmarks = 16, uint64_t seed = 42);

}  // namespace sontix
