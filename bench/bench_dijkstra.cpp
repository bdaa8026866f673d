// One-to-all Dijkstra on a side x side grid with random weights in [1, 100).
//
//   bench_dijkstra [side=1000] [runs=5]
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "core/dijkstra.h"
#include "fragility_fixtures.h"

using namespace sontix;

int main(int argc, char** argv) {
    uint32_t side = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const ArrayGraph g = testing::random_grid(side, 1, 100.0, true, false);
    // Each figure is the fastest of the runs, not a median.
    double best_all = 1e300, best_pair = 1e300;
    double check = 0;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        DijkstraResult r = dijkstra(g, 0);
        auto t1 = std::chrono::steady_clock::now();
        // Both searches' results are summed into check and printed in brackets, so their output is
        // used. dist.back() is the distance to the node that dijkstra_pair targets below.
        check += r.dist.back();
        double d = dijkstra_pair(g, 0, g.node_count() - 1);
        auto t2 = std::chrono::steady_clock::now();
        check += d;
        best_all = std::min(best_all, std::chrono::duration<double>(t1 - t0).count());
        // The pair time runs from t1 to t2, after the one-to-all search, so each figure covers one
        // search alone.
        best_pair = std::min(best_pair, std::chrono::duration<double>(t2 - t1).count());
    }
    std::printf(
        "grid %ux%u: dijkstra (one-to-all, with predecessors) %.1f ms, dijkstra_pair to the far corner %.1f "
        "ms  [%g]\n",
        side, side, best_all * 1e3, best_pair * 1e3, check);
}
