// find_bridges and classify_bridges timed in C++ on one graph, for the side
// by side comparison that bench/bench_bridges.py runs (it calls this program
// once per round, between the rounds of its Python baselines).
//
//   bench_bridges <graph file | grid:SIDE | path:N> [repeats=1]
//
// Prints one line per operation: its name, the median seconds of `repeats`
// calls, and its result size. classify_bridges uses make_category_filter
// with max_category 3 over the ranks rank(e) = (e * 2654435761 >> 7) % 7,
// the table bench_bridges.py builds too. Loading the graph is not timed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/bridges.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "test_support.h"

using namespace sontix;

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(int repeats, F&& f) {
    std::vector<double> times;
    for (int i = 0; i < repeats; ++i) {
        const auto t0 = Clock::now();
        f();
        times.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::unique_ptr<ArrayGraph> load(const std::string& spec) {
    if (spec.rfind("grid:", 0) == 0) {
        const auto side = static_cast<uint32_t>(std::stoul(spec.substr(5)));
        return make_grid_graph(side, side);
    }
    if (spec.rfind("path:", 0) == 0) {
        const auto n = static_cast<uint32_t>(std::stoul(spec.substr(5)));
        return std::make_unique<ArrayGraph>(sontix::testing::two_way_path(n));
    }
    return load_graph(spec);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <graph file | grid:SIDE | path:N> [repeats]\n", argv[0]);
        return 2;
    }
    const auto graph = load(argv[1]);
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 1;
    size_t bridges = 0;
    find_bridges(*graph);  // warm-up
    const double t_find = median_seconds(repeats, [&] { bridges = find_bridges(*graph).bridges.size(); });
    std::printf("find_bridges %.6f %zu\n", t_find, bridges);

    EdgeCategoryLabels labels;
    labels.categories.resize(graph->edge_count());
    for (uint32_t e = 0; e < graph->edge_count(); ++e)
        labels.categories[e] = static_cast<uint8_t>((static_cast<uint64_t>(e) * 2654435761u >> 7) % 7);
    const EdgePredicate filter = make_category_filter(labels, 3);
    size_t classified = 0;
    const double t_classify =
        median_seconds(repeats, [&] { classified = classify_bridges(*graph, filter).bridges.size(); });
    std::printf("classify_bridges %.6f %zu\n", t_classify, classified);
    return 0;
}
