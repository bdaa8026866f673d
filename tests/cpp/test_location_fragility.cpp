// Location fragility: every curve level against a fresh search with that
// level's roads closed (GREEDY_BETWEENNESS by its closing order, MONTE_CARLO
// by each run's shuffled list), the fast greedy-fragility search against the
// literal one, a tree that is cut off completely, compass sectors, the
// option checks and the degenerate inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "analysis/location_fragility.h"
#include "analysis/location_study.h"
#include "analysis/tiled_fragility.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "fragility_fixtures.h"
#include "location_fixtures.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::add_two_way;
using sontix::testing::Arcs;
using sontix::testing::graph_of;
using sontix::testing::INF;

namespace {

// Every test area lies near this point except the compass test, which uses the equator.
constexpr Coord ORIGIN{42.5, 1.5};

// An area bundles a graph, the hierarchy built from it and the centre copied into the study
// configuration.
struct Area {
    ArrayGraph graph;
    ContractionResult ch;
    Coord center;
};

// side x side grid 100 m apart with real weights; the centre is the middle node.
Area grid_area(uint32_t side, uint64_t seed, bool one_way_streets) {
    Area a;
    a.graph = sontix::testing::random_grid(side, seed, 100.0, true, one_way_streets);
    sontix::testing::set_grid_coords(a.graph, side, side, ORIGIN, 100.0);
    a.ch = build_ch(a.graph);
    // The middle node of a side x side grid; for side 11 that is node 5 * 11 + 5 = 60.
    a.center = a.graph.coords[(side / 2) * side + side / 2];
    return a;
}

// Random multigraph (parallel arcs, zero weights, self-loops, one-way arcs)
// with its nodes scattered over about 1 km.
Area scattered_area(uint32_t n, uint64_t seed) {
    Area a;
    a.graph = sontix::testing::random_multigraph(n, 3 * n, seed, 10.0, seed % 2 == 1);
    Rng64 rng(seed + 1000);
    // Coordinates spread uniformly over 0.01 degrees of latitude and longitude from ORIGIN, so the
    // centre at +0.005 lies in the middle of the square.
    for (uint32_t v = 0; v < n; ++v)
        a.graph.coords.push_back(
            {ORIGIN.lat + uniform_real(rng, 0.0, 0.01), ORIGIN.lon + uniform_real(rng, 0.0, 0.01)});
    a.ch = build_ch(a.graph);
    a.center = {ORIGIN.lat + 0.005, ORIGIN.lon + 0.005};
    return a;
}

// The 2000 m radius covers every test area, and five Monte Carlo runs give the run statistics
// enough values.
LocationFragilityConfig config_for(const Area& a, SelectionStrategy strategy, float fraction,
                                   uint32_t samples = 1000) {
    LocationFragilityConfig c;
    c.center = a.center;
    c.radius_meters = 2000.0;
    c.removal_fraction = fraction;
    c.sample_count = samples;
    c.strategy = strategy;
    c.monte_carlo_runs = 5;
    c.betweenness_samples = 0;
    return c;
}

LocationStudy study_of(const Area& a, const LocationFragilityConfig& c) {
    // The study is built with a query object over the area's own hierarchy, the same inputs
    // location_fragility receives.
    return prepare_location_study(a.graph, CHQuery(a.ch), c);
}

// Local id of each input id of the study area.
std::unordered_map<uint32_t, uint32_t> local_ids(const LocationStudy& study) {
    // Maps each input node id to its index in the study's local graph, so removal pairs in input
    // ids can be scored on the local graph.
    std::unordered_map<uint32_t, uint32_t> ids;
    for (uint32_t i = 0; i < study.local.node_count; ++i) ids.emplace(study.local.node_ids[i], i);
    return ids;
}

}  // namespace

TEST(LocationFragility, GreedyBetweennessLevelsEqualFreshSearches) {
    const std::vector<Area> areas = {grid_area(11, 1, false), grid_area(11, 2, true), scattered_area(60, 3),
                                     scattered_area(60, 4)};
    for (size_t a = 0; a < areas.size(); ++a) {
        const LocationFragilityConfig c = config_for(areas[a], SelectionStrategy::GREEDY_BETWEENNESS, 0.3f);
        const LocationStudy study = study_of(areas[a], c);
        ASSERT_TRUE(study.complete) << a;
        const LocationFragilityResult r = location_fragility(areas[a].graph, areas[a].ch, c);
        // k roads are closed in total, so the curve has one level per count from k down to 0.
        const uint32_t k = r.sp_edges_removed;
        ASSERT_EQ(r.curve.size(), k + 1u) << a;
        ASSERT_EQ(r.removal_sequence.size(), k) << a;
        const auto ids = local_ids(study);
        for (size_t i = 0; i < r.curve.size(); ++i) {
            // The curve runs from most closed to none: with k = 4, level 0 has 4 roads closed and
            // level 4 has none.
            const uint32_t closed = k - static_cast<uint32_t>(i);
            EXPECT_EQ(r.curve[i].k, closed);
            std::vector<std::pair<uint32_t, uint32_t>> roads;
            // A level with c closed roads scores the first c roads of the closing order,
            // translated to local ids.
            for (uint32_t j = 0; j < closed; ++j)
                roads.emplace_back(ids.at(r.removal_sequence[j].first), ids.at(r.removal_sequence[j].second));
            EXPECT_NEAR(r.curve[i].mean_isolation_risk, sontix::testing::fresh_score(study, roads), 1e-12)
                << "area " << a << " level " << i;
            // A greedy strategy makes a single run, so its run values hold just the mean.
            EXPECT_EQ(r.curve[i].run_values, std::vector<double>{r.curve[i].mean_isolation_risk});
        }
        // The headline risk is the fully closed level and the baseline is the level with nothing
        // closed.
        EXPECT_EQ(r.isolation_risk, r.curve.front().mean_isolation_risk);
        EXPECT_EQ(r.baseline_isolation_risk, r.curve.back().mean_isolation_risk);
    }
}

TEST(LocationFragility, MonteCarloRunValuesEqualFreshSearchesOfEachRunsOrder) {
    const std::vector<Area> areas = {grid_area(9, 5, true), scattered_area(50, 6)};
    for (size_t a = 0; a < areas.size(); ++a) {
        const LocationFragilityConfig c = config_for(areas[a], SelectionStrategy::MONTE_CARLO, 0.5f);
        const LocationStudy study = study_of(areas[a], c);
        ASSERT_TRUE(study.complete);
        const LocationFragilityResult r = location_fragility(areas[a].graph, areas[a].ch, c);
        const uint32_t k = r.sp_edges_removed;
        ASSERT_EQ(r.curve.size(), k + 1u);
        // Monte Carlo reports no single closing order; each run's order is rebuilt from the seed
        // and the run index.
        EXPECT_TRUE(r.removal_sequence.empty());
        for (uint32_t run = 0; run < c.monte_carlo_runs; ++run) {
            const std::vector<SpEdge> order = monte_carlo_order(study, c.seed, run);
            for (size_t i = 0; i < r.curve.size(); ++i) {
                std::vector<std::pair<uint32_t, uint32_t>> roads;
                // A level with k closed roads takes the first k roads of that run's order.
                for (uint32_t j = 0; j < r.curve[i].k; ++j) roads.emplace_back(order[j].u, order[j].v);
                ASSERT_EQ(r.curve[i].run_values.size(), c.monte_carlo_runs);
                EXPECT_NEAR(r.curve[i].run_values[run], sontix::testing::fresh_score(study, roads), 1e-12)
                    << "area " << a << " run " << run << " level " << i;
            }
        }
        // Level statistics from the run values.
        for (const LocationKLevel& level : r.curve) {
            std::vector<double> v = level.run_values;
            double mean = 0.0;
            // The mean is summed as fractions; the spread uses the n - 1 divisor.
            for (double x : v) mean += x / static_cast<double>(v.size());
            double sq = 0.0;
            for (double x : v) sq += (x - mean) * (x - mean);
            std::sort(v.begin(), v.end());
            EXPECT_NEAR(level.mean_isolation_risk, mean, 1e-12);
            EXPECT_NEAR(level.std_isolation_risk, std::sqrt(sq / static_cast<double>(v.size() - 1)), 1e-12);
            // With five runs the sorted values give p50 at index 5 / 2 = 2 and p90 at index min(45
            // / 10, 4) = 4.
            EXPECT_EQ(level.p50, v[v.size() / 2]);
            EXPECT_EQ(level.p90, v[std::min(9 * v.size() / 10, v.size() - 1)]);
        }
    }
}

TEST(LocationFragility, FastGreedyFragilityEqualsTheLiteralSearch) {
    std::vector<Area> areas = {grid_area(9, 7, false), grid_area(10, 8, true), scattered_area(50, 9),
                               scattered_area(70, 10)};
    uint64_t pruned = 0, trials = 0;
    for (size_t a = 0; a < areas.size(); ++a)
        for (float fraction : {0.05f, 0.2f}) {
            const LocationFragilityConfig c =
                config_for(areas[a], SelectionStrategy::GREEDY_FRAGILITY, fraction, a % 2 == 0 ? 1000 : 15);
            const LocationStudy study = study_of(areas[a], c);
            ASSERT_TRUE(study.complete);
            GreedySearchCounts counts;
            // The fast search reports how many candidate trials it made and how many it pruned.
            const LocationCurve fast = greedy_fragility_curve(study, &counts);
            const LocationCurve literal = sontix::testing::literal_greedy_fragility(study);
            const std::string name = "area " + std::to_string(a) + " fraction " + std::to_string(fraction);
            // Equality is exact for both the closing order and every score, not within a
            // tolerance.
            EXPECT_EQ(fast.removal_sequence, literal.removal_sequence) << name;
            ASSERT_EQ(fast.levels.size(), literal.levels.size()) << name;
            for (size_t i = 0; i < fast.levels.size(); ++i) {
                // Unlike the curve of a full result, these levels ascend: level i has i roads
                // closed.
                EXPECT_EQ(fast.levels[i].k, i) << name;
                EXPECT_EQ(fast.levels[i].mean_isolation_risk, literal.levels[i].mean_isolation_risk)
                    << name << " " << i;
                EXPECT_EQ(fast.levels[i].run_values, literal.levels[i].run_values) << name << " " << i;
            }
            pruned += counts.pruned;
            trials += counts.trials;
        }
    // Over all areas, pruning must have happened at least once but not on every trial.
    EXPECT_GT(pruned, 0u);
    EXPECT_LT(pruned, trials);
}

// A two-way tree around the centre: closing every shortest-path arc cuts
// every sample off, 0.5 + 0.2 = 0.7, whatever the order.
//
//        5
//        |
//        1
//        |
//   4 -- 0 -- 2 -- 6
//        |
//        3
TEST(LocationFragility, ClosingAllOfATreeScoresSevenTenths) {
    Area a;
    Arcs arcs;
    for (auto [u, v, w] : Arcs{{0, 1, 1}, {0, 2, 2}, {0, 3, 1}, {0, 4, 3}, {1, 5, 1}, {2, 6, 2}})
        add_two_way(arcs, u, v, w);
    a.graph = graph_of(7, arcs);
    const double d = 0.001;
    // Each node sits 0.001 degrees from its tree parent along a compass direction, so every node
    // falls within the radius.
    a.graph.coords = {ORIGIN,
                      {ORIGIN.lat + d, ORIGIN.lon},
                      {ORIGIN.lat, ORIGIN.lon + d},
                      {ORIGIN.lat - d, ORIGIN.lon},
                      {ORIGIN.lat, ORIGIN.lon - d},
                      {ORIGIN.lat + 2 * d, ORIGIN.lon},
                      {ORIGIN.lat, ORIGIN.lon + 2 * d}};
    a.ch = build_ch(a.graph);
    a.center = ORIGIN;
    for (SelectionStrategy s : {SelectionStrategy::GREEDY_FRAGILITY, SelectionStrategy::GREEDY_BETWEENNESS,
                                SelectionStrategy::MONTE_CARLO}) {
        // A fraction of 1.0 closes all six shortest-path roads, for each strategy in turn.
        const LocationFragilityResult r = location_fragility(a.graph, a.ch, config_for(a, s, 1.0f));
        EXPECT_EQ(r.sp_edges_total, 6u);
        EXPECT_EQ(r.sp_edges_removed, 6u);
        EXPECT_NEAR(r.isolation_risk, 0.7, 1e-15) << static_cast<int>(s);
        // With everything cut, no sector keeps a reachable sample.
        EXPECT_EQ(r.directional_coverage, 0.0) << static_cast<int>(s);
        EXPECT_EQ(r.reachable_nodes, 7u);
        EXPECT_EQ(r.subgraph_nodes, 7u);
        // Twelve counts both arcs of each of the six roads.
        EXPECT_EQ(r.subgraph_edges, 12u);
    }
}

// At the equator, from the centre: due north is sector 0, east 2, south 4,
// west 6 of 8.
TEST(LocationFragility, CompassSectors) {
    Area a;
    a.graph =
        graph_of(5, {{0, 1, 1}, {1, 0, 1}, {0, 2, 1}, {2, 0, 1}, {0, 3, 1}, {3, 0, 1}, {0, 4, 1}, {4, 0, 1}});
    // Nodes 1 to 4 lie 0.001 degrees north, east, south and west of node 0 at the centre.
    a.graph.coords = {{0.0, 0.0}, {0.001, 0.0}, {0.0, 0.001}, {-0.001, 0.0}, {0.0, -0.001}};
    a.ch = build_ch(a.graph);
    a.center = {0.0, 0.0};
    const LocationStudy study = study_of(a, config_for(a, SelectionStrategy::MONTE_CARLO, 0.5f));
    ASSERT_EQ(study.samples.size(), 4u);
    // Indexed by input node id, so node 1 (north) expects sector 0, node 2 (east) 2, node 3
    // (south) 4 and node 4 (west) 6; the entry for node 0 is never read while node 0 is not
    // sampled.
    const uint32_t expected[] = {0, 0, 2, 4, 6};  // by node
    for (size_t p = 0; p < study.samples.size(); ++p)
        EXPECT_EQ(study.sectors[p], expected[study.local.node_ids[study.samples[p]]]) << p;
}

TEST(LocationFragility, OptionChecksAndTheRemovalCount) {
    const Area a = grid_area(6, 11, false);
    // NaN and infinity are tested separately because range checks alone do not refuse NaN.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Bad {
        LocationFragilityConfig config;
        const char* message;
    };
    LocationFragilityConfig no_bins = config_for(a, SelectionStrategy::GREEDY_BETWEENNESS, 0.1f);
    no_bins.angular_bins = 0;
    LocationFragilityConfig nan_fraction = config_for(a, SelectionStrategy::MONTE_CARLO, nan);
    // Options that would size an allocation beyond any use before the work.
    LocationFragilityConfig many_bins = config_for(a, SelectionStrategy::GREEDY_FRAGILITY, 0.1f);
    many_bins.angular_bins = MAX_ANGULAR_BINS + 1;
    LocationFragilityConfig all_bins = config_for(a, SelectionStrategy::MONTE_CARLO, 0.1f);
    all_bins.angular_bins = std::numeric_limits<uint32_t>::max();
    LocationFragilityConfig many_runs = config_for(a, SelectionStrategy::MONTE_CARLO, 0.1f);
    many_runs.monte_carlo_runs = MAX_MONTE_CARLO_RUNS + 1;
    LocationFragilityConfig all_runs = many_runs;
    all_runs.monte_carlo_runs = std::numeric_limits<uint32_t>::max();
    // Values that select nothing, or an area no radius describes.
    auto with = [&](auto&& change) {
        LocationFragilityConfig c = config_for(a, SelectionStrategy::MONTE_CARLO, 0.1f);
        change(c);
        return c;
    };
    const double dnan = std::numeric_limits<double>::quiet_NaN();
    const LocationFragilityConfig negative_fraction = config_for(a, SelectionStrategy::MONTE_CARLO, -1.0f);
    const LocationFragilityConfig large_fraction = config_for(a, SelectionStrategy::MONTE_CARLO, 2.0f);
    const LocationFragilityConfig infinite_fraction = config_for(a, SelectionStrategy::MONTE_CARLO, inf);
    const LocationFragilityConfig nan_radius = with([&](auto& c) { c.radius_meters = dnan; });
    const LocationFragilityConfig negative_radius = with([](auto& c) { c.radius_meters = -500.0; });
    const LocationFragilityConfig infinite_radius = with([](auto& c) { c.radius_meters = INF; });
    const LocationFragilityConfig nan_latitude = with([&](auto& c) { c.center.lat = dnan; });
    const LocationFragilityConfig past_the_pole = with([](auto& c) { c.center.lat = 90.5; });
    const LocationFragilityConfig nan_longitude = with([&](auto& c) { c.center.lon = dnan; });
    const LocationFragilityConfig infinite_longitude = with([](auto& c) { c.center.lon = -INF; });
    for (const Bad& bad :
         {Bad{no_bins, "location_fragility: angular_bins must be at least 1"},
          Bad{nan_fraction, "location_fragility: removal_fraction must not be NaN"},
          Bad{many_bins, "location_fragility: angular_bins must be at most 65536"},
          Bad{all_bins, "location_fragility: angular_bins must be at most 65536"},
          Bad{many_runs, "location_fragility: monte_carlo_runs must be at most 1000000"},
          Bad{all_runs, "location_fragility: monte_carlo_runs must be at most 1000000"},
          Bad{negative_fraction, "location_fragility: removal_fraction must be within [0, 1], not -1.0"},
          Bad{large_fraction, "location_fragility: removal_fraction must be within [0, 1], not 2.0"},
          Bad{infinite_fraction, "location_fragility: removal_fraction must be within [0, 1], not inf"},
          Bad{nan_radius, "location_fragility: radius_meters must be finite and not negative, not nan"},
          Bad{negative_radius,
              "location_fragility: radius_meters must be finite and not negative, not -500.0"},
          Bad{infinite_radius, "location_fragility: radius_meters must be finite and not negative, not inf"},
          Bad{nan_latitude, "location_fragility: center latitude must be within [-90, 90], not nan"},
          Bad{past_the_pole, "location_fragility: center latitude must be within [-90, 90], not 90.5"},
          Bad{nan_longitude, "location_fragility: center longitude must be finite, not nan"},
          Bad{infinite_longitude, "location_fragility: center longitude must be finite, not -inf"}}) {
        // Each case must throw invalid_argument with exactly this text; returning normally is a
        // failure.
        try {
            location_fragility(a.graph, a.ch, bad.config);
            ADD_FAILURE() << bad.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), bad.message);
        }
    }
    // Checked before any work, even on an empty graph.
    EXPECT_THROW(location_fragility(ArrayGraph(), ContractionResult(), no_bins), std::invalid_argument);
    EXPECT_THROW(location_fragility(ArrayGraph(), ContractionResult(), all_runs), std::invalid_argument);
    // The bounds themselves are valid.
    LocationFragilityConfig at_bounds = many_runs;
    at_bounds.angular_bins = MAX_ANGULAR_BINS;
    at_bounds.monte_carlo_runs = MAX_MONTE_CARLO_RUNS;
    // Exactly the maximum bins and runs pass the check.
    EXPECT_NO_THROW(check_location_config(at_bounds));
    // The greedy strategies do not read the run count: any value gives their result.
    for (SelectionStrategy strategy :
         {SelectionStrategy::GREEDY_BETWEENNESS, SelectionStrategy::GREEDY_FRAGILITY}) {
        // Setting the run count to its maximum must change nothing in a greedy result;
        // first_difference returns an empty string when the results match.
        LocationFragilityConfig c = config_for(a, strategy, 0.1f);
        const LocationFragilityResult usual = location_fragility(a.graph, a.ch, c);
        c.monte_carlo_runs = std::numeric_limits<uint32_t>::max();
        EXPECT_EQ(sontix::testing::first_difference(location_fragility(a.graph, a.ch, c), usual), "");
    }
    // A hierarchy of another graph.
    const Area other = grid_area(5, 12, false);
    // A hierarchy built for a 5 x 5 grid is refused for this 6 x 6 graph.
    EXPECT_THROW(location_fragility(a.graph, other.ch, config_for(a, SelectionStrategy::MONTE_CARLO, 0.1f)),
                 std::invalid_argument);

    const uint32_t total =
        location_fragility(a.graph, a.ch, config_for(a, SelectionStrategy::MONTE_CARLO, 0.1f)).sp_edges_total;
    // More than 10 roads keeps the 0.25 case apart from the one-road and all-roads cases.
    ASSERT_GT(total, 10u);
    const struct {
        float fraction;
        uint32_t k;
    } counts[] = {{0.0f, 1},
                  {1e-30f, 1},
                  {1.0f, total},
                  {0.25f, static_cast<uint32_t>(std::ceil(static_cast<float>(total) * 0.25f))}};
    for (const auto& c : counts) {
        const LocationFragilityResult r = location_fragility(
            a.graph, a.ch, config_for(a, SelectionStrategy::GREEDY_BETWEENNESS, c.fraction));
        EXPECT_EQ(r.sp_edges_removed, c.k) << c.fraction;
        EXPECT_EQ(r.curve.size(), c.k + 1u) << c.fraction;
    }
}

TEST(LocationFragility, DegenerateInputsGiveEmptyResults) {
    const Area a = grid_area(6, 13, false);
    ArrayGraph no_coords = a.graph;
    no_coords.coords.clear();
    LocationFragilityConfig far = config_for(a, SelectionStrategy::GREEDY_BETWEENNESS, 0.1f);
    // One degree of latitude north is about 111 km, far beyond the 2000 m radius.
    far.center = {ORIGIN.lat + 1.0, ORIGIN.lon};
    const struct {
        const char* name;
        const ArrayGraph* graph;
        const ContractionResult* ch;
        LocationFragilityConfig config;
    } cases[] = {
        {"no nodes", nullptr, nullptr, config_for(a, SelectionStrategy::GREEDY_BETWEENNESS, 0.1f)},
        {"no coordinates", &no_coords, &a.ch, config_for(a, SelectionStrategy::GREEDY_FRAGILITY, 0.1f)},
        {"centre far from every node", &a.graph, &a.ch, far},
    };
    const ArrayGraph empty;
    // A hierarchy built from the empty graph stands in for the null cases.
    const ContractionResult empty_ch = build_ch(empty);
    for (const auto& c : cases) {
        const LocationFragilityResult r =
            location_fragility(c.graph ? *c.graph : empty, c.ch ? *c.ch : empty_ch, c.config);
        // Each degenerate case must equal a default result in every field except the strategy,
        // which is reported as requested.
        LocationFragilityResult expected;
        expected.strategy_used = c.config.strategy;
        EXPECT_EQ(sontix::testing::first_difference(r, expected), "") << c.name;
    }
}

TEST(LocationFragility, NoRunsAndNoSamples) {
    const Area a = grid_area(7, 14, false);
    LocationFragilityConfig no_runs = config_for(a, SelectionStrategy::MONTE_CARLO, 0.2f);
    // With zero runs every level is still listed, but each has no run values and a mean of 0.
    no_runs.monte_carlo_runs = 0;
    const LocationFragilityResult r = location_fragility(a.graph, a.ch, no_runs);
    ASSERT_EQ(r.curve.size(), r.sp_edges_removed + 1u);
    for (size_t i = 0; i < r.curve.size(); ++i) {
        EXPECT_EQ(r.curve[i].k, r.sp_edges_removed - i);
        EXPECT_EQ(r.curve[i].mean_isolation_risk, 0.0);
        EXPECT_TRUE(r.curve[i].run_values.empty());
    }
    EXPECT_EQ(r.isolation_risk, 0.0);
    EXPECT_EQ(r.auc_normalized, 0.0);

    for (SelectionStrategy s : {SelectionStrategy::GREEDY_FRAGILITY, SelectionStrategy::GREEDY_BETWEENNESS,
                                SelectionStrategy::MONTE_CARLO}) {
        // A sample count of 0 leaves nothing to cut off: every level scores 0, coverage is full
        // and all eight sectors score 0.
        const LocationFragilityResult none = location_fragility(a.graph, a.ch, config_for(a, s, 0.2f, 0));
        for (const LocationKLevel& level : none.curve) EXPECT_EQ(level.mean_isolation_risk, 0.0);
        EXPECT_EQ(none.directional_coverage, 1.0);
        EXPECT_EQ(none.directional_fragility, std::vector<double>(8, 0.0));
    }
}

// Strategy values outside 0..2 are refused, also by the tiled analysis,
// before any tile: none runs GREEDY_FRAGILITY or is reported as given.
TEST(LocationFragility, StrategiesOutsideTheMembersAreRefused) {
    const Area a = grid_area(7, 15, true);
    LocationFragilityConfig c = config_for(a, SelectionStrategy::GREEDY_FRAGILITY, 0.1f);
    const LocationFragilityResult greedy = location_fragility(a.graph, a.ch, c);
    // The result of the real GREEDY_FRAGILITY: its first level has 0 roads closed and its baseline
    // risk is 0.
    EXPECT_EQ(greedy.curve.front().k, 0u);
    EXPECT_EQ(greedy.baseline_isolation_risk, 0.0);
    TileConfig tiles;
    // The tile box is a single point at the centre.
    tiles.min_lat = tiles.max_lat = c.center.lat;
    tiles.min_lon = tiles.max_lon = c.center.lon;
    for (int32_t value :
         {3, 7, -1, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        c.strategy = static_cast<SelectionStrategy>(value);
        tiles.location_config = c;
        // Both the single analysis and the tiled one must refuse with the same message.
        for (const auto& call : std::initializer_list<std::function<void()>>{
                 [&] { location_fragility(a.graph, a.ch, c); },
                 [&] { tiled_fragility_analysis(a.graph, a.ch, tiles); }}) {
            try {
                call();
                ADD_FAILURE() << value << ": no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "location_fragility: strategy is not a SelectionStrategy member")
                    << value;
            }
        }
    }
}

// Areas of 501 nodes or more are degree-2 contracted: a 12 x 12 grid whose
// streets pass two intermediate nodes each (672 nodes) works on its 140
// junctions (the corners have two neighbours too), and its closing order
// names junction pairs joined by a chain.
TEST(LocationFragility, LargeAreasWorkOnTheContractedGraph) {
    const uint32_t side = 12;
    Arcs arcs;
    ArrayGraph grid;
    sontix::testing::set_grid_coords(grid, side, side, ORIGIN, 300.0);
    std::vector<Coord> coords = grid.coords;
    Rng64 rng(77);
    // Intermediate street nodes are numbered after the 144 junctions.
    uint32_t next = side * side;
    auto street = [&](uint32_t a, uint32_t b) {
        // One weight per street, shared by its three segments.
        const double w = uniform_real(rng, 1.0, 10.0);
        uint32_t prev = a;
        for (int i = 1; i <= 3; ++i) {
            // Steps 1 and 2 add new nodes one and two thirds along the street; step 3 ends at
            // junction b.
            const uint32_t x = i < 3 ? next++ : b;
            if (i < 3)
                coords.push_back({coords[a].lat + (coords[b].lat - coords[a].lat) * i / 3.0,
                                  coords[a].lon + (coords[b].lon - coords[a].lon) * i / 3.0});
            add_two_way(arcs, prev, x, w);
            prev = x;
        }
    };
    // 2 * 12 * 11 = 264 streets with two intermediate nodes each make 144 + 528 = 672 nodes.
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            if (c + 1 < side) street(r * side + c, r * side + c + 1);
            if (r + 1 < side) street(r * side + c, (r + 1) * side + c);
        }
    Area a;
    a.graph = graph_of(next, arcs);
    a.graph.coords = coords;
    a.ch = build_ch(a.graph);
    // The centre is junction (6, 6); the farthest corner lies 1800 m along each axis, about 2546 m
    // away, inside the 3000 m radius set below.
    a.center = coords[(side / 2) * side + side / 2];
    LocationFragilityConfig c = config_for(a, SelectionStrategy::GREEDY_BETWEENNESS, 0.2f);
    c.radius_meters = 3000.0;
    const LocationFragilityResult r = location_fragility(a.graph, a.ch, c);
    // The four corners join two streets each and are contracted away: 144 - 4 = 140 nodes.
    EXPECT_EQ(r.subgraph_nodes, side * side - 4);
    // 264 streets give 528 arcs; each corner merges two streets into one, removing 4 roads or 8
    // arcs.
    EXPECT_EQ(r.subgraph_edges, 4 * side * (side - 1) - 4 * 2);
    const LocationStudy study = study_of(a, c);
    const auto ids = local_ids(study);
    bool chain_pair = false;
    // A pair whose second node is not an outgoing target of the first in the input graph names the
    // two ends of a contracted chain.
    for (const auto& [u, v] : r.removal_sequence) {
        const auto targets = a.graph.outgoing_targets(u);
        chain_pair |= std::find(targets.begin(), targets.end(), v) == targets.end();
    }
    EXPECT_TRUE(chain_pair);
    for (size_t i = 0; i < r.curve.size(); ++i) {
        std::vector<std::pair<uint32_t, uint32_t>> roads;
        for (uint32_t j = 0; j < r.curve[i].k; ++j)
            roads.emplace_back(ids.at(r.removal_sequence[j].first), ids.at(r.removal_sequence[j].second));
        // Scores are checked on the study's local graph, reached through local_ids.
        EXPECT_NEAR(r.curve[i].mean_isolation_risk, sontix::testing::fresh_score(study, roads), 1e-12) << i;
    }
    // Greedy fragility on the contracted area too.
    const LocationCurve fast = greedy_fragility_curve(study);
    const LocationCurve literal = sontix::testing::literal_greedy_fragility(study);
    EXPECT_EQ(fast.removal_sequence, literal.removal_sequence);
}

// An installed interrupt check stops every strategy and the tiled analysis
// (on one thread and on several), and the error reaches the caller.
TEST(LocationFragility, AnInstalledInterruptCheckStopsTheAnalysis) {
    // Fixtures first: building a graph or a hierarchy checks too.
    const Area a = grid_area(9, 16, false);
    // A 40 x 40 grid has 1600 nodes, large enough that the study computes distances through the
    // hierarchy.
    const Area large = grid_area(40, 17, false);
    // A long restoration curve checks while it reopens roads: a path of 300 roads.
    Arcs path;
    std::vector<SpEdge> edges;
    for (uint32_t v = 0; v < 300; ++v) {
        path.push_back({v, v + 1, 1.0});
        edges.push_back({v, v + 1, 1.0, v, v + 1});
    }
    const LocalGraph g = build_local_graph(graph_of(301, path));
    // Clears the interrupt check when the test leaves, so later tests do not inherit the throwing
    // check.
    struct Guard {
        ~Guard() { set_interrupt_check(nullptr); }
    } guard;
    // Once installed, every check throws, so the first check reached by each call ends it.
    set_interrupt_check([] { throw std::runtime_error("interrupted"); });
    for (SelectionStrategy s : {SelectionStrategy::GREEDY_FRAGILITY, SelectionStrategy::GREEDY_BETWEENNESS,
                                SelectionStrategy::MONTE_CARLO})
        EXPECT_THROW(location_fragility(a.graph, a.ch, config_for(a, s, 0.2f)), std::runtime_error)
            << static_cast<int>(s);
    TileConfig tiles;
    // The box spans 0.01 degrees of longitude at one latitude, several 200 m tiles wide.
    tiles.min_lat = tiles.max_lat = a.center.lat;
    tiles.min_lon = a.center.lon;
    tiles.max_lon = a.center.lon + 0.01;
    tiles.tile_size_meters = 200.0;
    // With four threads the error raised on a worker must still reach the caller.
    for (uint32_t threads : {1u, 4u})
        EXPECT_THROW(tiled_fragility_analysis(a.graph, a.ch, tiles, threads), std::runtime_error) << threads;
    const std::vector<uint32_t> samples{300}, sectors{0};
    EXPECT_THROW(score_removal_restoration(g, 0, edges, 300, samples, sectors, 1), std::runtime_error);
    // The hierarchy distances of a large area check too (a 40 x 40 grid).
    EXPECT_THROW(study_of(large, config_for(large, SelectionStrategy::MONTE_CARLO, 0.2f)),
                 std::runtime_error);
}
