// Tiled fragility: every tile equals a direct location analysis at its
// centre, the same result for any thread count, the grid's shape, the
// summary with its tie rule, and the checks of the tile options.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/location_fragility.h"
#include "analysis/tiled_fragility.h"
#include "core/contraction.h"
#include "core/count_bounds.h"
#include "fragility_fixtures.h"
#include "location_fixtures.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::add_two_way;
using sontix::testing::Arcs;
using sontix::testing::graph_of;

namespace {

// A 30 x 30 grid 100 m apart (about 3 km square), and its box under 1 km
// tiles (3 x 3).
ArrayGraph grid_3km() {
    ArrayGraph g = sontix::testing::random_grid(30, 21, 100.0, true, true);
    sontix::testing::set_grid_coords(g, 30, 30, {42.5, 1.5}, 100.0);
    return g;
}

TileConfig tiles_of_1km() {
    TileConfig config;
    config.min_lat = 42.5;
    config.max_lat = 42.5 + 2900.0 / 111320.0;
    config.min_lon = 1.5;
    config.max_lon = 1.5 + 2900.0 / (111320.0 * std::cos(42.5 * DEG_TO_RAD));
    config.tile_size_meters = 1000.0;
    return config;
}

void expect_same(const TiledFragilityResult& a, const TiledFragilityResult& b, const std::string& name) {
    EXPECT_EQ(a.rows, b.rows) << name;
    EXPECT_EQ(a.cols, b.cols) << name;
    EXPECT_EQ(a.mean_isolation_risk, b.mean_isolation_risk) << name;
    EXPECT_EQ(a.max_isolation_risk, b.max_isolation_risk) << name;
    EXPECT_EQ(a.min_isolation_risk, b.min_isolation_risk) << name;
    EXPECT_EQ(a.max_risk_location.lat, b.max_risk_location.lat) << name;
    EXPECT_EQ(a.max_risk_location.lon, b.max_risk_location.lon) << name;
    ASSERT_EQ(a.tiles.size(), b.tiles.size()) << name;
    for (size_t i = 0; i < a.tiles.size(); ++i) {
        EXPECT_EQ(a.tiles[i].center.lat, b.tiles[i].center.lat) << name;
        EXPECT_EQ(a.tiles[i].center.lon, b.tiles[i].center.lon) << name;
        EXPECT_EQ(sontix::testing::first_difference(a.tiles[i].fragility, b.tiles[i].fragility), "")
            << name << " tile " << i;
    }
}

}  // namespace

TEST(TiledFragility, TilesEqualDirectAnalysesForAnyThreadCount) {
    const ArrayGraph g = grid_3km();
    const ContractionResult ch = build_ch(g);
    TileConfig config = tiles_of_1km();
    config.location_config.radius_meters = 600.0;
    config.location_config.removal_fraction = 0.2f;
    config.location_config.monte_carlo_runs = 3;
    for (SelectionStrategy s : {SelectionStrategy::MONTE_CARLO, SelectionStrategy::GREEDY_FRAGILITY}) {
        config.location_config.strategy = s;
        const TiledFragilityResult one = tiled_fragility_analysis(g, ch, config, 1);
        ASSERT_EQ(one.rows, 3u);
        ASSERT_EQ(one.cols, 3u);
        double sum = 0.0, max = 0.0, min = 1.0;
        for (size_t i = 0; i < one.tiles.size(); ++i) {
            LocationFragilityConfig direct = config.location_config;
            direct.center = one.tiles[i].center;
            EXPECT_EQ(
                sontix::testing::first_difference(one.tiles[i].fragility, location_fragility(g, ch, direct)),
                "")
                << "tile " << i;
            sum += one.tiles[i].fragility.isolation_risk;
            max = std::max(max, one.tiles[i].fragility.isolation_risk);
            min = std::min(min, one.tiles[i].fragility.isolation_risk);
        }
        EXPECT_GT(max, 0.0);
        EXPECT_NEAR(one.mean_isolation_risk, sum / 9.0, 1e-15);
        EXPECT_EQ(one.max_isolation_risk, max);
        EXPECT_EQ(one.min_isolation_risk, min);
        for (uint32_t threads : {2u, 8u, 0u})
            expect_same(tiled_fragility_analysis(g, ch, config, threads), one,
                        std::to_string(threads) + " threads");
    }
}

// Each tile's study is within its own bounds, but the grid multiplies what
// the tiles keep: one value per run and curve level, one per sector.
TEST(TiledFragility, WhatTheGridKeepsIsBoundedAsAWhole) {
    const ArrayGraph g = grid_3km();
    const ContractionResult ch = build_ch(g);
    TileConfig config = tiles_of_1km();
    config.location_config.removal_fraction = 1.0f;
    // Every study takes in the whole grid, hundreds of levels: 200,000 runs
    // are within one tile's bound, but nine tiles would keep more than 2^29
    // values (13 GB, grown run by run). Refused before the first run, at the
    // tile that takes the total past the bound whichever the thread count:
    // the levels of each tile are those of the direct analysis at its
    // centre (no run).
    config.location_config.radius_meters = 1e5;
    config.location_config.monte_carlo_runs = 200'000;
    TileConfig no_runs = config;
    no_runs.location_config.monte_carlo_runs = 0;
    const TiledFragilityResult centres = tiled_fragility_analysis(g, ch, no_runs);
    ASSERT_EQ(centres.tiles.size(), 9u);
    uint64_t total = 0;
    size_t passing = 0;
    for (; passing < 9 && total <= MAX_TABLE_ENTRIES; ++passing) {
        LocationFragilityConfig direct = no_runs.location_config;
        direct.center = centres.tiles[passing].center;
        const uint64_t levels = location_fragility(g, ch, direct).curve.size();
        ASSERT_LE(levels * 200'000, MAX_TABLE_ENTRIES);
        total += levels * 200'000;
    }
    ASSERT_GT(total, MAX_TABLE_ENTRIES);
    const std::string refusal =
        "tiled_fragility_analysis: tiles x location_config.monte_carlo_runs x levels must be at most "
        "536870912, not " +
        std::to_string(total) + (passing < 9 ? " or more" : "");
    for (uint32_t threads : {1u, 4u, 8u}) {
        try {
            tiled_fragility_analysis(g, ch, config, threads);
            ADD_FAILURE() << "nine tiles of 200,000 runs were not refused";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), refusal) << threads << " threads";
        }
    }
    // Areas of a few nodes: the grid's arcs alone would allow too many
    // levels, so every tile is counted first, and the grid goes ahead; each
    // tile equals the direct analysis at its centre.
    config.location_config.radius_meters = 150.0;
    config.location_config.monte_carlo_runs = 20'000;
    ASSERT_GT(uint64_t{g.edge_count() + 1} * 20'000 * 9, MAX_TABLE_ENTRIES);
    const TiledFragilityResult small = tiled_fragility_analysis(g, ch, config, 4);
    ASSERT_EQ(small.tiles.size(), 9u);
    for (const TileResult& tile : small.tiles) {
        LocationFragilityConfig direct = config.location_config;
        direct.center = tile.center;
        const LocationFragilityResult expected = location_fragility(g, ch, direct);
        ASSERT_FALSE(expected.curve.empty());
        EXPECT_EQ(sontix::testing::first_difference(tile.fragility, expected), "");
    }
    // The same areas centred on the grid's corners, edges and inside (4 x 4
    // tiles from its south-west corner node): the clipped areas have fewer
    // levels. A tile of at most MAX_EAGER_TILE_VALUES runs as soon as it is
    // counted, the others once every tile is; each equals the direct
    // analysis, whichever the thread count.
    TileConfig edges = config;
    edges.min_lat -= 500.0 / 111320.0;
    edges.min_lon -= 500.0 / (111320.0 * std::cos(42.5 * DEG_TO_RAD));
    edges.location_config.monte_carlo_runs = 12'000;
    const TiledFragilityResult shifted = tiled_fragility_analysis(g, ch, edges, 1);
    ASSERT_EQ(shifted.tiles.size(), 16u);
    ASSERT_GT(uint64_t{g.edge_count() + 1} * 12'000 * 16, MAX_TABLE_ENTRIES);
    size_t eager = 0, later = 0;
    for (size_t i = 0; i < 16; ++i) {
        LocationFragilityConfig direct = edges.location_config;
        direct.center = shifted.tiles[i].center;
        const LocationFragilityResult expected = location_fragility(g, ch, direct);
        const uint64_t values = expected.curve.size() * 12'000;
        eager += values > 0 && values <= MAX_EAGER_TILE_VALUES ? 1 : 0;
        later += values > MAX_EAGER_TILE_VALUES ? 1 : 0;
        EXPECT_EQ(sontix::testing::first_difference(shifted.tiles[i].fragility, expected), "")
            << "tile " << i;
    }
    EXPECT_GT(eager, 0u);
    EXPECT_GT(later, 0u);
    expect_same(tiled_fragility_analysis(g, ch, edges, 4), shifted, "4 threads");

    // A star of three roads beside a grid it has no road to: the star's
    // area takes in the grid, whose arcs would allow thousands of levels,
    // but only the star's roads are candidates (four levels). Counted from
    // its study, 200,000 runs go ahead.
    Arcs arcs = sontix::testing::arcs_of(g);
    const uint32_t hub = g.node_count();
    for (uint32_t leaf = 1; leaf <= 3; ++leaf) add_two_way(arcs, hub, hub + leaf, static_cast<double>(leaf));
    ArrayGraph beside = graph_of(hub + 4, arcs);
    beside.coords = g.coords;
    const Coord star{42.5 + 1450.0 / 111320.0, 1.5 - 600.0 / (111320.0 * std::cos(42.5 * DEG_TO_RAD))};
    beside.coords.insert(
        beside.coords.end(),
        {star, {star.lat + 0.001, star.lon}, {star.lat, star.lon - 0.001}, {star.lat - 0.001, star.lon}});
    const ContractionResult beside_ch = build_ch(beside);
    TileConfig lone;
    lone.tile_size_meters = 1000.0;
    lone.min_lat = lone.max_lat = star.lat - 0.5 * 1000.0 / 111320.0;
    lone.min_lon = lone.max_lon =
        star.lon - 0.5 * 1000.0 / (111320.0 * std::cos(((lone.min_lat + lone.max_lat) * 0.5) * DEG_TO_RAD));
    lone.location_config.radius_meters = 1e5;
    lone.location_config.removal_fraction = 1.0f;
    lone.location_config.monte_carlo_runs = 200'000;
    const TiledFragilityResult alone = tiled_fragility_analysis(beside, beside_ch, lone, 2);
    ASSERT_EQ(alone.tiles.size(), 1u);
    LocationFragilityConfig at_star = lone.location_config;
    at_star.center = alone.tiles[0].center;
    const LocationFragilityResult direct_star = location_fragility(beside, beside_ch, at_star);
    EXPECT_GT(uint64_t{direct_star.subgraph_edges + 1} * 200'000, MAX_TABLE_ENTRIES);
    EXPECT_EQ(alone.tiles[0].fragility.curve.size(), 4u);
    EXPECT_EQ(sontix::testing::first_difference(alone.tiles[0].fragility, direct_star), "");

    // One value per tile and sector: 64 x 128 tiles of 65,536 sectors are
    // 2^29 values, 65 x 128 tiles more.
    const ArrayGraph empty;
    const ContractionResult no_ch = build_ch(empty);
    TileConfig sectors;
    sectors.tile_size_meters = 100.0;
    sectors.max_lat = 63.5 * 100.0 / 111320.0;
    sectors.max_lon = 127.5 * 100.0 / (111320.0 * std::cos(sectors.max_lat * 0.5 * DEG_TO_RAD));
    sectors.location_config.angular_bins = 65536;
    const TiledFragilityResult at_bound = tiled_fragility_analysis(empty, no_ch, sectors, 4);
    EXPECT_EQ(at_bound.rows, 64u);
    EXPECT_EQ(at_bound.cols, 128u);
    sectors.max_lat = 64.5 * 100.0 / 111320.0;
    sectors.max_lon = 127.5 * 100.0 / (111320.0 * std::cos(sectors.max_lat * 0.5 * DEG_TO_RAD));
    try {
        tiled_fragility_analysis(empty, no_ch, sectors);
        ADD_FAILURE() << "65 x 128 tiles of 65,536 sectors were not refused";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(),
                     "tiled_fragility_analysis: tiles x location_config.angular_bins must be at most "
                     "536870912, not 545259520");
    }
}

TEST(TiledFragility, GridShape) {
    const ArrayGraph empty;
    const ContractionResult ch = build_ch(empty);
    // The defaults: one tile centred half a tile north-east of (0, 0).
    const TiledFragilityResult defaults = tiled_fragility_analysis(empty, ch, TileConfig{});
    ASSERT_EQ(defaults.tiles.size(), 1u);
    EXPECT_EQ(defaults.rows, 1u);
    EXPECT_EQ(defaults.cols, 1u);
    EXPECT_NEAR(defaults.tiles[0].center.lat, 8000.0 / 111320.0, 1e-15);
    EXPECT_NEAR(defaults.tiles[0].center.lon, 8000.0 / 111320.0, 1e-15);
    // No road anywhere: every risk 0, so the maximum stays 0 at (0, 0) and the minimum becomes 0.
    EXPECT_EQ(defaults.max_isolation_risk, 0.0);
    EXPECT_EQ(defaults.min_isolation_risk, 0.0);
    EXPECT_EQ(defaults.max_risk_location.lat, 0.0);
    EXPECT_EQ(defaults.max_risk_location.lon, 0.0);

    // Half a tile high, two and a half tiles wide: 1 x 3, row by row from the south-west.
    TileConfig wide;
    wide.min_lat = 10.0;
    wide.max_lat = 10.0 + 0.5 * 1000.0 / 111320.0;
    const double dlon = 1000.0 / (111320.0 * std::cos((wide.min_lat + wide.max_lat) * 0.5 * DEG_TO_RAD));
    wide.min_lon = 20.0;
    wide.max_lon = 20.0 + 2.5 * dlon;
    wide.tile_size_meters = 1000.0;
    const TiledFragilityResult r = tiled_fragility_analysis(empty, ch, wide);
    EXPECT_EQ(r.rows, 1u);
    EXPECT_EQ(r.cols, 3u);
    ASSERT_EQ(r.tiles.size(), 3u);
    for (uint32_t c = 0; c < 3; ++c) {
        EXPECT_EQ(r.tiles[c].center.lat, 10.0 + 0.5 * 1000.0 / 111320.0);
        EXPECT_EQ(r.tiles[c].center.lon, 20.0 + (c + 0.5) * dlon);
    }
}

// Two equal trees, each at the centre of its own tile: equal risks, and the
// tile with the lower index gives the maximum's location.
TEST(TiledFragility, TheLowerTileWinsATie) {
    const double dlat = 1000.0 / 111320.0, dlon = 1000.0 / (111320.0 * std::cos(0.5 * dlat * DEG_TO_RAD));
    Arcs arcs;
    std::vector<Coord> coords;
    for (uint32_t copy = 0; copy < 2; ++copy) {
        const Coord center{0.5 * dlat, (0.5 + 2.0 * copy) * dlon};  // tiles 0 and 2
        const uint32_t base = copy * 4;
        const double step = 0.001;
        coords.insert(coords.end(), {center,
                                     {center.lat + step, center.lon},
                                     {center.lat, center.lon + step},
                                     {center.lat - step, center.lon}});
        for (uint32_t leaf = 1; leaf <= 3; ++leaf)
            add_two_way(arcs, base, base + leaf, static_cast<double>(leaf));
    }
    ArrayGraph g = graph_of(8, arcs);
    g.coords = coords;
    const ContractionResult ch = build_ch(g);
    TileConfig config;
    config.max_lat = 0.9 * dlat;
    config.max_lon = 2.9 * dlon;
    config.tile_size_meters = 1000.0;
    config.location_config.radius_meters = 400.0;
    config.location_config.removal_fraction = 1.0f;
    const TiledFragilityResult r = tiled_fragility_analysis(g, ch, config, 3);
    ASSERT_EQ(r.tiles.size(), 3u);
    EXPECT_NEAR(r.tiles[0].fragility.isolation_risk, 0.7, 1e-15);
    EXPECT_EQ(r.tiles[2].fragility.isolation_risk, r.tiles[0].fragility.isolation_risk);
    EXPECT_EQ(r.tiles[1].fragility.isolation_risk, 0.0);  // nothing within reach
    EXPECT_EQ(r.max_isolation_risk, r.tiles[0].fragility.isolation_risk);
    EXPECT_EQ(r.max_risk_location.lon, r.tiles[0].center.lon);
    EXPECT_EQ(r.min_isolation_risk, 0.0);
    EXPECT_NEAR(r.mean_isolation_risk, 1.4 / 3.0, 1e-15);
}

TEST(TiledFragility, BadOptionsAreRejectedBeforeTheFirstTile) {
    const ArrayGraph empty;
    const ContractionResult ch = build_ch(empty);
    struct Case {
        const char* message;
        void (*change)(TileConfig&);
    };
    const Case cases[] = {
        {"tiled_fragility_analysis: min_lat must be finite", [](TileConfig& c) { c.min_lat = NAN; }},
        {"tiled_fragility_analysis: max_lon must be finite",
         [](TileConfig& c) { c.max_lon = sontix::testing::INF; }},
        {"tiled_fragility_analysis: tile_size_meters must be finite",
         [](TileConfig& c) { c.tile_size_meters = NAN; }},
        {"tiled_fragility_analysis: tile_size_meters must be positive",
         [](TileConfig& c) { c.tile_size_meters = 0; }},
        {"tiled_fragility_analysis: tile_size_meters must be positive",
         [](TileConfig& c) { c.tile_size_meters = -5; }},
        {"tiled_fragility_analysis: min_lat must not exceed max_lat", [](TileConfig& c) { c.min_lat = 1; }},
        {"tiled_fragility_analysis: min_lon must not exceed max_lon", [](TileConfig& c) { c.min_lon = 1; }},
        {"tiled_fragility_analysis: max_lat must be within [-90, 90]", [](TileConfig& c) { c.max_lat = 91; }},
        {"tiled_fragility_analysis: min_lat must be within [-90, 90]",
         [](TileConfig& c) { c.min_lat = c.max_lat = -95; }},
        {"tiled_fragility_analysis: rows must not exceed 4294967295",
         [](TileConfig& c) { c.max_lat = 80, c.tile_size_meters = 1e-3; }},
        {"tiled_fragility_analysis: cols must not exceed 4294967295",
         [](TileConfig& c) { c.max_lon = 170, c.tile_size_meters = 1e-3; }},
        {"location_fragility: angular_bins must be at least 1",
         [](TileConfig& c) { c.location_config.angular_bins = 0; }},
        {"location_fragility: removal_fraction must not be NaN",
         [](TileConfig& c) { c.location_config.removal_fraction = std::numeric_limits<float>::quiet_NaN(); }},
        {"location_fragility: angular_bins must be at most 65536",
         [](TileConfig& c) { c.location_config.angular_bins = 1u << 31; }},
        {"location_fragility: monte_carlo_runs must be at most 1000000",
         [](TileConfig& c) { c.location_config.monte_carlo_runs = 1u << 31; }},
        // Tiles of 2^-10 degrees on the equator (108.7109375 m): one more
        // column than 1024 x 1024.
        {"tiled_fragility_analysis: tile_size_meters must give at most 1048576 tiles, not 1024 x 1025",
         [](TileConfig& c) {
             c.tile_size_meters = 108.7109375;
             c.min_lat = -0.5, c.max_lat = 0.5;
             c.max_lon = 1.0 + 1.0 / 1024.0;
         }},
        // 10 x 10 degrees around latitude 45 in millimetre tiles: more
        // tiles than a vector can hold.
        {"tiled_fragility_analysis: tile_size_meters must give at most 1048576 tiles, not 1113200000 x "
         "787151269",
         [](TileConfig& c) {
             c.tile_size_meters = 1e-3;
             c.min_lat = 40.0, c.max_lat = 50.0, c.min_lon = 0.0, c.max_lon = 10.0;
         }},
    };
    for (const Case& c : cases) {
        TileConfig config;
        c.change(config);
        try {
            tiled_fragility_analysis(empty, ch, config);
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // A hierarchy of another graph.
    ArrayGraph g = sontix::testing::random_grid(4, 1);
    EXPECT_THROW(tiled_fragility_analysis(g, ch, TileConfig{}), std::invalid_argument);
    // Equal bounds stay valid; a latitude of exactly 90 too.
    TileConfig pole;
    pole.min_lat = pole.max_lat = 90.0;
    EXPECT_EQ(tiled_fragility_analysis(empty, ch, pole).tiles.size(), 1u);
    // Exactly the largest grid.
    TileConfig largest;
    largest.tile_size_meters = 108.7109375;
    largest.min_lat = -0.5, largest.max_lat = 0.5, largest.max_lon = 1.0;
    const TiledFragilityResult all = tiled_fragility_analysis(empty, ch, largest, 4);
    EXPECT_EQ(all.rows, 1024u);
    EXPECT_EQ(all.cols, 1024u);
    EXPECT_EQ(all.tiles.size(), MAX_TILES);
}

// The tiles find their centre node through an index of the nodes; with two
// nodes at exactly the same distance from the centre the lower id wins, as in
// the scan of a direct analysis. The two candidates lead to different areas.
TEST(TiledFragility, CentreNodeTiesGoToTheLowerId) {
    const double d = 0.001;
    for (bool lower_east : {true, false}) {
        // Nodes 0 and 1 at (0, +-d); node 0 heads a tree of three leaves, node 1 a path.
        Arcs arcs;
        auto road = [&](uint32_t a, uint32_t b, double w) { add_two_way(arcs, a, b, w); };
        road(0, 2, 1.0), road(0, 3, 2.0), road(0, 4, 3.0), road(1, 5, 1.0), road(5, 6, 1.0);
        ArrayGraph g = graph_of(7, arcs);
        const double e = lower_east ? d : -d;
        g.coords = {{0.0, e},     {0.0, -e},    {0.0005, e},     {-0.0005, e},
                    {0.0, 2 * e}, {0.0005, -e}, {0.0005, -2 * e}};
        const ContractionResult ch = build_ch(g);
        TileConfig config;
        config.tile_size_meters = 1000.0;
        config.min_lat = config.max_lat = -0.5 * 1000.0 / 111320.0;
        const double dlon =
            1000.0 / (111320.0 * std::cos(((config.min_lat + config.max_lat) * 0.5) * DEG_TO_RAD));
        config.min_lon = config.max_lon = -0.5 * dlon;
        config.location_config.radius_meters = 500.0;
        config.location_config.removal_fraction = 1.0f;
        const TiledFragilityResult r = tiled_fragility_analysis(g, ch, config, 2);
        ASSERT_EQ(r.tiles.size(), 1u);
        ASSERT_EQ(r.tiles[0].center.lat, 0.0);
        ASSERT_EQ(r.tiles[0].center.lon, 0.0);
        LocationFragilityConfig direct = config.location_config;
        direct.center = {0.0, 0.0};
        const LocationFragilityResult expected = location_fragility(g, ch, direct);
        EXPECT_EQ(sontix::testing::first_difference(r.tiles[0].fragility, expected), "") << lower_east;
        EXPECT_EQ(expected.sp_edges_total, 3u) << lower_east;  // node 0's tree
    }
}
