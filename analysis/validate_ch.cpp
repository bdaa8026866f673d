/*
 * Checks a contraction hierarchy's distances against a reference Dijkstra. `validate_ch` first
 * checks its inputs and switches sampled mode to exhaustive when the sample would cover every
 * ordered pair. It then feeds each pair's reference and hierarchy distances to `check_pair`, which
 * adds them to one shared report and says whether to go on. The reference comes from one reused
 * `DijkstraSearch` when the graph is an `ArrayGraph`, else from `dijkstra_pair` per pair.
 */
#include "analysis/validate_ch.h"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/dijkstra.h"
#include "core/float_options.h"
#include "core/hierarchy.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

// Compares one pair; returns false when testing should stop.
bool check_pair(ValidationReport& report, const ValidationConfig& config, uint32_t a, uint32_t b,
                double reference, double ch) {
    // Counted before the comparison, so mismatching pairs are included in pairs_tested.
    ++report.pairs_tested;
    bool mismatch;
    // Two infinite distances agree and never touch max_absolute_error, which grows only from pairs
    // where both are finite.
    if (reference == INF_WEIGHT && ch == INF_WEIGHT) {
        mismatch = false;
    } else if (reference == INF_WEIGHT || ch == INF_WEIGHT) {
        mismatch = true;
    } else {
        double diff = std::abs(reference - ch);
        report.max_absolute_error = std::max(report.max_absolute_error, diff);
        mismatch = diff > config.tolerance;
    }
    if (!mismatch) return true;
    report.passed = false;
    ++report.mismatches;
    report.mismatch_records.push_back({a, b, reference, ch});
    // Every mismatch is recorded; false, which ends testing, only when stop_on_first_mismatch is
    // set.
    return !config.stop_on_first_mismatch;
}

}  // namespace

ValidationReport validate_ch(const SontixGraph& graph, const CHQuery& ch_query, ValidationConfig config) {
    const uint32_t n = graph.node_count();
    if (n != ch_query.num_nodes())
        throw std::invalid_argument("validate: the graph has " + std::to_string(n) +
                                    " nodes but the hierarchy has " + std::to_string(ch_query.num_nodes()));
    const auto* array = dynamic_cast<const ArrayGraph*>(&graph);
    if (array) check_hierarchy_graph(ch_query.hierarchy(), *array);
    if (!(config.tolerance >= 0.0))
        throw std::invalid_argument("validate: tolerance must be >= 0, got " + number_text(config.tolerance));
    ValidationReport report;
    // Sampling at least as many pairs as there are ordered pairs of distinct
    // nodes could only repeat pairs: every pair is tested once instead.
    const uint64_t ordered_pairs = static_cast<uint64_t>(n) * (n ? n - 1 : 0);
    // For example, n = 3 gives 6 ordered pairs, so pairs = 10 tests those 6 once each instead of
    // drawing 10.
    if (config.mode != 0 && config.pairs >= ordered_pairs) config.mode = 0;
    if (config.mode == 0 && ordered_pairs > UINT32_MAX)
        throw std::invalid_argument("validate: exhaustive mode needs n * (n - 1) pairs, " +
                                    std::to_string(static_cast<uint64_t>(n) * (n - 1)) + " for " +
                                    std::to_string(n) + " nodes, more than its 32-bit pair counter holds");
    // Reached only after the checks above, so an empty graph still rejects a bad tolerance.
    if (n == 0) return report;

    // The reusable search gives dijkstra_pair's answer without an O(n)
    // allocation per pair.
    std::unique_ptr<DijkstraSearch> search;
    // A graph of any other type leaves `search` null, and each pair then runs `dijkstra_pair` from
    // scratch.
    if (array) search = std::make_unique<DijkstraSearch>(*array);
    auto reference = [&](uint32_t a, uint32_t b) {
        return search ? search->distance(a, b) : dijkstra_pair(graph, a, b);
    };

    if (config.mode == 0) {
        for (uint32_t a = 0; a < n; ++a)
            for (uint32_t b = 0; b < n; ++b) {
                if (a == b) continue;
                check_interrupt();
                if (!check_pair(report, config, a, b, reference(a, b), ch_query.distance(a, b)))
                    return report;
            }
        return report;
    }
    Rng64 rng(config.seed);
    for (uint32_t k = 0; k < config.pairs; ++k) {
        // Both ends are drawn independently from the one seeded generator, so the same seed gives
        // the same pair sequence.
        uint32_t a = uniform_int<uint32_t>(rng, 0, n - 1);
        uint32_t b = uniform_int<uint32_t>(rng, 0, n - 1);
        while (b == a && n > 1) b = uniform_int<uint32_t>(rng, 0, n - 1);
        check_interrupt();
        if (!check_pair(report, config, a, b, reference(a, b), ch_query.distance(a, b))) break;
    }
    return report;
}

}  // namespace sontix
