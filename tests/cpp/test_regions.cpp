// GeoJSON regions and node assignment: the feature walk against hand-written
// documents, the library's error texts, deep documents, and the assignment
// against the plain list-order point_in_polygon test.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "core/geometry.h"
#include "core/random.h"
#include "geo/border_edges.h"
#include "geo/coarsening.h"
#include "geo/regions.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;
using sontix::testing::points_graph;
using sontix::testing::TempFolder;
using sontix::testing::write_file;

namespace {

const GeoJSONLoadConfig DEFAULT_CONFIG;

std::vector<RegionSpec> parse(const std::string& text, const GeoJSONLoadConfig& config = DEFAULT_CONFIG) {
    return load_regions_geojson_string(text, config);
}

// A feature collection of the given features.
std::string collection(const std::string& features) {
    return R"({"type":"FeatureCollection","features":[)" + features + "]}";
}

std::string polygon_feature(const std::string& properties, const std::string& rings) {
    return R"({"type":"Feature","properties":)" + properties +
           R"(,"geometry":{"type":"Polygon","coordinates":)" + rings + "}}";
}

const std::string SQUARE = "[[[0,0],[1,0],[1,1],[0,1],[0,0]]]";

std::string error_of(const std::string& text) {
    try {
        parse(text);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

}  // namespace

TEST(GeoJSON, FeatureWalk) {
    // Roots and feature lists that hold no regions.
    for (const char* text : {"[]", "{}", R"({"features":{}})", R"({"features":null})", "3", "null"})
        EXPECT_TRUE(parse(text).empty()) << text;

    // Skipped: no properties, no geometry, not an object, another type, a
    // lower-case type, rings of two positions or fewer than 3 usable ones.
    const std::string skipped = collection(
        R"({"geometry":{"type":"Polygon","coordinates":)" + SQUARE + "}}," + R"({"properties":{}},)" + "7," +
        R"({"properties":{},"geometry":{"type":"Point","coordinates":[1,2]}},)" +
        R"({"properties":{},"geometry":{"type":"polygon","coordinates":)" + SQUARE + "}}," +
        polygon_feature("{}", "[[[0,0],[1,1]]]") + "," + polygon_feature("{}", "[[[0,0],[1],[1,1],5,[]]]") +
        "," + R"({"properties":{},"geometry":{"type":"Polygon"}},)" +
        R"({"properties":{},"geometry":{"type":"Polygon","coordinates":[]}},)" +
        R"({"properties":{},"geometry":{"type":"MultiPolygon","coordinates":[[]]}},)" +
        R"({"properties":{},"geometry":{}})");
    EXPECT_TRUE(parse(skipped).empty());

    // Ids and labels: strings as they are, other values as compact JSON.
    const std::string kept = collection(
        polygon_feature(R"({"GEOID":"06037","NAMELSAD":"Los Angeles County"})", SQUARE) + "," +
        polygon_feature(R"({"GEOID":6037,"NAMELSAD":12})", SQUARE) + "," +
        polygon_feature(R"({"GEOID":1.5})", SQUARE) + "," +
        polygon_feature(R"({"GEOID":null,"NAMELSAD":null})", SQUARE) + "," + polygon_feature("null", SQUARE) +
        "," + polygon_feature(R"({"GEOID":[1,{"a":"é"}],"NAMELSAD":"x"})", SQUARE) + "," +
        polygon_feature(R"({"GEOID":true})", SQUARE));
    auto regions = parse(kept);
    ASSERT_EQ(regions.size(), 7u);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"06037", "Los Angeles County"}, {"6037", ""}, {"1.5", ""}, {"", ""}, {"", ""},
        {"[1,{\"a\":\"é\"}]", "x"},      {"true", ""}};
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(regions[i].region_id, expected[i].first) << i;
        EXPECT_EQ(regions[i].label, expected[i].second) << i;
        EXPECT_EQ(regions[i].boundary.vertices.size(), 5u);
    }

    // Other property names.
    GeoJSONLoadConfig states;
    states.region_id_property = "STATEFP";
    states.label_property = "NAME";
    regions = parse(
        collection(polygon_feature(R"({"STATEFP":"06","NAME":"California","GEOID":"x"})", SQUARE)), states);
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].region_id, "06");
    EXPECT_EQ(regions[0].label, "California");
}

TEST(GeoJSON, OuterRingOnly) {
    // A hole is ignored; a MultiPolygon keeps its first polygon's outer ring;
    // altitudes are dropped; the closing vertex is kept as read; a ring of
    // two distinct positions plus the closing one is kept.
    const std::string text =
        collection(polygon_feature(R"({"GEOID":"holed"})",
                                   "[[[0,0,100],[4,0,100],[4,4],[0,4],[0,0]],[[1,1],[2,1],[2,2],[1,1]]]") +
                   R"(,{"properties":{"GEOID":"multi"},"geometry":{"type":"MultiPolygon","coordinates":)" +
                   "[[[[10,10],[11,10],[11,11],[10,10]]],[[[20,20],[21,20],[21,21],[20,20]]]]}}," +
                   polygon_feature(R"({"GEOID":"thin"})", "[[[0,0],[1,1],[0,0]]]"));
    auto regions = parse(text);
    ASSERT_EQ(regions.size(), 3u);
    const auto& holed = regions[0].boundary.vertices;
    ASSERT_EQ(holed.size(), 5u);
    EXPECT_EQ(holed[1].lat, 0.0);
    EXPECT_EQ(holed[1].lon, 4.0);
    EXPECT_EQ(holed[2].lat, 4.0);
    const auto& multi = regions[1].boundary.vertices;
    ASSERT_EQ(multi.size(), 4u);
    EXPECT_EQ(multi[1].lat, 10.0);
    EXPECT_EQ(multi[1].lon, 11.0);
    EXPECT_EQ(regions[2].boundary.vertices.size(), 3u);
}

TEST(GeoJSON, LibraryErrorsReachTheCaller) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {collection(R"({"properties":{},"geometry":null})"), "cannot use value() with null"},
        {collection(R"({"properties":{},"geometry":[1]})"), "cannot use value() with array"},
        {collection(R"({"properties":{},"geometry":{"type":5}})"), "type must be string, but is number"},
        {collection(R"({"properties":{},"geometry":{"type":"Polygon","coordinates":7}})"),
         "cannot use operator[] with a numeric argument with number"},
        {collection(R"({"properties":{},"geometry":{"type":"MultiPolygon","coordinates":["ab"]}})"),
         "cannot use operator[] with a numeric argument with string"},
        {collection(polygon_feature("{}", R"([[[0,0],[1,"x"],[1,1]]])")),
         "type must be number, but is string"},
        {collection(polygon_feature("{}", R"([[[0,0],[true,1],[1,1]]])")),
         "type must be number, but is boolean"},
        {collection(polygon_feature("{}", R"([[[0,0],{"a":1,"b":2},[1,1]]])")),
         "cannot use operator[] with a numeric argument with object"},
        {R"({"features":[)", "syntax error"},
    };
    for (const Case& c : cases) {
        const std::string message = error_of(c.text);
        EXPECT_NE(message.find(c.message), std::string::npos) << c.text << " -> " << message;
    }
    EXPECT_NE(error_of("{} x").find("[json.exception.parse_error.101]"), std::string::npos);
    EXPECT_NE(error_of(collection(R"({"properties":{},"geometry":null})")).find("type_error.306"),
              std::string::npos);
}

TEST(GeoJSON, FilesReadTheFirstValueOnly) {
    const TempFolder dir;
    const std::string text = collection(polygon_feature(R"({"GEOID":"a"})", SQUARE));
    const std::string path = dir.write("regions.geojson", text + " trailing garbage {");
    EXPECT_EQ(load_regions_geojson(path).size(), 1u);
    EXPECT_THROW(parse(text + " trailing garbage {"), std::exception);
    try {
        load_regions_geojson(dir.file("missing.geojson"));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open GeoJSON file: " + dir.file("missing.geojson"));
    }
}

TEST(GeoJSON, DeepDocuments) {
    auto nested = [](size_t depth, const std::string& inner) {
        return std::string(depth, '[') + inner + std::string(depth, ']');
    };
    // An id of 64 levels is serialised, one of 65 refused.
    auto with_id = [&](const std::string& id) {
        return collection(polygon_feature("{\"GEOID\":" + id + "}", SQUARE));
    };
    auto regions = parse(with_id(nested(64, "1")));
    ASSERT_EQ(regions.size(), 1u);
    EXPECT_EQ(regions[0].region_id, nested(64, "1"));
    EXPECT_THROW(parse(with_id(nested(65, "1"))), std::runtime_error);
    EXPECT_THROW(parse(with_id("{\"a\":" + nested(64, "{}") + "}")), std::runtime_error);

    // 100,000 levels in the id, in another property, in the coordinates and
    // as the whole document: an error or a result, never a crash.
    const std::string deep = nested(100000, "");
    EXPECT_THROW(parse(with_id(deep)), std::runtime_error);
    EXPECT_EQ(parse(collection(polygon_feature("{\"other\":" + deep + "}", SQUARE))).size(), 1u);
    EXPECT_TRUE(parse(collection(polygon_feature("{}", "[" + deep + "]"))).empty());
    EXPECT_TRUE(parse(deep).empty());
    EXPECT_THROW(parse(std::string(100000, '[')), std::exception);
}

namespace {

// The file reader builds one feature at a time while the file is parsed;
// the string reader parses the whole document, then walks it. Both must give
// the same regions, or the same error (the file reader's naming the file,
// whether the JSON library's or the walk's own).
void expect_readers_agree(const std::string& text, const std::string& path) {
    write_file(path, text);
    auto outcome = [](auto read) -> std::string {
        try {
            std::string out;
            for (const RegionSpec& r : read()) {
                out += r.region_id + "|" + r.label + "|";
                for (const Coord& c : r.boundary.vertices)
                    out += std::to_string(c.lat) + "," + std::to_string(c.lon) + ";";
                out += "\n";
            }
            return out;
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    };
    const std::string from_string = outcome([&] { return parse(text); });
    const std::string from_file = outcome([&] { return load_regions_geojson(path); });
    if (from_string.rfind("error: ", 0) == 0)
        EXPECT_EQ(from_file, from_string + "; in GeoJSON file " + path) << text;
    else
        EXPECT_EQ(from_file, from_string) << text;
}

// A random JSON text shaped like GeoJSON: features of every usable and
// unusable kind, repeated and misplaced "features" members, and errors of
// the walk and of the parser.
std::string random_document(Rng64& rng) {
    auto pick = [&](int n) { return uniform_int<int>(rng, 0, n - 1); };
    auto number = [&] { return std::to_string(uniform_int<int>(rng, -50, 50)) + (pick(2) ? ".5" : ""); };
    std::function<std::string(int)> value = [&](int depth) -> std::string {
        switch (depth > 3 ? pick(4) : pick(7)) {
            case 0:
                return number();
            case 1:
                return "null";
            case 2:
                return pick(2) ? "\"s\\u00e0\"" : "true";
            case 3:
                return "\"x\"";
            case 4:
                return "[" + value(depth + 1) + "," + value(depth + 1) + "]";
            case 5:
                return "[]";
            default:
                return "{\"a\":" + value(depth + 1) + "}";
        }
    };
    auto ring = [&] {
        std::string out = "[";
        const int count = pick(6);
        for (int k = 0; k < count; ++k) {
            if (k) out += ",";
            out += pick(12) ? "[" + number() + "," + number() + (pick(4) ? "" : ",7") + "]" : value(2);
        }
        return out + "]";
    };
    auto geometry = [&]() -> std::string {
        switch (pick(8)) {
            case 0:
                return "null";
            case 1:
                return "{\"type\":5}";
            case 2:
                return "{\"type\":\"Point\",\"coordinates\":[1,2]}";
            case 3:
                return "{\"type\":\"MultiPolygon\",\"coordinates\":[[" + ring() + "]," + "[" + ring() + "]]}";
            case 4:
                return "{\"type\":\"Polygon\",\"coordinates\":" + (pick(6) ? "[" + ring() + "]" : value(1)) +
                       "}";
            default:
                return "{\"coordinates\":[" + ring() + "],\"type\":\"Polygon\"}";
        }
    };
    auto feature = [&]() -> std::string {
        if (pick(10) == 0) return value(1);
        std::string id = pick(5) ? "\"g" + std::to_string(pick(100)) + "\"" : value(1);
        std::string out = "{\"type\":\"Feature\"";
        if (pick(10))
            out += ",\"properties\":" +
                   (pick(8) ? "{\"GEOID\":" + id + ",\"NAMELSAD\":" + value(2) + "}" : value(1));
        if (pick(10)) out += ",\"geometry\":" + geometry();
        if (pick(6) == 0) out += ",\"features\":[" + geometry() + "]";
        return out + "}";
    };
    auto features = [&] {
        std::string out = "[";
        const int count = pick(8);
        for (int k = 0; k < count; ++k) out += (k ? "," : "") + feature();
        return out + "]";
    };
    std::string doc;
    switch (pick(12)) {
        case 0:
            doc = features();
            break;
        case 1:
            doc = value(0);
            break;
        case 2:
            doc = "{\"features\":" + value(1) + "}";
            break;
        case 3:
            doc = "{\"features\":" + features() + ",\"features\":" + features() + "}";
            break;
        case 4:
            doc = "{\"features\":" + features() + ",\"features\":" + value(1) + "}";
            break;
        case 5:
            doc = "{\"other\":{\"features\":" + features() + "},\"features\":" + features() + "}";
            break;
        default:
            doc = "{\"type\":\"FeatureCollection\",\"features\":" + features() + "}";
    }
    // Now and then a parse error at a random place inside the document (the
    // file reader ignores what follows the first value, the string reader
    // refuses it).
    if (pick(8) == 0 && doc[0] != '-' && !std::isdigit(static_cast<unsigned char>(doc[0])))
        doc.insert(static_cast<size_t>(uniform_int<int>(rng, 0, static_cast<int>(doc.size()) - 1)), "@");
    return doc;
}

}  // namespace

TEST(GeoJSON, FileAndStringReadersAgree) {
    const TempFolder dir;
    const std::string path = dir.file("regions.geojson");
    const std::string feature = polygon_feature(R"({"GEOID":"a","NAMELSAD":"A"})", SQUARE);
    const std::string bad = R"({"properties":{},"geometry":null})";
    for (const std::string& text : std::vector<std::string>{
             collection(feature),
             // The last "features" of the root counts; nested ones never do.
             R"({"features":[)" + feature + R"(],"features":[]})",
             R"({"features":[],"features":[)" + feature + "]}",
             R"({"features":[)" + bad + R"(],"features":[)" + feature + "]}",
             R"({"features":[)" + feature + R"(],"features":7})",
             R"({"x":{"features":[)" + feature + R"(]},"features":[1,)" + feature + "]}",
             "[" + feature + "]",
             // A walk error, and a later parse error that comes first.
             collection(feature + "," + bad + "," + feature),
             collection(feature + "," + bad + "," + feature + ",{]"),
             collection(bad + ",{]"),
             R"({"features":[{"properties":{"GEOID":)" + std::string(65, '[') + std::string(65, ']') +
                 R"(},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1]]]}}]})",
             "",
             "   ",
             "{",
         })
        expect_readers_agree(text, path);
    Rng64 rng(21);
    for (int k = 0; k < 800; ++k) expect_readers_agree(random_document(rng), path);
}

// ---------------------------------------------------------------- assignment

namespace {

// The assignment as the plain rule states it: every region in list order.
std::vector<int32_t> plain_assignment(const ArrayGraph& g, const std::vector<RegionSpec>& regions) {
    std::vector<int32_t> index(g.node_count(), -1);
    for (uint32_t v = 0; v < g.node_count() && v < g.coords.size(); ++v) {
        for (size_t r = 0; r < regions.size(); ++r) {
            if (point_in_polygon(g.coords[v], regions[r].boundary.vertices)) {
                index[v] = static_cast<int32_t>(r);
                break;
            }
        }
    }
    return index;
}

void expect_plain_assignment(const ArrayGraph& g, const std::vector<RegionSpec>& regions) {
    const RegionAssignment a = assign_nodes_to_regions(g, regions);
    ASSERT_EQ(a.region_index, plain_assignment(g, regions));
    ASSERT_EQ(a.regions.size(), regions.size());
    std::vector<uint32_t> counts(regions.size(), 0);
    uint32_t unassigned = 0;
    for (int32_t r : a.region_index) r < 0 ? ++unassigned : ++counts[static_cast<size_t>(r)];
    EXPECT_EQ(a.region_node_counts, counts);
    EXPECT_EQ(a.unassigned_count, unassigned);
    for (size_t r = 0; r < regions.size(); ++r) EXPECT_EQ(a.regions[r].region_id, regions[r].region_id);
}

// A jagged ring around (lat, lon): `count` vertices at random radii.
std::vector<Coord> jagged_ring(Rng64& rng, double lat, double lon, double radius, uint32_t count,
                               bool close) {
    std::vector<Coord> ring;
    for (uint32_t i = 0; i < count; ++i) {
        const double angle = 2.0 * std::numbers::pi * i / count;
        const double r = radius * uniform_real(rng, 0.3, 1.0);
        ring.push_back({lat + r * std::sin(angle), lon + r * std::cos(angle)});
    }
    if (close) ring.push_back(ring.front());
    return ring;
}

}  // namespace

TEST(AssignNodes, EqualsThePlainListOrderTest) {
    Rng64 rng(7);
    std::vector<RegionSpec> regions;
    for (uint32_t k = 0; k < 60; ++k) {
        RegionSpec r;
        r.region_id = "r" + std::to_string(k);
        r.boundary.vertices =
            jagged_ring(rng, uniform_real(rng, 0.0, 10.0), uniform_real(rng, 0.0, 10.0),
                        uniform_real(rng, 0.2, 3.0), uniform_int<uint32_t>(rng, 3, 200), k % 2);
        regions.push_back(std::move(r));
    }
    // Points at random, on the vertices, on the middles of edges and on the
    // latitudes of vertices (where the band and crossing rules are tight).
    std::vector<Coord> coords;
    for (int i = 0; i < 60000; ++i)
        coords.push_back({uniform_real(rng, -1.0, 11.0), uniform_real(rng, -1.0, 11.0)});
    for (const RegionSpec& r : regions) {
        const auto& ring = r.boundary.vertices;
        for (size_t i = 0; i < ring.size(); ++i) {
            const Coord& a = ring[i];
            const Coord& b = ring[(i + 1) % ring.size()];
            coords.push_back(a);
            coords.push_back({(a.lat + b.lat) / 2, (a.lon + b.lon) / 2});
            coords.push_back({a.lat, uniform_real(rng, -1.0, 11.0)});
        }
    }
    expect_plain_assignment(points_graph(coords), regions);

    // Degenerate and unusual rings and points mixed in.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<RegionSpec> odd = regions;
    odd.insert(odd.begin() + 5, RegionSpec{"two", "", Polygon{{{0, 0}, {5, 5}, {0, 0}}}});
    odd.insert(odd.begin() + 7, RegionSpec{"short", "", Polygon{{{0, 0}, {5, 5}}}});
    odd.insert(odd.begin() + 9, RegionSpec{"flat", "", Polygon{{{2, 0}, {2, 5}, {2, 9}}}});
    odd.insert(odd.begin() + 11, RegionSpec{"huge", "", Polygon{{{-1e200, -1e200}, {1e200, 0}, {0, 1e200}}}});
    odd.push_back(RegionSpec{"world", "", Polygon{{{-90, -180}, {90, -180}, {90, 180}, {-90, 180}}}});
    coords.resize(20000);
    for (Coord c : {Coord{nan, 1}, Coord{1, nan}, Coord{INF, 1}, Coord{1, -INF}, Coord{1, INF},
                    Coord{1e300, 2}, Coord{2, 1e300}, Coord{2, 0}, Coord{2, 5}, Coord{0, 0}, Coord{5, 5}})
        coords.push_back(c);
    const ArrayGraph g = points_graph(coords);
    expect_plain_assignment(g, odd);

    // A ring with a vertex that is not finite is refused, named by its place.
    const struct {
        Polygon ring;
        const char* message;
    } refused[] = {
        {Polygon{{{0, 0}, {nan, 5}, {5, 5}, {5, 0}}}, "regions[3].boundary vertex 1 is (nan, 5.0)"},
        {Polygon{{{0, -INF}, {9, 0}, {0, 9}}}, "regions[3].boundary vertex 0 is (0.0, -inf)"},
    };
    for (const auto& r : refused) {
        std::vector<RegionSpec> with = odd;
        with.insert(with.begin() + 3, RegionSpec{"bad", "", r.ring});
        try {
            assign_nodes_to_regions(g, with);
            ADD_FAILURE() << r.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()).rfind(r.message, 0), 0u) << e.what();
        }
    }
}

TEST(AssignNodes, OverlappingRegionsOfEverySizeEqualThePlainTest) {
    // Regions from a hundredth of the area to many times it, so that they are
    // listed at every level of the locator's grids: small and large jagged
    // rings, one ring repeated throughout the list, C-shaped rings whose box
    // covers the whole area but whose hollow holds most points, and nested
    // squares listed from the outside in and from the inside out.
    Rng64 rng(11);
    std::vector<RegionSpec> regions;
    auto add = [&](std::vector<Coord> ring) {
        regions.push_back({"r" + std::to_string(regions.size()), "", Polygon{std::move(ring)}});
    };
    const std::vector<Coord> repeated = jagged_ring(rng, 5.0, 5.0, 2.0, 9, true);
    const std::vector<Coord> c_shape = {{-1, -1}, {-1, 11}, {0, 11},  {0, 0},
                                        {10, 0},  {10, 11}, {11, 11}, {11, -1}};
    for (uint32_t k = 0; k < 1500; ++k) {
        const uint32_t kind = uniform_int<uint32_t>(rng, 0, 19);
        const double radius = kind < 12 ? uniform_real(rng, 0.01, 0.5) : uniform_real(rng, 0.5, 12.0);
        if (kind == 18)
            add(repeated);
        else if (kind == 19)
            add(c_shape);
        else
            add(jagged_ring(rng, uniform_real(rng, 0.0, 10.0), uniform_real(rng, 0.0, 10.0), radius,
                            uniform_int<uint32_t>(rng, 3, 12), k % 2));
    }
    for (int k = 1; k <= 40; ++k) {
        const double h = k * 0.12, l = 5.0 - h, u = 5.0 + h;
        add({{l, l}, {l, u}, {u, u}, {u, l}});
    }
    for (int k = 40; k >= 1; --k) {
        const double h = k * 0.12 + 0.05, l = 5.0 - h, u = 5.0 + h;
        add({{l, l}, {l, u}, {u, u}, {u, l}});
    }
    std::vector<Coord> coords;
    for (int i = 0; i < 6000; ++i)
        coords.push_back({uniform_real(rng, -2.0, 12.0), uniform_real(rng, -2.0, 12.0)});
    for (size_t r = 0; r < regions.size(); r += 7)
        for (const Coord& c : regions[r].boundary.vertices) coords.push_back(c);
    expect_plain_assignment(points_graph(coords), regions);

    // Thousands of copies of one square, and of the C-shaped ring: every
    // point tests every copy of the ring, and the first square takes all.
    const RegionSpec square{"sq", "", Polygon{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}};
    coords.resize(300);
    std::vector<RegionSpec> copies(5000, RegionSpec{"c", "", Polygon{c_shape}});
    copies.insert(copies.end(), 5000, square);
    for (size_t r = 0; r < copies.size(); ++r) copies[r].region_id += std::to_string(r);  // ids distinct
    expect_plain_assignment(points_graph(coords), copies);
}

TEST(AssignNodes, OrderCoordinatesAndEmptyLists) {
    // Overlap: the region listed first takes the node.
    const RegionSpec big{"big", "", Polygon{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}};
    const RegionSpec small{"small", "", Polygon{{{4, 4}, {4, 6}, {6, 6}, {6, 4}}}};
    ArrayGraph g = points_graph({{5, 5}, {1, 1}, {20, 20}});
    g.coords.pop_back();  // node 2 has no coordinate
    RegionAssignment a = assign_nodes_to_regions(g, {small, big});
    EXPECT_EQ(a.region_index, (std::vector<int32_t>{0, 1, -1}));
    EXPECT_EQ(a.region_node_counts, (std::vector<uint32_t>{1, 1}));
    EXPECT_EQ(a.unassigned_count, 1u);
    EXPECT_EQ(a.region_id_of(0), "small");
    EXPECT_EQ(a.region_id_of(2), "");
    EXPECT_THROW(a.region_id_of(3), std::out_of_range);
    a = assign_nodes_to_regions(g, {big, small});
    EXPECT_EQ(a.region_index, (std::vector<int32_t>{0, 0, -1}));

    a = assign_nodes_to_regions(g, {});
    EXPECT_EQ(a.region_index, (std::vector<int32_t>{-1, -1, -1}));
    EXPECT_TRUE(a.region_node_counts.empty());
    EXPECT_EQ(a.unassigned_count, 3u);

    ArrayGraph no_coords(4, {});
    a = assign_nodes_to_regions(no_coords, {big});
    EXPECT_EQ(a.region_index, (std::vector<int32_t>(4, -1)));
    EXPECT_EQ(a.unassigned_count, 4u);
    EXPECT_EQ(a.regions[0].boundary.vertices.size(), 4u);
}

// Ids name the regions in what is built from an assignment: two regions
// with one id are refused where the regions enter, naming the id and both
// regions; regions without an id ("") may be many.
TEST(AssignNodes, RegionsSharingAnIdAreRefused) {
    const Polygon square{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}};
    const ArrayGraph g = points_graph({{5, 5}, {20, 20}});
    auto regions = [&](const std::vector<std::string>& ids) {
        std::vector<RegionSpec> list;
        for (const std::string& id : ids) list.push_back({id, "label", square});
        return list;
    };
    struct Case {
        std::vector<std::string> ids;
        std::string error;  // "" when accepted
    };
    const std::string distinct = "; region ids must be distinct";
    const std::vector<Case> cases{
        {{"W", "W"}, "regions 0 and 1 have the id \"W\"" + distinct},
        {{"A", "W", "B", "W", "W"}, "regions 1 and 3 have the id \"W\"" + distinct},
        {{"X", "Y", "Y", "X"}, "regions 1 and 2 have the id \"Y\"" + distinct},
        {{"", "", "W", ""}, ""},
        {{"W", "w", "W ", " W"}, ""},
        {{}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.size());
        try {
            const RegionAssignment a = assign_nodes_to_regions(g, regions(c.ids));
            EXPECT_EQ(c.error, "");
            // The first region listed takes the node.
            const std::vector<int32_t> index{c.ids.empty() ? -1 : 0, -1};
            EXPECT_EQ(a.region_index, index);
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }

    // An assignment put together by hand is checked where it is used.
    RegionAssignment a = assign_nodes_to_regions(g, regions({"W", "X"}));
    a.regions[1].region_id = "W";
    const std::string refused = "the region assignment's regions 0 and 1 have the id \"W\"" + distinct;
    for (const auto& [name, call] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"check_assignment_graph", [&] { check_assignment_graph(a, g); }},
             {"summarize_border_edges", [&] { summarize_border_edges(g, a); }},
             {"boundary_nodes", [&] { boundary_nodes(g, a); }},
             {"coarsen_graph", [&] { coarsen_graph(g, a, BorderEdgeResult{}); }},
         }) {
        try {
            call();
            ADD_FAILURE() << name << ": no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), refused) << name;
        }
    }
}

TEST(AssignNodes, PairingCheck) {
    const RegionSpec square{"sq", "", Polygon{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}};
    ArrayGraph g = points_graph({{5, 5}, {1, 1}});
    RegionAssignment a = assign_nodes_to_regions(g, {square});
    EXPECT_NO_THROW(check_assignment_graph(a, g));
    EXPECT_THROW(check_assignment_graph(a, points_graph({{5, 5}})), std::invalid_argument);
    RegionAssignment bad = a;
    bad.region_index[1] = 1;
    EXPECT_THROW(check_assignment_graph(bad, g), std::invalid_argument);
    bad = a;
    bad.region_node_counts.push_back(0);
    EXPECT_THROW(check_assignment_graph(bad, g), std::invalid_argument);
}
