// Edge betweenness on a 150 x 150 grid with random weights (22,500 nodes),
// timed per source. The Python benchmark bench_measures.py runs the same
// graph against igraph and networkx; this one is for profiling the core.
//
//   build/bench/bench_betweenness [sources]   (default: all)
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "analysis/betweenness.h"
#include "core/random.h"

using namespace sontix;

int main(int argc, char** argv) {
    const uint32_t side = 150;
    Rng64 rng(7);
    std::vector<Edge> edges;
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c) {
            uint32_t u = r * side + c;
            for (uint32_t v : {c + 1 < side ? u + 1 : u, r + 1 < side ? u + side : u}) {
                if (v == u) continue;
                double w = uniform_real(rng, 1.0, 100.0);
                edges.push_back({u, v, w});
                edges.push_back({v, u, w});
            }
        }
    ArrayGraph g(side * side, std::move(edges));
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
