// Thread limit: the cgroup CPU quota read from made-up /proc and /sys files,
// the parsing of a thread count, the least of the bounds, and the parallel
// calls keeping to the limit whatever thread count their options ask for.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analysis/betweenness.h"
#include "analysis/route_fragility.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/shortcut_index.h"
#include "core/thread_limit.h"
#include "core/worker_pool.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::TempFolder;

namespace {

// Zero stands for a bound that is not set: cgroup_cpu_quota returns it when no quota applies, and
// combine_thread_limit skips it, so three unset bounds give the largest uint32_t.
constexpr uint32_t NONE = 0;

// A made-up system root: each file written at its path below the folder.
std::string fake_root(const TempFolder& folder, const std::map<std::string, std::string>& files) {
    for (const auto& [path, text] : files) {
        // Parent folders are made first, since the write only creates the file itself and nested
        // paths such as sys/fs/cgroup/a/b/cpu.max would otherwise fail to open.
        std::filesystem::create_directories(std::filesystem::path(folder.file(path)).parent_path());
        folder.write(path, text);
    }
    // The folder's own path (its name joined with an empty one) is handed to the reader in place
    // of the real root, under which the relative paths proc/... and sys/... were written.
    return folder.file("");
}

// One cgroup2 mount: the filesystem type follows the " - " separator, the mount's root is "/" and
// its mount point is /sys/fs/cgroup.
const char* const V2_MOUNT = "30 23 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
// A cgroup v1 layout: a tmpfs at /sys/fs/cgroup holding a cpu,cpuacct controller and a cpuset
// controller, each mounted at its own root "/".
const char* const V1_MOUNTS =
    "32 23 0:29 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
    "33 32 0:30 / /sys/fs/cgroup/cpu,cpuacct rw,relatime shared:9 - cgroup cgroup rw,cpu,cpuacct\n"
    "35 32 0:32 / /sys/fs/cgroup/cpuset rw,relatime - cgroup cgroup rw,cpuset\n";
// Relative, with no leading slash, so that it joins below the made-up root like every other file
// path of the cases.
const std::string V1_CPU = "sys/fs/cgroup/cpu,cpuacct";

// Threads of this process, from /proc/self/status.
uint32_t process_threads() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.starts_with("Threads:")) return static_cast<uint32_t>(std::stoul(line.substr(8)));
    return 0;
}

// The most threads of this process at an interrupt check of the call that
// extra_threads_during runs.
std::atomic<uint32_t> peak_threads{0};

void count_threads() {
    const uint32_t now = process_threads();
    // Raises peak_threads to `now` from any number of threads at once: a failed
    // compare_exchange_weak reloads `seen`, and the loop ends once the stored peak is at least
    // `now` or the exchange succeeds.
    for (uint32_t seen = peak_threads; now > seen && !peak_threads.compare_exchange_weak(seen, now);) {
    }
}

// The most threads beyond those already running that the interrupt checks
// of `call` see (core/interrupt.h). The threads of a call live as long as
// the call, and every thread checks in the items it runs, the calling
// thread too: a check made while they run sees them all, however late the
// machine runs each thread.
uint32_t extra_threads_during(const std::function<void()>& call) {
    const uint32_t before = process_threads();
    // Resetting the peak to the baseline keeps the difference returned below from going negative,
    // even when no check runs during the call.
    peak_threads = before;
    // The check is installed only after the baseline is read, so the baseline counts the threads
    // already running, the calling thread included.
    set_interrupt_check(&count_threads);
    call();
    set_interrupt_check(nullptr);
    return peak_threads - before;
}

class CapThreads {
public:
    // Sets a process-wide cap for the lifetime of the object; the destructor's cap of 0 means no
    // cap, which the checks after each capped block rely on to see the uncapped limit again.
    explicit CapThreads(uint32_t cap) { set_thread_cap(cap); }
    ~CapThreads() { set_thread_cap(0); }
};

}  // namespace

TEST(ThreadLimit, CgroupQuotaFromMadeUpFiles) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        uint32_t cpus;
    };
    // Worked cases: 150000/100000 is 1.5 CPUs and rounds up to 2, while 20000/100000 still grants
    // 1. Along a path the least quota wins: job's 2.5 (to 3) beats user.slice's 6, and a/b's
    // 100000/50000 = 2 beats a's 9. A v1 parent's 100001/100000 is just over 1 and rounds up to 2.
    const std::vector<Case> cases{
        {"v2 quota of 1.5 CPUs rounds up",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/cpu.max", "150000 100000\n"}},
         2},
        {"v2 quota below one CPU grants one",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/cpu.max", "20000 100000\n"}},
         1},
        {"v2 whole CPUs",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/cpu.max", "400000 100000\n"}},
         4},
        {"v2 quota without a period",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/cpu.max", "300000\n"}},
         3},
        {"v2 max is no quota",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
         NONE},
        {"v2 the least quota along the path counts",
         {{"proc/self/cgroup", "0::/user.slice/job/task\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/user.slice/job/task/cpu.max", "max 100000\n"},
          {"sys/fs/cgroup/user.slice/job/cpu.max", "250000 100000\n"},
          {"sys/fs/cgroup/user.slice/cpu.max", "600000 100000\n"}},
         3},
        {"v2 a deeper quota below a looser one",
         {{"proc/self/cgroup", "0::/a/b/\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/a/b/cpu.max", "100000 50000\n"},
          {"sys/fs/cgroup/a/cpu.max", "900000 100000\n"}},
         2},
        {"v2 mount showing the process's own cgroup (a container)",
         {{"proc/self/cgroup", "0::/kubepods/pod7/c1\n"},
          {"proc/self/mountinfo", "41 40 0:26 /kubepods/pod7/c1 /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/cpu.max", "200000 100000\n"},
          {"sys/fs/cgroup/kubepods/pod7/c1/cpu.max", "100000 100000\n"}},
         2},
        {"v2 path outside the mount's root reads the mount point",
         {{"proc/self/cgroup", "0::/elsewhere/x\n"},
          {"proc/self/mountinfo", "41 40 0:26 /pod /sys/fs/cgroup ro - cgroup2 cgroup2 rw\n"},
          {"sys/fs/cgroup/cpu.max", "300000 100000\n"}},
         3},
        {"v2 malformed contents grant nothing",
         {{"proc/self/cgroup", "0::/a/b/c/d/e\n"},
          {"proc/self/mountinfo", V2_MOUNT},
          {"sys/fs/cgroup/a/b/c/d/e/cpu.max", "abc 100000\n"},
          {"sys/fs/cgroup/a/b/c/d/cpu.max", "100000 0\n"},
          {"sys/fs/cgroup/a/b/c/cpu.max", "-5 100000\n"},
          {"sys/fs/cgroup/a/b/cpu.max", ""},
          {"sys/fs/cgroup/a/cpu.max", "1 2 3\n"}},
         NONE},
        {"v1 quota over period",
         {{"proc/self/cgroup", "5:cpuset:/\n4:cpu,cpuacct:/\n0::/\n"},
          {"proc/self/mountinfo", V1_MOUNTS},
          {V1_CPU + "/cpu.cfs_quota_us", "150000\n"},
          {V1_CPU + "/cpu.cfs_period_us", "50000\n"}},
         3},
        {"v1 quota of -1 is none",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
          {"proc/self/mountinfo", V1_MOUNTS},
          {V1_CPU + "/cpu.cfs_quota_us", "-1\n"},
          {V1_CPU + "/cpu.cfs_period_us", "100000\n"}},
         NONE},
        {"v1 nested cgroup, the parent's quota is tighter",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/docker/abc\n"},
          {"proc/self/mountinfo", V1_MOUNTS},
          {V1_CPU + "/docker/abc/cpu.cfs_quota_us", "-1\n"},
          {V1_CPU + "/docker/abc/cpu.cfs_period_us", "100000\n"},
          {V1_CPU + "/docker/cpu.cfs_quota_us", "100001\n"},
          {V1_CPU + "/docker/cpu.cfs_period_us", "100000\n"}},
         2},
        {"v1 a period without a quota file",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n"},
          {"proc/self/mountinfo", V1_MOUNTS},
          {V1_CPU + "/cpu.cfs_period_us", "100000\n"}},
         NONE},
        {"v1 controller of another name is not the cpu one",
         {{"proc/self/cgroup", "5:cpuset:/\n"},
          {"proc/self/mountinfo", "35 32 0:32 / /sys/fs/cgroup/cpuset rw - cgroup cgroup rw,cpuset\n"},
          {"sys/fs/cgroup/cpuset/cpu.cfs_quota_us", "100000\n"},
          {"sys/fs/cgroup/cpuset/cpu.cfs_period_us", "100000\n"}},
         NONE},
        {"v1 and v2 together: the least",
         {{"proc/self/cgroup", "4:cpu,cpuacct:/\n0::/\n"},
          {"proc/self/mountinfo",
           std::string(V1_MOUNTS) + "42 32 0:39 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
          {V1_CPU + "/cpu.cfs_quota_us", "500000\n"},
          {V1_CPU + "/cpu.cfs_period_us", "100000\n"},
          {"sys/fs/cgroup/unified/cpu.max", "200000 100000\n"}},
         2},
        {"no cgroup mount", {{"proc/self/cgroup", "0::/\n"}, {"proc/self/mountinfo", ""}}, NONE},
        {"no files at all", {}, NONE},
    };
    // Each case gets its own folder, removed at the end of the iteration, so no case sees another
    // case's files.
    for (const Case& c : cases) {
        const TempFolder folder;
        EXPECT_EQ(cgroup_cpu_quota(fake_root(folder, c.files)), c.cpus) << c.name;
    }
}

TEST(ThreadLimit, ParsesPositiveIntegersOnly) {
    // Only plain decimal digits are accepted, with surrounding whitespace allowed and leading
    // zeros too. Zero, signs, fractions, hex and trailing words all give 0, and values past 2^32 -
    // 1 (4294967296 is 2^32) saturate to the largest uint32_t.
    const std::vector<std::pair<const char*, uint32_t>> cases{
        {"1", 1},
        {"2", 2},
        {" 8\n", 8},
        {"007", 7},
        {"4294967295", 4294967295u},
        {"0", 0},
        {"00", 0},
        {"-3", 0},
        {"+3", 0},
        {"abc", 0},
        {"", 0},
        {"  ", 0},
        {"2.5", 0},
        {"3 threads", 0},
        {"0x10", 0},
        {"4294967296", std::numeric_limits<uint32_t>::max()},
        {"99999999999999999999999", std::numeric_limits<uint32_t>::max()},
    };
    for (const auto& [text, count] : cases) EXPECT_EQ(parse_thread_count(text), count) << '"' << text << '"';
}

TEST(ThreadLimit, LeastOfTheBoundsThatAreSet) {
    struct Case {
        uint32_t affinity, quota, cap, limit;
    };
    const uint32_t most = std::numeric_limits<uint32_t>::max();
    // The least of the bounds that are not zero: {8, 6, 4} gives 4 and {2, 6, 4} gives 2, and with
    // all three unset the limit is the largest uint32_t.
    for (const Case& c : std::vector<Case>{{8, NONE, NONE, 8},
                                           {8, 2, NONE, 2},
                                           {8, NONE, 3, 3},
                                           {2, 6, 4, 2},
                                           {8, 6, 4, 4},
                                           {8, 3, 5, 3},
                                           {1, 4, 4, 1},
                                           {NONE, NONE, NONE, most},
                                           {NONE, 5, NONE, 5},
                                           {most, most, most, most}})
        EXPECT_EQ(combine_thread_limit(c.affinity, c.quota, c.cap), c.limit)
            << c.affinity << " " << c.quota << " " << c.cap;
}

TEST(ThreadLimit, CapAndAffinityBoundEveryPool) {
    const uint32_t uncapped = thread_limit();
    ASSERT_GE(uncapped, 1u);
    EXPECT_LE(uncapped, affinity_cpus());
    for (uint32_t cap : {1u, 2u, 3u}) {
        const CapThreads capped(cap);
        EXPECT_EQ(thread_limit(), std::min(cap, uncapped));
        // A pool asking for 16 threads gets the limit, while a pool asking for 1 stays at 1: the
        // limit only ever lowers a request.
        EXPECT_EQ(WorkerPool(16).thread_count(), std::min(cap, uncapped));
        EXPECT_EQ(WorkerPool(1).thread_count(), 1u);
    }
    EXPECT_EQ(thread_limit(), uncapped);
    // A thread pinned to one CPU after the start: read again, not remembered.
    std::thread pinned([] {
        cpu_set_t one;
        CPU_ZERO(&one);
        // The thread is pinned to the CPU it is running on right now, so the single-CPU mask is
        // valid on any machine.
        CPU_SET(static_cast<int>(sched_getcpu()), &one);
        // sched_setaffinity with pid 0 changes only the calling thread, so the main thread's limit
        // must come back unchanged after the join.
        ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
        EXPECT_EQ(affinity_cpus(), 1u);
        EXPECT_EQ(thread_limit(), 1u);
        EXPECT_EQ(WorkerPool(16).thread_count(), 1u);
    });
    pinned.join();
    EXPECT_EQ(thread_limit(), uncapped);
}

// Parallel calls whose options ask for 8 threads run at most the limit's,
// with the same results.
TEST(ThreadLimit, ExplicitThreadCountsOfCallsAreCapped) {
    // 40 x 40 nodes, 1600 in all; the pairs below take their node ids modulo 1600.
    auto grid = make_grid_graph(40, 40);
    const ArrayGraph& g = *grid;
    const ContractionResult ch = build_ch(g);
    const ShortcutIndex index(ch);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    // Multiplying by the primes 37 and 101 spreads the 400 pairs over the grid.
    for (uint32_t i = 0; i < 400; ++i) pairs.push_back({(i * 37) % 1600, (i * 101 + 7) % 1600});

    struct Call {
        const char* name;
        // Results are flattened to one vector of doubles so that the capped and free runs can be
        // compared with a single exact ==.
        std::function<std::vector<double>(uint32_t threads)> run;  // the results, flattened
    };
    const std::vector<Call> calls{
        {"edge betweenness",
         [&](uint32_t threads) {
             BetweennessConfig config;
             config.thread_count = threads;
             return edge_betweenness(g, config).edge_scores;
         }},
        {"parallel hierarchy build",
         [&](uint32_t threads) {
             CHBuildConfig config;
             config.parallel = true;
             config.thread_count = threads;
             const ContractionResult built = build_ch(g, config);
             // The contraction order is stored as doubles, and the upward weights are appended
             // after it, so both must match.
             std::vector<double> flat(built.order.begin(), built.order.end());
             flat.insert(flat.end(), built.up_weights.begin(), built.up_weights.end());
             return flat;
         }},
        {"batch fragility",
         [&](uint32_t threads) {
             FragilityConfig config;
             config.thread_count = threads;
             std::vector<double> flat;
             for (const FragilityResult& r : batch_fragility(ch, index, g, pairs, config)) {
                 flat.push_back(r.primary_distance);
                 for (const EdgeFragility& e : r.edge_fragilities) flat.push_back(e.replacement_distance);
             }
             return flat;
         }},
    };
    const uint32_t uncapped = thread_limit();
    for (const Call& call : calls) {
        std::vector<double> free_run;
        const uint32_t free_extra = extra_threads_during([&] { free_run = call.run(8); });
        // The sampler sees the workers that do start.
        EXPECT_EQ(free_extra, std::min(8u, uncapped) - 1) << call.name;
        for (uint32_t cap : {1u, 2u}) {
            const CapThreads capped(cap);
            std::vector<double> capped_run;
            // Under a cap of 1 no worker starts (0 extra threads), and under a cap of 2 one does,
            // unless the machine's own limit is lower.
            EXPECT_EQ(extra_threads_during([&] { capped_run = call.run(8); }), std::min(cap, uncapped) - 1)
                << call.name << ", cap " << cap;
            // The results must be identical whatever the thread count: exact equality, with no
            // tolerance allowed.
            EXPECT_EQ(capped_run, free_run) << call.name << ", cap " << cap;
        }
    }
}
