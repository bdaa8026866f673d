// Contraction-hierarchy benchmark: build time (sequential and parallel) and
// peak memory, random distance queries on the hierarchy of each build against
// one-to-one Dijkstra, and the bucket distance matrix against the same
// distance calls.
//
//   bench_ch grid [side]            side x side grid, weights uniform in [1, 100)
//   bench_ch osm <file.osm.pbf>     road graph of an OpenStreetMap extract
//   bench_ch random <n> <m>         random graph
//
// Options after the graph: --queries N (default 100000), --matrix N (default
// 1000), --skip-sequential, --skip-parallel.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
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
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/random.h"
#include "fragility_fixtures.h"
#include "geo/osm_loader.h"

using namespace sontix;
using sontix::bench::now_seconds;

namespace {

// Reports the peak for the whole process lifetime, including loading and every earlier build;
// nothing resets it.
double peak_rss_mb() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    // Example: 204800 kB becomes 200.0 MB.
    return static_cast<double>(usage.ru_maxrss) / 1024.0;  // kilobytes on Linux
}

// Peak RSS since the last reset_peak_rss (Linux: VmHWM, reset through
// clear_refs), so that each build is measured on its own; -1 when the
// platform offers neither.
double status_mb(const char* field) {
    // Returns the first line that starts with `field`. atof skips the padding and stops at " kB",
    // so "VmHWM:   204800 kB" yields 200.0. Returns -1 when the file or the field is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return -1.0;
}
bool reset_peak_rss() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux, writing 5 here resets the process's peak resident set size (VmHWM).
    clear << "5";
    clear.flush();
    // Returns false when the file could not be opened or written, and timed_build then falls back
    // to peak_rss_mb.
    return static_cast<bool>(clear);
}

// ch stays null when that build is skipped by option, and run checks for that before each use.
struct Build {
    std::unique_ptr<ContractionResult> ch;
    double seconds = 0.0;
};

Build timed_build(const ArrayGraph& graph, bool parallel, const char* name) {
    CHBuildConfig config;
    config.parallel = parallel;
    // Resets first, so the VmHWM read after the build covers only this build; rss_before is the
    // baseline it is compared with.
    const bool reset = reset_peak_rss();
    const double rss_before = status_mb("VmRSS:");
    double t0 = now_seconds();
    Build build{std::make_unique<ContractionResult>(build_ch(graph, config)), 0.0};
    build.seconds = now_seconds() - t0;
    std::printf("%s build: %.3f s, %zu up + %zu down arcs", name, build.seconds, build.ch->up_targets.size(),
                build.ch->down_targets.size());
    // Without a reset, the figure is the process-wide peak, which can come from an earlier build
    // rather than this one.
    if (reset)
        std::printf(", peak RSS %.1f MB (+%.1f MB over the %.1f MB before)\n", status_mb("VmHWM:"),
                    status_mb("VmHWM:") - rss_before, rss_before);
    else
        std::printf(", process peak RSS %.1f MB\n", peak_rss_mb());
    return build;
}

// Average time of distance calls over `pairs` on `ch`, and their sum.
std::pair<double, double> time_queries(const ContractionResult& ch,
                                       const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
    // The query object is built before t0, so its setup is not part of the per-query time.
    CHQuery query(ch);
    double checksum = 0.0;
    double t0 = now_seconds();
    for (auto [s, t] : pairs) {
        double d = query.distance(s, t);
        // Unreachable pairs are left out of the checksum, which otherwise lets the two hierarchies
        // be compared on the same pairs.
        if (d < 1e300) checksum += d;
    }
    return {(now_seconds() - t0) / static_cast<double>(pairs.size()), checksum};
}

struct Options {
    uint32_t queries = 100000;
    uint32_t matrix = 1000;
    bool sequential = true;
    bool parallel = true;
};

void run(const ArrayGraph& graph, const Options& options) {
    const uint32_t n = graph.node_count();
    std::printf("graph: %u nodes, %u edges\n", n, graph.edge_count());
    std::printf("peak RSS after loading: %.1f MB\n", peak_rss_mb());

    Build sequential, parallel;
    if (options.sequential) sequential = timed_build(graph, false, "sequential");
    if (options.parallel) {
        parallel = timed_build(graph, true, "parallel");
        // Printed only when both builds ran. Example: 1,000,000 sequential arcs against 1,020,000
        // parallel arcs prints +2.00%.
        if (options.sequential)
            std::printf(
                "parallel speed-up %.2fx, arcs %+.2f%%\n", sequential.seconds / parallel.seconds,
                100.0 * (double(parallel.ch->up_targets.size() + parallel.ch->down_targets.size()) /
                             double(sequential.ch->up_targets.size() + sequential.ch->down_targets.size()) -
                         1.0));
    }
    const ContractionResult* hierarchies[2] = {sequential.ch.get(), parallel.ch.get()};
    const char* names[2] = {"sequential", "parallel"};
    // The sequential hierarchy is preferred when it was built, otherwise the parallel one. It
    // serves the route timing, the Dijkstra speed-up and the matrix below.
    const ContractionResult& first = *(hierarchies[0] ? hierarchies[0] : hierarchies[1]);

    Rng64 rng(42);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(options.queries);
    // The fixed seed gives the same pairs on every run, and a pair may have equal ends.
    for (auto& p : pairs) p = {uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)};
    double ch_time = 0.0;
    for (int h = 0; h < 2; ++h) {
        if (!hierarchies[h]) continue;
        auto [seconds, checksum] = time_queries(*hierarchies[h], pairs);
        // Only the first hierarchy's time feeds the Dijkstra speed-up printed later.
        if (&first == hierarchies[h]) ch_time = seconds;
        std::printf(
            "CHQuery.distance on the %s hierarchy: %.2f us per query (%u random pairs, checksum %.10g)\n",
            names[h], seconds * 1e6, options.queries, checksum);
    }
    if (hierarchies[0] && hierarchies[1]) {
        CHQuery a(*hierarchies[0]), b(*hierarchies[1]);
        double worst = 0.0;
        for (auto [s, t] : pairs) {
            double x = a.distance(s, t), y = b.distance(s, t);
            // Dividing by max(1, x) makes short distances compare absolutely: 0.5 against 0.6
            // gives 0.1, while 200 against 202 gives 0.01. A single infinite side gives INF.
            if (x != y)
                worst = std::max(worst, std::isinf(x) || std::isinf(y) ? sontix::testing::INF
                                                                       : std::abs(x - y) / std::max(1.0, x));
        }
        std::printf("sequential against parallel hierarchy: max relative difference %.2g\n", worst);
    }
    CHQuery query(first);

    double t0 = now_seconds();
    RouteResult sink;
    // At most 10000 pairs are timed. Assigning to sink keeps each result in use.
    for (size_t i = 0; i < 10000 && i < pairs.size(); ++i)
        sink = query.route(pairs[i].first, pairs[i].second);
    std::printf("CHQuery.route: %.2f us per query\n",
                (now_seconds() - t0) / static_cast<double>(std::min<size_t>(10000, pairs.size())) * 1e6);

    // One-to-one Dijkstra on a sample of the same pairs, checking both hierarchies.
    DijkstraSearch dijkstra(graph);
    // Dijkstra is slow on large graphs, so it uses 50 pairs above 200000 nodes and 300 otherwise,
    // capped at the number of pairs.
    const size_t dijkstra_pairs = std::min<size_t>(pairs.size(), n > 200000 ? 50 : 300);
    std::vector<double> reference(dijkstra_pairs);
    t0 = now_seconds();
    for (size_t i = 0; i < dijkstra_pairs; ++i)
        reference[i] = dijkstra.distance(pairs[i].first, pairs[i].second);
    double dijkstra_time = (now_seconds() - t0) / static_cast<double>(dijkstra_pairs);
    double worst = 0.0;
    for (const ContractionResult* ch : hierarchies) {
        if (!ch) continue;
        CHQuery check(*ch);
        for (size_t i = 0; i < dijkstra_pairs; ++i) {
            double ref = reference[i], d = check.distance(pairs[i].first, pairs[i].second);
            // Unreachable in the reference but reachable through the hierarchy forces worst to
            // 1e300. When both are unreachable, the pair is ignored.
            if (ref < 1e300)
                worst = std::max(worst, std::abs(ref - d) / std::max(1.0, ref));
            else if (d < 1e300)
                worst = 1e300;
        }
    }
    std::printf(
        "one-to-one Dijkstra: %.1f us per query (%zu pairs), speed-up of CH %.0fx, "
        "max relative difference %.2g\n",
        dijkstra_time * 1e6, dijkstra_pairs, dijkstra_time / ch_time, worst);

    // Matrix against the same distance calls.
    const uint32_t k = std::min(options.matrix, n);
    std::vector<uint32_t> origins(k), destinations(k);
    // The draws continue the same generator after the query pairs, so they differ from those pairs
    // but repeat across runs.
    for (auto& v : origins) v = uniform_int<uint32_t>(rng, 0, n - 1);
    for (auto& v : destinations) v = uniform_int<uint32_t>(rng, 0, n - 1);
    t0 = now_seconds();
    std::vector<double> matrix = query.distance_matrix(origins, destinations);
    double matrix_time = now_seconds() - t0;
    // The loop timed here includes its comparisons, so the speed-up slightly favours the matrix.
    t0 = now_seconds();
    size_t differences = 0;
    for (uint32_t i = 0; i < k; ++i)
        for (uint32_t j = 0; j < k; ++j) {
            double d = query.distance(origins[i], destinations[j]);
            // The matrix is row-major: with k = 1000, origin 2 and destination 5 sit at index
            // 2005. Exact equality is required, and a NaN entry counts as differing.
            differences += !(d == matrix[static_cast<size_t>(i) * k + j]);
        }
    double calls_time = now_seconds() - t0;
    std::printf(
        "distance_matrix %ux%u: %.3f s; the same distance calls: %.3f s; speed-up %.1fx; "
        "differing entries %zu\n",
        k, k, matrix_time, calls_time, calls_time / matrix_time, differences);
    std::printf("peak RSS at the end: %.1f MB\n", peak_rss_mb());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_ch grid [side] | osm <file> | random <n> <m> [options]\n");
        return 2;
    }
    std::string kind = argv[1];
    int next = 2;
    std::unique_ptr<ArrayGraph> graph;
    if (kind == "grid") {
        uint32_t side = 1000;
        // The side is optional: the next argument is taken as the side unless it starts with '-'.
        if (argc > next && argv[next][0] != '-') side = static_cast<uint32_t>(std::atoi(argv[next++]));
        graph = std::make_unique<ArrayGraph>(testing::random_grid(side, 1, 100.0, true, false));
    } else if (kind == "random" && argc > 3) {
        graph = make_random_graph(static_cast<uint32_t>(std::atoi(argv[2])),
                                  static_cast<uint32_t>(std::atoi(argv[3])), 1.0, 100.0, 1);
        // For "random", options start after n and m.
        next = 4;
    } else if (kind == "osm" && argc > 2) {
        OSMConfig config;
        config.pbf_path = argv[2];
        config.speed_profile = SpeedProfile::car();
        double t0 = now_seconds();
        graph = load_osm_graph(config);
        std::printf("loaded %s in %.2f s\n", argv[2], now_seconds() - t0);
        next = 3;
    } else {
        std::fprintf(stderr, "unknown graph kind\n");
        return 2;
    }
    Options options;
    // Unknown options are ignored, and so is a value-taking option given as the last argument.
    for (int i = next; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--queries") && i + 1 < argc)
            options.queries = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--matrix") && i + 1 < argc)
            options.matrix = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--skip-sequential"))
            options.sequential = false;
        else if (!std::strcmp(argv[i], "--skip-parallel"))
            options.parallel = false;
    }
    // Loading is not part of any time that run prints, apart from the separate load line for osm.
    run(*graph, options);
    return 0;
}
