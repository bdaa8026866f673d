// Edge betweenness over all sources, one thread against several, side by side:
// each round runs every thread count in turn, and the figures are medians
// over the rounds. Every run must give the bits of the one-thread run. The
// Python benchmark bench_measures.py runs the same graphs against igraph,
// NetworKit and networkx.
//
//   bench_betweenness grid [side]         side x side grid (default 150), weights uniform in [1, 100),
//                                         both directions of every street
//   bench_betweenness osm <file.osm.pbf>  road graph, car travel times
//
// Options:
//   --rounds R      rounds (default 3)
//   --threads LIST  thread counts, comma-separated (default 1,2,4,8)
//   --sources S     sampled sources instead of all of them
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "analysis/betweenness.h"
#include "bench_timing.h"
#include "geo/osm_loader.h"
#include "random_graphs.h"

using namespace sontix;
using sontix::bench::load_average;
using sontix::bench::median;
using sontix::bench::now_seconds;

namespace {

std::vector<uint32_t> parse_list(const char* text) {
    std::vector<uint32_t> out;
    for (const char* p = text; *p;) {
        out.push_back(static_cast<uint32_t>(std::strtoul(p, nullptr, 10)));
        p = std::strchr(p, ',');
        if (!p) break;
        ++p;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::unique_ptr<ArrayGraph> graph;
    const std::string kind = argc > 1 ? argv[1] : "grid";
    int first_option = 2;
    if (kind == "osm" && argc > 2) {
        OSMConfig config;
        config.pbf_path = argv[2];
        config.speed_profile = SpeedProfile::car();
        graph = load_osm_graph(config);
        first_option = 3;
    } else if (kind == "grid") {
        uint32_t side = 150;
        if (argc > 2 && argv[2][0] != '-') {
            side = static_cast<uint32_t>(std::atoi(argv[2]));
            first_option = 3;
        }
        graph = std::make_unique<ArrayGraph>(testing::random_grid(side, 7, 100.0, true, false));
    } else {
        std::fprintf(stderr, "usage: bench_betweenness grid [side] | osm <file> [options]\n");
        return 2;
    }
    int rounds = 3;
    uint32_t sources = 0;
    std::vector<uint32_t> thread_counts{1, 2, 4, 8};
    for (int i = first_option; i < argc; ++i) {
        const bool has_value = i + 1 < argc;
        if (!std::strcmp(argv[i], "--rounds") && has_value)
            rounds = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--threads") && has_value)
            thread_counts = parse_list(argv[++i]);
        else if (!std::strcmp(argv[i], "--sources") && has_value)
            sources = static_cast<uint32_t>(std::atoi(argv[++i]));
    }
    std::printf("graph: %u nodes, %u edges; load average before: %s\n", graph->node_count(),
                graph->edge_count(), load_average().c_str());

    std::vector<std::vector<double>> times(thread_counts.size());
    BetweennessResult reference;
    bool have_reference = false;
    for (int r = 0; r < rounds; ++r) {
        std::printf("round %d:", r);
        for (size_t k = 0; k < thread_counts.size(); ++k) {
            BetweennessConfig config;
            config.sample_sources = sources;
            config.thread_count = thread_counts[k];
            const double t0 = now_seconds();
            BetweennessResult result = edge_betweenness(*graph, config);
            times[k].push_back(now_seconds() - t0);
            std::printf("  %u threads %.3f s", thread_counts[k], times[k].back());
            if (!have_reference) {
                reference = std::move(result);
                have_reference = true;
            } else if (result.edge_scores != reference.edge_scores ||
                       result.node_scores != reference.node_scores) {
                std::printf(" (scores differ from the first run's!)");
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    std::printf("medians of %d rounds (%u sources):\n", rounds, reference.sources_used);
    const double base = median(times[0]);
    for (size_t k = 0; k < thread_counts.size(); ++k) {
        const double t = median(times[k]);
        std::printf("  %2u threads %8.3f s  %5.2fx the %u-thread speed\n", thread_counts[k], t, base / t,
                    thread_counts[0]);
    }
    double sum = 0.0;
    for (double x : reference.edge_scores) sum += x;
    std::printf("edge score sum %.17g; load average after: %s\n", sum, load_average().c_str());
    return 0;
}
