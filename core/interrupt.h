// Interruption of long calls. Every loop of the library that can run for a
// tenth of a second on a large input calls check_interrupt(): once per item
// where items are searches or queries, and through the helpers below where
// items take nanoseconds (passes over arrays, search pops, sorts, fills and
// copies), so that a check comes every few milliseconds at most. It runs the
// check installed by the embedding program, which throws to abandon the call
// (the Python module installs one that raises KeyboardInterrupt once Ctrl-C
// is pending). Without an installed check it does nothing. Code that calls it
// must leave every object it was given usable when it throws: throw before
// changing a caller's object, or restore it on the way out. Not covered: the
// sparse factorisations and eigensolvers (Eigen, Spectra) and the reading
// library's own work, which run as one call each; and no check runs while
// a lock is held, since the installed check may run code that calls back
// into the library.
//
// The check runs on whichever thread calls check_interrupt(); the installed
// check itself decides which threads may act (the Python one acts only on a
// thread that holds the interpreter lock, never on a worker). On the threads
// of a WorkerPool job, check_interrupt() also stops the item at hand once
// another item of the job has thrown (JobAbandoned), so a job interrupted on
// the calling thread ends within one check interval on every thread. A call
// made by the installed check itself (from a signal handler) is a call of its
// own: the job of the thread it runs on is not its job.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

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

namespace detail {
// The installed check runs outside the job the thread works for: code it
// runs (a Python signal handler) may make calls of its own, which must
// neither see that job's abandonment as theirs nor leave it unseen.
[[gnu::noinline]] inline void run_check(InterruptCheck check) {
    struct Restore {
        const std::atomic<bool>* job;
        ~Restore() { abandoned_job = job; }
    } restore{std::exchange(abandoned_job, nullptr)};
    check();
}
}  // namespace detail

// Runs the installed check; cheap enough for every item of a loop whose items
// take a microsecond or more.
inline void check_interrupt() {
    if (const std::atomic<bool>* abandoned = detail::abandoned_job;
        abandoned != nullptr && abandoned->load(std::memory_order_relaxed))
        throw JobAbandoned();
    if (InterruptCheck check = detail::interrupt_check.load(std::memory_order_relaxed))
        detail::run_check(check);
}

// Passes whose items take nanoseconds (a pass over a graph's arrays) check
// once per INTERRUPT_STRIDE items, well under a millisecond of work apart,
// at the cost of a test and a branch per item.
inline constexpr uint64_t INTERRUPT_STRIDE = uint64_t{1} << 16;

// For a loop over positions: checks when `position` starts a stride (0
// included), so even a short pass checks once.
inline void check_interrupt_at(uint64_t position) {
    if (position % INTERRUPT_STRIDE == 0) check_interrupt();
}

// A pass's source that stays as it is. A pass that reads another program's
// buffer takes a check, called after each interrupt check, that throws once
// the source may no longer be read (code the interrupt check ran, a signal
// handler, may have moved or freed that buffer).
struct SourceUnchanged {
    void operator()() const {}
};

// For a plain pass over the positions 0 .. n - 1 (no early exit): body(i)
// for each, with a check before each stride (and unchanged() after it). The
// loop inside a stride holds no call, so the compiler unrolls or vectorises
// it as the plain loop; the hot passes (graph construction, reversal) take
// this form.
template <class Index, class Body, class Unchanged = SourceUnchanged>
void in_strides(Index n, Body&& body, Unchanged&& unchanged = {}) {
    constexpr Index stride = static_cast<Index>(INTERRUPT_STRIDE);
    for (Index begin = 0; begin < n;) {
        check_interrupt();
        unchanged();
        const Index end = n - begin > stride ? static_cast<Index>(begin + stride) : n;
        for (Index i = begin; i < end; ++i) body(i);
        begin = end;
    }
}

namespace detail {
// The check of a countdown, out of line and marked rare, so that the search
// loop it sits in is compiled as if it were not there.
[[gnu::cold, gnu::noinline]] inline void check_interrupt_rarely() { check_interrupt(); }
}  // namespace detail

// For a loop without a position of its own (a search's pops, a sort's
// comparisons): tick() once per item checks after every `Stride` items (none
// in a run of fewer), so that short runs, such as the many small searches of
// a query object, never pay for a check. The stride is shorter than a
// pass's: a pop that misses the cache on a large graph takes a microsecond.
template <uint32_t Stride = 4096>
class InterruptCountdown {
public:
    void tick() {
        if (--left_ == 0) [[unlikely]] {
            left_ = Stride;
            detail::check_interrupt_rarely();
        }
    }

    // For a loop whose items differ in size (a node and its arcs, a point
    // and the ring segments it may test): counts `count` items at once, and
    // checks once the items counted since the last check reach the stride.
    // An item of a stride or more checks by itself.
    void tick(uint64_t count) {
        if (count >= left_) [[unlikely]] {
            left_ = Stride;
            detail::check_interrupt_rarely();
        } else {
            left_ -= static_cast<uint32_t>(count);
        }
    }

private:
    uint32_t left_ = Stride;
};

// Filling or copying a large array takes a while (a gigabyte, the first
// touch of fresh memory included): it goes in slices of
// INTERRUPT_SLICE_BYTES with a check before each.
inline constexpr size_t INTERRUPT_SLICE_BYTES = size_t{1} << 22;

template <class T>
inline constexpr size_t INTERRUPT_SLICE = INTERRUPT_SLICE_BYTES / sizeof(T) > 0
                                              ? INTERRUPT_SLICE_BYTES / sizeof(T)
                                              : 1;

// Makes `v` hold n elements (reserved first), each slice value-initialised
// and then filled by fill(first, count).
template <class T, class Fill>
[[gnu::noinline]] void fill_in_slices(std::vector<T>& v, uint64_t n, Fill&& fill) {
    v.clear();
    v.reserve(n);
    while (v.size() < n) {
        check_interrupt();
        const size_t at = v.size();
        const size_t count = static_cast<size_t>(std::min<uint64_t>(INTERRUPT_SLICE<T>, n - at));
        v.resize(at + count);
        fill(v.data() + at, count);
    }
}

// Makes `v` hold n copies of `value`: an array of one slice by assign, a
// larger one by fill_in_slices. Not by growing a reserved array with
// resize(size, value): libstdc++ fills that way at a third to a fifth of the
// speed of assign (a query's workspace on a road graph of 72,800 nodes took
// 4 ms against 1.5 ms per call).
template <class T>
[[gnu::noinline]] void assign_in_slices(std::vector<T>& v, uint64_t n, const T& value) {
    if (n <= INTERRUPT_SLICE<T>) {
        check_interrupt();
        v.assign(static_cast<size_t>(n), value);
        return;
    }
    fill_in_slices(v, n, [&value](T* out, size_t count) { std::fill_n(out, count, value); });
}

// Copies `count` elements from `from` to `to` (trivially copyable), with a
// check before each slice (and unchanged() after it).
template <class T, class Unchanged = SourceUnchanged>
[[gnu::noinline]] void copy_in_slices(const T* from, size_t count, T* to, Unchanged&& unchanged = {}) {
    for (size_t done = 0; done < count; done += INTERRUPT_SLICE<T>) {
        check_interrupt();
        unchanged();
        std::memcpy(to + done, from + done, std::min(INTERRUPT_SLICE<T>, count - done) * sizeof(T));
    }
}

// Copies `count` elements of type T that lie `stride` bytes apart from
// `from` (a strided view of another program's buffer, whose elements need not
// be aligned for T) into to[0 .. count), each as convert(value, position),
// with a check before each stride (and unchanged() after it). Each element
// is read by value (memcpy): a reference or pointer to T at a misaligned
// address is undefined.
template <class T, class Out, class Convert, class Unchanged = SourceUnchanged>
void copy_strided(const char* from, std::ptrdiff_t stride, size_t count, Out* to, Convert&& convert,
                  Unchanged&& unchanged = {}) {
    in_strides(
        count,
        [&](size_t i) {
            T value;
            std::memcpy(&value, from + static_cast<std::ptrdiff_t>(i) * stride, sizeof(T));
            to[i] = convert(value, i);
        },
        unchanged);
}

namespace detail {
// sort(first, last, comparison) with the comparisons ticking a countdown when
// the range is at least a stride long.
template <class It, class Less, class Sort>
void sort_ticking(It first, It last, Less& less, Sort&& sort) {
    if (static_cast<uint64_t>(last - first) < INTERRUPT_STRIDE) return sort(first, last, less);
    InterruptCountdown<> interrupt;
    sort(first, last, [&](const auto& a, const auto& b) {
        interrupt.tick();
        return less(a, b);
    });
}
}  // namespace detail

// std::sort and std::stable_sort of ranges that can be large (an entry per
// edge of a graph): the comparisons tick a countdown. A range shorter than a
// stride sorts in a few milliseconds and is sorted without one. An interrupt
// leaves the range in an unspecified order (some elements may be repeated
// in place of others), so sort only what is thrown away with the call.
template <class It, class Less = std::less<>>
void interruptible_sort(It first, It last, Less less = {}) {
    detail::sort_ticking(first, last, less, [](It a, It b, auto&& c) { std::sort(a, b, c); });
}

template <class It, class Less = std::less<>>
void interruptible_stable_sort(It first, It last, Less less = {}) {
    detail::sort_ticking(first, last, less, [](It a, It b, auto&& c) { std::stable_sort(a, b, c); });
}

}  // namespace sontix
