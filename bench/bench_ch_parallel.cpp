// Parallel hierarchy build against the sequential one, side by side: rounds
// interleave a sequential build and a parallel build (and, with --one, the
// parallel build on one thread), and the figures are medians over the rounds.
// Queries on both hierarchies are timed the same way, interleaved, so that
// size and query time can be compared.
//
//   bench_ch_parallel osm <file.osm.pbf> [options]
//   bench_ch_parallel grid <side> [options]      side x side grid, weights uniform in [1, 100)
//
// Options:
//   --rounds R     rounds (default 5)
//   --threads T    threads of the parallel build (default: every hardware thread)
//   --one          also time the parallel build on one thread
//   --load K       start K processes that spin on a core each for the whole run,
//                  as other work on a busy machine would
//   --queries N    random distance queries per round and hierarchy (default 20000; 0: none)
//   --passes       print the wall time of every pass of one parallel build (from
//                  the progress reports: once per pass, then every percent)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/random.h"
#include "geo/osm_loader.h"
#include "random_graphs.h"

using namespace sontix;
using sontix::bench::load_average;
using sontix::bench::median;
using sontix::bench::now_seconds;

namespace {

double cpu_seconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// Processes that each keep one core busy until they are killed.
struct Spinners {
    std::vector<pid_t> pids;
    explicit Spinners(int count) {
        for (int i = 0; i < count; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                volatile uint64_t x = 0;
                for (;;) x = x + 1;
            }
            if (pid > 0) pids.push_back(pid);
        }
    }
    ~Spinners() {
        for (pid_t pid : pids) kill(pid, SIGKILL);
        for (pid_t pid : pids) waitpid(pid, nullptr, 0);
    }
};

size_t arc_count(const ContractionResult& ch) { return ch.up_targets.size() + ch.down_targets.size(); }

double query_seconds(const ContractionResult& ch, const std::vector<std::pair<uint32_t, uint32_t>>& pairs,
                     double& checksum) {
    CHQuery query(ch);
    const double t0 = now_seconds();
    for (auto [s, t] : pairs) {
        const double d = query.distance(s, t);
        if (d < 1e300) checksum += d;
    }
    return (now_seconds() - t0) / static_cast<double>(pairs.size());
}

// Mean size of the upward and downward search spaces of `samples` nodes
// (every node reachable over the half, as a query without pruning would
// settle): nodes and arcs. Independent of the machine's load.
std::pair<double, double> search_space(const ContractionResult& ch, uint32_t samples) {
    const uint32_t n = ch.num_nodes;
    std::vector<uint32_t> seen(n, 0), stack;
    uint32_t stamp = 0;
    double nodes = 0.0, arcs = 0.0;
    Rng64 rng(7);
    for (uint32_t k = 0; k < samples; ++k) {
        const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1);
        for (int half = 0; half < 2; ++half) {
            const auto& offsets = half == 0 ? ch.up_offsets : ch.down_offsets;
            const auto& targets = half == 0 ? ch.up_targets : ch.down_targets;
            ++stamp;
            stack.assign(1, s);
            seen[s] = stamp;
            while (!stack.empty()) {
                const uint32_t x = stack.back();
                stack.pop_back();
                nodes += 1.0;
                for (uint32_t e = offsets[x]; e < offsets[x + 1]; ++e) {
                    arcs += 1.0;
                    if (seen[targets[e]] != stamp) {
                        seen[targets[e]] = stamp;
                        stack.push_back(targets[e]);
                    }
                }
            }
        }
    }
    return {nodes / samples, arcs / samples};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_ch_parallel osm <file> | grid <side> [options]\n");
        return 2;
    }
    std::unique_ptr<ArrayGraph> graph;
    const std::string kind = argv[1];
    if (kind == "osm") {
        OSMConfig config;
        config.pbf_path = argv[2];
        config.speed_profile = SpeedProfile::car();
        graph = load_osm_graph(config);
    } else if (kind == "grid") {
        graph = std::make_unique<ArrayGraph>(
            testing::random_grid(static_cast<uint32_t>(std::atoi(argv[2])), 1, 100.0, true, false));
    } else {
        std::fprintf(stderr, "unknown graph kind\n");
        return 2;
    }
    int rounds = 5, load = 0;
    uint32_t threads = 0, queries = 20000;
    bool one = false, passes = false;
    for (int i = 3; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rounds") && has_value)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && has_value)
            threads = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--load") && has_value)
            load = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--queries") && has_value)
            queries = static_cast<uint32_t>(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--one"))
            one = true;
        else if (!std::strcmp(argv[i], "--passes"))
            passes = true;
    }
    const uint32_t n = graph->node_count();
    std::printf("graph: %u nodes, %u edges; load average before: %s\n", n, graph->edge_count(),
                load_average().c_str());

    CHBuildConfig sequential_config, parallel_config, one_config;
    parallel_config.parallel = true;
    parallel_config.thread_count = threads;
    one_config.parallel = true;
    one_config.thread_count = 1;

    Rng64 rng(42);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(queries);
    for (auto& p : pairs) p = {uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)};

    Spinners spinners(load);
    if (load > 0) std::printf("%d spinning processes started\n", load);
    std::vector<double> seq_times, par_times, one_times, seq_query, par_query, seq_cpu, par_cpu, one_cpu;
    ContractionResult seq_ch, par_ch;
    for (int r = 0; r < rounds; ++r) {
        double t0 = now_seconds(), c0 = cpu_seconds();
        seq_ch = build_ch(*graph, sequential_config);
        seq_times.push_back(now_seconds() - t0);
        seq_cpu.push_back(cpu_seconds() - c0);
        t0 = now_seconds();
        c0 = cpu_seconds();
        ContractionResult again = build_ch(*graph, parallel_config);
        par_times.push_back(now_seconds() - t0);
        par_cpu.push_back(cpu_seconds() - c0);
        if (r > 0 && (again.up_targets != par_ch.up_targets || again.down_targets != par_ch.down_targets ||
                      again.order != par_ch.order || again.up_weights != par_ch.up_weights))
            std::printf("round %d: the parallel hierarchy differs from the previous round's\n", r);
        par_ch = std::move(again);
        if (one) {
            t0 = now_seconds();
            c0 = cpu_seconds();
            ContractionResult single = build_ch(*graph, one_config);
            one_times.push_back(now_seconds() - t0);
            one_cpu.push_back(cpu_seconds() - c0);
            if (single.order != par_ch.order || single.up_targets != par_ch.up_targets)
                std::printf("round %d: the one-thread hierarchy differs\n", r);
        }
        if (!pairs.empty()) {
            double a = 0.0, b = 0.0;
            seq_query.push_back(query_seconds(seq_ch, pairs, a));
            par_query.push_back(query_seconds(par_ch, pairs, b));
            if (a != b) std::printf("round %d: query checksums differ (%.17g, %.17g)\n", r, a, b);
        }
        std::printf("round %d: sequential %.3f s, parallel %.3f s%s\n", r, seq_times.back(), par_times.back(),
                    one ? (", one thread " + std::to_string(one_times.back()) + " s").c_str() : "");
        std::fflush(stdout);
    }
    const double seq = median(seq_times), par = median(par_times);
    std::printf("median of %d rounds: sequential %.3f s, parallel %.3f s: %.2fx", rounds, seq, par,
                seq / par);
    if (one)
        std::printf("; parallel on one thread %.3f s (%.2fx the sequential time)", median(one_times),
                    median(one_times) / seq);
    std::printf("\nprocessor time (medians): sequential %.3f s, parallel %.3f s%s\n", median(seq_cpu),
                median(par_cpu),
                one ? (", one thread " + std::to_string(median(one_cpu)) + " s").c_str() : "");
    std::printf("arcs: sequential %zu, parallel %zu (%+.2f%%)\n", arc_count(seq_ch), arc_count(par_ch),
                100.0 * (double(arc_count(par_ch)) / double(arc_count(seq_ch)) - 1.0));
    const auto [seq_nodes, seq_arcs] = search_space(seq_ch, 2000);
    const auto [par_nodes, par_arcs] = search_space(par_ch, 2000);
    std::printf(
        "search space (both halves, 2000 nodes): sequential %.0f nodes %.0f arcs, parallel %.0f nodes "
        "%.0f arcs (%+.1f%% arcs)\n",
        seq_nodes, seq_arcs, par_nodes, par_arcs, 100.0 * (par_arcs / seq_arcs - 1.0));
    if (!pairs.empty())
        std::printf("distance query: sequential hierarchy %.2f us, parallel hierarchy %.2f us (%+.1f%%)\n",
                    median(seq_query) * 1e6, median(par_query) * 1e6,
                    100.0 * (median(par_query) / median(seq_query) - 1.0));
    if (passes) {
        std::vector<std::pair<double, int>> reports;
        const double t0 = now_seconds();
        build_ch(*graph, parallel_config, [&](int percent) { reports.push_back({now_seconds(), percent}); });
        double last = t0;
        std::printf("passes of one parallel build (time since the previous report, contracted percent):\n");
        for (auto [t, percent] : reports) {
            std::printf("  %8.3f ms  %3d%%\n", (t - last) * 1e3, percent);
            last = t;
        }
        std::printf("  total %.3f s\n", last - t0);
    }
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
}
