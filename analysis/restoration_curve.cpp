/*
 * Scores the samples' isolation from one source as listed closed roads come back in reverse order.
 * Every listed edge is closed through ListedClosures, one IncrementalSSSP from the source runs
 * with those roads blocked, and each reopening repairs its distances in place. An IsolationScorer
 * built on the intact distances scores each level.
 */
#include "analysis/restoration_curve.h"

#include <stdexcept>

#include "analysis/isolation_score.h"
#include "analysis/road_closures.h"

namespace sontix {

std::vector<double> score_removal_restoration(const LocalGraph& graph, uint32_t source,
                                              std::span<const SpEdge> edges, uint32_t k,
                                              std::span<const uint32_t> samples,
                                              std::span<const uint32_t> sample_sectors, uint32_t sector_count,
                                              const std::vector<std::vector<double>>* baseline) {
    if (k == 0 || k > edges.size())
        throw std::invalid_argument("score_removal_restoration: k must be between 1 and the number of edges");
    if (sector_count == 0)
        throw std::invalid_argument("score_removal_restoration: sector count must be at least 1");

    ListedClosures closures;
    for (uint32_t i = 0; i < k; ++i) closures.close(edges[i].u, edges[i].v);

    const std::vector<uint32_t> sources{source};
    IncrementalSSSP search = baseline ? IncrementalSSSP(graph, sources, closures.roads(), *baseline)
                                      : IncrementalSSSP(graph, sources, closures.roads());
    // search.baseline[0] holds the intact distances from the source, whether they were passed in
    // or computed.
    IsolationScorer scorer(search.baseline[0], samples, sample_sectors, sector_count);

    std::vector<double> out(static_cast<size_t>(k) + 1);
    out[0] = scorer.score(search.dist[0]);
    for (uint32_t i = 0; i < k; ++i) {
        // Going from edges[k - 1] back to edges[0] makes entry j the state with the first k - j
        // edges closed: with k = 3, step 0 reopens edges[2].
        const SpEdge& e = edges[k - 1 - i];
        if (!closures.reopen(e.u, e.v)) {
            out[i + 1] = out[i];  // another listed edge still closes this road
            continue;
        }
        // With both ends at their intact distances the reopened road shortens
        // nothing (restore_edge runs no repair), so the score stays.
        const std::vector<double>& d = search.dist[0];
        const std::vector<double>& b = search.baseline[0];
        // Tested before restore_edge, because d refers to the live row that the repair rewrites.
        const bool unchanged = d[e.u] == b[e.u] && d[e.v] == b[e.v];
        search.restore_edge(e.u, e.v, e.weight);
        out[i + 1] = unchanged ? out[i] : scorer.score(d);
    }
    return out;
}

}  // namespace sontix
