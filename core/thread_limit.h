// How many threads one parallel call may run: no more than the CPUs this
// process may run on, and no more than its user allows.
//
// thread_limit() is the least of
//   - the CPUs in the calling thread's affinity mask (the mask its worker
//     threads inherit), read at every call: a caller may narrow the mask
//     after the module has loaded (a task scheduler pinning its workers),
//     and the read is one system call;
//   - the CPU quota of the process's cgroups (cgroup_cpu_quota()), read
//     once, at the first call;
//   - the cap of set_thread_cap(), when one is set;
// and at least 1. Every WorkerPool keeps to it (core/worker_pool.h), so the
// defaults ("every hardware thread") and explicit thread counts of options
// records are capped alike; results do not depend on the thread count.
//
// The library reads no environment variables: the Python module reads
// SONTIX_NUM_THREADS at import and hands it to set_thread_cap().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <thread>

namespace sontix {

// Hardware threads as the platform reports them; a report of 0 counts as 1.
inline uint32_t hardware_threads() {
    const uint32_t reported = std::thread::hardware_concurrency();
    return reported == 0 ? 1 : reported;
}

// CPUs in the calling thread's affinity mask; hardware_threads() where the
// platform offers no mask.
uint32_t affinity_cpus();

// CPUs granted by the CPU quotas of the cgroups that <root>/proc/self/cgroup
// names, in the hierarchies that <root>/proc/self/mountinfo mounts (root ""
// is the running system; tests point it at a folder of made-up files).
// Along each cgroup's path up to its hierarchy's root, a cgroup v2 cpu.max
// ("max" or "<quota> <period>") and a cgroup v1 cpu.cfs_quota_us (-1: none)
// with cpu.cfs_period_us each grant ceil(quota / period) CPUs, at least 1;
// the least grant counts. 0 when no quota applies; missing or malformed
// files grant nothing.
uint32_t cgroup_cpu_quota(const std::string& root = "");

// A thread count written as text (an environment variable's value): a
// positive decimal integer, blanks around it allowed; values past the
// uint32_t range count as its largest. 0 for anything else ("0", "-3",
// "abc", "").
uint32_t parse_thread_count(std::string_view text);

// Caps every later thread_limit() at `cap`; 0 lifts the cap.
void set_thread_cap(uint32_t cap);

// The least of the bounds, 0 standing for "no bound"; at least 1.
uint32_t combine_thread_limit(uint32_t affinity, uint32_t quota, uint32_t cap);

// Threads one parallel call may run, the calling thread included.
uint32_t thread_limit();

}  // namespace sontix
