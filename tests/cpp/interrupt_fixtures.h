// An installed interrupt check that throws after a number of calls on the
// calling thread, and the test that stops a call at its first, a middle and
// its last check. Shared by the interrupt tests of every area.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/interrupt.h"

namespace sontix::testing {

struct Interrupted : std::runtime_error {
    Interrupted() : std::runtime_error("interrupted") {}
};

// The check throws Interrupted at its `after`-th call on the thread that
// installed it; other threads pass.
inline std::thread::id owner;
inline std::atomic<long> calls_left{0};

inline void counting_check() {
    if (std::this_thread::get_id() == owner && calls_left.fetch_sub(1) == 1) throw Interrupted();
}

class InterruptAfter {
public:
    explicit InterruptAfter(long after) {
        owner = std::this_thread::get_id();
        calls_left = after;
        set_interrupt_check(&counting_check);
    }
    ~InterruptAfter() { set_interrupt_check(nullptr); }
};

// The check runs `handler` once, at its `at`-th call on the thread that
// installed it, as Python runs a signal handler at the check (a handler may
// make calls of its own); every other call passes.
inline std::function<void()> pending_handler;

inline void handler_check() {
    if (std::this_thread::get_id() != owner || calls_left.fetch_sub(1) != 1) return;
    std::function<void()> handler;
    handler.swap(pending_handler);
    handler();
}

class HandlerAt {
public:
    HandlerAt(long at, std::function<void()> handler) {
        owner = std::this_thread::get_id();
        calls_left = at;
        pending_handler = std::move(handler);
        set_interrupt_check(&handler_check);
    }
    ~HandlerAt() {
        set_interrupt_check(nullptr);
        pending_handler = nullptr;
    }
    // Whether the handler has run.
    bool ran() const { return calls_left.load() <= 0; }
};

// Runs `call` once without a check (what a first call makes and keeps, a
// graph's checksum or a query's workspace, is made there, so the runs below
// check alike), counts the checks of the next run on the calling thread,
// then runs it with a check that fires at the first, a middle and the last
// of them, and expects Interrupted to come out each time. With worker threads the calling
// thread's share of the items, and so its count of checks, differs from run
// to run: the check fires at the first and the second, and a run that ends
// without reaching the check (the calling thread checked fewer times) is run
// again; one that ends after the check fired has lost the exception.
inline void expect_interrupted(const char* name, const std::function<void()>& call, bool threaded = false) {
    set_interrupt_check(nullptr);
    call();
    const long many = 1L << 40;
    long checks = 0;
    // A threaded call's workers may take every item, leaving the calling
    // thread no check in one run: count again.
    for (int attempt = 1; checks == 0 && (attempt == 1 || (threaded && attempt <= 50)); ++attempt) {
        InterruptAfter counting(many);
        call();
        checks = many - calls_left.load();
    }
    ASSERT_GT(checks, 0) << name << " never checks";
    const std::vector<long> points = threaded ? std::vector<long>{1L, std::min(2L, checks)}
                                              : std::vector<long>{1L, (checks + 1) / 2, checks};
    for (long after : points) {
        for (int attempt = 1;; ++attempt) {
            InterruptAfter check(after);
            try {
                call();
            } catch (const Interrupted&) {
                break;
            } catch (const std::exception& e) {
                ADD_FAILURE() << name << ": threw " << e.what() << " instead";
                break;
            }
            if (calls_left.load() <= 0) {
                ADD_FAILURE() << name << ": finished although check " << after << " fired";
                break;
            }
            if (!threaded || attempt == 50) {
                ADD_FAILURE() << name << ": finished without reaching check " << after << " of " << checks;
                break;
            }
        }
    }
}

}  // namespace sontix::testing
