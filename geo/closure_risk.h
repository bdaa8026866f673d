// Winter closure risk of road edges: a tier per edge from the higher of its
// two end heights and the importance of its road class, and the seasonal
// weight multipliers that follow from the tiers.
//
// Rank of an edge: the rank of its label in the config's `rank_map` (0 = most
// important); 5 for an edge without a label, with an empty one, or with one
// the map lacks. Tier, by the first rule that holds, with h the edge's height
// (ElevationData::edge_max_elevation):
//   h unknown:                          MODERATE for rank >= 5, else LOW
//   h >= severe_elevation, rank > 3:    SEVERE
//   h >= high_elevation, rank > 2:      HIGH
//   h >= moderate_elevation:            MODERATE
//   otherwise:                          LOW
// So ranks 0-2 never rise above MODERATE and rank 3 never above HIGH. A
// threshold of +inf is never reached and -inf always is; NaN is refused.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/graph.h"
#include "geo/elevation.h"

namespace sontix {

enum class ClosureRiskTier : uint8_t { LOW = 0, MODERATE = 1, HIGH = 2, SEVERE = 3 };

struct ClosureRiskConfig {
    double moderate_elevation = 900.0;  // metres
    double high_elevation = 1200.0;
    double severe_elevation = 1500.0;
    // Road-class rank of an edge label. Empty here, so a default-constructed
    // config ranks every edge 5 (no class caps).
    std::unordered_map<std::string, uint8_t> rank_map;

    // The thresholds above with the 14 OpenStreetMap "highway" classes ranked
    // as EdgeCategoryLabels::osm_road_ranks ranks them.
    static ClosureRiskConfig defaults();
};

struct ClosureRiskData {
    std::vector<ClosureRiskTier> edge_tiers;  // one per CSR edge, in edge order

    // Share of edges in `tier`; 0.0 without edges.
    double tier_fraction(ClosureRiskTier tier) const;
    // Highest tier among the listed edge ids, skipping ids beyond the list;
    // LOW for an empty list.
    ClosureRiskTier max_tier_on_path(const std::vector<uint32_t>& path) const;
};

// One tier per edge of `graph` by the rules above. `edge_labels[e]` is the
// label of edge e (normally its "highway" value) and may be shorter than the
// edge count; heights beyond the elevation list count as unknown. Throws
// std::invalid_argument for a NaN threshold (which no height would reach).
ClosureRiskData classify_closure_risk(const ArrayGraph& graph, const ElevationData& elevation,
                                      const std::vector<std::string>& edge_labels = {},
                                      ClosureRiskConfig config = ClosureRiskConfig::defaults());

// Per edge, in edge order: LOW 1.0, MODERATE tier1, HIGH tier2, SEVERE tier3.
// Throws std::invalid_argument for a NaN multiplier (an infinite one is kept:
// the road is closed in that tier) and for a tier that is not a member.
std::vector<double> seasonal_weight_multipliers(const ClosureRiskData& risk, double tier1_multiplier = 1.0,
                                                double tier2_multiplier = 1.5, double tier3_multiplier = 3.0);

}  // namespace sontix
