// Confidence scores from OpenStreetMap tags.
#include <gtest/gtest.h>

#include "geo/confidence.h"
#include "osm_fixture.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

// A graph of `n` self-loops on one node: only the edge count matters here.
ArrayGraph edges(uint32_t n) {
    return ArrayGraph({0, n}, std::vector<uint32_t>(n, 0), std::vector<double>(n, 1.0), {});
}

}  // namespace

TEST(Confidence, ScoresFollowClassAndTagRules) {
    struct Case {
        const char* what;
        std::string highway, name, surface, lanes, maxspeed;
        double score;
    };
    const Case cases[] = {
        {"primary with name and surface", "primary", "Main", "asphalt", "", "", 0.8},
        {"bare residential", "residential", "", "", "", "", 0.2},
        {"motorway with all four", "motorway", "A8", "asphalt", "3", "130", 1.0},
        {"tertiary with name", "tertiary", "Rue", "", "", "", 0.4},
        {"secondary_link (rank 3)", "secondary_link", "", "", "", "", 0.45},
        {"tertiary_link (rank 4)", "tertiary_link", "", "", "", "", 0.2},
        {"class not in the table", "footway", "", "", "2", "", 0.3},
        {"empty class", "", "", "paved", "", "", 0.35},
        {"case differs", "Primary", "", "", "", "30", 0.3},
        {"values do not matter", "trunk", "0", "no", "0", "none", 1.0},
    };
    EdgeMetadata meta;
    // Column k of values holds the value of keys[k] for each edge, indexed by edge.
    meta.keys = {"highway", "lanes", "maxspeed", "name", "surface"};
    meta.values.resize(5);
    // Each case becomes one row, so case e is scored as edge e.
    for (const Case& c : cases) {
        meta.values[0].push_back(c.highway);
        meta.values[1].push_back(c.lanes);
        meta.values[2].push_back(c.maxspeed);
        meta.values[3].push_back(c.name);
        meta.values[4].push_back(c.surface);
    }
    const uint32_t n = static_cast<uint32_t>(std::size(cases));
    // One self-loop per case, so edge e is case e.
    EdgeConfidence conf = estimate_osm_confidence(edges(n), meta);
    ASSERT_EQ(conf.scores.size(), n);
    for (uint32_t e = 0; e < n; ++e) {
        EXPECT_NEAR(conf.scores[e], cases[e].score, 1e-12) << cases[e].what;
        EXPECT_GE(conf.scores[e], 0.0);
        EXPECT_LE(conf.scores[e], 1.0);
    }
}

TEST(Confidence, MissingKeysAndShortColumnsCountAsEmpty) {
    EdgeMetadata meta;
    meta.keys = {"highway", "name"};
    // Edge 0 is primary with a name (0.45 + 0.2 = 0.65). Edge 1 has no name value, leaving primary
    // alone at 0.45.
    meta.values = {{"primary", "primary"}, {"Main"}};  // "name" column one short
    EdgeConfidence conf = estimate_osm_confidence(edges(3), meta);
    ASSERT_EQ(conf.scores.size(), 3u);
    EXPECT_NEAR(conf.scores[0], 0.65, 1e-12);
    EXPECT_NEAR(conf.scores[1], 0.45, 1e-12);
    EXPECT_NEAR(conf.scores[2], 0.2, 1e-12);  // beyond every column
    // Metadata with no keys scores every edge as a bare class at 0.2. An empty graph yields no
    // scores.
    EXPECT_EQ(estimate_osm_confidence(edges(2), EdgeMetadata{}).scores, (std::vector<double>{0.2, 0.2}));
    EXPECT_TRUE(estimate_osm_confidence(ArrayGraph(), meta).scores.empty());
}

// The one-way primary yields one edge and the two-way residential yields two, giving three scores.
// They are sorted because the loader's edge order is not pinned.
TEST(Confidence, FromLoadedTags) {
    // 1 -> 2 primary with a name and lanes (one-way), 2 -- 3 residential.
    const std::vector<FixtureNode> nodes = {{1, 43.73, 7.42}, {2, 43.73, 7.421}, {3, 43.731, 7.421}};
    TempFolder folder;
    OSMConfig config;
    config.pbf_path = folder.write("c.osm", osm_xml(nodes, R"(
  <way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/><tag k="oneway" v="yes"/>
    <tag k="name" v="Main"/><tag k="lanes" v="2"/></way>
  <way id="2"><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way>)"));
    config.speed_profile = SpeedProfile::car();
    auto [g, meta] = load_osm_graph_with_labels(config);
    EdgeConfidence conf = estimate_osm_confidence(*g, meta);
    ASSERT_EQ(conf.scores.size(), 3u);
    std::vector<double> sorted = conf.scores;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], 0.2, 1e-12);
    EXPECT_NEAR(sorted[1], 0.2, 1e-12);
    // The primary edge scores 0.45 for its class, 0.2 for the name and 0.1 for the lanes.
    EXPECT_NEAR(sorted[2], 0.75, 1e-12);
}

TEST(Confidence, FromArrayAndWeightMultiplier) {
    // Scores from an array are kept as given, even outside 0 to 1.
    EdgeConfidence conf = confidence_from_array({0.25, 1.0, 3.0, -0.5});
    EXPECT_EQ(conf.scores, (std::vector<double>{0.25, 1.0, 3.0, -0.5}));  // unchanged, unclamped
    // The multiplier is 2 minus the score: 0.25 gives 1.75, 3.0 gives -1.0 and -0.5 gives 2.5.
    EXPECT_DOUBLE_EQ(conf.weight_multiplier(0), 1.75);
    EXPECT_DOUBLE_EQ(conf.weight_multiplier(1), 1.0);
    EXPECT_DOUBLE_EQ(conf.weight_multiplier(2), -1.0);
    EXPECT_DOUBLE_EQ(conf.weight_multiplier(3), 2.5);
    // An edge index past the scores, including any index into an empty array, gets the neutral
    // multiplier 1.0.
    EXPECT_DOUBLE_EQ(conf.weight_multiplier(4), 1.0);
    EXPECT_DOUBLE_EQ(confidence_from_array({}).weight_multiplier(0), 1.0);
}
