// Edge-category labels and the category filter.
#include <gtest/gtest.h>

#include <thread>

#include "core/categories.h"

using namespace sontix;

TEST(EdgeCategoryLabels, FromStringsUsesTableOrDefault) {
    // The map that from_strings uses to turn labels into ranks.
    const auto ranks = EdgeCategoryLabels::osm_road_ranks();
    // Exact, case-sensitive match; the empty label and unknown classes get the default.
    auto labels = EdgeCategoryLabels::from_strings(
        {"primary_link", "Primary", "", "footway", "motorway", "living_street"}, ranks);
    // "Primary" misses because the match is case-sensitive, and "" and "footway" are not in the
    // table; all three get 255, while the others get their table ranks.
    EXPECT_EQ(labels.categories, (std::vector<uint8_t>{2, 255, 255, 255, 0, 6}));
    // The third argument replaces the default of 255, so the unknown "motorway" gets 7.
    EXPECT_EQ(EdgeCategoryLabels::from_strings({"motorway", "primary"}, {{"primary", 2}}, 7).categories,
              (std::vector<uint8_t>{7, 2}));
    EXPECT_TRUE(EdgeCategoryLabels::from_strings({}, ranks).categories.empty());
}

TEST(EdgeCategoryLabels, OsmRoadRanksTable) {
    const std::unordered_map<std::string, uint8_t> expected = {
        {"motorway", 0}, {"motorway_link", 0}, {"trunk", 1},       {"trunk_link", 1},
        {"primary", 2},  {"primary_link", 2},  {"secondary", 3},   {"secondary_link", 3},
        {"tertiary", 4}, {"tertiary_link", 4}, {"residential", 5}, {"unclassified", 5},
        {"service", 6},  {"living_street", 6},
    };
    const auto ranks = EdgeCategoryLabels::osm_road_ranks();
    EXPECT_EQ(ranks, expected);
    // The table's maximum load factor must not exceed 1.
    EXPECT_LE(ranks.max_load_factor(), 1.0f);
}

TEST(CategoryFilter, KeepsRanksUpToMaximumAndEdgesBeyondTheTable) {
    EdgeCategoryLabels labels;
    labels.categories = {0, 1, 2, 3, 6, 255};
    struct Case {
        uint8_t max_category;
        std::vector<bool> kept;  // edges 0..5, then 6 and 1000 beyond the table
    };
    // Edges past the label table (ids 6 and 1000) are always kept, and a rank of 255 is kept only
    // when the maximum is 255.
    const Case cases[] = {
        {0, {true, false, false, false, false, false, true, true}},
        {2, {true, true, true, false, false, false, true, true}},
        {254, {true, true, true, true, true, false, true, true}},
        {255, {true, true, true, true, true, true, true, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.max_category));
        EdgePredicate keep = make_category_filter(labels, c.max_category);
        const uint32_t ids[] = {0, 1, 2, 3, 4, 5, 6, 1000};
        for (size_t i = 0; i < 8; ++i) EXPECT_EQ(keep(ids[i]), c.kept[i]) << "edge " << ids[i];
    }
    // With empty labels every edge is beyond the table and so kept.
    EXPECT_TRUE(make_category_filter(EdgeCategoryLabels{}, 0)(0));
}

TEST(CategoryFilter, OwnsItsRanksAndCopiesShareThem) {
    auto labels = std::make_unique<EdgeCategoryLabels>();
    labels->categories = {5, 1};
    EdgePredicate keep = make_category_filter(*labels, 2);
    // The filter copied the ranks when it was made: edge 0 (rank 5 > 2) stays dropped, edge 1
    // (rank 1) stays kept, and edge 2 lies beyond its two-entry table and is kept despite the new
    // 9.
    labels->categories = {0, 9, 9};
    EXPECT_FALSE(keep(0));
    EXPECT_TRUE(keep(1));
    EXPECT_TRUE(keep(2));
    labels.reset();
    EdgePredicate copy = keep;
    // The copy still works after the labels are destroyed, because the ranks live inside the
    // filter.
    EXPECT_FALSE(copy(0));
    // Read-only: concurrent calls are safe (checked under the sanitizers).
    std::vector<std::thread> threads;
    std::vector<int> kept(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t e = 0; e < 1000; ++e) kept[t] += copy(e % 3) ? 1 : 0;
        });
    for (auto& thread : threads) thread.join();
    // e % 3 is 0 for 334 of the 1000 values of e, and edge 0 is dropped, so each thread counts
    // 666.
    for (int k : kept) EXPECT_EQ(k, 666);
}
