// Cost of the interrupt checks of the long loops: each workload runs with no
// check installed and with a check that does what the Python module's does on
// every call (a thread-state read, then a load of the pending-signal flag,
// both through an out-of-line call), in interleaved rounds; medians and their
// ratio. The loops call check_interrupt() in both modes, so "none" is the
// floor of a loaded flag and a branch; the ratio is what the installed check
// adds to the loop as Python users run it. As that ratio drowns in the noise
// of a shared machine, each workload's checks are also counted (on every
// thread) and multiplied by the cost of one check measured in a tight loop:
// the "share" column, the checks' part of the workload's time.
//
//   build/bench/bench_interrupt [rounds]   (default 7)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "analysis/betweenness.h"
#include "analysis/kirchhoff.h"
#include "analysis/location_fragility.h"
#include "analysis/natural_connectivity.h"
#include "analysis/route_fragility.h"
#include "analysis/validate_ch.h"
#include "bench_timing.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/interrupt.h"
#include "core/shortcut_index.h"
#include "tests/cpp/fragility_fixtures.h"

using namespace sontix;
using sontix::bench::median;

namespace {

// Stand-ins for the interpreter's thread state and its tripped-signal flag.
thread_local void* thread_state = &thread_state;
std::atomic<int> tripped{0};

[[gnu::noinline]] bool signal_pending() {
    return thread_state != nullptr && tripped.load(std::memory_order_acquire) != 0;
}

void python_like_check() {
    if (signal_pending()) throw std::runtime_error("interrupted");
}

std::atomic<uint64_t> checks_seen{0};
void counting_check() {
    checks_seen.fetch_add(1, std::memory_order_relaxed);
    python_like_check();
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    const ArrayGraph grid = testing::random_grid(100, 7, 100.0, true, false);
    const uint32_t n = grid.node_count();
    const ContractionResult ch = build_ch(grid);
    const ShortcutIndex index(ch);
    const CHQuery query(ch);
    const ArrayGraph road = testing::random_grid(300, 3, 100.0, true, true);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    for (uint32_t i = 0; i < 200; ++i) pairs.push_back({(i * 7919u) % n, (i * 104729u + 12345u) % n});
    std::vector<uint32_t> rows(300);
    for (uint32_t i = 0; i < rows.size(); ++i) rows[i] = (i * 31u) % n;
    ArrayGraph area = testing::random_grid(60, 5, 100.0, true, false);
    area.coords.resize(area.node_count());
    for (uint32_t v = 0; v < area.node_count(); ++v)
        area.coords[v] = {42.5 + 0.0009 * (v / 60), 1.5 + 0.0012 * (v % 60)};
    const ContractionResult area_ch = build_ch(area);
    LocationFragilityConfig location;
    location.center = area.coords[30 * 60 + 30];
    location.radius_meters = 3000.0;
    location.monte_carlo_runs = 10;

    BetweennessConfig betweenness;
    betweenness.sample_sources = 2000;
    ValidationConfig validation;
    validation.pairs = 3000;
    KirchhoffConfig probes;
    probes.num_probes = 30;
    CHBuildConfig parallel;
    parallel.parallel = true;

    struct Workload {
        const char* name;
        std::function<void()> run;
    };
    const std::vector<Workload> workloads = {
        {"edge_betweenness 100x100, 2000 sources", [&] { edge_betweenness(grid, betweenness); }},
        {"build_ch 300x300", [&] { build_ch(road); }},
        {"build_ch 300x300, parallel", [&] { build_ch(road, parallel); }},
        {"batch_fragility 200 pairs", [&] { batch_fragility(ch, index, grid, pairs, {}); }},
        {"validate sampled 3000 pairs", [&] { validate_ch(grid, query, validation); }},
        {"distance_matrix 300 x 300", [&] { query.distance_matrix(rows, rows); }},
        {"kirchhoff_index 30 probes", [&] { kirchhoff_index(grid, probes); }},
        {"natural_connectivity 20 probes", [&] { natural_connectivity(grid, 20, 30, 1); }},
        {"location_fragility 10 runs", [&] { location_fragility(area, area_ch, location); }},
    };

    // The cost of one check_interrupt() with the check installed, from a
    // tight loop: with the count of checks of each workload it bounds the
    // checks' share of the workload's time independently of the machine's
    // load, which blurs the timed ratio.
    set_interrupt_check(&python_like_check);
    const uint64_t loop = 100000000;
    const double per_check = seconds([&] {
                                 for (uint64_t i = 0; i < loop; ++i) check_interrupt();
                             }) /
                             static_cast<double>(loop);
    set_interrupt_check(nullptr);
    std::printf("one check: %.2f ns\n", per_check * 1e9);
    std::printf("%-42s %10s %10s %8s %12s %10s\n", "workload", "none s", "check s", "ratio", "checks",
                "share");
    for (const Workload& w : workloads) {
        std::vector<double> none, check;
        for (int r = 0; r < rounds; ++r) {
            set_interrupt_check(nullptr);
            none.push_back(seconds(w.run));
            set_interrupt_check(&python_like_check);
            check.push_back(seconds(w.run));
        }
        checks_seen = 0;
        set_interrupt_check(&counting_check);
        w.run();
        set_interrupt_check(nullptr);
        const double count = static_cast<double>(checks_seen.load());
        std::printf("%-42s %10.4f %10.4f %8.4f %12.0f %9.5f%%\n", w.name, median(none), median(check),
                    median(check) / median(none), count, 100.0 * count * per_check / median(none));
        std::fflush(stdout);
    }
}
