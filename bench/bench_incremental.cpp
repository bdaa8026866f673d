// The removal-and-restoration curve of IncrementalSSSP on a graph file: from
// a source, the given roads closed at once, then reopened one by one (last
// listed first). Prints the curve's time (construction with its two full
// searches plus every repair), one full search, and the sum of the finite
// distances after each step so that bench/bench_simplification.py can check
// them against scipy.
//
//   bench_incremental GRAPH.sntx ROADS.txt [rounds=5]
//   ROADS.txt: the source on the first line, then one "u v" road per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "bench_timing.h"
#include "core/graph_file.h"
#include "core/local_graph.h"

using namespace sontix;
using sontix::bench::median;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double finite_sum(const std::vector<double>& row) {
    double sum = 0.0;
    for (double d : row)
        if (d < UNREACHED_DISTANCE) sum += d;
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_incremental GRAPH.sntx ROADS.txt [rounds]\n");
        return 2;
    }
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const auto graph = load_graph(argv[1]);
    std::ifstream in(argv[2]);
    uint32_t source = 0, u = 0, v = 0;
    in >> source;
    std::vector<std::pair<uint32_t, uint32_t>> roads;
    while (in >> u >> v) roads.push_back({u, v});

    const LocalGraph local = build_local_graph(*graph);
    std::unordered_set<uint64_t> closed;
    for (auto [a, b] : roads) closed.insert(undirected_edge_key(a, b));

    std::vector<double> t_curve, t_full, t_repairs, sums;
    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        std::vector<double> row = IncrementalSSSP::sssp(local, source, {});
        t_full.push_back(seconds_since(start));

        sums.clear();
        start = std::chrono::steady_clock::now();
        IncrementalSSSP inc(local, {source}, closed);
        sums.push_back(finite_sum(inc.dist[0]));
        const auto repairs_start = std::chrono::steady_clock::now();
        double summing = 0.0;  // time spent on the checksums, taken out of the repairs
        for (size_t i = roads.size(); i-- > 0;) {
            inc.restore_edge(roads[i].first, roads[i].second, 0.0);
            const auto sum_start = std::chrono::steady_clock::now();
            sums.push_back(finite_sum(inc.dist[0]));
            summing += seconds_since(sum_start);
        }
        t_repairs.push_back(seconds_since(repairs_start) - summing);
        t_curve.push_back(seconds_since(start) - summing);
        if (inc.dist != inc.baseline) std::printf("error: the curve does not end at the baseline\n");
    }
    std::printf("curve_ms %.3f\nfull_search_ms %.3f\nmean_repair_share %.5f\n", median(t_curve) * 1e3,
                median(t_full) * 1e3, median(t_repairs) / static_cast<double>(roads.size()) / median(t_full));
    for (double s : sums) std::printf("sum %.17g\n", s);
}
