// A pool of worker threads for one parallel computation (a hierarchy build,
// a batch of fragility queries); the threads live as long as the pool.
// run(count, body) calls body(t, i) once for every item i < count, thread t
// (0 = the calling thread) taking items in chunks from a shared counter, so
// costly items do not leave other threads idle. When each item writes only
// its own result slot and each thread only its own workspace t, the results
// do not depend on which thread ran what. The first exception of an item is
// rethrown on the calling thread after all threads are done with the job:
// once an item has thrown, no thread starts another item, and items that
// call check_interrupt() (core/interrupt.h) stop at their next check.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

// Hardware threads as the platform reports them; a report of 0 counts as 1.
inline uint32_t hardware_threads() {
    const uint32_t reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

class WorkerPool {
public:
    explicit WorkerPool(uint32_t threads) {
        for (uint32_t t = 1; t < threads; ++t) {
            try {
                workers_.emplace_back([this, t] { work(t); });
            } catch (const std::system_error&) {
                break;  // run with the threads that did start
            }
        }
    }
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
        if (workers_.empty() || count == 1) {
            for (size_t i = 0; i < count; ++i) body(0u, i);
            return;
        }
        std::function<void(uint32_t, size_t)> job = [&body](uint32_t t, size_t i) { body(t, i); };
        job_ = &job;
        count_ = count;
        chunk_ = chunk != 0 ? chunk : std::max<size_t>(1, count / (8 * thread_count()));
        next_.store(0);
        error_ = nullptr;
        abandoned_.store(false);
        busy_.store(static_cast<uint32_t>(workers_.size()));
        round_.fetch_add(1);
        // A worker either sees the new round while spinning or has announced
        // itself asleep before it checks the round under the lock.
        if (sleepers_.load() > 0) {
            std::lock_guard<std::mutex> lock(mutex_);
            start_.notify_all();
        }
        execute(0);
        for (int spin = 0; spin < SPIN && busy_.load() != 0; ++spin) pause();
        if (busy_.load() != 0) {
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [this] { return busy_.load() == 0; });
        }
        job_ = nullptr;
        if (error_) std::rethrow_exception(error_);
    }

private:
    // Jobs often follow each other closely, with a short serial step of the
    // calling thread in between, so threads spin briefly before they sleep:
    // a wake-up through the condition variable costs more than a small job.
    static constexpr int SPIN = 1 << 14;
    static void pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    void execute(uint32_t t) {
        const std::atomic<bool>* const outer = detail::abandoned_job;  // a job of another pool
        detail::abandoned_job = &abandoned_;
        try {
            for (;;) {
                size_t begin = next_.fetch_add(chunk_);
                if (begin >= count_) break;
                size_t end = std::min(count_, begin + chunk_);
                for (size_t i = begin; i < end && !abandoned_.load(std::memory_order_relaxed); ++i) (*job_)(t, i);
            }
        } catch (const JobAbandoned&) {
            // Stopped because another item threw; that exception is the one kept.
        } catch (...) {
            next_.store(count_);  // the other threads stop taking items
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_) error_ = std::current_exception();
            abandoned_.store(true);  // after error_: a JobAbandoned is never the first
        }
        detail::abandoned_job = outer;
    }
    void work(uint32_t t) {
        uint64_t seen = 0;
        for (;;) {
            for (int spin = 0; spin < SPIN && round_.load() == seen; ++spin) pause();
            if (round_.load() == seen) {
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1);
                start_.wait(lock, [&] { return stop_ || round_.load() != seen; });
                sleepers_.fetch_sub(1);
                if (stop_) return;
            }
            seen = round_.load();
            execute(t);
            if (busy_.fetch_sub(1) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    bool stop_ = false;  // under mutex_
    std::atomic<uint64_t> round_{0};
    std::atomic<uint32_t> busy_{0}, sleepers_{0};
    const std::function<void(uint32_t, size_t)>* job_ = nullptr;
    size_t count_ = 0, chunk_ = 1;
    std::atomic<size_t> next_{0};
    std::exception_ptr error_;
    std::atomic<bool> abandoned_{false};  // an item threw: the job is being abandoned
};

}  // namespace sontix
