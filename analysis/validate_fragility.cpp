/*
 * Checks route fragility and blocked contraction-hierarchy queries against a brute-force
 * reference. for_each_draw chooses the origin-destination pairs and hands each one to a lambda
 * that updates a single FragilityValidationReport, captured by reference. For every edge on that
 * pair's route, the lambda compares the tested replacement distance with leave_one_out.
 * leave_one_out copies the graph without that edge through copy_graph_without_edge and runs
 * dijkstra_pair on the copy. compare folds each result into the report, so a failure lowers passed
 * and raises mismatches but never stops the run.
 */
#include "analysis/validate_fragility.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "analysis/route_fragility.h"
#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/dijkstra.h"
#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

// Compares a tested distance with the reference on one route edge.
void compare(FragilityValidationReport& report, double tested, double reference, double tolerance) {
    // A NaN distance fails this comparison, so it counts as unreachable.
    const bool tested_finite = tested < INF_WEIGHT;
    const bool reference_finite = reference < INF_WEIGHT;
    double error = 0.0;
    // Exactly one infinite side is a mismatch with error 0: tested 12.0 against reference INF
    // leaves max_absolute_error unchanged. Two infinite sides agree.
    bool mismatch = tested_finite != reference_finite;
    if (tested_finite && reference_finite) {
        error = std::fabs(tested - reference);
        // Example: tested 10.0000005, reference 10, tolerance 1e-6 gives error 5e-7, which is no
        // mismatch.
        mismatch = error > tolerance;
    }
    // The maximum also takes errors within tolerance.
    report.max_absolute_error = std::max(error, report.max_absolute_error);
    if (mismatch) {
        ++report.mismatches;
        report.passed = false;
    }
}

// Reference replacement distance: Dijkstra on a copy without tail -> head.
double leave_one_out(const ArrayGraph& graph, uint32_t source, uint32_t target, uint32_t tail,
                     uint32_t head) {
    // Each route edge costs a full graph copy plus one Dijkstra run.
    std::unique_ptr<ArrayGraph> reduced = copy_graph_without_edge(graph, tail, head);
    return dijkstra_pair(*reduced, source, target);
}

// Calls test(source, target) for every draw with distinct ends; with at
// least n * (n - 1) draws, for every ordered pair of distinct nodes once
// instead (more draws could only repeat pairs).
template <class Test>
void for_each_draw(const ArrayGraph& graph, const FragilityValidationConfig& config, Test&& test) {
    // The negated comparison rejects NaN as well. This check runs before the empty-graph return,
    // so a 0-node graph still throws on a bad tolerance.
    if (!(config.tolerance >= 0.0))
        throw std::invalid_argument("tolerance must be >= 0, got " + number_text(config.tolerance));
    const uint32_t n = graph.node_count();
    if (n == 0) return;
    // The product is taken in 64 bits because n * (n - 1) overflows 32 bits once n exceeds 65536.
    // Since sample_count is 32-bit, such graphs always sample. Example: n = 3 gives 6 ordered
    // pairs, so sample_count 6 tests each pair once.
    if (config.sample_count >= static_cast<uint64_t>(n) * (n - 1)) {
        for (uint32_t source = 0; source < n; ++source)
            for (uint32_t target = 0; target < n; ++target) {
                // Polling comes before the diagonal skip, so every iteration checks for an
                // interrupt.
                check_interrupt();
                if (source != target) test(source, target);
            }
        return;
    }
    Rng32 rng(static_cast<uint32_t>(config.seed));
    for (uint32_t i = 0; i < config.sample_count; ++i) {
        // Draws with equal ends still use up the sample budget, and a pair can repeat, so
        // pairs_tested may be below sample_count.
        const uint32_t source = static_cast<uint32_t>(rng()) % n;
        const uint32_t target = static_cast<uint32_t>(rng()) % n;
        check_interrupt();
        if (source != target) test(source, target);
    }
}

}  // namespace

std::unique_ptr<ArrayGraph> copy_graph_without_edge(const ArrayGraph& graph, uint32_t tail, uint32_t head) {
    std::vector<Edge> edges;
    edges.reserve(graph.edge_count());
    for (uint32_t u = 0; u < graph.node_count(); ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            // Example with tail 3, head 5: every parallel 3 -> 5 edge is dropped, while 5 -> 3 and
            // 3 -> 4 are kept.
            if (u != tail || graph.targets[e] != head)
                edges.push_back(Edge{u, graph.targets[e], graph.weights[e], 0.0, {}});
        }
    }
    return std::make_unique<ArrayGraph>(graph.node_count(), std::move(edges));
}

FragilityValidationReport validate_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                             const ArrayGraph& graph, FragilityValidationConfig config) {
    // Runs before any sampling, so a mismatched hierarchy throws with no partial report.
    check_same_hierarchy(ch, shortcut_index, graph);
    FragilityValidationReport report;
    for_each_draw(graph, config, [&](uint32_t source, uint32_t target) {
        FragilityResult result = route_fragility(ch, shortcut_index, graph, source, target);
        // Pairs without a route are neither tested nor counted.
        if (!(result.primary_distance < INF_WEIGHT)) return;
        ++report.pairs_tested;
        for (const EdgeFragility& entry : result.edge_fragilities) {
            check_interrupt();
            ++report.edges_tested;
            // The entry's source and target name the edge whose removal is being checked.
            compare(report, entry.replacement_distance,
                    leave_one_out(graph, source, target, entry.source, entry.target), config.tolerance);
        }
    });
    return report;
}

FragilityValidationReport validate_shortcut_interaction(const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ArrayGraph& graph,
                                                        FragilityValidationConfig config) {
    const BlockedCHQuery blocked_query(ch, shortcut_index, graph);
    const CHQuery route_query(ch);
    FragilityValidationReport report;
    // A one-element list is overwritten for each edge, so no allocation happens per edge.
    std::vector<BlockedCHQuery::EdgePair> blocked(1);
    for_each_draw(graph, config, [&](uint32_t source, uint32_t target) {
        const RouteResult route = route_query.route(source, target);
        // A path of fewer than two nodes has no edge to block.
        if (!(route.distance < INF_WEIGHT) || route.path.size() < 2) return;
        ++report.pairs_tested;
        // Consecutive path nodes form each route edge, so a 4-node path gives 3 edges.
        for (size_t i = 1; i < route.path.size(); ++i) {
            const uint32_t u = route.path[i - 1], v = route.path[i];
            check_interrupt();
            ++report.edges_tested;
            blocked[0] = {u, v};
            compare(report, blocked_query.distance_blocking(source, target, blocked),
                    leave_one_out(graph, source, target, u, v), config.tolerance);
        }
    });
    return report;
}

}  // namespace sontix
