// Edge index: nearest edges against a scan of every segment, the packed
// tree's structure, the box distance against dense sampling, and the file.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>

#include "coordinate_graphs.h"
#include "core/geometry.h"
#include "geo/edge_index.h"
#include "geo/elevation.h"
#include "interrupt_fixtures.h"
#include "test_support.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

EdgeIndex index_of(const ArrayGraph& g) { return EdgeIndex::build(g.coords, g.offsets, g.targets); }

std::vector<NearEdge> as_near(const std::vector<EdgeIndex::Candidate>& candidates) {
    std::vector<NearEdge> out;
    for (const auto& c : candidates) out.push_back(NearEdge{c.from, c.to, c.edge, c.distance_m});
    return out;
}

std::vector<NearEdge> first(std::vector<NearEdge> all, size_t k) {
    all.resize(std::min(all.size(), k));
    return all;
}

// A path 0 -> 1 -> ... -> n through random points: n segments.
ArrayGraph random_path(uint32_t n, uint64_t seed) {
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(45.0, 46.0), lon(6.0, 8.0);
    std::vector<Edge> edges;
    std::vector<Coord> coords;
    for (uint32_t v = 0; v <= n; ++v) {
        coords.push_back(Coord{lat(rng), lon(rng)});
        if (v < n) edges.push_back(Edge{v, v + 1, 1.0, 0.0, {}});
    }
    ArrayGraph g(n + 1, std::move(edges));
    g.coords = std::move(coords);
    return g;
}

void expect_same_index(const EdgeIndex& a, const EdgeIndex& b) {
    auto bytes = [](const auto& v) {
        return std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(v[0]));
    };
    EXPECT_EQ(bytes(a.segments), bytes(b.segments));
    EXPECT_EQ(bytes(a.boxes), bytes(b.boxes));
    EXPECT_EQ(bytes(a.coords), bytes(b.coords));
    ASSERT_EQ(a.nodes.size(), b.nodes.size());
    for (size_t i = 0; i < a.nodes.size(); ++i) {
        EXPECT_EQ(std::memcmp(&a.nodes[i].box, &b.nodes[i].box, sizeof(EdgeIndex::BBox)), 0);
        EXPECT_EQ(a.nodes[i].first, b.nodes[i].first);
        EXPECT_EQ(a.nodes[i].count, b.nodes[i].count);
        EXPECT_EQ(a.nodes[i].is_leaf, b.nodes[i].is_leaf);
    }
}

}  // namespace

struct NearestCase {
    const char* name;
    ArrayGraph (*graph)();
    std::vector<Coord> (*points)(const ArrayGraph&);
};

const NearestCase nearest_cases[] = {
    {"JitteredGrid", [] { return jittered_grid(40, 3); },
     [](const ArrayGraph& g) { return query_points(g, 200, 11); }},
    {"DiagonalsOverGrid", [] { return diagonals_over_grid(40, 4); },
     [](const ArrayGraph& g) { return query_points(g, 200, 11); }},
    // Roads on both sides of the 180th meridian and across it; points on
    // both sides, on +-180 and written beyond it.
    {"AcrossTheMeridian", [] { return meridian_roads(300, 5); },
     [](const ArrayGraph&) { return meridian_points(300, 6); }},
    // Roads and points over the whole globe (24 leaves).
    {"GlobalScatter", [] { return scattered_roads(1500, 7); },
     [](const ArrayGraph&) { return global_points(300, 8); }},
};

void PrintTo(const NearestCase& c, std::ostream* os) { *os << c.name; }

class NearestEdges : public ::testing::TestWithParam<NearestCase> {};

TEST_P(NearestEdges, EqualAScanOfEverySegmentInOrder) {
    const ArrayGraph g = GetParam().graph();
    const EdgeIndex index = index_of(g);
    EXPECT_EQ(rtree_violation(index), "");
    ASSERT_EQ(index.segments.size(), g.edge_count());
    for (const Coord& p : GetParam().points(g)) {
        const std::vector<NearEdge> all = edges_by_distance(g, p);
        for (uint64_t k : {uint64_t{1}, uint64_t{16}, uint64_t{all.size()}})
            ASSERT_EQ(as_near(index.query_nearest(p, k)), first(all, k))
                << p.lat << " " << p.lon << " k=" << k;
    }
}

INSTANTIATE_TEST_SUITE_P(Graphs, NearestEdges, ::testing::ValuesIn(nearest_cases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(EdgeIndex, NearestRoadAcrossTheMeridian) {
    // Road 0 -> 1 lies just west of the 180th meridian, road 2 -> 3 a degree
    // east of it; the point lies east of the meridian, 0.06 degrees of
    // longitude beyond road 0 -> 1 and 0.99 from road 2 -> 3.
    const ArrayGraph g({0, 1, 1, 2, 2}, {1, 3}, {1.0, 1.0},
                       {{0.0, 179.9}, {0.1, 179.95}, {0.05, -179.0}, {0.06, -179.0}});
    const Coord p{0.05, -179.99};
    const EdgeIndex index = index_of(g);
    for (uint64_t k : {1, 2}) {
        const std::vector<EdgeIndex::Candidate> found = index.query_nearest(p, k);
        ASSERT_EQ(found.size(), k);
        EXPECT_EQ(found[0].edge, 0u) << k;
        EXPECT_EQ(as_near(found), first(edges_by_distance(g, p), k));
    }
    // The same roads and point turned onto the prime meridian, where nothing
    // crosses: the same distances.
    const ArrayGraph turned = shifted(g, 180.0);
    const std::vector<EdgeIndex::Candidate> there = index_of(turned).query_nearest(shifted(p, 180.0), 2);
    const std::vector<EdgeIndex::Candidate> here = index.query_nearest(p, 2);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(here[i].edge, there[i].edge);
        EXPECT_NEAR(here[i].distance_m, there[i].distance_m, 1e-6);
    }
    EXPECT_NEAR(here[0].distance_m, 8453.7, 0.1);
    EXPECT_NEAR(here[1].distance_m, 110083.0, 1.0);
}

TEST(EdgeIndex, PackedTreeStructure) {
    for (uint32_t n = 1; n <= 300; ++n) {
        const ArrayGraph g = random_path(n, n);
        const EdgeIndex index = index_of(g);
        ASSERT_EQ(rtree_violation(index), "") << n;
        ASSERT_EQ(index.segments.size(), n);
        // Every edge once, with the box of its ends.
        std::vector<bool> seen(n, false);
        for (size_t i = 0; i < n; ++i) {
            const auto& s = index.segments[i];
            ASSERT_EQ(s.from, s.edge);
            ASSERT_EQ(s.to, s.edge + 1);
            ASSERT_FALSE(seen[s.edge]);
            seen[s.edge] = true;
            const Coord a = g.coords[s.from], b = g.coords[s.to];
            EXPECT_EQ(index.boxes[i].min_lat, std::min(a.lat, b.lat));
            EXPECT_EQ(index.boxes[i].max_lon, std::max(a.lon, b.lon));
        }
        // Slices of L segments by centre longitude, each by centre latitude.
        const uint32_t leaves = (n + 127) / 128;
        uint32_t slices = 0;
        while (slices * slices < leaves) ++slices;
        const uint32_t slice = (n + slices - 1) / slices;
        auto key = [&](size_t i, bool lat) {
            const auto& b = index.boxes[i];
            return static_cast<float>(lat ? (b.min_lat + b.max_lat) * 0.5 : (b.min_lon + b.max_lon) * 0.5);
        };
        for (uint32_t begin = 0; begin < n; begin += slice) {
            const uint32_t end = std::min(begin + slice, n);
            for (uint32_t i = begin + 1; i < end; ++i) ASSERT_LE(key(i - 1, true), key(i, true)) << n;
            if (end < n) {
                float west = -std::numeric_limits<float>::infinity();
                float east = std::numeric_limits<float>::infinity();
                for (uint32_t i = begin; i < end; ++i) west = std::max(west, key(i, false));
                for (uint32_t i = end; i < std::min(end + slice, n); ++i)
                    east = std::min(east, key(i, false));
                ASSERT_LE(west, east) << n;
            }
        }
        // Leaves of 128 in order, then one root over them.
        ASSERT_EQ(index.nodes.size(), leaves == 1 ? 1u : leaves + 1) << n;
        for (uint32_t l = 0; l < leaves; ++l) {
            EXPECT_EQ(index.nodes[l].is_leaf, 1);
            EXPECT_EQ(index.nodes[l].first, l * 128);
            EXPECT_EQ(index.nodes[l].count, std::min(128u, n - l * 128));
        }
        if (leaves > 1) {
            EXPECT_EQ(index.nodes.back().is_leaf, 0);
            EXPECT_EQ(index.nodes.back().first, 0u);
            EXPECT_EQ(index.nodes.back().count, leaves);
        }
    }
    // 129 segments: slices of 65 and 64, leaves over 0-127 and 128, a root.
    const EdgeIndex index = index_of(random_path(129, 129));
    ASSERT_EQ(index.nodes.size(), 3u);
    EXPECT_EQ(index.nodes[1].first, 128u);
    EXPECT_EQ(index.nodes[1].count, 1u);
}

TEST(EdgeIndex, LargeTreeHasThreeLevels) {
    // 128 * 128 + 1 segments need a third level.
    const ArrayGraph g = random_path(128 * 128 + 1, 9);
    const EdgeIndex index = index_of(g);
    EXPECT_EQ(rtree_violation(index), "");
    EXPECT_EQ(index.nodes.size(), 129u + 2u + 1u);
    for (const Coord& p : query_points(g, 20, 2))
        ASSERT_EQ(as_near(index.query_nearest(p, 5)), first(edges_by_distance(g, p), 5));
}

TEST(EdgeIndex, ASearchMadeFromTheInterruptCheckOfAnotherLeavesItWhole) {
    // A search checks for an interrupt on its way, and the check may run a
    // signal handler that searches too (another index, on the same thread).
    // Both equal a scan of every segment: the inner search takes a workspace
    // of its own and leaves the outer one's heap as it was.
    const ArrayGraph outer_graph = random_path(20000, 12);
    const ArrayGraph inner_graph = jittered_grid(40, 3);
    const EdgeIndex outer = index_of(outer_graph), inner = index_of(inner_graph);
    const Coord p = query_points(outer_graph, 1, 5)[0], q = query_points(inner_graph, 1, 6)[0];
    std::vector<NearEdge> inner_found;
    HandlerAt handler(1, [&] { inner_found = as_near(inner.query_nearest(q, 50)); });
    const std::vector<NearEdge> outer_found = as_near(outer.query_nearest(p, 20000));
    ASSERT_TRUE(handler.ran()) << "the search never checked";
    EXPECT_EQ(outer_found, edges_by_distance(outer_graph, p));
    EXPECT_EQ(inner_found, first(edges_by_distance(inner_graph, q), 50));
}

TEST(EdgeIndex, DegenerateGraphsAndQueries) {
    // Nothing to index: no coordinates, no edges, or ends without a finite
    // coordinate.
    const ArrayGraph grid = jittered_grid(3, 1);
    ArrayGraph bad = grid;
    bad.coords[4] = Coord{NaN, 7.0};  // the centre: 8 of the 24 edges touch it
    bad.coords[0] = Coord{46.0, INF};
    const EdgeIndex none = EdgeIndex::build({}, grid.offsets, grid.targets);
    EXPECT_TRUE(none.nodes.empty());
    EXPECT_TRUE(none.query_nearest(Coord{46.0, 7.0}, 5).empty());
    EXPECT_TRUE(index_of(ArrayGraph()).nodes.empty());
    const EdgeIndex skipped = index_of(bad);
    EXPECT_EQ(skipped.segments.size(), 24u - 8u - 4u);
    EXPECT_EQ(as_near(skipped.query_nearest(Coord{46.001, 7.001}, 100)),
              edges_by_distance(bad, Coord{46.001, 7.001}));
    EXPECT_THROW(EdgeIndex::build({}, {}, {}), std::invalid_argument);

    const EdgeIndex index = index_of(grid);
    EXPECT_TRUE(index.query_nearest(Coord{46.0, 7.0}, 0).empty());
    EXPECT_TRUE(index.query_nearest(Coord{NaN, 7.0}, 5).empty());
    EXPECT_TRUE(index.query_nearest(Coord{46.0, -INF}, 5).empty());
    // k beyond the segments, up to 2^64 - 1: every segment once.
    for (uint64_t k : {uint64_t{25}, std::numeric_limits<uint64_t>::max()})
        EXPECT_EQ(as_near(index.query_nearest(Coord{46.0005, 7.0005}, k)),
                  edges_by_distance(grid, Coord{46.0005, 7.0005}));

    // A self-loop is a segment of length 0: its distance is that to its node;
    // u -> v and v -> u are two segments, both found.
    ArrayGraph loops({0, 2, 3}, {0, 1, 0}, {1.0, 1.0, 1.0}, {{46.0, 7.0}, {46.0, 7.01}});
    const Coord p{46.001, 7.005};
    const auto found = index_of(loops).query_nearest(p, 3);
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].edge + found[1].edge, 3u);
    EXPECT_NEAR(found[0].distance_m, found[1].distance_m, 1e-6);
    EXPECT_EQ(found[2].edge, 0u);
    EXPECT_EQ(found[2].distance_m, haversine_meters(p, Coord{46.0, 7.0}));

    std::vector<uint32_t> order{0, 1};
    EdgeIndex scratch;
    EXPECT_THROW(scratch.build_tree(order, 0, 2, 1), std::invalid_argument);
    EXPECT_THROW(scratch.build_tree(order, 0, 3, 128), std::invalid_argument);
}

TEST(EdgeIndex, BoxDistanceIsTheNearestPointOfTheBox) {
    // The minimum over each bounding meridian and parallel, found by dense
    // sampling and refined by golden-section search around the best sample.
    auto refined_min = [](Coord p, Coord a, Coord b) {
        auto at = [&](double s) {
            return haversine_meters(p, Coord{a.lat + s * (b.lat - a.lat), a.lon + s * (b.lon - a.lon)});
        };
        const int samples = 1000;
        int best = 0;
        for (int i = 1; i <= samples; ++i)
            if (at(double(i) / samples) < at(double(best) / samples)) best = i;
        double lo = std::max(0.0, (best - 1.0) / samples), hi = std::min(1.0, (best + 1.0) / samples);
        const double g = (std::sqrt(5.0) - 1) / 2;
        for (int it = 0; it < 70; ++it) {
            const double m1 = hi - g * (hi - lo), m2 = lo + g * (hi - lo);
            if (at(m1) < at(m2))
                hi = m2;
            else
                lo = m1;
        }
        return std::min({at(lo), at(0.0), at(1.0), at(double(best) / samples)});
    };
    // The distance to the nearest point of the box's four edges; 0 inside.
    // Parallels are searched in two halves, so that the ends of one spanning
    // every longitude (the same point) do not tie for the best sample.
    auto expected_distance = [&](const EdgeIndex::BBox& box, Coord p) {
        const bool inside =
            p.lat >= box.min_lat && p.lat <= box.max_lat && p.lon >= box.min_lon && p.lon <= box.max_lon;
        const double mid_lon = (box.min_lon + box.max_lon) * 0.5;
        auto on_parallel = [&](double lat) {
            return std::min(refined_min(p, {lat, box.min_lon}, {lat, mid_lon}),
                            refined_min(p, {lat, mid_lon}, {lat, box.max_lon}));
        };
        return inside ? 0.0
                      : std::min({refined_min(p, {box.min_lat, box.min_lon}, {box.max_lat, box.min_lon}),
                                  refined_min(p, {box.min_lat, box.max_lon}, {box.max_lat, box.max_lon}),
                                  on_parallel(box.min_lat), on_parallel(box.max_lat)});
    };
    std::mt19937_64 rng(17);
    std::uniform_real_distribution<double> lat(-80.0, 80.0), lon(-5.0, 5.0), size(0.0001, 2.0),
        offset(-3.0, 3.0), far(20.0, 135.0), unit(0.0, 1.0);
    for (int i = 0; i < 600; ++i) {
        // Near boxes, and boxes 20 to 135 degrees of longitude away (beyond 90
        // a corner is nearest).
        const double la = lat(rng), lo = lon(rng);
        const double box_size = i < 400 ? size(rng) : 20 * size(rng);
        const EdgeIndex::BBox box{la, std::min(89.0, la + box_size), lo, lo + box_size};
        const Coord p{std::clamp(la + offset(rng), -89.9, 89.9),
                      i < 400 ? lo + offset(rng) : (i % 2 ? box.max_lon + far(rng) : box.min_lon - far(rng))};
        const double expected = expected_distance(box, p);
        ASSERT_NEAR(EdgeIndex::bbox_min_dist(box, p), expected, 1e-7 + expected * 1e-12) << i;
    }
    // Across the 180th meridian: boxes ending at or short of +180 (or
    // starting at or short of -180) and points beyond it, on it, or on the
    // same side; boxes wider than half the globe, reached sooner the other
    // way round; and the box spanning every longitude. The edges of the box
    // are sampled in plain degrees; the haversine is the same for
    // longitudes 360 degrees apart.
    for (int i = 0; i < 600; ++i) {
        // The box's end near the meridian lies `gap` short of it (at +180
        // for even i, mirrored at -180 for odd i); the point lies `beyond`
        // past the meridian (every sixth as far short of it instead, every
        // sixth on it).
        const double mirror = i % 2 == 0 ? 1.0 : -1.0;
        const double la = lat(rng), box_size = size(rng);
        const double gap = i % 4 == 0 ? 0.0 : 2.0 * unit(rng);
        double near_end = mirror * (180.0 - gap), far_end = mirror * (180.0 - gap - box_size);
        if (i % 10 == 5) far_end = mirror * (-180.0 + 100.0 * unit(rng));  // wider than half the globe
        EdgeIndex::BBox box{la, std::min(89.0, la + box_size), std::min(near_end, far_end),
                            std::max(near_end, far_end)};
        if (i % 50 == 9) box.min_lon = -180.0, box.max_lon = 180.0;
        const double beyond = i % 6 == 0 ? 0.0 : (i % 3 == 0 ? -3.0 : 3.0) * unit(rng);
        double p_lon = wrapped_lon(mirror * (180.0 + beyond));
        if (i % 12 == 6) p_lon = -mirror * 180.0;  // on the meridian, written from the other side
        const Coord p{std::clamp(la + offset(rng), -89.9, 89.9), p_lon};
        const double expected = expected_distance(box, p);
        ASSERT_NEAR(EdgeIndex::bbox_min_dist(box, p), expected, 1e-7 + expected * 1e-12)
            << i << " " << p.lat << " " << p.lon;
    }
    // 0.06 degrees of longitude east of 179.95 at the equator, as far as
    // 0.06 degrees east of 0.
    const EdgeIndex::BBox west_of_meridian{-0.1, 0.1, 179.9, 179.95};
    EXPECT_NEAR(EdgeIndex::bbox_min_dist(west_of_meridian, Coord{0.0, -179.99}),
                EdgeIndex::bbox_min_dist(EdgeIndex::BBox{-0.1, 0.1, -0.1, -0.05}, Coord{0.0, 0.01}), 1e-6);
    EXPECT_EQ(EdgeIndex::bbox_min_dist(EdgeIndex::BBox{1.0, 2.0, 170.0, 180.0}, Coord{1.5, -180.0}), 0.0);
    // At 60N, 0.01 degrees east of a box (555 m) the nearest point of its
    // western meridian lies north of the query's latitude; the clamped point
    // (60N on that meridian) is 1.6 micrometres farther.
    const EdgeIndex::BBox box{59.5, 60.5, 10.01, 10.02};
    const Coord p{60.0, 10.0};
    const double clamped = haversine_meters(p, Coord{60.0, 10.01});
    const double nearest = EdgeIndex::bbox_min_dist(box, p);
    EXPECT_NEAR(nearest, refined_min(p, {59.5, 10.01}, {60.5, 10.01}), 1e-9);
    EXPECT_GT(clamped - nearest, 1.4e-6);
    EXPECT_EQ(EdgeIndex::bbox_min_dist(box, Coord{60.0, 10.015}), 0.0);
}

TEST(EdgeIndexFile, RoundTripKeepsArraysAndAnswers) {
    TempFolder dir;
    const ArrayGraph g = jittered_grid(25, 8);
    const EdgeIndex index = index_of(g);
    index.save(dir.file("a.sxrt"));
    index.save(dir.file("b.sxrt"));
    const std::string bytes = read_file(dir.file("a.sxrt"));
    EXPECT_EQ(bytes, read_file(dir.file("b.sxrt")));
    EXPECT_EQ(bytes.size(), 40 + 12 * index.segments.size() + 32 * index.boxes.size() +
                                16 * index.coords.size() + 48 * index.nodes.size());
    // The padding of every node record is zero.
    const size_t nodes_at = bytes.size() - 48 * index.nodes.size();
    for (size_t i = 0; i < index.nodes.size(); ++i)
        for (size_t b = 41; b < 48; ++b) ASSERT_EQ(bytes[nodes_at + 48 * i + b], 0);

    const EdgeIndex back = EdgeIndex::load(dir.file("a.sxrt"));
    expect_same_index(index, back);
    for (const Coord& p : query_points(g, 1000, 21))
        ASSERT_EQ(as_near(back.query_nearest(p, 4)), as_near(index.query_nearest(p, 4)));

    EdgeIndex empty;
    empty.save(dir.file("empty.sxrt"));
    EXPECT_EQ(std::filesystem::file_size(dir.file("empty.sxrt")), 40u);
    EXPECT_TRUE(EdgeIndex::load(dir.file("empty.sxrt")).nodes.empty());
    EXPECT_THROW(index.save(dir.file("absent/x.sxrt")), std::runtime_error);
}

TEST(EdgeIndexFile, SegmentsAcrossTheMeridian) {
    // Built, the box of a segment across the 180th meridian spans every
    // longitude; saved and loaded, the index answers the same.
    TempFolder dir;
    const std::string path = dir.file("meridian.sxrt");
    const ArrayGraph g = meridian_roads(300, 5);
    const EdgeIndex index = index_of(g);
    size_t across = 0;
    for (size_t i = 0; i < index.segments.size(); ++i) {
        const Coord a = index.coords[index.segments[i].from], b = index.coords[index.segments[i].to];
        if (std::abs(a.lon - b.lon) <= 180.0) continue;
        ++across;
        EXPECT_EQ(index.boxes[i].min_lon, -180.0) << i;
        EXPECT_EQ(index.boxes[i].max_lon, 180.0) << i;
    }
    EXPECT_GT(across, 60u);
    index.save(path);
    const EdgeIndex back = EdgeIndex::load(path);
    expect_same_index(index, back);
    for (const Coord& p : meridian_points(200, 9))
        ASSERT_EQ(as_near(back.query_nearest(p, 4)), as_near(index.query_nearest(p, 4)));

    // A file in which such a box holds only the range between the ends
    // (which misses the longitudes the segment runs through) is refused.
    EdgeIndex narrow = index_of(ArrayGraph({0, 1, 1}, {1}, {1.0}, {{0.0, 179.9}, {0.1, -179.9}}));
    narrow.boxes[0].min_lon = -179.9;
    narrow.boxes[0].max_lon = 179.9;
    narrow.nodes[0].box = narrow.boxes[0];
    narrow.save(path);
    EXPECT_EQ(message_naming(path, [&] { EdgeIndex::load(path); }),
              "Invalid rtree file: the box of segment 0, which crosses the 180th meridian, does not span "
              "every longitude; in edge index file <path>");
}

TEST(EdgeIndexFile, DamagedAndCraftedFilesRaiseRuntimeError) {
    TempFolder dir;
    const EdgeIndex index = index_of(random_path(130, 5));
    const std::string path = dir.file("index.sxrt");
    index_of(random_path(3, 5)).save(path);
    const std::string good = read_file(path);
    const std::string damaged = dir.file("damaged.sxrt");
    auto message_of = [&](const std::string& bytes) {
        write_file(damaged, bytes);
        return message_naming(damaged, [&] { EdgeIndex::load(damaged); });
    };
    for (size_t size = 0; size < good.size(); ++size)
        ASSERT_NE(message_of(good.substr(0, size)), "<no error>") << size;
    std::string version2 = good;
    version2[4] = 2;
    // Each message names the file it came from.
    EXPECT_EQ(message_of(version2), "Unsupported rtree version: 2; in edge index file <path>");
    save_elevation(elevation_from_array({1.0}), dir.file("heights.sxel"));
    EXPECT_EQ(message_of(read_file(dir.file("heights.sxel"))),
              "Invalid magic: expected SXRT; in edge index file <path>");
    std::string huge = good;
    const uint64_t count = uint64_t{1} << 62;
    std::memcpy(huge.data() + 8, &count, 8);
    EXPECT_EQ(message_of(huge), "Failed to read vector data; in edge index file <path>");

    struct Craft {
        const char* what;
        void (*change)(EdgeIndex&);
        const char* message;
    };
    const Craft crafts[] = {
        {"child range holding its own node", [](EdgeIndex& x) { x.nodes.back().first = 1; },
         "node 2 has children at or after its own position"},
        {"fewer boxes than segments", [](EdgeIndex& x) { x.boxes.pop_back(); }, "129 boxes for 130 segments"},
        {"is_leaf 2", [](EdgeIndex& x) { x.nodes[0].is_leaf = 2; }, "node 0 has is_leaf 2"},
        {"segment end beyond the coordinates", [](EdgeIndex& x) { x.segments[7].to = 131; },
         "segment 7 ends beyond the 131 coordinates"},
        {"end without a finite coordinate", [](EdgeIndex& x) { x.coords[x.segments[3].from].lat = NaN; },
         "segment 3 has an end without a finite coordinate"},
        {"segment box missing an end", [](EdgeIndex& x) { x.boxes[5].max_lat = x.boxes[5].min_lat - 1; },
         "the box of segment 5 does not contain its ends"},
        {"leaf box missing a segment", [](EdgeIndex& x) { x.nodes[1].box.min_lon += 10; },
         "the box of node 1 does not contain its children"},
        {"root box missing a leaf", [](EdgeIndex& x) { x.nodes[2].box.max_lat = NaN; },
         "the box of node 2 does not contain its children"},
        {"leaf beyond the segments", [](EdgeIndex& x) { x.nodes[1].count = 3; },
         "node 1 covers segments beyond the 130 segments"},
        {"empty node", [](EdgeIndex& x) { x.nodes[1].count = 0; }, "node 1 has no children"},
        {"a segment in two leaves",
         [](EdgeIndex& x) {
             x.nodes[1].first = 127;
             x.nodes[1].box = x.nodes[2].box;
         },
         "the leaves do not cover every segment exactly once"},
        {"root not last", [](EdgeIndex& x) { x.nodes.push_back(x.nodes[2]); },
         "the nodes below the last are not each the child of exactly one node"},
        {"no tree", [](EdgeIndex& x) { x.nodes.clear(); }, "no tree over 130 segments"},
    };
    for (const Craft& craft : crafts) {
        EdgeIndex crafted = index;
        craft.change(crafted);
        crafted.save(damaged);
        EXPECT_EQ(message_of(read_file(damaged)),
                  std::string("Invalid rtree file: ") + craft.message + "; in edge index file <path>")
            << craft.what;
    }
}
