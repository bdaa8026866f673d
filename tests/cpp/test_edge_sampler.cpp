// EdgeSampler against each strategy written out literally (whole shuffles,
// a full grid of cell lists, a strata map, a plain farthest-point loop), and
// the properties a caller relies on: distinct picks, repeatable draws,
// spacing, quotas per cell, weights of 0 never drawn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/edge_sampler.h"
#include "coordinate_graphs.h"
#include "core/geometry.h"
#include "core/random.h"

namespace sontix {
namespace {

using testing::jittered_grid;

// Checks EdgeSampler by rebuilding each sampling strategy by hand from the same Rng64 seed: whole
// shuffles, a strata map, a row-major grid of cell lists and a farthest-point loop. Because the
// hand-built versions take their random draws in a fixed order, any change in the order in which
// the sampler shuffles or draws shows up as an exact mismatch. all_edges and midpoint read
// ArrayGraph's offsets, targets and coords arrays directly, so they do not depend on the sampler.
// Other tests check what callers rely on: distinct picks, spacing, per-cell quotas, zero weights
// never drawn, refusal of out-of-range strategies and NaN weights, fallbacks to the uniform
// sample, and results that do not change with the thread count.
std::vector<uint32_t> all_edges(const ArrayGraph& g) {
    std::vector<uint32_t> ids(g.edge_count());
    std::iota(ids.begin(), ids.end(), 0u);
    return ids;
}

// Finds the source node by scanning forward to the first u whose range offsets[u] to offsets[u+1]
// holds e; for example, with offsets {0, 2, 5} and e = 3 it stops at u = 1. e must be below
// edge_count, or the scan runs past the end of offsets. The midpoint is the plain mean of lat and
// lon, and the tests compare edge_midpoint against it with exact equality.
Coord midpoint(const ArrayGraph& g, uint32_t e) {
    uint32_t u = 0;
    while (g.offsets[u + 1] <= e) ++u;
    const Coord a = g.coords[u], b = g.coords[g.targets[e]];
    return {(a.lat + b.lat) / 2.0, (a.lon + b.lon) / 2.0};
}

// The expected uniform result is the prefix of one full shuffle of the whole candidate list with a
// fresh Rng64(seed). A target larger than the list returns every candidate in shuffled order.
std::vector<uint32_t> literal_uniform(std::vector<uint32_t> candidates, size_t target, uint64_t seed) {
    Rng64 rng(seed);
    shuffle(candidates.begin(), candidates.end(), rng);
    candidates.resize(std::min(target, candidates.size()));
    return candidates;
}

// The default seed 42 matches the seed that the literal_* helpers are given in the tests below.
SamplerConfig config_of(SamplingStrategy strategy, uint32_t target, uint64_t seed = 42) {
    SamplerConfig c;
    c.strategy = strategy;
    c.target_count = target;
    c.seed = seed;
    return c;
}

TEST(EdgeSampler, UniformIsTheShufflesPrefix) {
    const ArrayGraph g = jittered_grid(8, 1);  // 224 edges
    const EdgeSampler sampler(g);
    // The targets 223, 224 and 500 sit just below, at and above the edge count, so truncation is
    // covered on both sides of the whole list.
    for (uint32_t target : {1u, 10u, 223u, 224u, 500u})
        for (uint64_t seed : {1ull, 42ull}) {
            const std::vector<uint32_t> picks =
                sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, target, seed));
            EXPECT_EQ(picks, literal_uniform(all_edges(g), target, seed));
            EXPECT_EQ(std::set<uint32_t>(picks.begin(), picks.end()).size(), picks.size());
        }
    // All candidates, once each, when the target exceeds them; another seed reorders.
    const auto all = sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 1000, 1));
    EXPECT_EQ(std::set<uint32_t>(all.begin(), all.end()).size(), g.edge_count());
    // The two seeds must give different orders of the same full set of edges.
    EXPECT_NE(all, sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 1000, 2)));
}

// Values outside the members are refused, not sampled uniformly, before the
// edge filter is asked about any edge, by sample() and sample_pairs().
TEST(EdgeSampler, StrategiesOutsideTheMembersAreRefused) {
    const ArrayGraph g = jittered_grid(4, 1);
    const EdgeSampler sampler(g);
    // These values are used as ones that no SamplingStrategy enumerator has, including a negative
    // value and the largest int32.
    for (int32_t value : {5, 9, -1, std::numeric_limits<int32_t>::max()}) {
        uint32_t asked = 0;
        SamplerConfig c = config_of(static_cast<SamplingStrategy>(value), 10);
        // The filter counts its calls and returns true unless the counter wraps. Since asked stays
        // 0, the strategy must be validated before any candidate is filtered.
        c.edge_filter = [&asked](uint32_t) { return ++asked != 0; };
        for (int pairs = 0; pairs < 2; ++pairs) {
            try {
                if (pairs) {
                    sampler.sample_pairs(c);
                } else {
                    sampler.sample(c);
                }
                // Reached only if the call returned normally, which counts as a failure.
                ADD_FAILURE() << value << ": no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_STREQ(e.what(), "strategy is not a SamplingStrategy member") << value;
            }
        }
        EXPECT_EQ(asked, 0u) << value;
    }
}

TEST(EdgeSampler, EmptySamplesAndPairs) {
    const ArrayGraph g = jittered_grid(4, 2);
    const EdgeSampler sampler(g);
    // A target of 0 gives empty results from both entry points, even for the dispersed strategy.
    SamplerConfig c = config_of(SamplingStrategy::CLUSTER_DISPERSED, 0);
    EXPECT_TRUE(sampler.sample(c).empty());
    EXPECT_TRUE(sampler.sample_pairs(c).empty());
    c.target_count = 5;
    c.edge_filter = [](uint32_t) { return false; };
    EXPECT_TRUE(sampler.sample(c).empty());
    // A graph with three nodes and no edges: sampling yields nothing, and edge_midpoint(0) returns
    // a zero latitude rather than throwing.
    const ArrayGraph no_edges(3, {});
    EXPECT_TRUE(EdgeSampler(no_edges).sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 5)).empty());
    EXPECT_EQ(EdgeSampler(no_edges).edge_midpoint(0).lat, 0.0);

    // Pairs: the node whose range holds the edge, and its target; the filter
    // is asked once per edge id, ascending.
    std::vector<uint32_t> asked;
    // Records each id the filter is asked about and rejects every id divisible by 3.
    c.edge_filter = [&](uint32_t e) {
        asked.push_back(e);
        return e % 3 != 0;
    };
    c.strategy = SamplingStrategy::UNIFORM_RANDOM;
    const auto edges = sampler.sample(c);
    // The filter is asked about each edge exactly once, in ascending id order, even though the
    // picks are shuffled afterwards.
    EXPECT_EQ(asked, all_edges(g));
    // sample_pairs is called with the same config and seed, so its pairs line up index by index
    // with the edges from sample.
    const auto pairs = sampler.sample_pairs(c);
    ASSERT_EQ(pairs.size(), edges.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_NE(edges[i] % 3, 0u);
        // pair.first is the source node: the edge id lies in its half-open offsets range, and
        // pair.second is that edge's target.
        EXPECT_LE(g.offsets[pairs[i].first], edges[i]);
        EXPECT_LT(edges[i], g.offsets[pairs[i].first + 1]);
        EXPECT_EQ(pairs[i].second, g.targets[edges[i]]);
    }
    const Coord m = sampler.edge_midpoint(edges[0]), expected = midpoint(g, edges[0]);
    EXPECT_EQ(m.lat, expected.lat);
    EXPECT_EQ(m.lon, expected.lon);
}

// The strata map, whole shuffles, and a whole shuffle for the top-up.
std::vector<uint32_t> literal_stratified(const std::vector<uint32_t>& candidates,
                                         const std::vector<uint8_t>& cats, size_t target, bool proportional,
                                         uint64_t seed) {
    std::map<uint8_t, std::vector<uint32_t>> strata;
    // Edges beyond the label vector go into stratum 255. std::map visits the categories in
    // ascending order, which fixes the order in which the shuffles use the rng.
    for (uint32_t e : candidates) strata[e < cats.size() ? cats[e] : 255].push_back(e);
    // The budget is capped by the candidate count, so a target of 400 over 120 candidates aims for
    // 120.
    const size_t budget = std::min(target, candidates.size());
    Rng64 rng(seed);
    std::vector<uint32_t> result;
    for (auto& [c, members] : strata) {
        // Proportional mode rounds each stratum's share half up: three strata of one edge each
        // with budget 2 give 1/3 × 2 + 0.5 = 1.17, so each takes 1 and the total of 3 exceeds the
        // budget. Equal mode uses integer division, budget / number of strata.
        const size_t take =
            proportional
                ? std::min(members.size(), static_cast<size_t>(static_cast<double>(members.size()) /
                                                                   static_cast<double>(candidates.size()) *
                                                                   static_cast<double>(budget) +
                                                               0.5))
                : std::min(members.size(), budget / strata.size());
        // Each stratum is shuffled in full even when it takes nothing, so later strata see the
        // same rng state.
        shuffle(members.begin(), members.end(), rng);
        result.insert(result.end(), members.begin(), members.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // The top-up shuffles the whole candidate list with the same continuing rng and appends the
    // first ids not already taken, until the budget is reached.
    if (result.size() < budget) {
        std::vector<uint32_t> order = candidates;
        shuffle(order.begin(), order.end(), rng);
        for (uint32_t e : order) {
            if (result.size() >= budget) break;
            if (std::find(result.begin(), result.end(), e) == result.end()) result.push_back(e);
        }
    }
    return result;
}

TEST(EdgeSampler, StratifiedByClass) {
    const ArrayGraph g = jittered_grid(6, 3);  // 120 edges
    const EdgeSampler sampler(g);
    EdgeCategoryLabels labels;
    Rng64 rng(5);
    // Labels for the first 110 of the 120 edges are 0, 2, 4 or 6 (a draw from 0 to 3, times 2);
    // the last ten have no label.
    for (uint32_t e = 0; e + 10 < g.edge_count(); ++e)  // the last ten fall into 255
        labels.categories.push_back(static_cast<uint8_t>(uniform_int<uint32_t>(rng, 0, 3) * 2));
    SamplerConfig c = config_of(SamplingStrategy::STRATIFIED_BY_CLASS, 0);
    c.category_labels = &labels;
    for (bool proportional : {true, false})
        for (uint32_t target : {1u, 7u, 30u, 119u, 400u}) {
            c.proportional = proportional;
            c.target_count = target;
            EXPECT_EQ(sampler.sample(c),
                      literal_stratified(all_edges(g), labels.categories, target, proportional, 42))
                << proportional << " " << target;
        }

    // Without labels: the uniform sample.
    SamplerConfig bare = config_of(SamplingStrategy::STRATIFIED_BY_CLASS, 10);
    // A null labels pointer, or labels with no categories, must give exactly the uniform sample
    // for the same seed.
    EXPECT_EQ(sampler.sample(bare), sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 10)));
    EdgeCategoryLabels empty;
    bare.category_labels = &empty;
    EXPECT_EQ(sampler.sample(bare), sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 10)));

    // Three strata of one edge, budget 2: each share 0.67 rounds to 1.
    EdgeCategoryLabels three{{0, 1, 2}};
    c.category_labels = &three;
    c.proportional = true;
    c.target_count = 2;
    c.edge_filter = [](uint32_t e) { return e < 3; };
    // The rounded shares add up to more than the budget, and the result keeps all three picks
    // rather than trimming to 2.
    EXPECT_EQ(sampler.sample(c).size(), 3u);
    // Equal shares, budget 10 over strata of 1 and 20: 1 and 5, then 4 more.
    EdgeCategoryLabels two(std::vector<uint8_t>(21, 1));
    two.categories[0] = 0;
    c.category_labels = &two;
    c.proportional = false;
    c.target_count = 10;
    c.edge_filter = [](uint32_t e) { return e < 21; };
    // Equal shares: 10 / 2 = 5 per stratum. Stratum 0 gives its single edge and stratum 1 gives 5,
    // making 6, and the top-up adds 4 more. Edge 0 comes first because category 0 is visited
    // first.
    const auto picks = sampler.sample(c);
    ASSERT_EQ(picks.size(), 10u);
    EXPECT_EQ(picks[0], 0u);
    EXPECT_EQ(std::set<uint32_t>(picks.begin(), picks.end()).size(), 10u);
}

TEST(EdgeSampler, ImportanceWeighted) {
    const ArrayGraph g = jittered_grid(6, 4);
    const EdgeSampler sampler(g);
    SamplerConfig c = config_of(SamplingStrategy::IMPORTANCE_WEIGHTED, 8);
    c.weights.assign(g.edge_count(), 0.0);
    // Every third edge gets a weight from 1 to 5 and the rest get 0. Edges 1 and 2 get a negative
    // and a negative infinite weight, and neither may ever be drawn.
    for (uint32_t e = 0; e < g.edge_count(); e += 3) c.weights[e] = 1.0 + e % 5;
    c.weights[1] = -4.0;
    c.weights[2] = -std::numeric_limits<double>::infinity();
    for (uint64_t seed = 1; seed <= 20; ++seed) {
        c.seed = seed;
        const auto picks = sampler.sample(c);
        EXPECT_EQ(picks.size(), 8u);
        EXPECT_EQ(std::set<uint32_t>(picks.begin(), picks.end()).size(), 8u);
        for (uint32_t e : picks) EXPECT_EQ(e % 3, 0u) << "edge " << e << " has weight 0";
    }
    // The draws, written out.
    c.seed = 42;
    // Non-positive weights add nothing, so they form flat steps in the running sum. lower_bound
    // returns the first index whose running sum is at least r, which is the positive edge at the
    // start of such a step.
    std::vector<double> cumulative;
    double total = 0.0;
    for (uint32_t e = 0; e < g.edge_count(); ++e) {
        const double w = c.weights[e];
        total += (w > 0.0 ? w : 0.0);
        cumulative.push_back(total);
    }
    Rng64 rng(42);
    std::vector<uint32_t> expected;
    // Draws stop after 8 distinct picks or 80 draws; a duplicate draw is discarded but still uses
    // up one of the 80.
    for (int a = 0; a < 80 && expected.size() < 8; ++a) {
        const double r = uniform_real(rng, 0.0, total);
        const uint32_t e = static_cast<uint32_t>(std::lower_bound(cumulative.begin(), cumulative.end(), r) -
                                                 cumulative.begin());
        if (std::find(expected.begin(), expected.end(), e) == expected.end()) expected.push_back(e);
    }
    EXPECT_EQ(sampler.sample(c), expected);
    // Too few positive weights for the budget: the attempts run out.
    c.weights.assign(3, 1.0);
    EXPECT_EQ(sampler.sample(c).size(), 3u);
    // No positive weight: the uniform sample.
    const auto uniform = sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 8));
    // When no weight is positive, the result must equal the uniform sample with the same seed and
    // target.
    for (double w : {0.0, -1.0, -std::numeric_limits<double>::infinity()}) {
        c.weights.assign(g.edge_count(), w);
        EXPECT_EQ(sampler.sample(c), uniform);
    }
    c.weights.clear();
    EXPECT_EQ(sampler.sample(c), uniform);
    // A NaN weight is refused, not counted as 0 (all of them NaN would then
    // give the uniform sample), also beyond the edges and on an edge the
    // filter leaves out, and also by the strategy called alone. Strategies that do not read
    // the weights do not check them.
    for (size_t at : {size_t{0}, size_t{5}, size_t{g.edge_count()} + 2}) {
        // The NaN is placed at edge 0, at edge 5, and two places past the last edge; the filter
        // also leaves out that index. The error must still be raised, so the whole weights vector
        // is checked, not just the weights of candidates.
        c.weights.assign(g.edge_count() + 3, 1.0);
        c.weights[at] = std::nan("");
        c.edge_filter = [at](uint32_t e) { return e != at; };
        const std::string message = "weights must not be NaN: weights[" + std::to_string(at) + "] is nan";
        for (int alone = 0; alone < 2; ++alone) {
            try {
                if (alone) {
                    // sample_importance called directly with every edge must raise the same
                    // message as sample.
                    sampler.sample_importance(c, all_edges(g));
                } else {
                    sampler.sample(c);
                }
                ADD_FAILURE() << at << ": no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), message);
            }
        }
        // The uniform strategy ignores the weights, so the NaN does not stop it.
        SamplerConfig other = c;
        other.strategy = SamplingStrategy::UNIFORM_RANDOM;
        EXPECT_EQ(sampler.sample(other).size(), 8u);
    }
}

// The grid as rows x cols lists.
std::vector<uint32_t> literal_spatial(const ArrayGraph& g, uint32_t rows, uint32_t cols, uint32_t target,
                                      uint64_t seed) {
    std::vector<Coord> mid;
    for (uint32_t e = 0; e < g.edge_count(); ++e) mid.push_back(midpoint(g, e));
    // The bounds start at the opposite geographic extremes so that the first midpoint replaces
    // them.
    double min_lon = 180, min_lat = 90, max_lon = -180, max_lat = -90;
    for (const Coord& c : mid) {
        min_lon = std::min(min_lon, c.lon);
        min_lat = std::min(min_lat, c.lat);
        max_lon = std::max(max_lon, c.lon);
        max_lat = std::max(max_lat, c.lat);
    }
    // A zero extent, as when all midpoints coincide, falls back to a width or height of 1.0, which
    // puts every edge in row 0 or column 0 instead of dividing by zero.
    double w = (max_lon - min_lon) / cols, h = (max_lat - min_lat) / rows;
    if (w <= 0) w = 1.0;
    if (h <= 0) h = 1.0;
    std::vector<std::vector<uint32_t>> cells(size_t{rows} * cols);
    for (uint32_t e = 0; e < g.edge_count(); ++e) {
        // The clamp keeps the largest longitude in the last column. For example, with 2 columns
        // over 0 to 10, w is 5 and lon 10 gives index 2, which is clamped to 1.
        const uint32_t col = std::min(cols - 1, static_cast<uint32_t>((mid[e].lon - min_lon) / w));
        const uint32_t row = std::min(rows - 1, static_cast<uint32_t>((mid[e].lat - min_lat) / h));
        cells[col + cols * row].push_back(e);
    }
    size_t filled = 0;
    for (const auto& cell : cells) filled += !cell.empty();
    // Each filled cell may give up to target / filled picks, but at least 1; 8 picks over 4 filled
    // cells gives 2 per cell.
    const size_t quota = std::max<size_t>(1, target / filled);
    Rng64 rng(seed);
    std::vector<uint32_t> result;
    for (auto& cell : cells) {
        if (cell.empty()) continue;
        shuffle(cell.begin(), cell.end(), rng);
        result.insert(result.end(), cell.begin(),
                      cell.begin() + static_cast<std::ptrdiff_t>(std::min(quota, cell.size())));
    }
    // With a quota of 1 and more filled cells than the target, the surplus is removed by one more
    // shuffle followed by truncation.
    if (result.size() > target) {
        shuffle(result.begin(), result.end(), rng);
        result.resize(target);
    }
    return result;
}

TEST(EdgeSampler, SpatialGrid) {
    const ArrayGraph g = jittered_grid(10, 5);
    const EdgeSampler sampler(g);
    SamplerConfig c = config_of(SamplingStrategy::SPATIALLY_STRATIFIED, 8);
    // The cases include a single cell, grids finer than the edge count so the quota drops to 1 and
    // the result is trimmed, and a target of 1000 that exceeds every cell.
    for (auto [rows, cols, target] : std::vector<std::tuple<uint32_t, uint32_t, uint32_t>>{
             {2, 2, 8}, {10, 10, 30}, {7, 3, 100}, {1, 1, 5}, {40, 50, 60}, {3, 5, 1000}}) {
        c.grid_rows = rows;
        c.grid_cols = cols;
        c.target_count = target;
        EXPECT_EQ(sampler.sample(c), literal_spatial(g, rows, cols, target, 42)) << rows << "x" << cols;
    }
    // Two picks in each quadrant.
    c.grid_rows = c.grid_cols = 2;
    c.target_count = 8;
    const auto picks = sampler.sample(c);
    ASSERT_EQ(picks.size(), 8u);
    double lat_lo = 90, lat_hi = -90, lon_lo = 180, lon_hi = -180;
    for (uint32_t e = 0; e < g.edge_count(); ++e) {
        const Coord m = midpoint(g, e);
        lat_lo = std::min(lat_lo, m.lat), lat_hi = std::max(lat_hi, m.lat);
        lon_lo = std::min(lon_lo, m.lon), lon_hi = std::max(lon_hi, m.lon);
    }
    int quadrant[4] = {0, 0, 0, 0};
    for (uint32_t e : picks) {
        const Coord m = midpoint(g, e);
        // Each pick is assigned to a quadrant by the midlines of the midpoints' bounding box,
        // which are the boundaries of a 2 × 2 grid.
        const int row = m.lat - lat_lo >= (lat_hi - lat_lo) / 2 ? 1 : 0;
        const int col = m.lon - lon_lo >= (lon_hi - lon_lo) / 2 ? 1 : 0;
        ++quadrant[2 * row + col];
    }
    for (int q : quadrant) EXPECT_EQ(q, 2);

    // A grid whose cell count does not fit 32 bits: any grid works.
    c.grid_rows = c.grid_cols = 65536;
    c.target_count = 50;
    EXPECT_EQ(sampler.sample(c).size(), 50u);
    c.grid_rows = c.grid_cols = 4294967295u;
    EXPECT_EQ(sampler.sample(c).size(), 50u);

    // Every midpoint at one point: one cell holds everything.
    ArrayGraph same = jittered_grid(3, 6);
    // With every coordinate the same, the extent is zero and all edges fall into one cell, so the
    // grid size passed to literal_spatial does not change its result.
    for (Coord& p : same.coords) p = Coord{46.0, 7.0};
    SamplerConfig one = config_of(SamplingStrategy::SPATIALLY_STRATIFIED, 5);
    EXPECT_EQ(EdgeSampler(same).sample(one), literal_spatial(same, 10, 10, 5, 42));
    // No coordinates, or no rows: uniform.
    const ArrayGraph bare(3, {{0, 1, 1.0, 0.0, {}}, {1, 2, 1.0, 0.0, {}}});
    EXPECT_EQ(EdgeSampler(bare).sample(one),
              EdgeSampler(bare).sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 5)));
    // A grid with zero rows also falls back to the uniform sample.
    one.grid_rows = 0;
    EXPECT_EQ(sampler.sample(one), sampler.sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 5)));
}

std::vector<uint32_t> literal_dispersed(const ArrayGraph& g, uint32_t target, double spacing, uint64_t seed) {
    const size_t n = g.edge_count();
    std::vector<Coord> mid;
    for (uint32_t e = 0; e < n; ++e) mid.push_back(midpoint(g, e));
    const size_t budget = std::min<size_t>(target, n);
    Rng64 rng(seed);
    // The first pick is a uniform index, so n must be positive. dist then holds each edge's
    // haversine distance to its nearest pick.
    size_t pick = uniform_int<size_t>(rng, 0, n - 1);
    std::vector<uint32_t> result{static_cast<uint32_t>(pick)};
    std::vector<bool> chosen(n, false);
    chosen[pick] = true;
    std::vector<double> dist(n);
    for (size_t i = 0; i < n; ++i) dist[i] = haversine_meters(mid[pick], mid[i]);
    while (result.size() < budget) {
        double best = -1.0;
        size_t at = n;
        for (size_t i = 0; i < n; ++i)
            if (!chosen[i] && dist[i] > best) best = dist[i], at = i;
        // Stopping when the farthest remaining edge is closer than the spacing is what makes every
        // pair of picks at least the spacing apart. With spacing 0 it never stops early, since
        // every distance is at least 0.
        if (best < spacing) break;
        chosen[at] = true;
        result.push_back(static_cast<uint32_t>(at));
        for (size_t i = 0; i < n; ++i) dist[i] = std::min(dist[i], haversine_meters(mid[at], mid[i]));
    }
    return result;
}

TEST(EdgeSampler, DispersedPicksAreSpacedAndFarthestFirst) {
    const ArrayGraph g = jittered_grid(12, 7);  // cells of about 110 m x 100 m
    const EdgeSampler sampler(g);
    SamplerConfig c = config_of(SamplingStrategy::CLUSTER_DISPERSED, 40);
    for (double spacing : {0.0, 150.0, 400.0, 1e9}) {
        c.min_spacing_m = spacing;
        const auto picks = sampler.sample(c);
        EXPECT_EQ(picks, literal_dispersed(g, 40, spacing, 42)) << spacing;
        for (size_t i = 0; i < picks.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                EXPECT_GE(haversine_meters(midpoint(g, picks[i]), midpoint(g, picks[j])), spacing);
        if (picks.size() < 40) {
            // Stopped short: every candidate lies within the spacing of a pick.
            for (uint32_t e = 0; e < g.edge_count(); ++e) {
                double nearest = testing::INF;
                for (uint32_t p : picks)
                    nearest = std::min(nearest, haversine_meters(midpoint(g, e), midpoint(g, p)));
                EXPECT_LT(nearest, spacing);
            }
        }
    }
    c.min_spacing_m = 1e9;
    // With a spacing of 1e9 metres, nothing remaining is far enough, so only the first pick is
    // returned.
    EXPECT_EQ(sampler.sample(c).size(), 1u);
    const ArrayGraph bare(3, {{0, 1, 1.0, 0.0, {}}, {1, 2, 1.0, 0.0, {}}});
    EXPECT_EQ(EdgeSampler(bare).sample(c),
              EdgeSampler(bare).sample(config_of(SamplingStrategy::UNIFORM_RANDOM, 40)));
}

TEST(EdgeSampler, DispersedPicksDoNotDependOnTheThreadCount) {
    // The graph is large enough that the work is split among threads; thread counts 1, 4 and 0
    // must all give the same 12 picks.
    const ArrayGraph g = jittered_grid(135, 8);  // 72,360 edges: two slices and more
    SamplerConfig c = config_of(SamplingStrategy::CLUSTER_DISPERSED, 12, 9);
    c.min_spacing_m = 50.0;
    const auto one = EdgeSampler(g, 1).sample(c);
    EXPECT_EQ(one.size(), 12u);
    EXPECT_EQ(EdgeSampler(g, 4).sample(c), one);
    EXPECT_EQ(EdgeSampler(g, 0).sample(c), one);
}

}  // namespace
}  // namespace sontix
