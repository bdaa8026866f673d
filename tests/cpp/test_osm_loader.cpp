// OpenStreetMap road loader: edges, weights and one-way rules on hand-written
// XML (plain, gzip, bzip2), tag metadata, refused inputs and library errors.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#include "geo/osm_loader.h"
#include "osm_fixture.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

//  20 <------------------ 1 ==== 2 ==== 3 ==(self-loop)== 3 ==== 20
//     motorway_link       residential "Main"       living_street
//                                 |
//                                 v primary, oneway=yes
//                                 4
//                                 v motorway, oneway=no (still one-way)
//                                 5
//                                 ‖ residential, oneway=-1 (two-way)
//                                 6
//                                 v service, oneway=true
//                                 7
//                                 v tertiary, oneway=1
//                                 8
//                                 : footway (not in the table)
//                                 9
//                                 : "Residential" (case differs)
//                                10          11: a one-node residential way
const std::vector<FixtureNode> NODES = {
    {1, 43.7300, 7.4200}, {2, 43.7300, 7.4210},  {3, 43.7300, 7.4220},  {4, 43.7290, 7.4210},
    {5, 43.7280, 7.4210}, {6, 43.7270, 7.4210},  {7, 43.7260, 7.4210},  {8, 43.7250, 7.4210},
    {9, 43.7240, 7.4210}, {10, 43.7230, 7.4210}, {11, 43.7220, 7.4230}, {20, 43.7310, 7.4230},
};

// Twelve ways, each testing one rule. Way 100 splits into two segments. Way 109 repeats node 3 and
// so gives a 3 -> 3 self-loop. Footway 106 is absent from the car profile, 107's "Residential"
// differs only in case, 108 has one node and so no segment, and 111 has no highway tag. The oneway
// values yes, true and 1 each keep one direction, and -1 leaves way 103 two-way. The expected
// edges show that motorway stays one-way under oneway=no, and motorway_link stays one-way with no
// tag.
const char* WAYS = R"(
  <way id="100"><nd ref="1"/><nd ref="2"/><nd ref="3"/>
    <tag k="highway" v="residential"/><tag k="name" v="Main"/><tag k="surface" v="asphalt"/></way>
  <way id="101"><nd ref="2"/><nd ref="4"/>
    <tag k="highway" v="primary"/><tag k="oneway" v="yes"/><tag k="lanes" v="2"/>
    <tag k="maxspeed" v="50"/></way>
  <way id="102"><nd ref="4"/><nd ref="5"/>
    <tag k="highway" v="motorway"/><tag k="oneway" v="no"/><tag k="ref" v="A8"/></way>
  <way id="103"><nd ref="5"/><nd ref="6"/>
    <tag k="highway" v="residential"/><tag k="oneway" v="-1"/></way>
  <way id="104"><nd ref="6"/><nd ref="7"/>
    <tag k="highway" v="service"/><tag k="oneway" v="true"/><tag k="tunnel" v=""/></way>
  <way id="105"><nd ref="7"/><nd ref="8"/>
    <tag k="highway" v="tertiary"/><tag k="oneway" v="1"/><tag k="bridge" v="yes"/></way>
  <way id="106"><nd ref="8"/><nd ref="9"/><tag k="highway" v="footway"/><tag k="name" v="Path"/></way>
  <way id="107"><nd ref="9"/><nd ref="10"/><tag k="highway" v="Residential"/></way>
  <way id="108"><nd ref="11"/><tag k="highway" v="residential"/></way>
  <way id="109"><nd ref="3"/><nd ref="3"/><nd ref="20"/>
    <tag k="highway" v="living_street"/><tag k="oneway" v="no"/><tag k="layer" v="1"/></way>
  <way id="110"><nd ref="20"/><nd ref="1"/><tag k="highway" v="motorway_link"/></way>
  <way id="111"><nd ref="1"/><nd ref="9"/><tag k="building" v="yes"/></way>
)";

// Every kept segment in file order. The last argument of each road call is the value of its
// highway class: residential 30, primary 70, motorway 110, service 20, tertiary 50, living_street
// 10, motorway_link 60. With bidirectional set, only the segments of ways 100, 103 and 109 gain a
// reverse edge, so the count goes from 10 to 15. The self-loop 3 -> 3 is listed a second time, not
// skipped.
std::vector<IdEdge> expected_edges(bool bidirectional) {
    std::vector<IdEdge> e = {
        road(NODES, 1, 2, 30),  road(NODES, 2, 3, 30),  road(NODES, 2, 4, 70), road(NODES, 4, 5, 110),
        road(NODES, 5, 6, 30),  road(NODES, 6, 7, 20),  road(NODES, 7, 8, 50), road(NODES, 3, 3, 10),
        road(NODES, 3, 20, 10), road(NODES, 20, 1, 60),
    };
    if (bidirectional)
        for (IdEdge back : {road(NODES, 2, 1, 30), road(NODES, 3, 2, 30), road(NODES, 6, 5, 30),
                            road(NODES, 3, 3, 10), road(NODES, 20, 3, 10)})
            e.push_back(back);
    // expect_same_edges pairs entries by position, so this list is put in IdEdge's sort order. The
    // actual list has to come back in that same order.
    std::sort(e.begin(), e.end());
    return e;
}

// Sizes are asserted first, so the index loop never runs past either list. Endpoints must match
// exactly. Seconds must match within a relative 1e-9, so an expected 30 s accepts 30 ± 3.1e-8 s.
void expect_same_edges(const std::vector<IdEdge>& actual, const std::vector<IdEdge>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        // The trace names the expected edge, so a failure shows which pair differs.
        SCOPED_TRACE(std::to_string(expected[i].from) + " -> " + std::to_string(expected[i].to));
        EXPECT_EQ(actual[i].from, expected[i].from);
        EXPECT_EQ(actual[i].to, expected[i].to);
        EXPECT_NEAR(actual[i].seconds, expected[i].seconds, 1e-9 * (1.0 + expected[i].seconds));
    }
}

// Sets only the path, the car speed profile and the direction flag; every other OSMConfig field
// keeps its default.
OSMConfig car_config(const std::string& path, bool bidirectional = true) {
    OSMConfig config;
    config.pbf_path = path;
    config.speed_profile = SpeedProfile::car();
    config.bidirectional = bidirectional;
    return config;
}

// Both loads read the same file, so the CSR arrays and each coordinate are compared exactly,
// floating-point weights included.
void expect_same_graph(const ArrayGraph& a, const ArrayGraph& b) {
    EXPECT_EQ(a.offsets, b.offsets);
    EXPECT_EQ(a.targets, b.targets);
    EXPECT_EQ(a.weights, b.weights);
    ASSERT_EQ(a.coords.size(), b.coords.size());
    for (size_t i = 0; i < a.coords.size(); ++i) {
        EXPECT_EQ(a.coords[i].lat, b.coords[i].lat);
        EXPECT_EQ(a.coords[i].lon, b.coords[i].lon);
    }
}

// The parameter is the fixture's file name; the three instantiations below differ only in its
// suffix.
class OsmFormats : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(OsmFormats, EdgesWeightsAndOneWayRules) {
    TempFolder folder;
    const std::string path = write_osm(folder, GetParam(), osm_xml(NODES, WAYS));
    // Both direction modes read the same file, so any difference in edges comes from the
    // bidirectional flag alone.
    for (bool bidirectional : {true, false}) {
        SCOPED_TRACE(bidirectional ? "bidirectional" : "forward only");
        auto g = load_osm_graph(car_config(path, bidirectional));
        // An empty string from csr_violation is the passing result: offsets, targets, weights and
        // coords agree with one another.
        EXPECT_EQ(csr_violation(g->offsets, g->targets, g->weights, g->coords), "");
        // Nodes 9, 10 and 11 end no kept segment, so they are not in the graph.
        EXPECT_EQ(g->node_count(), 9u);
        // One coordinate per graph node, 9 here, asserted before the per-edge comparison reads
        // them.
        ASSERT_EQ(g->coords.size(), 9u);
        expect_same_edges(edges_by_id(*g, NODES), expected_edges(bidirectional));
    }
}

// Plain, gzip and bzip2 files carry the same roads, so all three must give identical edges in both
// modes.
INSTANTIATE_TEST_SUITE_P(Compression, OsmFormats,
                         ::testing::Values("roads.osm", "roads.osm.gz", "roads.osm.bz2"));

TEST(OsmLoader, NodesNumberedByFirstAppearanceAndEdgesKeepFileOrder) {
    TempFolder folder;
    auto g = load_osm_graph(car_config(folder.write("roads.osm", osm_xml(NODES, WAYS))));
    // Kept segments in file order first touch 1, 2, 3, 4, 5, 6, 7, 8, 20.
    const long long order[] = {1, 2, 3, 4, 5, 6, 7, 8, 20};
    ASSERT_EQ(g->node_count(), 9u);
    // order[v] is the OSM id expected at dense index v. Index 8 holds node 20, which is first
    // reached by way 109's segment 3 -> 20 after ways 100 to 105 have touched nodes 1 to 8.
    for (uint32_t v = 0; v < 9; ++v) {
        // Each id in order is present in NODES, so find_if always lands on a fixture node.
        const FixtureNode& n =
            *std::find_if(NODES.begin(), NODES.end(), [&](const FixtureNode& f) { return f.id == order[v]; });
        EXPECT_DOUBLE_EQ(g->coords[v].lat, n.lat) << "node " << v;
        EXPECT_DOUBLE_EQ(g->coords[v].lon, n.lon) << "node " << v;
    }
    // Node 2 (id 1): back to 1 and on to 3 from way 100, then 4 from way 101.
    EXPECT_EQ(std::vector<uint32_t>(g->outgoing_targets(1).begin(), g->outgoing_targets(1).end()),
              (std::vector<uint32_t>{0, 2, 3}));
}

TEST(OsmLoader, NoKeptWayGivesEmptyGraph) {
    TempFolder folder;
    const std::string path = folder.write("roads.osm", osm_xml(NODES, WAYS));
    OSMConfig config = car_config(path);
    // An empty profile keeps no highway class, so every way is dropped.
    config.speed_profile = {};
    auto g = load_osm_graph(config);
    // Even with no nodes, offsets holds its single leading 0, while targets and coords stay empty.
    EXPECT_EQ(g->offsets, std::vector<uint32_t>{0});
    EXPECT_TRUE(g->targets.empty());
    EXPECT_TRUE(g->coords.empty());
    config.speed_profile = {{"footway", 5.0}};  // way 106 alone
    g = load_osm_graph(config);
    // The footway 8 - 9 has no oneway tag, so the default bidirectional config gives 8 -> 9 and 9
    // -> 8 over two nodes.
    EXPECT_EQ(g->node_count(), 2u);
    EXPECT_EQ(g->edge_count(), 2u);
}

// Two ways over the same nodes 1 and 2 are not merged. Each adds its own pair of edges, primary at
// 70 and service at 20, for four edges in all.
TEST(OsmLoader, ParallelWaysGiveParallelEdges) {
    TempFolder folder;
    const std::string ways = R"(
  <way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>
  <way id="2"><nd ref="1"/><nd ref="2"/><tag k="highway" v="service"/></way>)";
    auto g = load_osm_graph(car_config(folder.write("p.osm", osm_xml(NODES, ways))));
    expect_same_edges(edges_by_id(*g, NODES), [] {
        std::vector<IdEdge> e = {road(NODES, 1, 2, 70), road(NODES, 2, 1, 70), road(NODES, 1, 2, 20),
                                 road(NODES, 2, 1, 20)};
        std::sort(e.begin(), e.end());
        return e;
    }());
}

TEST(OsmLoader, RefusesStdinAndUrlsBeforeReading) {
    // A URL would start a download through curl; "" and "-" would block on
    // standard input. None of them may reach the reader.
    // NUL: the reader would open "roads.osm" but parse it as PBF.
    const std::string paths[] = {"",
                                 "-",
                                 "http://example.org/a.osm.pbf",
                                 "https://example.org/a.osm.pbf",
                                 "ftp://example.org/a.osm.pbf",
                                 "file:///tmp/a.osm.pbf",
                                 "file:a.osm",
                                 std::string("roads.osm\0.pbf", 15)};
    // The last path is built with an explicit length of 15, so the characters after the NUL stay
    // in the string. Both entry points must refuse every path with std::invalid_argument.
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        EXPECT_THROW(load_osm_graph(car_config(path)), std::invalid_argument);
        EXPECT_THROW(load_osm_graph_with_labels(car_config(path)), std::invalid_argument);
    }
}

TEST(OsmLoader, RefusesSpeedsThatAreNotFinitePositive) {
    TempFolder folder;
    const std::string path = folder.write("roads.osm", osm_xml(NODES, WAYS));
    // 5e-324 km/h is 0 m/s; below about 4e-301 km/h a segment of half the
    // globe takes an infinite time.
    const double bad[] = {0.0, -30.0, std::nan(""), INF, -INF, 5e-324, 1e-310, 3e-301};
    for (double speed : bad) {
        SCOPED_TRACE(speed);
        OSMConfig config = car_config(path);
        config.speed_profile["track"] = speed;  // checked even though no way uses it
        // Each bad value must raise std::invalid_argument with a message that quotes the key
        // 'track'. Returning normally counts as a failure.
        try {
            load_osm_graph(config);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find("'track'"), std::string::npos) << error.what();
        }
    }
    // Tiny speeds are still accepted as long as segment times stay finite.
    OSMConfig slow = car_config(path);
    slow.speed_profile["residential"] = 1e-9;  // tiny but valid
    EXPECT_NO_THROW(load_osm_graph(slow));
    slow.speed_profile["residential"] = 5e-301;  // half the globe in about 1.4e308 s
    EXPECT_NO_THROW(load_osm_graph(slow));
}

TEST(OsmLoader, ReadingLibraryErrorsNameTheFile) {
    TempFolder folder;
    // named_by_the_library separates the two message forms checked below. It is true where the
    // library's own text already contains the path, and false where "; in OSM file <path>" is
    // appended after the library's message.
    struct Case {
        const char* name;
        std::string path;
        const char* message;
        bool named_by_the_library;  // the opening's errors name the file themselves
    };
    // Way 2 is a footway, which the car profile drops. Its node 99 is absent from the file, yet it
    // still makes the load fail with the location-index message.
    const std::string missing_node_ways = R"(
  <way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>
  <way id="2"><nd ref="2"/><nd ref="99"/><tag k="highway" v="footway"/></way>)";
    // The way comes before the nodes it uses, and this gives the same not-found message as a
    // missing node.
    const std::string way_first =
        "<?xml version='1.0'?>\n<osm version=\"0.6\">\n"
        "  <way id=\"1\"><nd ref=\"1\"/><nd ref=\"2\"/><tag k=\"highway\" v=\"primary\"/></way>\n"
        "  <node id=\"1\" lat=\"43.73\" lon=\"7.42\"/>\n  <node id=\"2\" lat=\"43.73\" lon=\"7.421\"/>\n"
        "</osm>\n";
    std::vector<FixtureNode> with_negative = NODES;
    with_negative.push_back({-2, 43.7330, 7.4200});  // present, but negative ids are never stored
    const std::string negative_ref = osm_xml(
        with_negative, R"(<way id="1"><nd ref="1"/><nd ref="-2"/><tag k="highway" v="primary"/></way>)");
    const char* not_found = "location for one or more nodes not found in node location index";
    // The first 5000 bytes of the Monaco extract make a PBF that ends early.
    const std::string pbf = read_file(std::string(SONTIX_DATA_DIR) + "/monaco.osm.pbf");
    // An empty expected message, as for malformed XML and truncated gzip, matches any text,
    // because find("") returns 0. Those cases check only how the file is named.
    const Case cases[] = {
        {"footway node missing from the file", folder.write("a.osm", osm_xml(NODES, missing_node_ways)),
         not_found, false},
        {"way before its nodes", folder.write("b.osm", way_first), not_found, false},
        {"negative node id", folder.write("c.osm", negative_ref), not_found, false},
        {"no such file", folder.file("absent.osm.pbf"), "Open failed for '", true},
        {"unknown format", folder.write("roads.txt", "x"), "Could not detect file format", true},
        {"malformed XML", folder.write("bad.osm", "<osm><node id=\"1\"</osm>"), "", false},
        {"not a PBF", folder.write("bad.osm.pbf", "this is not a PBF file"), "PBF error", false},
        {"truncated PBF", folder.write("cut.osm.pbf", pbf.substr(0, 5000)), "PBF error: unexpected EOF",
         false},
        {"truncated gzip", folder.write("bad.osm.gz", "\x1f\x8b\x08"), "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Three outcomes: no exception and invalid_argument both fail the case. Only runtime_error
        // is expected, since every path here passes the argument checks.
        try {
            load_osm_graph(car_config(c.path));
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            ADD_FAILURE() << "refused as an argument: " << error.what();
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            EXPECT_NE(message.find(c.message), std::string::npos) << message;
            // Named once: by the library, or after the library's message.
            const std::string in_file = "; in OSM file " + c.path;
            // The suffix is present exactly when the loader names the file. "no such file" must
            // not end with it, because "Open failed for '" already quotes the path.
            EXPECT_EQ(message.ends_with(in_file), !c.named_by_the_library) << message;
            // In both forms the path appears somewhere in the message.
            EXPECT_NE(message.find(c.path), std::string::npos) << message;
        }
    }
}

// Tags of each way of the fixture, by its (smaller, larger) end node ids.
std::map<std::pair<long long, long long>, std::map<std::string, std::string>> fixture_tags() {
    // Pairs are keyed with the smaller id first, so way 110's segment 20 -> 1 is {1, 20}. Both
    // segments of way 100 carry its three tags, and oneway, layer and building appear nowhere.
    return {
        {{1, 2}, {{"highway", "residential"}, {"name", "Main"}, {"surface", "asphalt"}}},
        {{2, 3}, {{"highway", "residential"}, {"name", "Main"}, {"surface", "asphalt"}}},
        {{2, 4}, {{"highway", "primary"}, {"lanes", "2"}, {"maxspeed", "50"}}},
        {{4, 5}, {{"highway", "motorway"}, {"ref", "A8"}}},
        {{5, 6}, {{"highway", "residential"}}},
        {{6, 7}, {{"highway", "service"}, {"tunnel", ""}}},
        {{7, 8}, {{"highway", "tertiary"}, {"bridge", "yes"}}},
        {{3, 3}, {{"highway", "living_street"}}},
        {{3, 20}, {{"highway", "living_street"}}},
        {{1, 20}, {{"highway", "motorway_link"}}},
    };
}

TEST(OsmLabels, SameGraphAndOneValuePerEdgeAndKey) {
    TempFolder folder;
    // The gzip copy is used, so the labelled loader also reads a compressed file.
    const std::string path = write_osm(folder, "roads.osm.gz", osm_xml(NODES, WAYS));
    auto plain = load_osm_graph(car_config(path));
    // The labelled loader must build the very graph the plain loader builds.
    auto [g, meta] = load_osm_graph_with_labels(car_config(path));
    expect_same_graph(*g, *plain);

    // "tunnel" is present with an empty value on way 104, so it is a key;
    // "layer", "oneway" and "building" are never copied.
    EXPECT_EQ(meta.keys, (std::vector<std::string>{"bridge", "highway", "lanes", "maxspeed", "name", "ref",
                                                   "surface", "tunnel"}));
    // values holds one column per key, each meant to have one string per edge.
    ASSERT_EQ(meta.values.size(), meta.keys.size());
    // Maps each dense index back to an OSM id by exact coordinate match; no two fixture nodes
    // share coordinates.
    std::vector<long long> id_of(g->node_count());
    for (uint32_t v = 0; v < g->node_count(); ++v)
        for (const FixtureNode& n : NODES)
            if (g->coords[v].lat == n.lat && g->coords[v].lon == n.lon) id_of[v] = n.id;
    const auto tags = fixture_tags();
    // Walks each CSR edge e of node u, so e indexes every key's column directly.
    for (uint32_t u = 0; u < g->node_count(); ++u)
        for (uint32_t e = g->offsets[u]; e < g->offsets[u + 1]; ++e) {
            long long a = id_of[u], b = id_of[g->targets[e]];
            // at throws if an edge joins a pair that no fixture way covers, and that fails the
            // test.
            const auto& way_tags = tags.at({std::min(a, b), std::max(a, b)});
            for (size_t k = 0; k < meta.keys.size(); ++k) {
                ASSERT_EQ(meta.values[k].size(), g->edge_count());
                auto it = way_tags.find(meta.keys[k]);
                // An edge whose way lacks the key must read "", like the "name" of the 2 -> 4
                // primary. The tunnel of way 104 also reads "", but as a present value.
                EXPECT_EQ(meta.values[k][e], it == way_tags.end() ? "" : it->second)
                    << meta.keys[k] << " of " << a << " -> " << b;
            }
        }
}

TEST(OsmLabels, KeysOnlyFromLoadedEdges) {
    TempFolder folder;
    // Way 106 (a footway with a name) is not loaded, so "name" is no key.
    const std::string ways = R"(
  <way id="1"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/>
    <tag k="access" v="private"/></way>
  <way id="2"><nd ref="3"/><nd ref="4"/><tag k="highway" v="footway"/><tag k="name" v="Path"/></way>)";
    auto [g, meta] = load_osm_graph_with_labels(car_config(folder.write("r.osm", osm_xml(NODES, ways))));
    // "access" sits on a loaded way yet is no key either, like oneway and layer.
    EXPECT_EQ(meta.keys, std::vector<std::string>{"highway"});
    ASSERT_EQ(meta.values.size(), 1u);
    // Way 1 gives segments 1 - 2 and 2 - 3 in both directions: four edges, each labelled
    // residential.
    EXPECT_EQ(meta.values[0], std::vector<std::string>(4, "residential"));

    // Reuses the r.osm written above.
    OSMConfig none = car_config(folder.file("r.osm"));
    // No way of r.osm is a motorway, so nothing loads, and the metadata has neither keys nor
    // columns.
    none.speed_profile = {{"motorway", 100.0}};
    auto [empty, no_meta] = load_osm_graph_with_labels(none);
    EXPECT_EQ(empty->edge_count(), 0u);
    EXPECT_TRUE(no_meta.keys.empty());
    EXPECT_TRUE(no_meta.values.empty());
}

TEST(OsmRealData, MonacoLoadsConsistently) {
    const std::string path = std::string(SONTIX_DATA_DIR) + "/monaco.osm.pbf";
    // The extract is optional data; without it the test is skipped.
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no " << path;
    auto g = load_osm_graph(car_config(path));
    EXPECT_EQ(csr_violation(g->offsets, g->targets, g->weights, g->coords), "");
    EXPECT_GT(g->node_count(), 1000u);
    ASSERT_EQ(g->coords.size(), g->node_count());
    // Every coordinate must fall inside a box around Monaco: latitude 43.5 to 44, longitude 7.2 to
    // 7.6.
    for (const Coord& c : g->coords) {
        EXPECT_GT(c.lat, 43.5);
        EXPECT_LT(c.lat, 44.0);
        EXPECT_GT(c.lon, 7.2);
        EXPECT_LT(c.lon, 7.6);
    }
    // No car road is faster than 110 km/h: every weight is at least the
    // segment's length at that speed.
    for (uint32_t u = 0; u < g->node_count(); ++u)
        for (uint32_t e = g->offsets[u]; e < g->offsets[u + 1]; ++e) {
            const Coord a = g->coords[u], b = g->coords[g->targets[e]];
            const double meters = reference_haversine(a.lat, a.lon, b.lat, b.lon);
            ASSERT_TRUE(std::isfinite(g->weights[e]));
            // 110 / 3.6 is about 30.56 m/s, so a 100 m segment needs at least about 3.27 s. The
            // 1e-9 factor absorbs rounding.
            EXPECT_GE(g->weights[e] * (1 + 1e-9), meters / (110 / 3.6));
            // The upper bound uses 10 km/h, about 2.78 m/s, so the same 100 m may take at most 36
            // s.
            EXPECT_LE(g->weights[e], meters / (10 / 3.6) * (1 + 1e-9));
        }
    // Labels loaded from the same file must come with exactly the same graph.
    auto [labelled, meta] = load_osm_graph_with_labels(car_config(path));
    expect_same_graph(*labelled, *g);
    ASSERT_FALSE(meta.keys.empty());
    EXPECT_TRUE(std::is_sorted(meta.keys.begin(), meta.keys.end()));
    // The position of "highway" in keys selects its column in values.
    const auto& highway =
        meta.values[std::find(meta.keys.begin(), meta.keys.end(), "highway") - meta.keys.begin()];
    const auto car = SpeedProfile::car();
    // Every highway value on a loaded edge must be a class the car profile has a speed for.
    for (const std::string& value : highway) EXPECT_TRUE(car.count(value)) << value;
}
