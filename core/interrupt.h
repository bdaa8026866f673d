// Interruption of long calls. The library's long loops (per source, per pair,
// per pass) call check_interrupt() at coarse intervals; it runs the check
// installed by the embedding program, which throws to abandon the call (the
// Python module installs one that raises KeyboardInterrupt once Ctrl-C is
// pending). Without an installed check it does nothing. Code that calls it
// must leave every object it was given usable when it throws: throw before
// changing a caller's object, or restore it on the way out.
//
// The check runs on whichever thread calls check_interrupt(); the installed
// check itself decides which threads may act (the Python one acts only on a
// thread that holds the interpreter lock, never on a worker). On the threads
// of a WorkerPool job, check_interrupt() also stops the item at hand once
// another item of the job has thrown (JobAbandoned), so a job interrupted on
// the calling thread ends within one check interval on every thread.
#pragma once

#include <atomic>
#include <exception>

namespace sontix {

using InterruptCheck = void (*)();

// Thrown by check_interrupt() on a thread whose WorkerPool job was abandoned
// (another of its items threw); the pool drops it and rethrows the first.
struct JobAbandoned final : std::exception {
    const char* what() const noexcept override { return "job abandoned"; }
};

namespace detail {
inline std::atomic<InterruptCheck> interrupt_check{nullptr};
// While a thread runs items of a WorkerPool job: the job's abandoned flag.
inline thread_local const std::atomic<bool>* abandoned_job = nullptr;
}  // namespace detail

// Installs `check` for the whole process (nullptr removes it). Meant to be
// called once, when the embedding program starts.
inline void set_interrupt_check(InterruptCheck check) {
    detail::interrupt_check.store(check, std::memory_order_release);
}

// Runs the installed check; cheap enough for every item of a loop whose items
// take a microsecond or more.
inline void check_interrupt() {
    if (const std::atomic<bool>* abandoned = detail::abandoned_job;
        abandoned != nullptr && abandoned->load(std::memory_order_relaxed))
        throw JobAbandoned();
    if (InterruptCheck check = detail::interrupt_check.load(std::memory_order_relaxed)) check();
}

}  // namespace sontix
