// Interrupted long calls: an installed check that throws after a number of
// calls on the calling thread stops every long loop with that exception (never
// a worker's JobAbandoned), the worker threads stop promptly, and the objects
// the call was given give the same answers afterwards as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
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
#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/csv_loader.h"
#include "core/dense_ids.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/geometry.h"
#include "core/graph_file.h"
#include "core/hierarchy.h"
#include "core/interrupt.h"
#include "core/ring_index.h"
#include "core/shortcut_index.h"
#include "core/stamped.h"
#include "core/worker_pool.h"
#include "interrupt_fixtures.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::calls_left;
using sontix::testing::expect_interrupted;
using sontix::testing::HandlerAt;
using sontix::testing::InterruptAfter;
using sontix::testing::Interrupted;
using sontix::testing::TempFolder;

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
    // abandoned; the first item of the calling thread throws once one of them
    // spins. Without the abandoned job reaching check_interrupt() the workers
    // would spin for ever, and the test runner's timeout fails the test.
    std::atomic<int> spinning_items{0}, abandoned_items{0};
    std::atomic<bool> thrown{false};
    try {
        pool.run(
            64,
            [&](uint32_t t, size_t) {
                if (t == 0 && !thrown.exchange(true)) {
                    while (spinning_items == 0) std::this_thread::yield();
                    throw Interrupted();
                }
                ++spinning_items;
                try {
                    for (;;) check_interrupt();
                } catch (const JobAbandoned&) {
                    ++abandoned_items;
                    throw;
                }
            },
            1);
        ADD_FAILURE() << "no exception";
    } catch (const Interrupted&) {
    }
    EXPECT_GE(abandoned_items.load(), 1);
    // The pool serves the next job in full.
    std::atomic<int> done{0};
    pool.run(100, [&](uint32_t, size_t) {
        check_interrupt();
        ++done;
    });
    EXPECT_EQ(done.load(), 100);
}

TEST(Interrupt, ACallFromAHandlerIsNotStoppedByTheJobItsThreadWorksFor) {
    // The calling thread of a job runs the installed check inside its items;
    // a handler run there may call the library. A worker's exception
    // abandons the outer job while that call runs: the call still gives a
    // fresh call's answer (it does not take the outer job for its own and
    // stop with "job abandoned"), and the worker's exception ends the outer
    // job.
    WorkerPool pool(2);
    if (pool.thread_count() < 2) GTEST_SKIP() << "no worker threads";
    struct WorkerFailed : std::runtime_error {
        WorkerFailed() : std::runtime_error("worker failed") {}
    };
    const ArrayGraph grid = *make_grid_graph(80, 80);  // its search checks on the way
    set_interrupt_check(nullptr);
    const std::vector<double> fresh = dijkstra(grid, 0).dist;
    std::atomic<bool> worker_in{false}, go{false};
    const std::atomic<bool>* outer_job = nullptr;  // the job's flag, as the calling thread sees it
    std::vector<double> nested;
    std::string error;
    HandlerAt handler(1, [&] {
        go = true;
        while (!outer_job->load()) std::this_thread::yield();  // the worker has thrown
        try {
            nested = dijkstra(grid, 0).dist;
        } catch (const std::exception& e) {
            error = e.what();
        }
    });
    EXPECT_THROW(pool.run(
                     8,
                     [&](uint32_t t, size_t) {
                         if (t != 0) {
                             if (worker_in.exchange(true)) return;
                             while (!go) std::this_thread::yield();
                             throw WorkerFailed();
                         }
                         if (outer_job != nullptr) return;
                         while (!worker_in) std::this_thread::yield();
                         outer_job = detail::abandoned_job;
                         check_interrupt();
                     },
                     1),
                 WorkerFailed);
    EXPECT_TRUE(handler.ran());
    EXPECT_EQ(error, "");
    EXPECT_EQ(nested, fresh);
}

TEST(Interrupt, GraphsFilesAndGeneratorsStopAndGiveTheSameResultsAfterwards) {
    // Each call makes or reads whole arrays, so each checks at least once
    // even on these small inputs; the first, a middle and the last check stop
    // it, and then it gives what it gave before.
    using sontix::testing::arcs_of;
    const TempFolder dir;
    const ArrayGraph grid = *make_grid_graph(60, 70);
    const ContractionResult ch = build_ch(grid);
    const std::string graph_file = dir.file("grid.sntx"), ch_file = dir.file("grid.sxch");
    save_graph(grid, graph_file);
    save_ch(ch, ch_file);
    std::string csv = "source,target,weight\n";
    for (uint32_t i = 0; i < 3000; ++i)
        csv += "n" + std::to_string(i) + ",n" + std::to_string((i * 7 + 3) % 3000) + ",1.5\n";
    CSVConfig csv_config;
    csv_config.path = dir.write("edges.csv", csv);
    std::vector<Edge> edges;
    for (const auto& [u, v, w] : arcs_of(grid)) edges.push_back(Edge{u, v, w, 0.0, {}});

    const auto random_graph = arcs_of(*make_random_graph(3000, 9000, 1.0, 100.0, 5));
    const auto tree = arcs_of(*make_tree_with_bridges(3000, 40, 5));
    const auto csv_graph = arcs_of(*load_csv_graph(csv_config));
    const std::vector<double> from_corner = dijkstra(grid, 0).dist;
    const ShortcutIndex index(ch);

    expect_interrupted("make_grid_graph", [&] { make_grid_graph(60, 70); });
    expect_interrupted("make_random_graph", [&] { make_random_graph(3000, 9000, 1.0, 100.0, 5); });
    expect_interrupted("make_tree_with_bridges", [&] { make_tree_with_bridges(3000, 40, 5); });
    expect_interrupted("edge-list constructor", [&] { ArrayGraph(grid.node_count(), edges); });
    expect_interrupted("CSR check", [&] { make_checked_graph(grid.offsets, grid.targets, grid.weights); });
    expect_interrupted("identity", [&] { ArrayGraph(grid).identity(); });
    expect_interrupted("reverse_graph", [&] { reverse_graph(grid); });
    expect_interrupted("dijkstra", [&] { dijkstra(grid, 0); });
    expect_interrupted("save_graph", [&] { save_graph(grid, dir.file("again.sntx")); });
    expect_interrupted("load_graph", [&] { load_graph(graph_file); });
    expect_interrupted("load_graph_mmap", [&] { load_graph_mmap(graph_file); });
    expect_interrupted("save_ch", [&] { save_ch(ch, dir.file("again.sxch")); });
    expect_interrupted("load_ch", [&] { load_ch(ch_file); });
    expect_interrupted("load_ch_mmap", [&] { load_ch_mmap(ch_file); });
    expect_interrupted("ShortcutIndex", [&] { ShortcutIndex{ch}; });
    expect_interrupted("load_csv_graph", [&] { load_csv_graph(csv_config); });
    expect_interrupted("build_laplacian", [&] { build_laplacian(grid); });

    EXPECT_EQ(arcs_of(*make_random_graph(3000, 9000, 1.0, 100.0, 5)), random_graph);
    EXPECT_EQ(arcs_of(*make_tree_with_bridges(3000, 40, 5)), tree);
    EXPECT_EQ(arcs_of(*load_csv_graph(csv_config)), csv_graph);
    EXPECT_EQ(arcs_of(*load_graph(graph_file)), arcs_of(grid));
    EXPECT_EQ(dijkstra(grid, 0).dist, from_corner);
    const ContractionResult loaded = load_ch(ch_file);
    EXPECT_EQ(loaded.up_targets, ch.up_targets);
    EXPECT_EQ(loaded.shortcut_map, ch.shortcut_map);
    EXPECT_EQ(ShortcutIndex(ch).entry_count(), index.entry_count());
}

TEST(Interrupt, LoadChecksAndPassesOverPolygonsAndLongitudesStop) {
    // The map check of a hierarchy read from a file, and the passes over a
    // polygon's vertices or a set of points' longitudes, run over arrays a
    // file or a caller sizes: each checks, and gives its answer afterwards.
    const ContractionResult ch = build_ch(*make_grid_graph(60, 70));
    std::vector<Coord> ring;  // a star of 300,000 points around (0, 179.5)
    for (uint32_t i = 0; i < 300000; ++i) {
        const double angle = i * 2.0943951e-5, reach = i % 2 ? 0.2 : 0.4;
        ring.push_back({reach * std::sin(angle), 179.5 + reach * std::cos(angle)});
    }
    std::vector<Coord> across;  // 300,000 points on both sides of the meridian
    for (uint32_t i = 0; i < 300000; ++i)
        across.push_back({0.0, i % 2 ? -179.0 - i * 1e-6 : 179.0 + i * 1e-6});
    const Polygon polygon{ring};

    expect_interrupted("shortcut_map_violation", [&] { EXPECT_EQ(shortcut_map_violation(ch), ""); });
    expect_interrupted("check_polygon", [&] { check_polygon(polygon, "polygon"); });
    expect_interrupted("RingIndex", [&] { RingIndex{ring}; });
    expect_interrupted("longitude_arc", [&] { longitude_arc(across); });
    const LongitudeArc arc = longitude_arc(across);
    expect_interrupted("LongitudeArc::mean", [&] { arc.mean(across); });

    ASSERT_FALSE(arc.plain);
    EXPECT_NEAR(arc.west, 179.0, 1e-9);  // from 179 east across the meridian to -179
    EXPECT_NEAR(arc.width, 2.0, 1e-5);
    EXPECT_TRUE(RingIndex(ring).contains({0.0, 179.5}));
    EXPECT_FALSE(RingIndex(ring).contains({0.0, 179.95}));
}

TEST(Interrupt, ArraysAreFilledAndSortedInSlicesThatCheck) {
    // A fill of three and a half slices checks before each slice; a sort of
    // more than a stride ticks its countdown per comparison.
    const uint64_t slice = INTERRUPT_SLICE<uint32_t>;
    const uint64_t n = 3 * slice + slice / 2;
    std::vector<uint32_t> filled;
    {
        InterruptAfter counting(1L << 40);
        assign_in_slices(filled, n, 7u);
        EXPECT_EQ((1L << 40) - calls_left.load(), 4);
    }
    EXPECT_EQ(filled, std::vector<uint32_t>(n, 7u));
    std::vector<uint32_t> counted;
    fill_in_slices(counted, n, [&](uint32_t* first, size_t count) {
        for (size_t i = 0; i < count; ++i) first[i] = static_cast<uint32_t>(first - counted.data() + i);
    });
    std::vector<uint32_t> copy(n);
    copy_in_slices(counted.data(), n, copy.data());
    for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(copy[i], i);

    std::vector<uint64_t> keys(3 * INTERRUPT_STRIDE);
    uint64_t x = 1;
    for (uint64_t& k : keys) k = x = x * 6364136223846793005ull + 1442695040888963407ull;
    std::vector<uint64_t> expected = keys;
    std::sort(expected.begin(), expected.end());
    std::vector<uint64_t> sorted = keys;
    interruptible_sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    // Ties keep their order in the stable sort: by the high bits only.
    auto high = [](uint64_t a, uint64_t b) { return (a >> 60) < (b >> 60); };
    std::vector<uint64_t> stable = keys, reference = keys;
    interruptible_stable_sort(stable.begin(), stable.end(), high);
    std::stable_sort(reference.begin(), reference.end(), high);
    EXPECT_EQ(stable, reference);
    expect_interrupted("interruptible_sort", [&] {
        std::vector<uint64_t> v = keys;
        interruptible_sort(v.begin(), v.end());
    });
    expect_interrupted("assign_in_slices", [&] {
        std::vector<uint32_t> v;
        assign_in_slices(v, n, 1u);
    });
}

TEST(Interrupt, AnInterruptedResizeLeavesAStampedArrayAsItWas) {
    StampedArray<double> values(10, INF_WEIGHT);
    values.set(3, 1.5);
    {
        InterruptAfter check(2);  // during the resize, after its first slice
        EXPECT_THROW(values.resize(3 * INTERRUPT_SLICE<double>, 0.0), Interrupted);
    }
    EXPECT_EQ(values.size(), 10u);
    EXPECT_EQ(values.get(3), 1.5);
    EXPECT_EQ(values.get(4), INF_WEIGHT);
}

TEST(Interrupt, AnInterruptedResizeLeavesAStampedSetAsItWas) {
    StampedSet marks(10);
    EXPECT_TRUE(marks.insert(3));
    {
        InterruptAfter check(2);  // during the resize, after its first slice
        EXPECT_THROW(marks.resize(3 * INTERRUPT_SLICE<uint32_t>), Interrupted);
    }
    EXPECT_EQ(marks.size(), 10u);
    EXPECT_TRUE(marks.contains(3));
    EXPECT_FALSE(marks.contains(4));
    EXPECT_FALSE(marks.insert(3));
}

// A reset forgets every member, also when the generation wraps around:
// stamps older than the wrap must not count again when their generation
// comes round (nodes 0 and 3 here, stamped in generation 2).
TEST(Interrupt, AStampedSetResetForgetsEveryMemberAcrossTheWrapAround) {
    StampedSet marks(4);
    marks.reset();
    EXPECT_TRUE(marks.insert(0));
    EXPECT_TRUE(marks.insert(3));
    marks.set_generation(0xFFFFFFFEu);
    for (int round = 0; round < 4; ++round) {  // generations 2^32 - 1, 1, 2, 3
        marks.reset();
        SCOPED_TRACE(::testing::Message() << "generation " << marks.generation());
        for (size_t i = 0; i < 4; ++i) EXPECT_FALSE(marks.contains(i));
        EXPECT_TRUE(marks.insert(1));
        EXPECT_TRUE(marks.insert(2));
        EXPECT_FALSE(marks.insert(1));
        EXPECT_TRUE(marks.contains(2));
    }
}

TEST(Interrupt, DenseIdsNumberKeysInOrderOfFirstAppearance) {
    // Against a map: 300,000 draws of 100,000 distinct keys, so the table
    // grows many times; integer keys (the standard hash is the key itself)
    // and text keys looked up by view.
    DenseIds<int64_t> numbers("full");
    DenseIds<std::string> labels("full");
    std::unordered_map<int64_t, uint32_t> expected;
    uint64_t x = 7;
    for (int i = 0; i < 300000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        const int64_t key = static_cast<int64_t>((x >> 33) % 100000) * 1000003;
        const uint32_t id = expected.try_emplace(key, static_cast<uint32_t>(expected.size())).first->second;
        ASSERT_EQ(numbers.id(key), id);
        const std::string text = "n" + std::to_string(key);
        ASSERT_EQ(labels.id(std::string_view(text)), id);
    }
    EXPECT_EQ(numbers.size(), expected.size());
    EXPECT_EQ(labels.size(), expected.size());
    expect_interrupted("DenseIds", [] {
        DenseIds<int64_t> ids("full");
        for (int64_t k = 0; k < 200000; ++k) ids.id(k * 7);
    });
}

TEST(Interrupt, ACallerWaitingForWorkersChecksAndStopsTheJob) {
    // The calling thread's items end at once, the workers' items run until
    // the job is abandoned: the calling thread is left waiting, and only a
    // check while it waits can stop the job. The installed check fires on the
    // calling thread only. A job that is never stopped spins for ever, and the
    // test runner's timeout fails the test.
    WorkerPool pool(4);
    if (pool.thread_count() < 2) GTEST_SKIP() << "no worker threads";
    std::atomic<int> started{0}, abandoned{0};
    InterruptAfter check(1);
    EXPECT_THROW(pool.run(
                     16,
                     [&](uint32_t t, size_t) {
                         if (t == 0) {
                             // Hand the workers an item before taking the next one.
                             while (started == 0) std::this_thread::yield();
                             return;
                         }
                         ++started;
                         try {
                             for (;;) check_interrupt();
                         } catch (const JobAbandoned&) {
                             ++abandoned;
                             throw;
                         }
                     },
                     1),
                 Interrupted);
    EXPECT_GE(abandoned.load(), 1);
}
