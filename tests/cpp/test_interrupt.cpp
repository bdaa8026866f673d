// Interrupted long calls: an installed check that throws after a number of
// calls on the calling thread stops every long loop with that exception (never
// a worker's JobAbandoned), the worker threads stop promptly, and the objects
// the call was given give the same answers afterwards as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analysis/betweenness.h"
#include "analysis/kirchhoff.h"
#include "analysis/natural_connectivity.h"
#include "analysis/replacement_paths.h"
#include "analysis/route_fragility.h"
#include "analysis/spectral.h"
#include "analysis/validate_ch.h"
#include "analysis/validate_fragility.h"
#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/shortcut_index.h"
#include "core/worker_pool.h"
#include "interrupt_fixtures.h"

using namespace sontix;
using sontix::testing::calls_left;
using sontix::testing::expect_interrupted;
using sontix::testing::InterruptAfter;
using sontix::testing::Interrupted;

TEST(Interrupt, WithoutAnInstalledCheckNothingHappens) {
    set_interrupt_check(nullptr);
    EXPECT_NO_THROW(check_interrupt());
}

TEST(Interrupt, LongCallsStopAndLeaveTheirArgumentsUsable) {
    const ArrayGraph grid = *make_grid_graph(20, 20);
    const ContractionResult ch = build_ch(grid);
    const ShortcutIndex index(ch);
    const CHQuery query(ch);
    const uint32_t n = grid.node_count();
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t i = 0; i < 100; ++i) pairs.push_back({(i * 37) % n, (i * 101 + 7) % n});
    const double corner = query.distance(0, n - 1);
    const BetweennessResult betweenness = edge_betweenness(grid, {});
    const std::vector<FragilityResult> batch = batch_fragility(ch, index, grid, pairs, {});
    CHBuildConfig parallel;
    parallel.parallel = true;
    parallel.batch_size = 16;  // many passes
    KirchhoffConfig probes;
    probes.num_probes = 50;
    ValidationConfig sampled;
    sampled.pairs = 500;
    FragilityValidationConfig draws;
    draws.sample_count = 20;

    expect_interrupted("build_ch", [&] { build_ch(grid); });
    expect_interrupted("build_ch parallel", [&] { build_ch(grid, parallel); }, true);
    expect_interrupted("edge_betweenness", [&] { edge_betweenness(grid, {}); }, true);
    expect_interrupted("validate_ch", [&] { validate_ch(grid, query, sampled); });
    expect_interrupted("validate_fragility", [&] { validate_fragility(ch, index, grid, draws); });
    expect_interrupted("validate_shortcut_interaction",
                       [&] { validate_shortcut_interaction(ch, index, grid, draws); });
    expect_interrupted("batch_fragility", [&] { batch_fragility(ch, index, grid, pairs, {}); }, true);
    expect_interrupted("route_fragility", [&] { route_fragility(ch, index, grid, 0, n - 1, {}); });
    expect_interrupted("hershberger_suri", [&] { hershberger_suri(grid, 0, n - 1); });
    expect_interrupted("kirchhoff_index", [&] { kirchhoff_index(grid, probes); });
    expect_interrupted("natural_connectivity", [&] { natural_connectivity(grid, 10, 30, 1); });
    expect_interrupted("algebraic_connectivity", [&] { algebraic_connectivity(grid); });
    expect_interrupted("distance_matrix", [&] {
        std::vector<uint32_t> all(n);
        for (uint32_t v = 0; v < n; ++v) all[v] = v;
        query.distance_matrix(all, all);
    });

    // The same objects give the same answers.
    EXPECT_EQ(query.distance(0, n - 1), corner);
    EXPECT_EQ(edge_betweenness(grid, {}).edge_scores, betweenness.edge_scores);
    const std::vector<FragilityResult> again = batch_fragility(ch, index, grid, pairs, {});
    ASSERT_EQ(again.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) {
        EXPECT_EQ(again[i].primary_path, batch[i].primary_path);
        ASSERT_EQ(again[i].edge_fragilities.size(), batch[i].edge_fragilities.size());
        for (size_t k = 0; k < batch[i].edge_fragilities.size(); ++k)
            EXPECT_EQ(again[i].edge_fragilities[k].replacement_distance,
                      batch[i].edge_fragilities[k].replacement_distance);
    }
    EXPECT_TRUE(validate_ch(grid, query, sampled).passed);
    EXPECT_TRUE(validate_ch(grid, CHQuery(build_ch(grid, parallel)), sampled).passed);
}

TEST(Interrupt, ContractionChecksWithinANodeOfADenseCore) {
    // In a complete graph every node has n - 1 neighbours, as late nodes of
    // a dense core do: one node's priority or contraction is n - 1 witness
    // searches, each followed by a check, so a build stops within one witness
    // search and not after a whole node (whose cost grows with its degree
    // squared).
    constexpr uint32_t n = 40;
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t v = 0; v < n; ++v)
            if (u != v) edges.push_back(Edge{u, v, 1.0 + (u * 7 + v * 3) % 5, 0.0, {}});
    const ArrayGraph complete(n, edges);
    const long many = 1L << 40;
    InterruptAfter counting(many);
    build_ch(complete);
    EXPECT_GE(many - calls_left.load(), long{n} * (n - 1));
}

TEST(Interrupt, WorkerPoolKeepsTheFirstExceptionAndAbandonsTheJob) {
    WorkerPool pool(4);
    if (pool.thread_count() < 2) GTEST_SKIP() << "no worker threads";
    // Items on the workers spin, checking for an interrupt, until the job is
    // abandoned; the first item of the calling thread throws. Without the abandoned
    // job reaching check_interrupt() the workers would spin for a minute.
    std::atomic<int> abandoned_items{0};
    std::atomic<bool> thrown{false};
    const auto start = std::chrono::steady_clock::now();
    try {
        pool.run(
            64,
            [&](uint32_t t, size_t) {
                if (t == 0 && !thrown.exchange(true)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    throw Interrupted();
                }
                const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                try {
                    while (std::chrono::steady_clock::now() < until) check_interrupt();
                } catch (const JobAbandoned&) {
                    ++abandoned_items;
                    throw;
                }
            },
            1);
        ADD_FAILURE() << "no exception";
    } catch (const Interrupted&) {
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_GE(abandoned_items.load(), 1);
    // The pool serves the next job in full.
    std::atomic<int> done{0};
    pool.run(100, [&](uint32_t, size_t) {
        check_interrupt();
        ++done;
    });
    EXPECT_EQ(done.load(), 100);
}
