// Edge categories: a small road-class rank per edge (lower is more
// important: motorways 0, service roads 6) and the edge predicate made from it.
//
// An edge predicate maps an edge id (position in the graph's targets array)
// to true (keep) or false (ignore). Operations that accept one say how they
// treat an empty predicate.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace sontix {

using EdgePredicate = std::function<bool(uint32_t)>;

// Rank of classes missing from a rank table.
inline constexpr uint8_t DEFAULT_CATEGORY_RANK = 255;

struct EdgeCategoryLabels {
    std::vector<uint8_t> categories;  // one rank per edge id

    // One rank per label, in label order: the label's rank in `rank_map`
    // (exact, case-sensitive match) or `default_rank` when it has none.
    static EdgeCategoryLabels from_strings(const std::vector<std::string>& labels,
                                           const std::unordered_map<std::string, uint8_t>& rank_map,
                                           uint8_t default_rank = DEFAULT_CATEGORY_RANK);

    // Ranks of the OpenStreetMap "highway" classes (14 entries): motorway 0,
    // trunk 1, primary 2, secondary 3, tertiary 4 (each with its _link),
    // residential and unclassified 5, service and living_street 6.
    static std::unordered_map<std::string, uint8_t> osm_road_ranks();
};

// Keeps edges of rank <= max_category, and every edge id at or beyond the
// end of the rank table. The predicate owns a shared copy of the ranks, so
// later changes to `labels` do not reach it and copying it is cheap; it only
// reads, so several threads may call it at once.
EdgePredicate make_category_filter(const EdgeCategoryLabels& labels, uint8_t max_category);

}  // namespace sontix
