/*
 * Turns road-class labels into one small rank per edge and makes an edge predicate from those
 * ranks. from_strings looks each label up in a rank table such as osm_road_ranks, and
 * make_category_filter then keeps the edges whose rank is at most a limit.
 */
#include "core/categories.h"

#include <memory>

#include "core/interrupt.h"

namespace sontix {

EdgeCategoryLabels EdgeCategoryLabels::from_strings(const std::vector<std::string>& labels,
                                                    const std::unordered_map<std::string, uint8_t>& rank_map,
                                                    uint8_t default_rank) {
    EdgeCategoryLabels result;
    // Every entry starts at default_rank, so a label missing from rank_map keeps it. An empty
    // label list gives an empty rank table.
    result.categories.assign(labels.size(), default_rank);
    for (size_t i = 0; i < labels.size(); ++i) {
        check_interrupt_at(i);
        auto it = rank_map.find(labels[i]);
        if (it != rank_map.end()) result.categories[i] = it->second;
    }
    return result;
}

std::unordered_map<std::string, uint8_t> EdgeCategoryLabels::osm_road_ranks() {
    return {
        {"motorway", 0}, {"motorway_link", 0}, {"trunk", 1},       {"trunk_link", 1},
        {"primary", 2},  {"primary_link", 2},  {"secondary", 3},   {"secondary_link", 3},
        {"tertiary", 4}, {"tertiary_link", 4}, {"residential", 5}, {"unclassified", 5},
        {"service", 6},  {"living_street", 6},
    };
}

EdgePredicate make_category_filter(const EdgeCategoryLabels& labels, uint8_t max_category) {
    // The ranks are copied once into shared storage, so every copy of the returned predicate reads
    // the same vector.
    auto ranks = std::make_shared<const std::vector<uint8_t>>(labels.categories);
    // Ids past the table are kept. For example, with three ranks, edge 5 passes whatever
    // max_category is.
    return [ranks, max_category](uint32_t e) { return e >= ranks->size() || (*ranks)[e] <= max_category; };
}

}  // namespace sontix
