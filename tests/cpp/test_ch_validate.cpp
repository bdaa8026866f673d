// Hierarchy validator against Dijkstra.
#include <gtest/gtest.h>

#include <cmath>

#include "analysis/validate_ch.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/random.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;

namespace {

ValidationConfig exhaustive() {
    ValidationConfig config;
    config.mode = 0;
    return config;
}

}  // namespace

TEST(ValidateCh, CorrectHierarchyPasses) {
    auto g = make_random_graph(40, 100, 1.0, 10.0, 4);
    ContractionResult ch = build_ch(*g);
    CHQuery q(ch);
    ValidationReport all = validate_ch(*g, q, exhaustive());
    EXPECT_TRUE(all.passed);
    EXPECT_EQ(all.pairs_tested, 40u * 39u);
    EXPECT_EQ(all.mismatches, 0u);
    EXPECT_LE(all.max_absolute_error, 1e-6);

    ValidationConfig some;
    some.pairs = 1000;
    ValidationReport sampled = validate_ch(*g, q, some);
    EXPECT_TRUE(sampled.passed);
    EXPECT_EQ(sampled.pairs_tested, 1000u);

    ValidationConfig none;
    none.pairs = 0;
    ValidationReport empty = validate_ch(*g, q, none);
    EXPECT_TRUE(empty.passed);
    EXPECT_EQ(empty.pairs_tested, 0u);
    EXPECT_EQ(empty.max_absolute_error, 0.0);
}

TEST(ValidateCh, MismatchesAreRecordedInSampleOrder) {
    // The hierarchy of one graph checked against another of equal size,
    // paired by node count alone as a hierarchy read from a file is.
    auto built_on = make_random_graph(30, 60, 1.0, 10.0, 1);
    auto checked = make_random_graph(30, 60, 1.0, 10.0, 2);
    ContractionResult ch = build_ch(*built_on);
    ch.built_on.reset();
    CHQuery q(ch);
    ValidationConfig config;
    config.pairs = 200;
    config.seed = 77;
    ValidationReport report = validate_ch(*checked, q, config);
    EXPECT_FALSE(report.passed);
    ASSERT_GT(report.mismatches, 1u);
    EXPECT_EQ(report.mismatch_records.size(), report.mismatches);

    // The pairs are those of the documented sampler, in order.
    Rng64 rng(77);
    size_t next = 0;
    double max_error = 0.0;
    for (uint32_t k = 0; k < 200; ++k) {
        uint32_t a = uniform_int<uint32_t>(rng, 0, 29);
        uint32_t b = uniform_int<uint32_t>(rng, 0, 29);
        while (b == a) b = uniform_int<uint32_t>(rng, 0, 29);
        double ref = dijkstra_pair(*checked, a, b);
        double got = q.distance(a, b);
        max_error = std::max(max_error, std::abs(ref - got));
        if (std::abs(ref - got) > 1e-6) {
            ASSERT_LT(next, report.mismatch_records.size());
            EXPECT_EQ(report.mismatch_records[next].source, a);
            EXPECT_EQ(report.mismatch_records[next].target, b);
            EXPECT_EQ(report.mismatch_records[next].dijkstra_distance, ref);
            EXPECT_EQ(report.mismatch_records[next].ch_distance, got);
            ++next;
        }
    }
    EXPECT_EQ(next, report.mismatches);
    EXPECT_EQ(report.max_absolute_error, max_error);
    // Same seed, same report.
    EXPECT_EQ(validate_ch(*checked, q, config).mismatches, report.mismatches);

    config.stop_on_first_mismatch = true;
    ValidationReport first = validate_ch(*checked, q, config);
    EXPECT_EQ(first.mismatches, 1u);
    EXPECT_EQ(first.mismatch_records[0].source, report.mismatch_records[0].source);
    EXPECT_LE(first.pairs_tested, 200u);
}

TEST(ValidateCh, InfiniteDistances) {
    // 0 -> 1 exists in the checked graph only; 2 is isolated in both.
    ArrayGraph built_on(3, {});
    ArrayGraph checked(3, {{0, 1, 5.0}});
    ContractionResult ch = build_ch(built_on);
    ch.built_on.reset();  // paired by node count alone
    CHQuery q(ch);
    ValidationReport report = validate_ch(checked, q, exhaustive());
    EXPECT_EQ(report.pairs_tested, 6u);
    EXPECT_EQ(report.mismatches, 1u);
    EXPECT_EQ(report.mismatch_records[0].dijkstra_distance, 5.0);
    EXPECT_EQ(report.mismatch_records[0].ch_distance, INF);
    EXPECT_EQ(report.max_absolute_error, 0.0);
}

TEST(ValidateCh, DegenerateSizes) {
    ContractionResult one = build_ch(ArrayGraph(1, {}));
    CHQuery q1(one);
    // One node has no pair of distinct nodes: nothing to sample.
    ValidationReport single = validate_ch(ArrayGraph(1, {}), q1, ValidationConfig{});
    EXPECT_TRUE(single.passed);
    EXPECT_EQ(single.pairs_tested, 0u);

    ContractionResult none = build_ch(ArrayGraph(0, {}));
    CHQuery q0(none);
    for (uint32_t mode : {0u, 1u}) {
        ValidationConfig config;
        config.mode = mode;
        ValidationReport report = validate_ch(ArrayGraph(0, {}), q0, config);
        EXPECT_TRUE(report.passed);
        EXPECT_EQ(report.pairs_tested, 0u);
    }
}

TEST(ValidateCh, SamplesAsManyAsThePairsThereAreTestsEveryPairOnce) {
    // 16 nodes have 240 ordered pairs: asking for 240 or more (up to
    // 2^32 - 1, which would take hours) tests each once, as exhaustive
    // mode does; fewer are sampled.
    auto g = make_random_graph(16, 30, 1.0, 10.0, 8);
    ContractionResult ch = build_ch(*g);
    ch.built_on.reset();
    CHQuery q(ch);
    auto other = make_random_graph(16, 30, 1.0, 10.0, 9);  // so that mismatches show the order
    const ValidationReport all = validate_ch(*other, q, exhaustive());
    ASSERT_GT(all.mismatches, 0u);
    for (uint32_t pairs : {240u, 241u, 100000u, UINT32_MAX}) {
        ValidationConfig config;
        config.pairs = pairs;
        const ValidationReport r = validate_ch(*other, q, config);
        EXPECT_EQ(r.pairs_tested, 240u);
        ASSERT_EQ(r.mismatches, all.mismatches);
        for (size_t i = 0; i < r.mismatch_records.size(); ++i) {
            EXPECT_EQ(r.mismatch_records[i].source, all.mismatch_records[i].source);
            EXPECT_EQ(r.mismatch_records[i].target, all.mismatch_records[i].target);
        }
    }
    ValidationConfig fewer;
    fewer.pairs = 239;
    EXPECT_EQ(validate_ch(*other, q, fewer).pairs_tested, 239u);
}

TEST(ValidateCh, RejectedCalls) {
    ContractionResult ch = build_ch(*make_grid_graph(2, 2));
    CHQuery q(ch);
    EXPECT_THROW(validate_ch(*make_grid_graph(2, 3), q, ValidationConfig{}), std::invalid_argument);
    // Same size, other graph: refused unless the hierarchy only knows its
    // node count (as one read from a file does).
    ArrayGraph other(4, {{0, 1, 1.0}});
    EXPECT_THROW(validate_ch(other, q, ValidationConfig{}), std::invalid_argument);
    EXPECT_NO_THROW(validate_ch(*make_grid_graph(2, 2), q, ValidationConfig{}));
    for (double tolerance : {-1e-9, std::nan("")}) {
        ValidationConfig config;
        config.tolerance = tolerance;
        EXPECT_THROW(validate_ch(*make_grid_graph(2, 2), q, config), std::invalid_argument);
    }
    // 65537 * 65536 pairs do not fit the 32-bit counter; 65536 * 65535 do.
    ContractionResult big = build_ch(ArrayGraph(65537, {}));
    CHQuery qb(big);
    EXPECT_THROW(validate_ch(ArrayGraph(65537, {}), qb, exhaustive()), std::invalid_argument);
    ValidationConfig few;
    few.pairs = 3;
    EXPECT_EQ(validate_ch(ArrayGraph(65537, {}), qb, few).pairs_tested, 3u);
}
