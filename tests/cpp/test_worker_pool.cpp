// Worker pool: every item runs once whatever the threads and chunks, small
// jobs and pools made inside a job stay on one thread, and errors and
// interrupts reach the calling thread with the pool still usable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/interrupt.h"
#include "core/worker_pool.h"

using namespace sontix;

namespace {

struct Interrupted {};

std::thread::id interrupted_thread;

// Like the Python module's check: acts only on one thread (there, the one
// holding the interpreter lock).
void interrupt_on_that_thread() {
    if (std::this_thread::get_id() == interrupted_thread) throw Interrupted{};
}

// Runs `count` items and checks each ran exactly once, on a valid thread.
void expect_every_item_once(WorkerPool& pool, size_t count, size_t chunk) {
    std::vector<std::atomic<int>> hits(count);
    std::atomic<bool> bad_thread{false};
    pool.run(
        count,
        [&](uint32_t t, size_t i) {
            if (t >= pool.thread_count()) bad_thread = true;
            hits[i].fetch_add(1);
        },
        chunk);
    for (size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 1) << "item " << i << " of " << count;
    EXPECT_FALSE(bad_thread.load());
}

}  // namespace

TEST(WorkerPool, EveryItemRunsOnceForAnyThreadsCountAndChunk) {
    EXPECT_GE(hardware_threads(), 1u);
    for (uint32_t threads : {0u, 1u, 2u, 3u, 8u}) {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.thread_count(), std::clamp(threads, 1u, thread_limit()));
        for (size_t count : {0u, 1u, 2u, 7u, 100u, 10007u})
            for (size_t chunk : {0u, 1u, 3u, 64u, 100000u}) expect_every_item_once(pool, count, chunk);
    }
}

TEST(WorkerPool, JobOfOneChunkRunsOnTheCallingThread) {
    WorkerPool pool(4);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> elsewhere{0};
    pool.run(
        16,
        [&](uint32_t t, size_t) {
            if (t != 0 || std::this_thread::get_id() != caller) ++elsewhere;
        },
        16);
    EXPECT_EQ(elsewhere.load(), 0);
}

TEST(WorkerPool, PoolsAndJobsInsideAJobStayOnTheirThread) {
    WorkerPool pool(4);
    std::vector<int> inner_threads(8, 0);
    std::vector<long> sums(8, 0);
    std::atomic<int> moved{0};
    pool.run(
        8,
        [&](uint32_t, size_t i) {
            const std::thread::id here = std::this_thread::get_id();
            WorkerPool inner(4);
            inner_threads[i] = static_cast<int>(inner.thread_count());
            inner.run(1000, [&](uint32_t t, size_t k) {
                if (t != 0 || std::this_thread::get_id() != here) ++moved;
                sums[i] += static_cast<long>(k);
            });
            // The outer pool's own run, called from its job, runs in place.
            pool.run(10, [&](uint32_t, size_t) {
                if (std::this_thread::get_id() != here) ++moved;
            });
        },
        1);
    for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(inner_threads[i], 1);
        EXPECT_EQ(sums[i], 999L * 1000 / 2);
    }
    EXPECT_EQ(moved.load(), 0);
    expect_every_item_once(pool, 1000, 0);  // and the pool still has its workers
}

TEST(WorkerPool, ErrorOfAnItemIsRethrownAndThePoolStaysUsable) {
    WorkerPool pool(4);
    std::atomic<int> ran{0};
    EXPECT_THROW(pool.run(100000,
                          [&](uint32_t, size_t i) {
                              ++ran;
                              if (i == 500) throw std::runtime_error("item 500");
                          }),
                 std::runtime_error);
    EXPECT_LT(ran.load(), 100000);  // the other items stopped being taken
    for (int round = 0; round < 3; ++round) expect_every_item_once(pool, 5000, 0);
}

TEST(WorkerPool, InterruptReachesTheCallerOnlyAndThePoolStaysUsable) {
    WorkerPool pool(4);
    interrupted_thread = std::this_thread::get_id();
    set_interrupt_check(&interrupt_on_that_thread);
    // Every item checks for an interrupt; the workers' items wait until the
    // calling thread has taken one, so the check certainly fires there.
    std::atomic<bool> caller_ran{false};
    std::atomic<int> checked_elsewhere{0};
    EXPECT_THROW(pool.run(
                     64,
                     [&](uint32_t t, size_t) {
                         if (t == 0) {
                             caller_ran = true;
                         } else {
                             while (!caller_ran) std::this_thread::yield();
                             ++checked_elsewhere;
                         }
                         check_interrupt();
                     },
                     1),
                 Interrupted);
    set_interrupt_check(nullptr);
    EXPECT_TRUE(caller_ran.load());
    for (int round = 0; round < 3; ++round) expect_every_item_once(pool, 5000, 1);
}

TEST(WorkerPool, WorkersThatWentToSleepTakeTheNextJob) {
    WorkerPool pool(4);
    if (pool.thread_count() < 2) GTEST_SKIP() << "no worker threads";
    for (int round = 0; round < 4; ++round) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // far past the spinning
        std::atomic<int> others{0};
        std::atomic<bool> release{false};
        // Items wait for a second thread, so the job ends only once a
        // worker has woken up and joined it.
        pool.run(
            4,
            [&](uint32_t t, size_t) {
                if (t != 0) {
                    ++others;
                    release = true;
                }
                while (!release) std::this_thread::yield();
            },
            1);
        EXPECT_GT(others.load(), 0);
    }
}
