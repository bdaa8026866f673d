// Stratified origin-destination sampling: properties of the pairs (checked
// with plain Dijkstra), the degenerate inputs and the refused options. The
// pair-for-pair comparison with a plain run of the algorithm is in the Python
// tests (reference generator, scipy distances).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

#include "analysis/stratified_sampling.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "fragility_fixtures.h"

namespace sontix {
namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

Pairs sample(const ArrayGraph& g, const SamplingConfig& config) {
    return stratified_sample(g, build_ch(g), config);
}

TEST(StratifiedSample, PairsAreDistinctAndReachable) {
    const ArrayGraph g = testing::random_grid(12, 4, 50.0, true);  // some one-way streets
    const ContractionResult ch = build_ch(g);
    SamplingConfig config;
    config.total_samples = 300;
    const Pairs pairs = stratified_sample(g, ch, config);
    EXPECT_GE(pairs.size(), 250u);
    EXPECT_LE(pairs.size(), 300u);
    for (auto [a, b] : pairs) {
        EXPECT_NE(a, b);
        EXPECT_LT(dijkstra_pair(g, a, b), testing::INF);
    }
    EXPECT_EQ(stratified_sample(g, ch, config), pairs);
    config.seed = 43;
    EXPECT_NE(stratified_sample(g, ch, config), pairs);

    // Weighted draws pick only nodes of positive weight; a list of another
    // length is ignored.
    config.node_weights.assign(g.node_count(), 0.0);
    for (uint32_t v = 0; v < g.node_count(); v += 3) config.node_weights[v] = 1.0 + v % 5;
    for (auto [a, b] : stratified_sample(g, ch, config)) {
        EXPECT_GT(config.node_weights[a], 0.0);
        EXPECT_GT(config.node_weights[b], 0.0);
    }
    SamplingConfig uniform = config;
    uniform.node_weights.clear();
    config.node_weights.pop_back();
    EXPECT_EQ(stratified_sample(g, ch, config), stratified_sample(g, ch, uniform));
}

TEST(StratifiedSample, EmptyResults) {
    SamplingConfig config;
    EXPECT_TRUE(sample(ArrayGraph(), config).empty());
    EXPECT_TRUE(sample(*make_grid_graph(1, 1), config).empty());
    EXPECT_TRUE(sample(ArrayGraph(30, {}), config).empty());  // nothing reachable
    const ArrayGraph g = *make_grid_graph(6, 6);
    config.distance_strata = 0;
    EXPECT_TRUE(sample(g, config).empty());
    config = SamplingConfig{};
    config.total_samples = 0;
    EXPECT_TRUE(sample(g, config).empty());

    // One node of positive weight: every draw has origin == destination.
    config = SamplingConfig{};
    config.node_weights.assign(g.node_count(), 0.0);
    config.node_weights[7] = 2.0;
    EXPECT_TRUE(sample(g, config).empty());

    // Every stratum long (a tiny threshold) and weighing 0: total weight 0.
    config = SamplingConfig{};
    config.long_distance_threshold = 1e-300;
    config.long_distance_weight = 0.0;
    EXPECT_TRUE(sample(g, config).empty());
    // With the default threshold only the long strata weigh 0.
    config.long_distance_threshold = 0.0;
    EXPECT_FALSE(sample(g, config).empty());
}

// A huge finite weight makes w x N overflow; the quotas keep their shares.
TEST(StratifiedSample, HugeLongDistanceWeight) {
    const ArrayGraph g = testing::random_grid(10, 2, 30.0, true, false);
    SamplingConfig config;
    config.total_samples = 90;
    config.long_distance_weight = std::numeric_limits<double>::max();
    const Pairs pairs = sample(g, config);
    EXPECT_GT(pairs.size(), 0u);
    EXPECT_LE(pairs.size(), 90u);
}

// Node weights whose sum overflows draw as the same weights scaled down: all
// 1e308 as all 1.0 (each divided by the largest is exactly 1); an overflowed
// sum would make every draw the last node.
TEST(StratifiedSample, NodeWeightsWhoseSumOverflows) {
    const ArrayGraph g = testing::random_grid(8, 2, 30.0, true, false);
    SamplingConfig huge, ones;
    huge.total_samples = ones.total_samples = 120;
    huge.node_weights.assign(g.node_count(), 1e308);
    ones.node_weights.assign(g.node_count(), 1.0);
    const Pairs pairs = sample(g, huge);
    EXPECT_GT(pairs.size(), 100u);
    EXPECT_EQ(pairs, sample(g, ones));
}

TEST(StratifiedSample, RefusedOptions) {
    const ArrayGraph g = *make_grid_graph(4, 4);
    const ContractionResult ch = build_ch(g);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double w : {-1.0, -0.0 - 1e-300, nan, testing::INF, -testing::INF}) {
        SamplingConfig config;
        config.long_distance_weight = w;
        EXPECT_THROW(stratified_sample(g, ch, config), std::invalid_argument) << w;
    }
    for (double w : {-1.0, nan, testing::INF}) {
        SamplingConfig config;
        config.node_weights.assign(16, 1.0);
        config.node_weights[5] = w;
        EXPECT_THROW(stratified_sample(g, ch, config), std::invalid_argument) << w;
    }
    SamplingConfig threshold;
    threshold.long_distance_threshold = nan;
    EXPECT_THROW(stratified_sample(g, ch, threshold), std::invalid_argument);
    SamplingConfig zero;
    zero.node_weights.assign(16, 0.0);
    EXPECT_THROW(stratified_sample(g, ch, zero), std::invalid_argument);
    zero.node_weights.assign(15, -1.0);  // not one per node: not used, not checked
    EXPECT_NO_THROW(stratified_sample(g, ch, zero));
    EXPECT_THROW(stratified_sample(*make_grid_graph(3, 3), ch, SamplingConfig{}), std::invalid_argument);
    // Pairs wanted beyond MAX_SAMPLE_COUNT, before the pilot (even on a graph
    // too small to draw from).
    SamplingConfig many;
    many.total_samples = MAX_SAMPLE_COUNT + 1;
    EXPECT_THROW(stratified_sample(g, ch, many), std::invalid_argument);
    const ArrayGraph single(1, {});
    EXPECT_THROW(stratified_sample(single, build_ch(single), many), std::invalid_argument);
}

}  // namespace
}  // namespace sontix
