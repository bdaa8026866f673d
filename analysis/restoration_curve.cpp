#include "analysis/restoration_curve.h"

#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "analysis/isolation_score.h"

namespace sontix {

std::vector<double> score_removal_restoration(const LocalGraph& graph, uint32_t source,
                                              std::span<const SpEdge> edges, uint32_t k,
                                              std::span<const uint32_t> samples,
                                              std::span<const uint32_t> sample_sectors, uint32_t sector_count,
                                              const std::vector<std::vector<double>>* baseline) {
    if (k == 0 || k > edges.size())
        throw std::invalid_argument("score_removal_restoration: k must be between 1 and the number of edges");
    if (sector_count == 0) throw std::invalid_argument("score_removal_restoration: sector count must be at least 1");

    // Listed edges per road: a road stays closed while any of them is.
    std::unordered_map<uint64_t, uint32_t> listed;
    std::unordered_set<uint64_t> closed;
    listed.reserve(k);
    closed.reserve(k);
    for (uint32_t i = 0; i < k; ++i) {
        const uint64_t key = undirected_edge_key(edges[i].u, edges[i].v);
        ++listed[key];
        closed.insert(key);
    }

    const std::vector<uint32_t> sources{source};
    IncrementalSSSP search = baseline ? IncrementalSSSP(graph, sources, closed, *baseline)
                                      : IncrementalSSSP(graph, sources, closed);
    IsolationScorer scorer(search.baseline[0], samples, sample_sectors, sector_count);

    std::vector<double> out(static_cast<size_t>(k) + 1);
    out[0] = scorer.score(search.dist[0]);
    for (uint32_t i = 0; i < k; ++i) {
        const SpEdge& e = edges[k - 1 - i];
        if (--listed[undirected_edge_key(e.u, e.v)] > 0) {
            out[i + 1] = out[i];  // another listed edge still closes this road
            continue;
        }
        search.restore_edge(e.u, e.v, e.weight);
        out[i + 1] = scorer.score(search.dist[0]);
    }
    return out;
}

}  // namespace sontix
