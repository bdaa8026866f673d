// Confidence scores: how well each edge of an OpenStreetMap road graph is
// described, from 0 to 1. Major road classes start higher; a name, a surface,
// a lane count and a speed limit each add to the score.
#pragma once

#include <cstdint>
#include <vector>

#include "core/graph.h"
#include "geo/osm_loader.h"

namespace sontix {

struct EdgeConfidence {
    std::vector<double> scores;  // one per CSR edge, in edge order

    // 2 - score: well-described edges keep their weight, poorly described
    // ones cost up to twice as much. 1.0 for an edge beyond the scores; no
    // clamping, so scores outside 0..1 give multipliers outside 1..2.
    double weight_multiplier(uint32_t edge_index) const {
        return edge_index < scores.size() ? 2.0 - scores[edge_index] : 1.0;
    }
};

// Per edge: 0.45 when its "highway" class ranks below 4 (motorway to
// secondary and their links), else 0.2; +0.2 for a non-empty "name", +0.15
// "surface", +0.1 "lanes", +0.1 "maxspeed"; clamped to 0..1. Keys missing
// from `metadata`, and columns shorter than the edge count, count as empty.
EdgeConfidence estimate_osm_confidence(const ArrayGraph& graph, const EdgeMetadata& metadata);

// Wraps scores a caller already has, unchanged (no length check; finite
// scores outside 0..1 are kept). A score that is NaN or infinite describes
// nothing and would make its weight multiplier NaN or infinite: it throws
// std::invalid_argument naming its index.
EdgeConfidence confidence_from_array(std::vector<double> values);

}  // namespace sontix
