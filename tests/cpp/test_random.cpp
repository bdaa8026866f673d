// The library's random draws against fixed values. The expected numbers were
// computed by tests/python/mt_reference.py, a pure-Python implementation of
// MT19937(-64) and of the draw rules written independently of core/random.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/random.h"

using namespace sontix;

TEST(Random, EnginesMatchTheStandardCheckValues) {
    Rng64 g64;
    Rng32 g32;
    g64.discard(9999);
    g32.discard(9999);
    EXPECT_EQ(g64(), 9981545732273789042ull);
    EXPECT_EQ(g32(), 4123659995u);
}

TEST(Random, DrawSequenceFromSeed42) {
    Rng64 g(42);
    std::vector<uint32_t> small;
    for (int i = 0; i < 6; ++i) small.push_back(uniform_int<uint32_t>(g, 0, 9));
    EXPECT_EQ(small, (std::vector<uint32_t>{6, 8, 5, 0, 0, 6}));
    EXPECT_EQ(uniform_int<uint32_t>(g, 0, 0xFFFFFFFFu), 1097301345u);  // range wraps to 0
    EXPECT_EQ(uniform_int<uint64_t>(g, 5, 5), 5u);                     // no draw
    std::vector<int64_t> signed_draws;
    for (int i = 0; i < 4; ++i) signed_draws.push_back(uniform_int<int64_t>(g, -3, 3));
    EXPECT_EQ(signed_draws, (std::vector<int64_t>{0, 3, -3, 3}));
    EXPECT_EQ(uniform_int<uint64_t>(g, 0, uint64_t{1} << 40), 365833546785ull);
    EXPECT_DOUBLE_EQ(uniform_real(g, 0.0, 1.0), 0.06459451931848766);
    EXPECT_DOUBLE_EQ(uniform_real(g, 0.0, 1.0), 0.7476025921261139);
    EXPECT_DOUBLE_EQ(uniform_real(g, 1.0, 50.0), 8.316604844069314);
    std::vector<int> perm(10);
    std::iota(perm.begin(), perm.end(), 0);
    shuffle(perm.begin(), perm.end(), g);
    EXPECT_EQ(perm, (std::vector<int>{9, 6, 1, 4, 8, 0, 5, 2, 3, 7}));
    NormalDistribution normal;
    EXPECT_DOUBLE_EQ(normal(g), 1.5394172469965437);
    EXPECT_DOUBLE_EQ(normal(g), -0.5304204230438528);  // the kept second value
    EXPECT_DOUBLE_EQ(normal(g), 1.8561647335155036);
    DiscreteDistribution discrete({1.0, 2.0, 3.0, 4.0});
    std::vector<size_t> picks;
    for (int i = 0; i < 8; ++i) picks.push_back(discrete(g));
    EXPECT_EQ(picks, (std::vector<size_t>{2, 2, 1, 3, 2, 2, 3, 2}));
}

// Weights whose sum overflows draw as the same weights divided by the
// largest: with a largest of 2^1023 the scaled weights are exact, so the
// draws equal those of the small weights bit for bit.
TEST(Random, DiscreteWeightsWhoseSumOverflows) {
    const std::vector<double> small{0.25, 1.0, 0.75, 0.5};
    std::vector<double> huge;
    for (double w : small) huge.push_back(std::ldexp(w, 1023));
    EXPECT_EQ(overflow_divisor(small), 1.0);
    EXPECT_EQ(overflow_divisor(huge), std::ldexp(1.0, 1023));
    // The largest times the factor must stay finite too; magnitudes count.
    EXPECT_EQ(overflow_divisor({{1.0, 1e300}}, 1e8), 1.0);
    EXPECT_EQ(overflow_divisor({{1.0, 1e300}}, 1e10), 1e300);
    EXPECT_EQ(overflow_divisor({{-1e308, -1e308}}), 1e308);
    EXPECT_EQ(overflow_divisor({}), 1.0);
    Rng64 a(5), b(5);
    const DiscreteDistribution plain(small), scaled(huge);
    std::vector<size_t> plain_picks, scaled_picks;
    for (int i = 0; i < 200; ++i) {
        plain_picks.push_back(plain(a));
        scaled_picks.push_back(scaled(b));
    }
    EXPECT_EQ(scaled_picks, plain_picks);
    EXPECT_LT(std::count(plain_picks.begin(), plain_picks.end(), 3u), 100);  // not always the last
}

TEST(Random, ThirtyTwoBitEngineCombinesWords) {
    Rng32 g(7);
    EXPECT_EQ(uniform_int<uint64_t>(g, 0, uint64_t{1} << 33), 8076059844ull);
    EXPECT_EQ(uniform_int<uint32_t>(g, 0, 99), 25u);
    EXPECT_DOUBLE_EQ(uniform_real(g, 0.0, 1.0), 0.4384092249253234);
}

TEST(Random, UniformIntStaysInRange) {
    Rng64 g(1);
    for (int i = 0; i < 10000; ++i) {
        uint32_t x = uniform_int<uint32_t>(g, 3, 17);
        ASSERT_GE(x, 3u);
        ASSERT_LE(x, 17u);
    }
}
