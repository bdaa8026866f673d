/*
 * Works out how many threads the process may use: the least of the CPUs in its affinity mask, the
 * CPU quota of its cgroups (v1 or v2, read from /proc and the cgroup files under an optional path
 * prefix), and a cap set at run time. cgroup_cpu_quota finds the cgroup mounts in mountinfo, then,
 * for each line of /proc/self/cgroup, walks that cgroup and its ancestors up to the mount point
 * and keeps the smallest grant. The value 0 stands for "no bound" in every source, and
 * combine_thread_limit skips it.
 */
#include "core/thread_limit.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

namespace sontix {

namespace {

constexpr uint32_t NO_BOUND = 0;

// Atomic so that thread_limit may read it while set_thread_cap writes it; relaxed order is enough
// because no other data is published with it.
std::atomic<uint32_t> thread_cap{NO_BOUND};

// All-whitespace text gives an empty view; otherwise the span from the first to the last
// non-whitespace character.
std::string_view trim(std::string_view text) {
    const size_t begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// Words separated by `separator`; empty words are kept.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> words;
    // Always yields at least one word: "" gives {""}, and "a  b" split on ' ' gives {"a", "",
    // "b"}.
    for (;;) {
        const size_t end = text.find(separator);
        words.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return words;
        text.remove_prefix(end + 1);
    }
}

template <class Int>
std::optional<Int> parse_int(std::string_view text) {
    text = trim(text);
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects trailing text such as "12abc"; overflow sets an error, and a minus
    // sign parses only for signed types.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // nullopt when the file cannot be opened or the read fails.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// ceil(quota / period) CPUs, at least 1; NO_BOUND unless both are positive.
uint32_t quota_cpus(int64_t quota, int64_t period) {
    if (quota <= 0 || period <= 0) return NO_BOUND;
    const uint64_t q = static_cast<uint64_t>(quota), p = static_cast<uint64_t>(period);
    // Rounds up: quota 150000 over period 100000 gives 1 + 1 = 2 CPUs, and quota 50000 gives 0 + 1
    // = 1.
    const uint64_t cpus = q / p + (q % p != 0 ? 1 : 0);
    return static_cast<uint32_t>(std::clamp<uint64_t>(cpus, 1, std::numeric_limits<uint32_t>::max()));
}

// cgroup v2: "max [period]" or "<quota> [period]"; the period defaults to
// the kernel's 100000 us.
uint32_t v2_grant(const std::string& folder) {
    const std::optional<std::string> text = read_file(folder + "/cpu.max");
    if (!text) return NO_BOUND;
    std::vector<std::string_view> words = split(trim(*text), ' ');
    // "max 100000" means no quota; more than two words is not the expected format and is ignored.
    if (words.empty() || words.size() > 2 || words[0] == "max") return NO_BOUND;
    const std::optional<int64_t> quota = parse_int<int64_t>(words[0]);
    const std::optional<int64_t> period = words.size() == 2 ? parse_int<int64_t>(words[1]) : int64_t{100000};
    return quota && period ? quota_cpus(*quota, *period) : NO_BOUND;
}

// cgroup v1: cpu.cfs_quota_us (-1: no quota) over cpu.cfs_period_us.
uint32_t v1_grant(const std::string& folder) {
    const std::optional<std::string> quota_text = read_file(folder + "/cpu.cfs_quota_us");
    const std::optional<std::string> period_text = read_file(folder + "/cpu.cfs_period_us");
    if (!quota_text || !period_text) return NO_BOUND;
    // A v1 quota of "-1" parses to -1, which quota_cpus turns into NO_BOUND.
    const std::optional<int64_t> quota = parse_int<int64_t>(*quota_text);
    const std::optional<int64_t> period = parse_int<int64_t>(*period_text);
    return quota && period ? quota_cpus(*quota, *period) : NO_BOUND;
}

struct Mount {
    std::string root;   // the cgroup shown at the mount point
    std::string point;  // where it is mounted
};

// The mounts of cgroup v2 and of the cgroup v1 hierarchy with the cpu
// controller, from /proc/self/mountinfo lines
//   id parent major:minor root mount-point options [optional...] - type source super-options
void find_mounts(const std::string& mountinfo, std::optional<Mount>& v2, std::optional<Mount>& v1) {
    for (std::string_view line : split(mountinfo, '\n')) {
        const std::vector<std::string_view> words = split(trim(line), ' ');
        const auto dash = std::find(words.begin(), words.end(), "-");
        // Needs the six fixed fields before the first "-" and type, source and super-options after
        // it; root is word 3 and mount point word 4.
        if (words.size() < 5 || dash - words.begin() < 6 || words.end() - dash < 4) continue;
        const std::string_view type = dash[1];
        Mount mount{std::string(words[3]), std::string(words[4])};
        // Only the first mount of each kind is kept.
        if (type == "cgroup2" && !v2) {
            v2 = std::move(mount);
        } else if (type == "cgroup" && !v1) {
            // For v1 the controllers are listed among the super-options, e.g. "rw,cpu,cpuacct".
            const std::vector<std::string_view> options = split(dash[3], ',');
            if (std::find(options.begin(), options.end(), "cpu") != options.end()) v1 = std::move(mount);
        }
    }
}

// The least grant along `path` (a cgroup as /proc/self/cgroup names it) and
// its ancestors within the hierarchy mounted at `mount`.
uint32_t least_grant(const std::string& root, const Mount& mount, std::string_view path,
                     uint32_t (*grant)(const std::string&)) {
    // Inside a container the mount may show only a part of the hierarchy;
    // a path outside that part leaves only the mount point to read.
    std::string_view relative;
    // With mount root "/docker/c" and path "/docker/c/x", relative is "/x"; a path outside the
    // root leaves relative empty, so only the mount point is read. Trailing slashes are removed,
    // so "/" becomes empty.
    if (mount.root == "/")
        relative = path;
    else if (path.substr(0, mount.root.size()) == mount.root &&
             (path.size() == mount.root.size() || path[mount.root.size()] == '/'))
        relative = path.substr(mount.root.size());
    while (!relative.empty() && relative.back() == '/') relative.remove_suffix(1);
    uint32_t least = NO_BOUND;
    for (;;) {
        // With relative "/a/b" this reads the mount point plus "/a/b", then "/a", then the mount
        // point itself.
        const uint32_t cpus = grant(root + mount.point + std::string(relative));
        // Folders without a quota are skipped; the result is the least positive grant, or NO_BOUND
        // when none has one.
        if (cpus != NO_BOUND) least = least == NO_BOUND ? cpus : std::min(least, cpus);
        if (relative.empty()) return least;
        relative = relative.substr(0, relative.rfind('/'));
    }
}

}  // namespace

uint32_t affinity_cpus() {
#if defined(__linux__)
    cpu_set_t set;
    // The count is at least 1 even when the mask is empty.
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return static_cast<uint32_t>(std::max(1, CPU_COUNT(&set)));
    // A machine with more CPUs than a cpu_set_t holds: ask with larger masks.
    for (size_t cpus = 2 * CPU_SETSIZE; errno == EINVAL && cpus <= (size_t{1} << 20); cpus *= 2) {
        const size_t bytes = CPU_ALLOC_SIZE(cpus);
        // The mask is held as unsigned long words so that the cast buffer is aligned and rounded
        // up to whole words.
        std::vector<unsigned long> mask((bytes + sizeof(unsigned long) - 1) / sizeof(unsigned long));
        auto* large = reinterpret_cast<cpu_set_t*>(mask.data());
        if (sched_getaffinity(0, bytes, large) == 0)
            return static_cast<uint32_t>(std::max(1, CPU_COUNT_S(bytes, large)));
    }
#endif
    // Reached off Linux and when every affinity query fails.
    return hardware_threads();
}

uint32_t cgroup_cpu_quota(const std::string& root) {
    // Every path is prefixed with `root`, so the files can be read from another directory tree.
    const std::optional<std::string> cgroups = read_file(root + "/proc/self/cgroup");
    const std::optional<std::string> mountinfo = read_file(root + "/proc/self/mountinfo");
    if (!cgroups || !mountinfo) return NO_BOUND;
    std::optional<Mount> v2_mount, v1_mount;
    find_mounts(*mountinfo, v2_mount, v1_mount);
    uint32_t least = NO_BOUND;
    auto take = [&](uint32_t cpus) {
        if (cpus != NO_BOUND) least = least == NO_BOUND ? cpus : std::min(least, cpus);
    };
    // Lines "hierarchy-id:controllers:path"; cgroup v2 is "0::path".
    for (std::string_view line : split(*cgroups, '\n')) {
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos) continue;
        const std::string_view id = line.substr(0, first);
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = trim(line.substr(second + 1));
        // The cgroup v2 line has id 0 and no controllers, as in "0::/user.slice".
        if (id == "0" && controllers.empty()) {
            if (v2_mount) take(least_grant(root, *v2_mount, path, &v2_grant));
        } else if (v1_mount) {
            const std::vector<std::string_view> names = split(controllers, ',');
            if (std::find(names.begin(), names.end(), "cpu") != names.end())
                take(least_grant(root, *v1_mount, path, &v1_grant));
        }
    }
    // The least grant over every matching line, or NO_BOUND when none sets a quota.
    return least;
}

uint32_t parse_thread_count(std::string_view text) {
    text = trim(text);
    // Text that is empty or holds anything but digits ("-1", "4x") gives 0, which
    // combine_thread_limit reads as no bound.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
    const std::optional<uint64_t> value = parse_int<uint64_t>(text);  // none: past the range
    // Too large a value is clamped: "99999999999" gives 4294967295.
    return static_cast<uint32_t>(std::min<uint64_t>(value.value_or(std::numeric_limits<uint64_t>::max()),
                                                    std::numeric_limits<uint32_t>::max()));
}

void set_thread_cap(uint32_t cap) { thread_cap.store(cap, std::memory_order_relaxed); }

uint32_t combine_thread_limit(uint32_t affinity, uint32_t quota, uint32_t cap) {
    uint32_t limit = std::numeric_limits<uint32_t>::max();
    for (uint32_t bound : {affinity, quota, cap})
        if (bound != NO_BOUND) limit = std::min(limit, bound);
    // Affinity 8, quota 2 and cap 0 give 2; with all three 0 the result is 4294967295.
    return std::max(limit, 1u);
}

uint32_t thread_limit() {
    // Static, so the cgroup files are read on the first call only; the affinity and the cap are
    // read again on every call.
    static const uint32_t quota = cgroup_cpu_quota();
    return combine_thread_limit(affinity_cpus(), quota, thread_cap.load(std::memory_order_relaxed));
}

}  // namespace sontix
