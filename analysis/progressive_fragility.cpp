/*
 * Validates the options, cuts the area inside the boundary out of the graph, and lists that
 * subgraph's edges as (source, target) pairs of input-graph ids. The sampler and/or the edge
 * filter narrow those pairs to the candidates, and from them the removal count k is fixed. The
 * candidates then go to the strategy that selection_strategy_table holds for the configured
 * strategy, and its curve is summarised. check_options must come before any work, while
 * check_curve_weights can only run once k is known. summarize_progressive_curve reads only the
 * curve and the two thresholds, so it can also summarise curves built elsewhere.
 */
#include "analysis/progressive_fragility.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>

#include "analysis/progressive_strategies.h"
#include "core/blocked_query.h"
#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/subgraph.h"

namespace sontix {

namespace {

void check_options(const ProgressiveFragilityConfig& config) {
    const auto fail = [](const std::string& what) {
        throw std::invalid_argument("progressive_fragility: " + what);
    };
    if (config.base_config.boundary.vertices.size() < 3)
        fail("boundary polygon must have at least 3 vertices");
    // A NaN fraction is no fraction: it would read as "not positive" and
    // fall back to k_max without a word.
    check_not_nan("progressive_fragility", "k_max_fraction", config.k_max_fraction);
    // The negated test sends a zero or negative fraction to k_max, so k_max 0 with no positive
    // fraction would leave nothing to remove.
    if (config.k_max == 0 && !(config.k_max_fraction > 0.0f))
        fail("k_max must be > 0 or k_max_fraction must be > 0");
    if (config.selection_strategy == SelectionStrategy::MONTE_CARLO) {
        if (config.monte_carlo_runs == 0) fail("monte_carlo_runs must be > 0 for MONTE_CARLO strategy");
        if (config.monte_carlo_runs > MAX_MONTE_CARLO_RUNS)
            fail("monte_carlo_runs must be at most " + std::to_string(MAX_MONTE_CARLO_RUNS) + ", not " +
                 std::to_string(config.monte_carlo_runs));
    }
    if (config.selection_strategy != SelectionStrategy::GREEDY_FRAGILITY &&
        config.base_config.od_sample_count == 0)
        fail("od_sample_count must be > 0 for MC/greedy-betweenness");
    // Checked before any work, so that no answer carries a strategy that
    // does not exist as strategy_used.
    if (!is_member(config.selection_strategy)) fail("unknown selection strategy");
    if (!is_member(config.recompute_mode)) fail("recompute_mode is not a RecomputeMode member");
    check_not_nan("progressive_fragility", "critical_k_threshold", config.critical_k_threshold);
    check_not_nan("progressive_fragility", "jump_detection_delta", config.jump_detection_delta);
    if (config.sampler_config) check_sampler_config(*config.sampler_config);
    check_county_config(config.base_config, "progressive_fragility");
}

// k for n >= 2 candidates: trunc(fraction x n) in 32-bit floats when the
// fraction is positive, else k_max; at most n - 1. A product at or above
// n - 1 (+inf included) gives n - 1 without converting it.
uint32_t removal_count(const ProgressiveFragilityConfig& config, uint32_t n) {
    // The same negated test as in check_options: a fraction that is not positive uses k_max,
    // capped so that at least one candidate stays.
    if (!(config.k_max_fraction > 0.0f)) return std::min(config.k_max, n - 1);
    // Example: n = 10 with fraction 0.35f gives 3.5, which truncates to 3; fraction 0.95f gives
    // 9.5, which is at least 9 and so returns 9.
    const float product = static_cast<float>(n) * config.k_max_fraction;
    // Comparing in double keeps a huge or infinite product from ever reaching the uint32_t
    // conversion.
    if (static_cast<double>(product) >= static_cast<double>(n - 1)) return n - 1;
    return static_cast<uint32_t>(product);
}

// Under GREEDY_FRAGILITY the levels are composites, and the areas under
// the curve add k of them: k x the composites' bound must stay within half
// the largest double (the other half covers rounding and the differences
// of the jump search).
void check_curve_weights(const ProgressiveFragilityConfig& config, uint32_t k) {
    if (config.selection_strategy != SelectionStrategy::GREEDY_FRAGILITY) return;
    const double bound = composite_magnitude_bound(config.base_config.weights);
    // k x bound is computed in double, so a large k cannot wrap before the comparison.
    if (static_cast<double>(k) * bound <= MAX_COMPOSITE_MAGNITUDE) return;
    std::ostringstream message;
    message
        << "progressive_fragility: weights are too large for " << k
        << " levels: k x (3 x |bridge_weight| + |connectivity_weight| + |accessibility_weight| + "
        << "|fragility_weight|) (the largest area under the curve) must be at most half the largest double ("
        << number_text(MAX_COMPOSITE_MAGNITUDE) << "), not " << number_text(static_cast<double>(k) * bound);
    throw std::invalid_argument(message.str());
}

}  // namespace

void summarize_progressive_curve(ProgressiveFragilityResult& result,
                                 const ProgressiveFragilityConfig& config) {
    std::vector<KLevelResult>& curve = result.curve;
    if (curve.empty()) return;
    // Level 0 is forced to k = 0 and 0.0, whatever baseline the strategy wrote there.
    curve[0].k = 0;
    curve[0].mean_composite = 0.0;
    const size_t k = curve.size() - 1;
    double sum = 0.0;
    for (const KLevelResult& level : curve) sum += level.mean_composite;
    result.auc_raw = sum;
    // Example: levels 0, 0.2 and 0.5 give auc_raw 0.7, auc_normalized 0.7 / 3 = 0.233 and
    // auc_excess 0.7 / 2 = 0.35.
    result.auc_normalized = sum / static_cast<double>(k + 1);
    result.auc_excess = sum / static_cast<double>(k);
    for (size_t i = 1; i <= k; ++i)
        if (curve[i].mean_composite > config.critical_k_threshold) {
            result.critical_k = static_cast<int32_t>(i);
            break;
        }
    // Example: the default delta 0.15 gives a threshold of 0.0015.
    const double threshold = config.jump_detection_delta * 0.01;
    double best = 0.0;
    for (size_t i = 1; i <= k; ++i) {
        const double d = curve[i].mean_composite - curve[i - 1].mean_composite;
        // Because best starts at 0 only rises count, and the strict d > best keeps the earliest of
        // equal largest rises.
        if (d > threshold && d > best) {
            best = d;
            result.jump_detected = true;
            result.jump_at_k = static_cast<int32_t>(i);
            result.jump_magnitude = d;
        }
    }
}

ProgressiveFragilityResult progressive_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                 const ShortcutIndex& shortcut_index,
                                                 const ProgressiveFragilityConfig& config,
                                                 uint32_t thread_count) {
    check_options(config);
    check_same_hierarchy(ch, shortcut_index, graph);
    ProgressiveFragilityResult result;
    result.strategy_used = config.selection_strategy;

    const SubgraphResult subgraph = extract_subgraph(graph, config.base_config.boundary);
    // An empty or one-node area returns only strategy_used, with every size left at 0.
    if (!subgraph.graph || subgraph.graph->node_count() < 2) return result;
    const ArrayGraph& area = *subgraph.graph;
    result.subgraph_nodes = area.node_count();
    result.subgraph_edges = area.edge_count();

    // Subgraph edge e as (source, target) input-graph ids, at position e.
    EdgePairs edges(area.edge_count());
    // Walks the CSR rows of the subgraph so that edges[e] lines up with subgraph edge id e, the id
    // that edge_filter and the sampler use.
    for (uint32_t u = 0; u < area.node_count(); ++u) {
        check_interrupt_at(u);
        for (uint32_t e = area.offsets[u]; e < area.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            edges[e] = {subgraph.new_to_original[u], subgraph.new_to_original[area.targets[e]]};
        }
    }

    EdgePairs candidates;
    if (config.sampler_config) {
        SamplerConfig sampler = *config.sampler_config;
        if (config.edge_filter) {
            // When both filters are present, an edge must pass the outer filter and also the
            // sampler's own filter.
            sampler.edge_filter = [outer = config.edge_filter, inner = sampler.edge_filter](uint32_t e) {
                return outer(e) && (!inner || inner(e));
            };
        }
        for (uint32_t e : EdgeSampler(area, thread_count).sample(sampler))
            if (e < edges.size()) candidates.push_back(edges[e]);
    } else if (config.edge_filter) {
        for (uint32_t e = 0; e < edges.size(); ++e) {
            check_interrupt_at(e);
            if (config.edge_filter(e)) candidates.push_back(edges[e]);
        }
    } else {
        // edges is not read after this point, so the whole list moves into the candidates.
        candidates = std::move(edges);
    }

    const size_t n = candidates.size();
    if (n < 2) return result;
    const uint32_t k = removal_count(config, static_cast<uint32_t>(n));
    // k can be 0 here: fraction 0.1 with 5 candidates gives 0.5, which truncates to 0.
    if (k == 0) return result;
    result.k_max_used = k;

    // Indexing the table is in range only because check_options refused any non-member.
    const auto strategy = static_cast<uint32_t>(config.selection_strategy);  // a member (check_options)
    check_curve_weights(config, k);
    // The strategies apply min(k_max, n - 1) themselves; with the resolved k and a zero fraction
    // they arrive at the same k.
    ProgressiveFragilityConfig strategy_config = config;
    strategy_config.k_max = k;
    strategy_config.k_max_fraction = 0.0f;
    ProgressiveFragilityResult curve = selection_strategy_table[strategy](
        graph, ch, shortcut_index, strategy_config, candidates, subgraph, 0.0, thread_count);
    result.curve = std::move(curve.curve);
    result.removal_sequence = std::move(curve.removal_sequence);
    // Uses the caller's config; only critical_k_threshold and jump_detection_delta are read.
    summarize_progressive_curve(result, config);
    return result;
}

}  // namespace sontix
