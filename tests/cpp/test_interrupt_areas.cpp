// Interrupted calls of the geographic analyses (locations, tiles, county
// index, regions, sampling, simplification, alternatives): each stops with
// the installed check's exception at its first, a middle and its last check,
// and the objects it was given give the same answers afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/alternative_routes.h"
#include "analysis/analysis_context.h"
#include "analysis/county_fragility.h"
#include "analysis/county_studies.h"
#include "analysis/edge_sampler.h"
#include "analysis/filtered_fragility.h"
#include "analysis/inter_region.h"
#include "analysis/location_fragility.h"
#include "analysis/spectral.h"
#include "analysis/stratified_sampling.h"
#include "analysis/tiled_fragility.h"
#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"
#include "core/simplification.h"
#include "core/subgraph.h"
#include "county_fixtures.h"
#include "fragility_fixtures.h"
#include "geo/border_edges.h"
#include "geo/closure_risk.h"
#include "geo/coarsening.h"
#include "geo/edge_index.h"
#include "geo/elevation.h"
#include "geo/reduced_graph.h"
#include "geo/region_file.h"
#include "geo/regions.h"
#include "interrupt_fixtures.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::calls_left;
using sontix::testing::expect_interrupted;
using sontix::testing::InterruptAfter;
using sontix::testing::Interrupted;
using sontix::testing::TempFolder;

// The grid, its hierarchy, the configurations and the assignment, border and reduced graph are all
// built before any interrupt is installed. Each call then runs under expect_interrupted, and the
// answers taken first are compared at the end. So a call that left its const arguments changed
// after throwing would show up as a mismatch.
TEST(Interrupt, GeographicAnalysesStopAndLeaveTheirArgumentsUsable) {
    using namespace sontix::testing;
    constexpr uint32_t side = 24;
    // random_grid and grid_coords come from the test fixtures. The coordinates are assigned
    // separately, so the graph's coords array is filled before the hierarchy is built from it.
    ArrayGraph grid = random_grid(side, 7, 20.0);
    grid.coords = grid_coords(side);
    const uint32_t n = grid.node_count();
    const ContractionResult ch = build_ch(grid);
    const ShortcutIndex index(ch);
    const CHQuery query(ch);
    // far is the coordinate of the last grid line: with side 24 it is 23 * SPACING. The region
    // boxes below pad it by half a spacing on each side, so the outermost nodes fall inside a box
    // and not on its edge.
    const double far = (side - 1) * SPACING;

    // Two regions: the western and the eastern half of the grid.
    std::vector<RegionSpec> regions(2);
    regions[0] = {"w", "West", box(-SPACING / 2, -SPACING / 2, far + SPACING / 2, far / 2)};
    regions[1] = {"e", "East", box(-SPACING / 2, far / 2, far + SPACING / 2, far + SPACING / 2)};

    LocationFragilityConfig location;
    // Node (side / 2) * side + side / 2 = 12 * 24 + 12 = 300 is the centre of the study area.
    location.center = grid.coords[(side / 2) * side + side / 2];
    location.radius_meters = 5000.0;
    location.monte_carlo_runs = 6;
    location.sample_count = 100;
    TileConfig tiles;
    tiles.max_lat = far;
    tiles.max_lon = far;
    tiles.tile_size_meters = 800.0;
    // The tile configuration copies location as it stands here (radius 5000 m, 6 runs, 100
    // samples). The two lines after it then lower the copy's radius to 600 m and its runs to 2.
    // Later changes to location do not reach tiles.
    tiles.location_config = location;
    tiles.location_config.radius_meters = 600.0;
    tiles.location_config.monte_carlo_runs = 2;
    CountyFragilityConfig county;
    county.boundary = grid_box(side);
    county.betweenness_samples = 40;
    county.od_sample_count = 200;
    county.skip_spectral = true;
    SamplingConfig sampling;
    sampling.total_samples = 400;
    AnalysisContextConfig context;
    context.boundary = grid_box(side);
    ViaPathConfig via;
    via.max_alternatives = 1000;
    via.max_stretch = 10.0;
    FilterConfig filter;
    filter.use_ch_level_filter = false;
    filter.use_alt_filter = false;
    SimplificationConfig simplification;
    // Four landmarks are computed up front for filtered_route_fragility. The interrupted call at
    // precompute_landmarks asks for eight, so it does not repeat this work.
    const LandmarkData landmarks = precompute_landmarks(grid, 4, 1);

    // These three are built uninterrupted because they are inputs to later calls.
    // inter_region_fragility needs the reduced graph, and the reduced graph needs the assignment
    // and the border summary.
    const RegionAssignment assignment = assign_nodes_to_regions(grid, regions);
    const BorderEdgeResult border = summarize_border_edges(grid, assignment);
    const ReducedGraph reduced = build_reduced_geography_graph(grid, ch, assignment, border);
    InterRegionFragilityConfig inter;
    inter.monte_carlo_runs = 30;

    const double corner = query.distance(0, n - 1);
    // Baseline taken with the configuration that is restored after the loops below, so after can
    // be compared field by field.
    const LocationFragilityResult before = location_fragility(grid, ch, location);

    // Without runs the call is the study area alone, whose distances are one
    // hierarchy query per area node.
    location.monte_carlo_runs = 0;
    expect_interrupted("location_fragility without runs", [&] { location_fragility(grid, ch, location); });
    // Restored before the strategy loop so every strategy runs with six Monte Carlo runs.
    location.monte_carlo_runs = 6;
    for (SelectionStrategy strategy : {SelectionStrategy::MONTE_CARLO, SelectionStrategy::GREEDY_BETWEENNESS,
                                       SelectionStrategy::GREEDY_FRAGILITY}) {
        location.strategy = strategy;
        expect_interrupted("location_fragility", [&] { location_fragility(grid, ch, location); }, true);
    }
    // Reset to MONTE_CARLO so the call at the end matches the configuration used for before.
    // Without this reset it would run with GREEDY_FRAGILITY, the loop's last value.
    location.strategy = SelectionStrategy::MONTE_CARLO;
    expect_interrupted("tiled_fragility_analysis", [&] { tiled_fragility_analysis(grid, ch, tiles, 1); });
    expect_interrupted(
        "tiled_fragility_analysis on threads", [&] { tiled_fragility_analysis(grid, ch, tiles, 3); }, true);
    expect_interrupted(
        "county_fragility_index", [&] { county_fragility_index(grid, ch, index, county, nullptr); }, true);
    expect_interrupted("build_analysis_context", [&] { build_analysis_context(grid, ch, index, context); });
    expect_interrupted("stratified_sample", [&] { stratified_sample(grid, ch, sampling); });
    expect_interrupted("assign_nodes_to_regions", [&] { assign_nodes_to_regions(grid, regions); });
    expect_interrupted("build_reduced_geography_graph",
                       [&] { build_reduced_geography_graph(grid, ch, assignment, border); });
    expect_interrupted("inter_region_fragility", [&] { inter_region_fragility(reduced, inter); });
    expect_interrupted("find_alternative_routes", [&] { find_alternative_routes(ch, 0, n - 1, via); });
    expect_interrupted("filtered_route_fragility",
                       [&] { filtered_route_fragility(ch, index, grid, landmarks, 0, n - 1, filter); });
    expect_interrupted("precompute_landmarks", [&] { precompute_landmarks(grid, 8, 1); });
    // The bridge search checks once per 65,536 nodes.
    const ArrayGraph large = *make_grid_graph(300, 300);
    expect_interrupted("find_bridges", [&] { find_bridges(large); });
    expect_interrupted("simplify_graph", [&] { simplify_graph(grid, &ch, &index, simplification); });

    // The same objects give the same answers.
    EXPECT_EQ(query.distance(0, n - 1), corner);
    // Same grid, hierarchy and configuration as before, so every field must match exactly, not
    // just approximately.
    const LocationFragilityResult after = location_fragility(grid, ch, location);
    EXPECT_EQ(after.isolation_risk, before.isolation_risk);
    EXPECT_EQ(after.auc_normalized, before.auc_normalized);
    EXPECT_EQ(after.removal_sequence, before.removal_sequence);
    EXPECT_EQ(after.directional_fragility, before.directional_fragility);
    const RegionAssignment again = assign_nodes_to_regions(grid, regions);
    EXPECT_EQ(again.region_index, assignment.region_index);
}

// Readers and locators are sized by a file or by the caller's region list, not by a graph. Each
// input below is made large enough to reach several checks, and its answer is confirmed at the
// end.
TEST(Interrupt, RegionReadersAndLongRegionListsStop) {
    const TempFolder dir;

    // A GeoJSON file of 3,000 features (about 400 KB): checks while the
    // document is read and once per feature.
    const std::string geojson = dir.file("regions.geojson");
    {
        // The stream lives in its own block so it is closed, and its contents flushed, before
        // load_regions_geojson opens the file.
        std::ofstream out(geojson);
        out << R"({"type":"FeatureCollection","features":[)";
        // The comma goes before every feature but the first, so the features form a valid JSON
        // array. Each feature gets a distinct GEOID g0 to g2999.
        for (int k = 0; k < 3000; ++k)
            out << (k ? "," : "") << R"({"type":"Feature","properties":{"GEOID":"g)" << k
                << R"("},"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,1],[0,0]]]}})";
        out << "]}";
    }
    expect_interrupted("load_regions_geojson", [&] { load_regions_geojson(geojson); });

    // A region-assignment file of 2^20 + 5 nodes and 9,000 regions.
    RegionAssignment stored;
    // (1 << 20) + 5 = 1,048,581 entries, all -1. That is why unassigned_count is set to the full
    // size and every region's node count stays 0.
    stored.region_index.assign((1u << 20) + 5, -1);
    stored.unassigned_count = static_cast<uint32_t>(stored.region_index.size());
    stored.regions.assign(9000, RegionSpec{"id", "label", {}});
    // Suffixing the index makes the ids id0 to id8999 distinct.
    for (size_t r = 0; r < stored.regions.size(); ++r) stored.regions[r].region_id += std::to_string(r);
    stored.region_node_counts.assign(9000, 0);
    const std::string assignment_file = dir.file("regions.sxqd");
    save_region_assignment(stored, assignment_file);
    expect_interrupted("load_region_assignment", [&] { load_region_assignment(assignment_file); });

    // 9,000 copies of one square: checks while the locator is built. 5,000
    // copies of a C-shaped ring over 200 points in its hollow: every point
    // tests every ring, and checks follow the rings tested.
    const RegionSpec square{"sq", "", Polygon{{{0, 0}, {0, 10}, {10, 10}, {10, 0}}}};
    std::vector<RegionSpec> squares(9000, square);
    for (size_t r = 0; r < squares.size(); ++r) squares[r].region_id += std::to_string(r);
    // A single node at (5, 5), inside every copy of the 10-by-10 square. The final check expects
    // it to go to region 0, the first in the list.
    ArrayGraph one(1, {});
    one.coords = {{5, 5}};
    expect_interrupted("assign_nodes_to_regions, 9,000 regions",
                       [&] { assign_nodes_to_regions(one, squares); });
    std::vector<RegionSpec> rings(
        5000,
        RegionSpec{"c", "", Polygon{{{0, 0}, {0, 10}, {1, 10}, {1, 1}, {9, 1}, {9, 10}, {10, 10}, {10, 0}}}});
    for (size_t r = 0; r < rings.size(); ++r) rings[r].region_id += std::to_string(r);
    ArrayGraph hollow(200, {});
    // The points run from x = 2.0 to 2.0 + 199 * 0.03 = 7.97 at y = 5. That lies between the
    // ring's arms at x = 1 and x = 9 and above its base at y = 1. So each point is in the hollow,
    // outside every ring, and 5,000 rings * 200 points = 1,000,000 tests.
    for (uint32_t v = 0; v < 200; ++v) hollow.coords.push_back({2.0 + v * 0.03, 5.0});
    expect_interrupted("assign_nodes_to_regions, 1,000,000 ring tests",
                       [&] { assign_nodes_to_regions(hollow, rings); });

    EXPECT_EQ(load_regions_geojson(geojson).size(), 3000u);
    EXPECT_EQ(load_region_assignment(assignment_file).regions.size(), 9000u);
    EXPECT_EQ(assign_nodes_to_regions(one, squares).region_index, std::vector<int32_t>{0});
    // All 200 points stay unassigned, since no ring contains them.
    EXPECT_EQ(assign_nodes_to_regions(hollow, rings).unassigned_count, 200u);
}

TEST(Interrupt, PassesOverWholeGraphsStopAndGiveTheSameResultsAfterwards) {
    // Each call below passes over every node or edge of the grid, and so
    // checks at least once; the first, a middle and the last check stop it.
    using namespace sontix::testing;
    constexpr uint32_t side = 40;
    // With side 40, far = 39 * SPACING. The box half covers only the part up to far / 2, which
    // gives extract_subgraph and edges_in_polygon a proper subset to select.
    ArrayGraph grid = random_grid(side, 3, 20.0);
    grid.coords = grid_coords(side);
    const double far = (side - 1) * SPACING;
    const Polygon half = box(-SPACING / 2, -SPACING / 2, far / 2, far + SPACING / 2);
    const TempFolder dir;
    const EdgeIndex index = EdgeIndex::build(grid.coords, grid.offsets, grid.targets);
    const std::string index_file = dir.file("grid.rtree");
    // The index is saved once so that EdgeIndex::load has a file to read under interruption.
    index.save(index_file);
    std::vector<RegionSpec> regions(2);
    regions[0] = {"s", "South", half};
    regions[1] = {"n", "North", box(far / 2, -SPACING / 2, far + SPACING / 2, far + SPACING / 2)};
    const RegionAssignment assignment = assign_nodes_to_regions(grid, regions);
    const BorderEdgeResult border = summarize_border_edges(grid, assignment);
    const EdgeSampler sampler(grid, 1);
    SamplerConfig sampled;
    sampled.target_count = 200;
    std::vector<double> heights(grid.node_count());
    // Heights (v * 37) % 900 give every node a value from 0 to 899, so closure risk has varied
    // elevations to classify.
    for (uint32_t v = 0; v < grid.node_count(); ++v) heights[v] = (v * 37) % 900;
    const ElevationData elevation = elevation_from_array(heights);
    // A chain of 5,000 roads: every node but the ends has two neighbours.
    std::vector<Edge> chain_edges;
    // The loop stops at v = 4998, giving 4,999 roads, each stored as two opposite arcs (9,998
    // arcs). The two end nodes have one neighbour each.
    for (uint32_t v = 0; v + 1 < 5000; ++v) {
        chain_edges.push_back(Edge{v, v + 1, 1.0, 0.0, {}});
        chain_edges.push_back(Edge{v + 1, v, 1.0, 0.0, {}});
    }
    const ArrayGraph chain(5000, chain_edges);
    // Above 50,000 nodes the algebraic connectivity is the degree estimate.
    const ArrayGraph large = *make_grid_graph(250, 210);

    // The answers are taken before any interrupted run, so the checks at the end compare against
    // an undisturbed call.
    const auto subgraph_nodes = extract_subgraph(grid, half).new_to_original;
    const auto polygon_edges = edges_in_polygon(grid, half);
    const double estimate = algebraic_connectivity(large);
    const auto contracted = contract_degree2(chain, {}, {}).new_to_original;

    expect_interrupted("extract_subgraph", [&] { extract_subgraph(grid, half); });
    expect_interrupted("edges_in_polygon", [&] { edges_in_polygon(grid, half); });
    expect_interrupted("EdgeIndex::build",
                       [&] { EdgeIndex::build(grid.coords, grid.offsets, grid.targets); });
    expect_interrupted("EdgeIndex::load", [&] { EdgeIndex::load(index_file); });
    expect_interrupted("summarize_border_edges", [&] { summarize_border_edges(grid, assignment); });
    expect_interrupted("boundary_nodes", [&] { boundary_nodes(grid, assignment); });
    expect_interrupted("coarsen_graph", [&] { coarsen_graph(grid, assignment, border, {}); });
    for (SamplingStrategy strategy :
         {SamplingStrategy::UNIFORM_RANDOM, SamplingStrategy::IMPORTANCE_WEIGHTED,
          SamplingStrategy::SPATIALLY_STRATIFIED, SamplingStrategy::CLUSTER_DISPERSED}) {
        sampled.strategy = strategy;
        // Each pass refills the weights with one entry of 1.0 per edge.
        sampled.weights.assign(grid.edge_count(), 1.0);
        expect_interrupted("EdgeSampler::sample", [&] { sampler.sample(sampled); });
    }
    expect_interrupted("classify_closure_risk", [&] { classify_closure_risk(grid, elevation, {}, {}); });
    expect_interrupted("contract_degree2", [&] { contract_degree2(chain, {}, {}); });
    expect_interrupted("algebraic_connectivity estimate", [&] { algebraic_connectivity(large); });

    // Only node maps, edge lists and sizes are compared. These are enough to show that an
    // interrupted run left grid, chain, large and the index file unchanged.
    EXPECT_EQ(extract_subgraph(grid, half).new_to_original, subgraph_nodes);
    EXPECT_EQ(edges_in_polygon(grid, half), polygon_edges);
    EXPECT_EQ(algebraic_connectivity(large), estimate);
    EXPECT_EQ(contract_degree2(chain, {}, {}).new_to_original, contracted);
    EXPECT_EQ(EdgeIndex::load(index_file).segments.size(), index.segments.size());
}
