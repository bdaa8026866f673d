// A pool of worker threads for one parallel computation (a hierarchy build,
// a batch of fragility queries, betweenness sources); the threads live as
// long as the pool. Every parallel call of the library runs on one, so
// thread_limit() (core/thread_limit.h) bounds the threads of each.
//
// run(count, body, chunk) calls body(t, i) once for every item i < count and
// returns when all calls are done. Thread t (0 = the calling thread, which
// always works too) takes `chunk` items at a time from a shared counter, so
// costly items do not leave other threads idle. When each item writes only
// its own result slot and each thread only its own workspace t, the results
// do not depend on which thread ran what, nor on the thread count.
//
// Behaviour on a busy machine: a worker joins a job only while items are
// left, and the caller waits only for workers that hold items, never for one
// that has not been scheduled yet. Idle workers spin for a few microseconds
// (so that jobs following each other closely need no wake-up), then block.
// A job of at most one chunk runs on the calling thread alone, and so does
// every job of a pool made inside an item of another pool's job: such a pool
// starts no threads (thread_count() is 1), so nested parallel code does not
// multiply the threads.
//
// Errors: the first exception of an item stops the job (no thread starts
// another item, and items that call check_interrupt() (core/interrupt.h)
// stop at their next check) and is rethrown on the calling thread once every
// thread has let go of the job; the pool stays usable. The calling thread
// also runs check_interrupt() while it waits for the workers' last items,
// and an interrupt there stops the job in the same way.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "core/interrupt.h"
#include "core/thread_limit.h"

namespace sontix {

namespace detail {
// Set on a pool's worker threads, and on a calling thread while it runs a
// job: pools made there start no threads.
inline thread_local bool inside_pool_job = false;
}  // namespace detail

class WorkerPool {
public:
    // `threads` counts the calling thread; 0 or 1 starts no worker. At most
    // thread_limit() threads run (core/thread_limit.h); fewer workers start
    // when the platform refuses a thread, none inside a job.
    explicit WorkerPool(uint32_t threads) {
        if (detail::inside_pool_job || threads <= 1) return;
        threads = std::min(threads, thread_limit());
        for (uint32_t t = 1; t < threads; ++t) {
            try {
                workers_.emplace_back([this, t] { work(t); });
            } catch (const std::system_error&) {
                break;  // run with the threads that did start
            }
        }
    }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    uint32_t thread_count() const { return static_cast<uint32_t>(workers_.size()) + 1; }

    // `chunk` items are taken at a time; 0 chooses count / (8 x threads).
    template <class Body>
    void run(size_t count, Body&& body, size_t chunk = 0) {
        if (count == 0) return;
        if (chunk == 0) chunk = std::max<size_t>(1, count / (8 * size_t{thread_count()}));
        if (workers_.empty() || count <= chunk || detail::inside_pool_job) {
            for (size_t i = 0; i < count; ++i) body(0u, i);
            return;
        }
        using Callable = std::remove_reference_t<Body>;
        job_.invoke = [](const void* context, uint32_t t, size_t i) {
            (*static_cast<Callable*>(const_cast<void*>(context)))(t, i);
        };
        job_.context = std::addressof(body);
        job_.count = count;
        job_.chunk = chunk;
        next_.store(0, std::memory_order_relaxed);
        error_ = nullptr;
        abandoned_.store(false, std::memory_order_relaxed);
        const uint64_t round = (state_.load(std::memory_order_relaxed) >> 32) + 1;  // odd: open
        state_.store(round << 32, std::memory_order_seq_cst);
        if (sleepers_.load(std::memory_order_seq_cst) > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            start_.notify_all();
        }
        detail::inside_pool_job = true;
        execute(0);
        detail::inside_pool_job = false;
        close(round);
        if (error_) std::rethrow_exception(error_);
    }

private:
    struct Job {
        void (*invoke)(const void*, uint32_t, size_t) = nullptr;
        const void* context = nullptr;
        size_t count = 0, chunk = 1;
    };

    // Idle threads spin this long before they block.
    static constexpr std::chrono::microseconds SPIN{50};
    // A calling thread waiting for the workers' last items checks for an
    // interrupt this often.
    static constexpr std::chrono::milliseconds WAIT_CHECK{10};
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }
    // Spins until ready() or for at most SPIN; returns ready().
    template <class Ready>
    static bool spin_until(Ready&& ready) {
        const auto until = std::chrono::steady_clock::now() + SPIN;
        for (;;) {
            for (int i = 0; i < 64; ++i) {
                if (ready()) return true;
                pause();
            }
            if (std::chrono::steady_clock::now() >= until) return ready();
        }
    }

    void execute(uint32_t t) {
        const std::atomic<bool>* const outer = detail::abandoned_job;  // a job of another pool
        detail::abandoned_job = &abandoned_;
        try {
            for (;;) {
                const size_t begin = next_.fetch_add(job_.chunk, std::memory_order_relaxed);
                if (begin >= job_.count) break;
                const size_t end = std::min(job_.count, begin + job_.chunk);
                for (size_t i = begin; i < end && !abandoned_.load(std::memory_order_relaxed); ++i)
                    job_.invoke(job_.context, t, i);
            }
        } catch (const JobAbandoned&) {
            // Stopped because another item threw; that exception is the one kept.
        } catch (...) {
            abandon(std::current_exception());
        }
        detail::abandoned_job = outer;
    }

    // Stops the job for `error`, the first exception kept: no thread starts
    // another item, and items stop at their next check_interrupt().
    void abandon(std::exception_ptr error) {
        next_.store(job_.count, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(mutex_);
        if (!error_) error_ = std::move(error);
        abandoned_.store(true);  // after error_: a JobAbandoned is never the first
    }

    // Ends the open round once no worker holds it; afterwards no worker can
    // join it, so the job's fields may be reused. While workers still hold
    // items, the calling thread, which has none left, runs check_interrupt()
    // every WAIT_CHECK: an interrupt then stops the job as an item's
    // exception would, so it is not kept waiting for the workers' items to
    // end (they may be long, and the check acts on the calling thread only).
    void close(uint64_t round) {
        for (;;) {
            uint64_t open = round << 32;  // no worker inside
            if (state_.compare_exchange_strong(open, (round + 1) << 32, std::memory_order_acq_rel)) return;
            auto drained = [&] { return (state_.load(std::memory_order_seq_cst) & 0xFFFFFFFFu) == 0; };
            if (spin_until(drained)) continue;
            bool done;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                caller_waiting_.store(true, std::memory_order_seq_cst);
                done = done_.wait_for(lock, WAIT_CHECK, drained);
                caller_waiting_.store(false, std::memory_order_relaxed);
            }
            if (!done && !abandoned_.load(std::memory_order_relaxed)) {
                try {
                    check_interrupt();
                } catch (...) {
                    abandon(std::current_exception());
                }
            }
        }
    }

    // Joins round `round` if it is still open; false when it has closed.
    bool join(uint64_t round) {
        uint64_t state = state_.load(std::memory_order_relaxed);
        while ((state >> 32) == round)
            if (state_.compare_exchange_weak(state, state + 1, std::memory_order_acquire)) return true;
        return false;
    }
    void leave() {
        if ((state_.fetch_sub(1, std::memory_order_seq_cst) & 0xFFFFFFFFu) == 1 &&
            caller_waiting_.load(std::memory_order_seq_cst)) {
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_one();
        }
    }

    void work(uint32_t t) {
        detail::inside_pool_job = true;
        uint64_t seen = 0;  // the last round this thread looked at
        auto fresh = [&] {
            const uint64_t round = state_.load(std::memory_order_seq_cst) >> 32;
            return (round & 1) != 0 && round != seen;
        };
        for (;;) {
            if (!spin_until(fresh)) {
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1, std::memory_order_seq_cst);
                start_.wait(lock, [&] { return stop_ || fresh(); });
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                if (stop_) return;
            }
            seen = state_.load(std::memory_order_acquire) >> 32;
            if ((seen & 1) == 0 || !join(seen)) continue;
            // Items may be gone already; then the thread leaves at once.
            if (next_.load(std::memory_order_relaxed) < job_.count) execute(t);
            leave();
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    bool stop_ = false;  // under mutex_
    // High 32 bits: the round, odd while a job is open; low 32 bits: the
    // workers inside the open job.
    std::atomic<uint64_t> state_{0};
    std::atomic<uint32_t> sleepers_{0};
    std::atomic<bool> caller_waiting_{false};
    Job job_;
    std::atomic<size_t> next_{0};
    std::exception_ptr error_;
    std::atomic<bool> abandoned_{false};  // an item threw: the job is being abandoned
};

}  // namespace sontix
