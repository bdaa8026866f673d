/*
 * Gives each directed edge a closure-risk tier from the highest elevation along it and the rank
 * its label maps to, then turns the tiers into per-edge weight multipliers. classify_closure_risk
 * visits edges in CSR order, reads the height from elevation.edge_max_elevation(u, target) and
 * looks the label up in config.rank_map. tier_of then picks the tier. The resulting edge_tiers is
 * indexed by edge; tier_fraction, max_tier_on_path and seasonal_weight_multipliers all read it.
 */
#include "geo/closure_risk.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/categories.h"
#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// This rank goes to edges with no label, an empty label, or a label missing from rank_map. Because
// 5 is above 3, such edges can reach any tier.
constexpr uint8_t UNRANKED = 5;

// Thresholds are tried from the highest down. With thresholds of 1000, 1500 and 2000, an edge at
// 2100 with rank 3 fails SEVERE (rank not above 3) and becomes HIGH, while rank 2 falls to
// MODERATE. A NaN height makes unranked edges MODERATE and ranked edges LOW.
ClosureRiskTier tier_of(double height, uint8_t rank, const ClosureRiskConfig& config) {
    if (std::isnan(height)) return rank >= UNRANKED ? ClosureRiskTier::MODERATE : ClosureRiskTier::LOW;
    if (height >= config.severe_elevation && rank > 3) return ClosureRiskTier::SEVERE;
    if (height >= config.high_elevation && rank > 2) return ClosureRiskTier::HIGH;
    if (height >= config.moderate_elevation) return ClosureRiskTier::MODERATE;
    return ClosureRiskTier::LOW;
}

}  // namespace

ClosureRiskConfig ClosureRiskConfig::defaults() {
    ClosureRiskConfig config;
    config.rank_map = EdgeCategoryLabels::osm_road_ranks();
    return config;
}

// An empty edge_tiers gives 0 instead of dividing by zero.
double ClosureRiskData::tier_fraction(ClosureRiskTier tier) const {
    if (edge_tiers.empty()) return 0.0;
    const auto count = std::count(edge_tiers.begin(), edge_tiers.end(), tier);
    return static_cast<double>(count) / static_cast<double>(edge_tiers.size());
}

// The path lists edge indices; any index past edge_tiers is skipped, and an empty path gives LOW.
// Tiers are compared by the enum's order.
ClosureRiskTier ClosureRiskData::max_tier_on_path(const std::vector<uint32_t>& path) const {
    ClosureRiskTier highest = ClosureRiskTier::LOW;
    for (uint32_t e : path)
        if (e < edge_tiers.size() && edge_tiers[e] > highest) highest = edge_tiers[e];
    return highest;
}

ClosureRiskData classify_closure_risk(const ArrayGraph& graph, const ElevationData& elevation,
                                      const std::vector<std::string>& edge_labels, ClosureRiskConfig config) {
    // Every comparison with NaN is false, so a NaN threshold would silently never match; NaN is
    // therefore rejected up front.
    check_not_nan("classify_closure_risk", "moderate_elevation", config.moderate_elevation);
    check_not_nan("classify_closure_risk", "high_elevation", config.high_elevation);
    check_not_nan("classify_closure_risk", "severe_elevation", config.severe_elevation);
    ClosureRiskData result;
    result.edge_tiers.assign(graph.edge_count(), ClosureRiskTier::LOW);
    const uint32_t node_count = graph.node_count();
    for (uint32_t u = 0; u < node_count; ++u) {
        check_interrupt_at(u);
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const double height = elevation.edge_max_elevation(u, graph.targets[e]);
            uint8_t rank = UNRANKED;
            // edge_labels may be shorter than the edge list; edges beyond it stay UNRANKED.
            if (e < edge_labels.size() && !edge_labels[e].empty()) {
                auto it = config.rank_map.find(edge_labels[e]);
                if (it != config.rank_map.end()) rank = it->second;
            }
            result.edge_tiers[e] = tier_of(height, rank, config);
        }
    }
    return result;
}

std::vector<double> seasonal_weight_multipliers(const ClosureRiskData& risk, double tier1_multiplier,
                                                double tier2_multiplier, double tier3_multiplier) {
    check_not_nan("seasonal_weight_multipliers", "tier1_multiplier", tier1_multiplier);
    check_not_nan("seasonal_weight_multipliers", "tier2_multiplier", tier2_multiplier);
    check_not_nan("seasonal_weight_multipliers", "tier3_multiplier", tier3_multiplier);
    // LOW edges get 1.0, so their weights stay the same.
    std::vector<double> multipliers(risk.edge_tiers.size());
    for (size_t e = 0; e < multipliers.size(); ++e) {
        check_interrupt_at(e);
        switch (risk.edge_tiers[e]) {
            case ClosureRiskTier::LOW:
                multipliers[e] = 1.0;
                break;
            case ClosureRiskTier::MODERATE:
                multipliers[e] = tier1_multiplier;
                break;
            case ClosureRiskTier::HIGH:
                multipliers[e] = tier2_multiplier;
                break;
            case ClosureRiskTier::SEVERE:
                multipliers[e] = tier3_multiplier;
                break;
            default:
                // A tier value outside the four members, for example one cast from an integer,
                // throws instead of leaving a multiplier of 0.
                throw std::invalid_argument("seasonal_weight_multipliers: edge_tiers[" + std::to_string(e) +
                                            "] is not a ClosureRiskTier member");
        }
    }
    return multipliers;
}

}  // namespace sontix
