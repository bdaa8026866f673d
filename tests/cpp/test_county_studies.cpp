// Scenario, ensemble and weight-sensitivity studies: every run against a
// separate county_fragility_index call (field by field, bit for bit), the
// summaries against statistics computed here from those calls' composites,
// the footprint's edges against a plain point-in-polygon scan, and the
// refused options.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/county_stages.h"
#include "analysis/county_studies.h"
#include "analysis/kirchhoff.h"
#include "core/generators.h"
#include "county_fixtures.h"

namespace sontix {
namespace {

using namespace testing;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

CountyFragilityConfig config_for(const Polygon& boundary, uint32_t od = 100, uint64_t seed = 42) {
    CountyFragilityConfig config;
    config.boundary = boundary;
    config.od_sample_count = od;
    config.seed = seed;
    return config;
}

// Edges (u, v) with both ends inside by point_in_polygon, u ascending.
Pairs inside_edges(const ArrayGraph& g, const Polygon& polygon) {
    Pairs edges;
    for (uint32_t u = 0; u < g.node_count(); ++u)
        for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
            if (point_in_polygon(g.coords[u], polygon.vertices) &&
                point_in_polygon(g.coords[g.targets[e]], polygon.vertices))
                edges.emplace_back(u, g.targets[e]);
    return edges;
}

TEST(CountyStudies, EdgesInPolygon) {
    const ArrayGraph g = random_area(8, 6, 5);
    Rng64 rng(3);
    for (int trial = 0; trial < 20; ++trial) {
        Polygon polygon;  // random pentagons around the area, some self-crossing
        for (int i = 0; i < 5; ++i)
            polygon.vertices.push_back({uniform_real(rng, -0.03, 0.09), uniform_real(rng, -0.03, 0.09)});
        EXPECT_EQ(edges_in_polygon(g, polygon), inside_edges(g, polygon)) << trial;
    }
    // A footprint around one two-way road gives both directions; parallel
    // arcs and self-loops of inside nodes appear as often as they exist.
    const CountyNetwork net = two_grids();
    const Polygon road = box(0.005, 0.015, 0.015, 0.055);  // nodes 5 and 12
    EXPECT_EQ(edges_in_polygon(net.graph, road), (Pairs{{5, 12}, {12, 5}}));
    ArrayGraph multi = graph_of(3, {{0, 1, 1.0}, {0, 1, 2.0}, {1, 1, 1.0}, {1, 2, 1.0}});
    multi.coords = {{0.0, 0.0}, {0.0, 0.01}, {1.0, 1.0}};
    EXPECT_EQ(edges_in_polygon(multi, box(-0.5, -0.5, 0.5, 0.5)), (Pairs{{0, 1}, {0, 1}, {1, 1}}));
    // No coordinates, or fewer than three vertices: nothing.
    multi.coords.clear();
    EXPECT_TRUE(edges_in_polygon(multi, box(-0.5, -0.5, 0.5, 0.5)).empty());
    EXPECT_TRUE(edges_in_polygon(net.graph, Polygon{{{0.0, 0.0}, {1.0, 1.0}}}).empty());
}

TEST(CountyStudies, ScenarioEqualsSeparateRuns) {
    const CountyNetwork net = two_grids();
    const Polygon everything = box(-0.01, -0.01, 0.03, 0.08);
    struct Case {
        const char* name;
        Pairs blocked;
        Polygon footprint;
        uint32_t edges_blocked, bridges_blocked;
        Pairs closes;                 // what the separate scenario run closes
        bool left_grid_only = false;  // the area: the left grid, else both
    };
    const Polygon road = box(0.005, 0.015, 0.015, 0.055);
    const std::vector<Case> cases{
        {"footprint around the joining road", {}, road, 2, 1, {{5, 12}, {12, 5}}},
        {"the road listed once", {{12, 5}}, {}, 1, 1, {{12, 5}}},
        {"a list beats the footprint", {{0, 1}, {1, 0}}, road, 2, 0, {{0, 1}, {1, 0}}},
        {"nothing", {}, {}, 0, 0, {}},
        {"streets and the bridge, repeated",
         {{3, 4}, {5, 12}, {12, 5}, {5, 12}, {4, 3}},
         {},
         5,
         1,
         {{3, 4}, {5, 12}, {12, 5}, {5, 12}, {4, 3}}},
        {"ids outside the area", {{5, 12}, {16, 17}}, {}, 2, 1, {{5, 12}, {16, 17}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScenarioConfig config;
        config.baseline = config_for(c.left_grid_only ? box(-0.01, -0.01, 0.03, 0.03) : everything, 300, 11);
        config.blocked_edges = c.blocked;
        config.hazard_footprint = c.footprint;
        const ScenarioResult r = scenario_fragility(net.graph, net.ch, net.index, config);
        EXPECT_EQ(r.edges_blocked, c.edges_blocked);
        EXPECT_EQ(r.bridges_blocked, c.bridges_blocked);
        CountyFragilityConfig closed = config.baseline;
        closed.blocked_edges = c.closes;
        const CountyFragilityResult baseline = net.run(config.baseline), scenario = net.run(closed);
        expect_same(r.baseline, baseline);
        expect_same(r.scenario, scenario);
        EXPECT_EQ(r.delta_composite, scenario.composite_index - baseline.composite_index);
        EXPECT_EQ(r.relative_change, r.delta_composite / baseline.composite_index);
        if (c.closes.empty()) {
            EXPECT_EQ(r.delta_composite, 0.0);
        }
    }
    // Closing a street inside a grid lengthens trips: the composite rises.
    ScenarioConfig config;
    config.baseline = config_for(everything, 300, 11);
    config.blocked_edges = {{4, 5}, {4, 7}};
    const ScenarioResult longer = scenario_fragility(net.graph, net.ch, net.index, config);
    EXPECT_GT(longer.delta_composite, 0.0);
    EXPECT_EQ(longer.bridges_blocked, 0u);

    // A baseline with closures of its own keeps them; the scenario replaces them.
    config.baseline.blocked_edges = {{0, 3}};
    const ScenarioResult own = scenario_fragility(net.graph, net.ch, net.index, config);
    expect_same(own.baseline, net.run(config.baseline));
    CountyFragilityConfig closed = config.baseline;
    closed.blocked_edges = config.blocked_edges;
    expect_same(own.scenario, net.run(closed));

    // An area without nodes: zero results, zero change; the counts still hold.
    config.baseline.boundary = box(5.0, 5.0, 6.0, 6.0);
    config.blocked_edges = {{5, 12}};
    const ScenarioResult none = scenario_fragility(net.graph, net.ch, net.index, config);
    expect_same(none.baseline, CountyFragilityResult{});
    expect_same(none.scenario, CountyFragilityResult{});
    EXPECT_EQ(none.relative_change, 0.0);
    EXPECT_EQ(none.bridges_blocked, 1u);
}

// A one-way bridge and two different bridges listed once each count as
// roads; a self-loop is never a bridge.
TEST(CountyStudies, BridgesBlockedCountsRoads) {
    // 0 -> 1 one-way, 1 <-> 2 <-> 3 <-> 1 triangle, 3 <-> 4 two-way.
    ArrayGraph g =
        unit_graph(5, {{0, 1}, {1, 2}, {2, 1}, {2, 3}, {3, 2}, {3, 1}, {1, 3}, {3, 4}, {4, 3}, {4, 4}});
    g.coords = grid_coords(3);
    g.coords.resize(5);
    const CountyNetwork net(std::move(g));
    const std::vector<std::pair<Pairs, uint32_t>> cases{{{{0, 1}}, 1},         {{{1, 0}}, 1},
                                                        {{{0, 1}, {4, 3}}, 2}, {{{1, 2}, {2, 3}}, 0},
                                                        {{{4, 4}}, 0},         {{{3, 4}, {4, 3}, {3, 4}}, 1}};
    for (const auto& [blocked, expected] : cases) {
        ScenarioConfig config;
        config.baseline = config_for(box(-1, -1, 1, 1), 0);
        config.blocked_edges = blocked;
        EXPECT_EQ(scenario_fragility(net.graph, net.ch, net.index, config).bridges_blocked, expected);
    }
}

// Composites that differ from run to run: closed roads in the base
// configuration make the sampled ratios depend on the pairs drawn.
EnsembleConfig varied_ensemble(uint32_t side, uint32_t samples, uint32_t runs) {
    EnsembleConfig config;
    config.base_config = config_for(grid_box(side), 60, 999);
    config.base_config.betweenness_samples = samples;
    for (uint32_t v = 0; v + 1 < side * side; v += 5) config.base_config.blocked_edges.push_back({v, v + 1});
    config.num_runs = runs;
    config.base_seed = 7;
    return config;
}

TEST(CountyStudies, EnsembleEqualsSeparateRuns) {
    const CountyNetwork net(random_area(9, 4, 2));  // 83 area nodes: Kirchhoff by probes
    for (uint32_t samples : {0u, 10u}) {
        const EnsembleConfig config = varied_ensemble(9, samples, 7);
        std::vector<CountyFragilityResult> separate;
        for (uint32_t i = 0; i < config.num_runs; ++i) {
            CountyFragilityConfig run = config.base_config;
            run.seed = config.base_seed + i;
            separate.push_back(net.run(run));
        }
        for (uint32_t threads : {1u, 2u, 0u}) {
            SCOPED_TRACE(std::to_string(samples) + " samples, " + std::to_string(threads) + " threads");
            const UncertaintyResult r = ensemble_fragility(net.graph, net.ch, net.index, config, threads);
            ASSERT_EQ(r.ensemble.size(), config.num_runs);
            for (uint32_t i = 0; i < config.num_runs; ++i) {
                expect_same(r.ensemble[i], separate[i]);
                EXPECT_EQ(r.ensemble[i].betweenness.node_scores, separate[i].betweenness.node_scores);
            }
            // The summary, from the composites sorted ascending.
            std::vector<double> v;
            for (const auto& run : separate) v.push_back(run.composite_index);
            std::sort(v.begin(), v.end());
            double sum = 0.0, squares = 0.0;
            for (double x : v) sum += x;
            const double mean = sum / 7;
            for (double x : v) squares += (x - mean) * (x - mean);
            EXPECT_EQ(r.mean_composite, mean);
            EXPECT_EQ(r.std_composite, std::sqrt(squares / 6));
            EXPECT_GT(r.std_composite, 0.0);
            EXPECT_EQ(r.min_composite, v[0]);
            EXPECT_EQ(r.max_composite, v[6]);
            EXPECT_EQ(r.composite_p25, v[1]);
            EXPECT_EQ(r.composite_p50, v[3]);
            EXPECT_EQ(r.composite_p75, v[5]);
            EXPECT_EQ(r.coefficient_of_variation, r.std_composite / mean);
        }
    }
}

TEST(CountyStudies, EnsembleEdgeCases) {
    const CountyNetwork net(random_area(5, 3, 4));
    // One run: no spread, every percentile that run's composite.
    EnsembleConfig config = varied_ensemble(5, 0, 1);
    const UncertaintyResult one = ensemble_fragility(net.graph, net.ch, net.index, config);
    const double c = one.ensemble[0].composite_index;
    EXPECT_EQ(one.std_composite, 0.0);
    for (double x : {one.mean_composite, one.min_composite, one.max_composite, one.composite_p25,
                     one.composite_p50, one.composite_p75})
        EXPECT_EQ(x, c);

    // Seeds wrap at 2^64: base_seed + 2 is seed 0.
    config.num_runs = 3;
    config.base_seed = std::numeric_limits<uint64_t>::max() - 1;
    const UncertaintyResult wrapped = ensemble_fragility(net.graph, net.ch, net.index, config, 2);
    CountyFragilityConfig zero = config.base_config;
    zero.seed = 0;
    expect_same(wrapped.ensemble[2], net.run(zero));

    // Without closed roads every run has the same composite.
    config.base_config.blocked_edges.clear();
    config.num_runs = 5;
    const UncertaintyResult same = ensemble_fragility(net.graph, net.ch, net.index, config);
    EXPECT_EQ(same.std_composite, 0.0);
    EXPECT_EQ(same.min_composite, same.max_composite);

    // An area without nodes: every run is the zero result.
    config.base_config.boundary = box(5.0, 5.0, 6.0, 6.0);
    const UncertaintyResult none = ensemble_fragility(net.graph, net.ch, net.index, config);
    ASSERT_EQ(none.ensemble.size(), 5u);
    for (const auto& run : none.ensemble) expect_same(run, CountyFragilityResult{});
    EXPECT_EQ(none.mean_composite, 0.0);
    EXPECT_EQ(none.coefficient_of_variation, 0.0);
}

// Weights multiplied by a power of two multiply every composite exactly.
// Near the bound of the weights the composites' sum and their squared
// deviations pass the largest double: the mean and the spread are then
// those of the ordinary weights, multiplied.
TEST(CountyStudies, EnsembleSummaryOfHugeComposites) {
    const CountyNetwork net(random_area(7, 3, 5));
    EnsembleConfig config = varied_ensemble(7, 0, 9);
    const UncertaintyResult plain = ensemble_fragility(net.graph, net.ch, net.index, config);
    ASSERT_GT(plain.std_composite, 0.0);
    for (int exponent : {600, 1022}) {
        SCOPED_TRACE(exponent);
        const double scale = std::ldexp(1.0, exponent);
        EnsembleConfig huge = config;
        for (double CountyFragilityWeights::* member : COUNTY_WEIGHT_MEMBERS)
            huge.base_config.weights.*member *= scale;
        const UncertaintyResult r = ensemble_fragility(net.graph, net.ch, net.index, huge);
        for (uint32_t i = 0; i < config.num_runs; ++i)
            EXPECT_EQ(r.ensemble[i].composite_index, plain.ensemble[i].composite_index * scale);
        // At 2^1022 nine composites sum beyond the largest double.
        EXPECT_NEAR(r.mean_composite / scale, plain.mean_composite, 1e-14 * plain.mean_composite);
        EXPECT_TRUE(std::isfinite(r.std_composite));
        EXPECT_NEAR(r.std_composite / scale, plain.std_composite, 1e-12 * plain.std_composite);
        EXPECT_NEAR(r.coefficient_of_variation, plain.coefficient_of_variation,
                    1e-12 * plain.coefficient_of_variation);
        EXPECT_EQ(r.min_composite, plain.min_composite * scale);
        EXPECT_EQ(r.max_composite, plain.max_composite * scale);
    }
    // At 2^600 the sum is the plain one, scaled: the mean is exact.
    EnsembleConfig moderate = config;
    for (double CountyFragilityWeights::* member : COUNTY_WEIGHT_MEMBERS)
        moderate.base_config.weights.*member *= std::ldexp(1.0, 600);
    EXPECT_EQ(ensemble_fragility(net.graph, net.ch, net.index, moderate).mean_composite,
              plain.mean_composite * std::ldexp(1.0, 600));
}

TEST(CountyStudies, KirchhoffEstimatorEqualsTheIndex) {
    for (uint32_t side : {5u, 9u}) {  // exact, then by probes
        const ArrayGraph g = random_grid(side, side, 10.0);
        const KirchhoffEstimator estimator(g);
        for (uint64_t seed : {0ull, 1ull, 12345ull})
            for (uint32_t probes : {1u, 30u})
                EXPECT_EQ(estimator.index({probes, seed}), kirchhoff_index(g, {probes, seed}));
    }
}

TEST(CountyStudies, SensitivityEqualsSeparateRuns) {
    const CountyNetwork net(random_area(6, 3, 8));
    WeightSensitivityConfig config;
    config.base_config = config_for(grid_box(6), 80, 5);
    config.base_config.blocked_edges = {{0, 1}, {7, 13}};
    config.base_config.weights = {0.3, 0.0, 0.5, 0.2};  // connectivity weight 0
    const WeightSensitivityResult r = weight_sensitivity(net.graph, net.ch, net.index, config);
    ASSERT_EQ(r.weight_grid.size(), 20u);
    ASSERT_EQ(r.composite_values.size(), 20u);
    const std::vector<double> grid{-0.2, -0.1, 0.0, 0.10000000000000003, 0.2};
    const double base[4] = {0.3, 0.0, 0.5, 0.2};
    double lowest = INF, highest = -INF;
    const double sensitivities[4] = {r.sensitivity_bridge, r.sensitivity_connectivity,
                                     r.sensitivity_accessibility, r.sensitivity_fragility};
    for (int j = 0; j < 4; ++j) {
        double lo = INF, hi = -INF;
        for (int k = 0; k < 5; ++k) {
            const size_t i = 5 * static_cast<size_t>(j) + static_cast<size_t>(k);
            double w[4] = {base[0], base[1], base[2], base[3]};
            w[j] = std::max(0.0, (grid[k] + 1.0) * base[j]);
            const double s = w[0] + w[1] + w[2] + w[3];
            const CountyFragilityWeights expected{w[0] / s, w[1] / s, w[2] / s, w[3] / s};
            const CountyFragilityWeights& got = r.weight_grid[i];
            EXPECT_EQ(got.bridge_weight, expected.bridge_weight);
            EXPECT_EQ(got.connectivity_weight, expected.connectivity_weight);
            EXPECT_EQ(got.accessibility_weight, expected.accessibility_weight);
            EXPECT_EQ(got.fragility_weight, expected.fragility_weight);
            CountyFragilityConfig run = config.base_config;
            run.weights = expected;
            const double c = net.run(run).composite_index;
            EXPECT_EQ(r.composite_values[i], c) << j << " " << k;
            lo = std::min(lo, c);
            hi = std::max(hi, c);
        }
        lowest = std::min(lowest, lo);
        highest = std::max(highest, hi);
        EXPECT_EQ(sensitivities[j], base[j] > 0 ? (hi - lo) / (0.4 * base[j]) : 0.0) << j;
    }
    EXPECT_GT(r.sensitivity_bridge, 0.0);
    EXPECT_EQ(r.composite_min, lowest);
    EXPECT_EQ(r.composite_max, highest);

    // A range of 0: every run has the normalised base weights, no swing.
    config.perturbation_range = 0.0;
    const WeightSensitivityResult still = weight_sensitivity(net.graph, net.ch, net.index, config);
    for (double s : {still.sensitivity_bridge, still.sensitivity_accessibility, still.sensitivity_fragility})
        EXPECT_EQ(s, 0.0);
    EXPECT_EQ(still.composite_min, still.composite_max);
}

// Composites above 1 (a one-way chain: every arc a bridge, bridge score 2):
// the extremes and swings come from the runs, not from fixed bounds.
TEST(CountyStudies, SensitivityAboveOne) {
    ArrayGraph chain = graph_of(3, {{0, 1, 1.0}, {1, 2, 1.0}});
    chain.coords = {{0.0, 0.0}, {0.0, 0.01}, {0.0, 0.02}};
    const CountyNetwork net(std::move(chain));
    WeightSensitivityConfig config;
    config.base_config = config_for(box(-1, -1, 1, 1));
    config.base_config.weights = {1.0, 0.5, 0.5, 0.5};
    const WeightSensitivityResult r = weight_sensitivity(net.graph, net.ch, net.index, config);
    const auto [lo, hi] = std::minmax_element(r.composite_values.begin(), r.composite_values.end());
    EXPECT_GT(*lo, 1.0);
    EXPECT_EQ(r.composite_min, *lo);
    EXPECT_EQ(r.composite_max, *hi);
    const auto bridge = std::minmax_element(r.composite_values.begin(), r.composite_values.begin() + 5);
    EXPECT_EQ(r.sensitivity_bridge, (*bridge.second - *bridge.first) / 0.4);
    EXPECT_GT(r.sensitivity_bridge, 0.0);

    // An area without nodes: every composite 0.
    config.base_config.boundary = box(5.0, 5.0, 6.0, 6.0);
    const WeightSensitivityResult none = weight_sensitivity(net.graph, net.ch, net.index, config);
    EXPECT_EQ(none.composite_values, std::vector<double>(20, 0.0));
    EXPECT_EQ(none.sensitivity_bridge, 0.0);
}

TEST(CountyStudies, RefusedOptionsAndObjects) {
    const CountyNetwork net = two_grids(), other(*make_grid_graph(3, 3));
    EnsembleConfig ensemble;
    ensemble.num_runs = 0;
    EXPECT_THROW(ensemble_fragility(net.graph, net.ch, net.index, ensemble), std::invalid_argument);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<uint32_t, double>> bad{{0, 0.2}, {1, 0.2}, {5, nan}, {5, INF}, {5, -0.1}};
    for (const auto& [points, range] : bad) {
        WeightSensitivityConfig config;
        config.grid_points = points;
        config.perturbation_range = range;
        EXPECT_THROW(weight_sensitivity(net.graph, net.ch, net.index, config), std::invalid_argument)
            << points << " " << range;
    }
    EXPECT_THROW(scenario_fragility(net.graph, other.ch, other.index, ScenarioConfig{}),
                 std::invalid_argument);
    EXPECT_THROW(ensemble_fragility(net.graph, net.ch, other.index, EnsembleConfig{}), std::invalid_argument);
    EXPECT_THROW(weight_sensitivity(net.graph, other.ch, net.index, WeightSensitivityConfig{}),
                 std::invalid_argument);
}

}  // namespace
}  // namespace sontix
