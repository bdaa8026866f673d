#include "core/landmarks.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/count_bounds.h"
#include "core/dijkstra.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

// Node count from which the two searches per landmark run on two threads.
constexpr uint32_t PARALLEL_NODES = 20000;

}  // namespace

double LandmarkData::lower_bound(uint32_t source, uint32_t target) const {
    double bound = 0.0;
    for (uint32_t i = 0; i < num_landmarks; ++i) {
        const double from_s = from_landmark[i][source], from_t = from_landmark[i][target];
        if (from_s != INF_WEIGHT && from_t != INF_WEIGHT) bound = std::max(bound, from_t - from_s);
        const double to_s = to_landmark[i][source], to_t = to_landmark[i][target];
        if (to_s != INF_WEIGHT && to_t != INF_WEIGHT) bound = std::max(bound, to_s - to_t);
    }
    return bound;
}

void check_landmark_graph(const LandmarkData& landmarks, const ArrayGraph& graph) {
    if (landmarks.num_landmarks == 0) return;
    const uint32_t node_count = graph.node_count();
    auto fits = [&](const std::vector<std::vector<double>>& tables) {
        return tables.size() == landmarks.num_landmarks &&
               std::all_of(tables.begin(), tables.end(),
                           [&](const auto& t) { return t.size() == node_count; });
    };
    if (!fits(landmarks.from_landmark) || !fits(landmarks.to_landmark))
        throw std::invalid_argument("landmarks: tables of " + std::to_string(landmarks.node_count()) +
                                    " entries do not match the graph's " + std::to_string(node_count) +
                                    " nodes");
    if (landmarks.built_on) check_graph_identity(*landmarks.built_on, graph, "landmark data");
}

LandmarkData precompute_landmarks(const ArrayGraph& graph, uint32_t num_landmarks, uint64_t seed) {
    LandmarkData data;
    const uint32_t n = graph.node_count();
    if (n == 0 || num_landmarks == 0) return data;
    const uint32_t k = std::min(n, num_landmarks);
    if (static_cast<uint64_t>(k) * n > MAX_TABLE_ENTRIES)
        throw std::invalid_argument("precompute_landmarks: num_landmarks = " + std::to_string(num_landmarks) +
                                    " gives tables of " + std::to_string(k) + " x " + std::to_string(n) +
                                    " entries, more than " + std::to_string(MAX_TABLE_ENTRIES) +
                                    " (landmarks x nodes); at most " + std::to_string(MAX_TABLE_ENTRIES / n) +
                                    " landmarks on this graph");
    const ArrayGraph reverse = reverse_graph(graph);
    // Only the next choice waits for the forward search; the search on the
    // reverse graph runs beside it on a second thread when the graph is large
    // enough to pay for the hand-over.
    WorkerPool pool(n >= PARALLEL_NODES ? 2 : 1);

    Rng64 rng(seed);
    uint32_t landmark = uniform_int<uint32_t>(rng, 0, n - 1);
    std::vector<double> nearest;  // distance from the closest landmark so far
    for (uint32_t chosen = 0; chosen < k; ++chosen) {
        check_interrupt();
        if (chosen > 0) {
            // The farthest node at a finite, positive distance (NaN and +inf
            // fail the comparisons); none means every reachable node lies at
            // distance 0 from the landmarks chosen so far.
            double best = 0.0;
            landmark = INVALID_NODE;
            for (uint32_t v = 0; v < n; ++v)
                if (nearest[v] > best && nearest[v] < INF_WEIGHT) {
                    best = nearest[v];
                    landmark = v;
                }
            if (landmark == INVALID_NODE) break;
        }
        std::vector<double> forward, backward;
        pool.run(
            2,
            [&](uint32_t, size_t i) {
                if (i == 0)
                    dijkstra_distances(graph, landmark, forward);
                else
                    dijkstra_distances(reverse, landmark, backward);
            },
            1);
        if (chosen == 0) {
            nearest = forward;
        } else {
            for (uint32_t v = 0; v < n; ++v) nearest[v] = std::min(nearest[v], forward[v]);
        }
        data.from_landmark.push_back(std::move(forward));
        data.to_landmark.push_back(std::move(backward));
    }
    data.num_landmarks = static_cast<uint32_t>(data.from_landmark.size());
    data.built_on = graph.identity();
    return data;
}

}  // namespace sontix
