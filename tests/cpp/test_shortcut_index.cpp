// Shortcut index: hand-made hierarchies with known answers, and built
// hierarchies against a direct expansion of every shortcut through the map.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"
#include "hierarchy_fixtures.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

std::vector<uint64_t> keys_of(const ShortcutIndex::KeyView& view) {
    std::vector<uint64_t> keys(view.begin(), view.end());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// The direct expansion, keys sorted per edge.
std::map<uint64_t, std::vector<uint64_t>> expand_all(const ContractionResult& ch) {
    std::map<uint64_t, std::vector<uint64_t>> index;
    for (auto& [edge, keys] : hash_map_shortcut_index(ch)) {
        std::sort(keys.begin(), keys.end());
        index[edge] = std::move(keys);
    }
    return index;
}

}  // namespace

TEST(ShortcutIndex, OneShortcutOverTwoEdges) {
    //  0 --1--> 1 --1--> 2, node 1 contracted first: shortcut 0 -> 2 via 1
    ContractionResult ch =
        make_hierarchy({1, 0, 2}, {{0, 1, 1, INVALID_NODE}, {1, 2, 1, INVALID_NODE}, {0, 2, 2, 1}});
    ShortcutIndex idx(ch);
    EXPECT_EQ(idx.size(), 2u);
    EXPECT_EQ(keys_of(idx.shortcuts_using(0, 1)), std::vector<uint64_t>{edge_key(0, 2)});
    EXPECT_EQ(keys_of(idx.shortcuts_using(1, 2)), std::vector<uint64_t>{edge_key(0, 2)});
    EXPECT_TRUE(idx.shortcuts_using(1, 0).empty());  // directed
    EXPECT_TRUE(idx.shortcuts_using(0, 2).empty());  // a shortcut is no original edge
    EXPECT_EQ(&idx.ch(), &ch);
}

TEST(ShortcutIndex, NestedShortcutsAreListedUnderEveryEdgeOfTheirExpansion) {
    //  0 -> 1 -> 2 -> 3; contraction order 1, 2: shortcut 0 -> 2 via 1, then
    //  0 -> 3 via 2 (whose first half 0 -> 2 is itself a shortcut)
    ContractionResult ch = make_hierarchy({2, 0, 1, 3}, {{0, 1, 1, INVALID_NODE},
                                                         {1, 2, 1, INVALID_NODE},
                                                         {2, 3, 1, INVALID_NODE},
                                                         {0, 2, 2, 1},
                                                         {0, 3, 3, 2}});
    ShortcutIndex idx(ch);
    EXPECT_EQ(idx.size(), 3u);
    const std::vector<uint64_t> both{edge_key(0, 2), edge_key(0, 3)};
    EXPECT_EQ(keys_of(idx.shortcuts_using(0, 1)), both);
    EXPECT_EQ(keys_of(idx.shortcuts_using(1, 2)), both);
    EXPECT_EQ(keys_of(idx.shortcuts_using(2, 3)), std::vector<uint64_t>{edge_key(0, 3)});
    EXPECT_EQ(idx.entry_count(), 5u);
    auto view = idx.shortcuts_using(2, 3);
    EXPECT_EQ(view.size(), 1u);
    EXPECT_EQ(view[0], edge_key(0, 3));
}

TEST(ShortcutIndex, HierarchyWithoutShortcutsAndEmptyHierarchy) {
    ContractionResult plain = make_hierarchy({0, 1}, {{0, 1, 1, INVALID_NODE}, {1, 0, 1, INVALID_NODE}});
    ShortcutIndex idx(plain);
    EXPECT_EQ(idx.size(), 0u);
    EXPECT_TRUE(idx.shortcuts_using(0, 1).empty());
    ContractionResult empty;  // what a file without a map or an empty graph gives
    EXPECT_EQ(ShortcutIndex(empty).size(), 0u);
}

TEST(ShortcutIndex, RefusesAMiddleThatDoesNotLieBelowItsEnds) {
    ContractionResult ch =
        make_hierarchy({1, 0, 2}, {{0, 1, 1, INVALID_NODE}, {1, 2, 1, INVALID_NODE}, {0, 2, 2, 1}});
    ch.shortcut_map[edge_key(0, 1)] = 2;  // 2 is the highest node: expanding would cycle
    EXPECT_THROW(ShortcutIndex{ch}, std::invalid_argument);
}

TEST(ShortcutIndex, CountsThatOverflowAreRefusedNotWrapped) {
    // Nested shortcuts double their counts at every level: summed in 64 bits
    // they would wrap to 16, size the index at 16 and have the fill write
    // 2^64 entries past it. A hierarchy put together by hand reaches the
    // index unchecked (a file would be refused at load).
    EXPECT_THROW(ShortcutIndex{wrapping_hierarchy()}, std::length_error);
    EXPECT_THROW(ShortcutIndex{doubling_hierarchy(70, 70, false)}, std::length_error);
    // Deep but countable: 2^j entries under each pair of minimum j.
    ContractionResult small = doubling_hierarchy(6, 6, true);
    ShortcutIndex idx(small);
    size_t expected = 0;
    for (const auto& [key, middle] : small.shortcut_map)
        if (middle != INVALID_NODE) expected += size_t{1} << std::min(key_source(key), key_target(key));
    EXPECT_EQ(idx.entry_count(), expected);
}

TEST(ShortcutIndex, OrdersByContractionOrderNotStoredLevels) {
    // Levels come from files unchecked (older versions keep them in 16 bits);
    // a level at or beyond the node count must neither crash nor change the
    // index, which follows the validated order.
    auto g = random_multigraph(200, 500, 9);
    ContractionResult ch = build_ch(g);
    const auto expected = expand_all(ch);
    ch.levels.assign(ch.levels.size(), 0);
    ch.levels[0] = 0xFFFFFFFFu;
    ShortcutIndex idx(ch);
    EXPECT_EQ(idx.size(), expected.size());
    for (const auto& [edge, keys] : expected)
        EXPECT_EQ(keys_of(idx.shortcuts_using(key_source(edge), key_target(edge))), keys);
}

TEST(ShortcutIndex, MatchesDirectExpansionOnBuiltHierarchies) {
    struct Case {
        const char* name;
        ArrayGraph graph;
        int32_t witness_limit;
    };
    Case cases[] = {
        {"multigraph", random_multigraph(300, 700, 5), 500},
        {"multigraph, no witnesses", random_multigraph(120, 300, 6), 0},
        {"grid, short witnesses", random_grid(14, 7), 2},
    };
    for (Case& c : cases) {
        CHBuildConfig config;
        config.witness_settle_limit = c.witness_limit;
        ContractionResult ch = build_ch(c.graph, config);
        ShortcutIndex idx(ch);
        auto expected = expand_all(ch);
        ASSERT_GT(expected.size(), 0u) << c.name;
        EXPECT_EQ(idx.size(), expected.size()) << c.name;
        size_t entries = 0;
        for (const auto& [edge, keys] : expected) {
            EXPECT_EQ(keys_of(idx.shortcuts_using(key_source(edge), key_target(edge))), keys) << c.name;
            entries += keys.size();
        }
        EXPECT_EQ(idx.entry_count(), entries) << c.name;
        for (uint32_t u = 0; u < c.graph.node_count(); ++u)
            for (uint32_t v : c.graph.outgoing_targets(u))
                if (!expected.count(edge_key(u, v))) {
                    EXPECT_TRUE(idx.shortcuts_using(u, v).empty());
                }
        EXPECT_GE(idx.memory_bytes(), entries * sizeof(uint32_t));
    }
}
