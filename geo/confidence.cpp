/*
 * Scores each road edge by how well it is described. estimate_osm_confidence looks up five
 * metadata columns once, then for each edge starts from a class-based base and adds fixed amounts
 * for the tags present. confidence_from_array wraps scores a caller already has after refusing
 * non-finite ones.
 */
#include "geo/confidence.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/categories.h"
#include "core/float_options.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// The column of `key`, or nullptr when the metadata lacks it.
const std::vector<std::string>* column_of(const EdgeMetadata& metadata, const char* key) {
    for (size_t k = 0; k < metadata.keys.size() && k < metadata.values.size(); ++k)
        if (metadata.keys[k] == key) return &metadata.values[k];
    return nullptr;
}

bool has_value(const std::vector<std::string>* column, size_t e) {
    // A missing column, an edge beyond a short column and an empty string all count as no value.
    return column != nullptr && e < column->size() && !(*column)[e].empty();
}

}  // namespace

EdgeConfidence estimate_osm_confidence(const ArrayGraph& graph, const EdgeMetadata& metadata) {
    const std::vector<std::string>* highway = column_of(metadata, "highway");
    const std::vector<std::string>* name = column_of(metadata, "name");
    const std::vector<std::string>* surface = column_of(metadata, "surface");
    const std::vector<std::string>* lanes = column_of(metadata, "lanes");
    const std::vector<std::string>* maxspeed = column_of(metadata, "maxspeed");
    const std::unordered_map<std::string, uint8_t> ranks = EdgeCategoryLabels::osm_road_ranks();

    EdgeConfidence result;
    const size_t edge_count = graph.edge_count();
    result.scores.resize(edge_count);
    for (size_t e = 0; e < edge_count; ++e) {
        check_interrupt_at(e);
        // The base is replaced, not raised: a ranked major road starts at 0.45, and anything else,
        // an unknown class included, at 0.2. All five parts give 0.45 + 0.2 + 0.15 + 0.1 + 0.1 =
        // 1.0, the highest sum.
        double score = 0.2;
        if (has_value(highway, e)) {
            auto it = ranks.find((*highway)[e]);
            if (it != ranks.end() && it->second < 4) score = 0.45;
        }
        if (has_value(name, e)) score += 0.2;
        if (has_value(surface, e)) score += 0.15;
        if (has_value(lanes, e)) score += 0.1;
        if (has_value(maxspeed, e)) score += 0.1;
        result.scores[e] = std::clamp(score, 0.0, 1.0);
    }
    return result;
}

EdgeConfidence confidence_from_array(std::vector<double> values) {
    for (size_t e = 0; e < values.size(); ++e) {
        check_interrupt_at(e);
        // check_finite runs only for a bad value, so the index string is built only then.
        if (!std::isfinite(values[e]))
            check_finite("confidence_from_array", "values[" + std::to_string(e) + "]", values[e]);
    }
    return EdgeConfidence{std::move(values)};
}

}  // namespace sontix
