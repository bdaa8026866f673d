// One call at a time on an object whose calls share a workspace (CHQuery,
// BlockedCHQuery). A second call can start on such an object while a first
// one runs whenever the first hands control to foreign code: the installed
// interrupt check (core/interrupt.h; the Python module runs signal handlers
// there, which may call anything, or sleep and let another thread in), a
// callback such as an edge predicate, or a second thread that ignores the
// one-thread-at-a-time rule. That call would rewrite the workspace under the
// first one; it is refused instead, with std::runtime_error "<class> is
// already running a call", and the running call goes on unharmed.
//
// Cost per call: one atomic exchange on entry and one store on the way out.
#pragma once

#include <atomic>
#include <stdexcept>
#include <string>

namespace sontix {

// Set while a call runs on the object that holds it. A copy of that object
// has a workspace of its own, so a copied flag starts clear.
class CallFlag {
public:
    CallFlag() noexcept = default;
    CallFlag(const CallFlag&) noexcept {}
    CallFlag& operator=(const CallFlag&) noexcept { return *this; }

private:
    friend class ExclusiveCall;
    std::atomic<bool> running_{false};
};

// Holds a CallFlag for its own lifetime and clears it on every way out
// (return or exception); throws when the flag is already held.
class ExclusiveCall {
public:
    // `class_name` names the object in the refusal.
    ExclusiveCall(CallFlag& flag, const char* class_name) : flag_(flag) {
        if (flag_.running_.exchange(true, std::memory_order_acquire)) refuse(class_name);
    }
    ~ExclusiveCall() { flag_.running_.store(false, std::memory_order_release); }
    ExclusiveCall(const ExclusiveCall&) = delete;
    ExclusiveCall& operator=(const ExclusiveCall&) = delete;

private:
    [[noreturn, gnu::cold, gnu::noinline]] static void refuse(const char* class_name) {
        throw std::runtime_error(std::string(class_name) + " is already running a call");
    }

    CallFlag& flag_;
};

}  // namespace sontix
