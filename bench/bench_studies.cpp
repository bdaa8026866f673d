// The ensemble study on the worker pool: 20 runs with betweenness_samples =
// 1,000 (so the betweenness is seeded and little is shared between runs) over
// the whole extent of an OSM file, on the given number of threads. Prints
// the time of the study, the peak resident memory of the process (VmHWM;
// run one process per thread count, as bench_studies.py does) and a digest
// of every run's numbers, which must not depend on the thread count.
//
//   bench_studies <file.osm.pbf | file.osm> <threads> [runs=20] [samples=1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "analysis/county_studies.h"
#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "geo/osm_loader.h"

using namespace sontix;

namespace {

double status_mb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field)) / 1024.0;
    return -1.0;
}

// FNV-1a over the bytes of the numbers a caller sees.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    void add(double x) {
        unsigned char bytes[sizeof x];
        std::memcpy(bytes, &x, sizeof x);
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_studies <file.osm.pbf | file.osm> <threads> [runs] [samples]\n");
        return 2;
    }
    const uint32_t threads = static_cast<uint32_t>(std::atoi(argv[2]));
    const uint32_t runs = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 20;
    const uint32_t samples = argc > 4 ? static_cast<uint32_t>(std::atoi(argv[4])) : 1000;
    OSMConfig osm;
    osm.pbf_path = argv[1];
    osm.speed_profile = SpeedProfile::car();
    const std::unique_ptr<ArrayGraph> graph = load_osm_graph(osm);
    const ContractionResult ch = build_ch(*graph);
    const ShortcutIndex index(ch);

    double south = 90, north = -90, west = 180, east = -180;
    for (const Coord& c : graph->coords) {
        south = std::min(south, c.lat);
        north = std::max(north, c.lat);
        west = std::min(west, c.lon);
        east = std::max(east, c.lon);
    }
    EnsembleConfig config;
    config.base_config.boundary.vertices = {{south - 0.01, west - 0.01},
                                            {south - 0.01, east + 0.01},
                                            {north + 0.01, east + 0.01},
                                            {north + 0.01, west - 0.01}};
    config.base_config.betweenness_samples = samples;
    config.num_runs = runs;

    const double before = status_mb("VmHWM:");
    const auto start = std::chrono::steady_clock::now();
    const UncertaintyResult result = ensemble_fragility(*graph, ch, index, config, threads);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    Digest digest;
    for (const CountyFragilityResult& run : result.ensemble) {
        digest.add(run.composite_index);
        digest.add(run.kirchhoff_index_value);
        for (double x : run.betweenness.edge_scores) digest.add(x);
        for (const FragilityResult& entry : run.sampled_fragilities) digest.add(entry.primary_distance);
    }
    std::printf(
        "nodes %u area %u threads %u runs %u samples %u seconds %.3f peak_mb %.1f before_mb %.1f "
        "digest %016llx mean %.17g\n",
        graph->node_count(), result.ensemble.front().subgraph_nodes, threads, runs, samples, seconds,
        status_mb("VmHWM:"), before, static_cast<unsigned long long>(digest.h), result.mean_composite);
    return 0;
}
