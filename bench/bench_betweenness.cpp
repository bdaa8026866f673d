// Edge betweenness on a 150 x 150 grid with random weights (22,500 nodes),
// timed per source. The Python benchmark bench_measures.py runs the same
// graph against igraph and networkx; this one is for profiling the core.
//
//   build/bench/bench_betweenness [sources]   (default: all)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "analysis/betweenness.h"
#include "fragility_fixtures.h"

using namespace sontix;

int main(int argc, char** argv) {
    const uint32_t side = 150;
    const ArrayGraph g = testing::random_grid(side, 7, 100.0, true, false);
    BetweennessConfig config;
    config.sample_sources = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 0;
    auto start = std::chrono::steady_clock::now();
    BetweennessResult r = edge_betweenness(g, config);
    double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double sum = 0.0;
    for (double x : r.edge_scores) sum += x;
    std::printf("%u nodes, %u edges, %u sources: %.3f s (%.3f ms per source), score sum %.6e\n", g.node_count(),
                g.edge_count(), r.sources_used, t, 1e3 * t / r.sources_used, sum);
}
