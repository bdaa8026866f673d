// simplify_graph's stages on a graph file, each timed on its own (medians of
// several rounds): the input's hierarchy build, the bridge search, degree-2
// contraction, level pruning at keep fraction 0.5, the degradation estimate
// (and, inside it, the hierarchy build of the simplified graph), and the
// whole call. bench/bench_simplification.py runs it on Andorra.
//
//   bench_simplification GRAPH.sntx [rounds=5] [samples=1000]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "bench_timing.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/graph_file.h"
#include "core/simplification.h"

using namespace sontix;
using sontix::bench::median;

namespace {

// Runs `f` once and returns its wall time in seconds.
double time_once(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    // A missing graph path exits with status 2 after printing the usage line.
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_simplification GRAPH.sntx [rounds] [samples]\n");
        return 2;
    }
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    const uint32_t samples = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1000;
    const auto graph = load_graph(argv[1]);
    // This hierarchy is built once and reused in every round. Its levels drive the pruning, and
    // both the estimate and the whole call receive it. The build timed in each round is discarded.
    const ContractionResult ch = build_ch(*graph);

    std::vector<double> t_ch, t_bridges, t_degree2, t_prune, t_simplified_ch, t_estimate, t_total;
    SimplificationResult contracted, pruned, whole;
    DegradationReport report;
    for (int r = 0; r < rounds; ++r) {
        t_ch.push_back(time_once([&] { build_ch(*graph); }));
        std::vector<NodePair> bridges;
        t_bridges.push_back(time_once([&] { bridges = find_bridges(*graph).bridges; }));
        std::unordered_set<uint32_t> protect;
        // Both ends of every bridge are protected, so contraction and pruning keep them.
        for (auto [u, v] : bridges) protect.insert({u, v});
        t_degree2.push_back(time_once([&] { contracted = contract_degree2(*graph, protect, {}); }));
        ContractionResult levels;
        levels.num_nodes = contracted.simplified_nodes;
        // Pruning needs levels for the contracted graph. Each new node takes the level of its
        // original node; for example, if new node 0 maps to original 17, it gets `ch.levels[17]`.
        // No second hierarchy is built.
        for (uint32_t v : contracted.new_to_original) levels.levels.push_back(ch.levels[v]);
        std::unordered_set<uint32_t> protect_now;
        // Protected IDs are renumbered into the contracted graph. `at` throws if a protected node
        // has no new ID.
        for (uint32_t p : protect) protect_now.insert(contracted.original_to_new.at(p));
        t_prune.push_back(
            time_once([&] { pruned = prune_by_ch_level(*contracted.graph, levels, 0.5, protect_now); }));
        std::unordered_map<uint32_t, uint32_t> to_new;
        std::vector<uint32_t> to_original;
        // Composes the two maps, pruned to contracted to original, and fills `to_new` as the
        // inverse, mapping original to pruned.
        for (uint32_t i = 0; i < pruned.simplified_nodes; ++i) {
            to_original.push_back(contracted.new_to_original[pruned.new_to_original[i]]);
            to_new.emplace(to_original.back(), i);
        }
        // The simplified graph's hierarchy is timed apart, because the estimate builds one inside
        // it; the report prints it as a share of the input's build.
        t_simplified_ch.push_back(time_once([&] { build_ch(*pruned.graph); }));
        t_estimate.push_back(time_once([&] {
            // A fixed seed of 42 makes every round draw the same sample pairs.
            report = estimate_degradation(*graph, ch, *pruned.graph, to_original, to_new, samples, 42);
        }));
        SimplificationConfig config;
        config.ch_level_keep_fraction = 0.5;
        config.degradation_samples = samples;
        // The whole call receives the hierarchy prepared above, so the input build is not counted
        // in `t_total`.
        t_total.push_back(time_once([&] { whole = simplify_graph(*graph, &ch, nullptr, config); }));
    }
    // Sizes and the report come from the last round.
    std::printf(
        "graph: %u nodes, %u edges; after degree-2 contraction %u / %u; "
        "after pruning at 0.5 %u / %u\n",
        graph->node_count(), graph->edge_count(), contracted.simplified_nodes, contracted.simplified_edges,
        pruned.simplified_nodes, pruned.simplified_edges);
    std::printf("medians of %d rounds, ms:\n", rounds);
    std::printf("  input hierarchy build      %9.2f\n", median(t_ch) * 1e3);
    std::printf("  find_bridges               %9.2f\n", median(t_bridges) * 1e3);
    std::printf("  degree2_contraction        %9.2f\n", median(t_degree2) * 1e3);
    std::printf("  ch_level_pruning (0.5)     %9.2f\n", median(t_prune) * 1e3);
    std::printf(
        "  estimate (%u samples)    %9.2f, of which the simplified graph's hierarchy %.2f "
        "(%.2f x the input's build)\n",
        samples, median(t_estimate) * 1e3, median(t_simplified_ch) * 1e3,
        median(t_simplified_ch) / median(t_ch));
    std::printf("  simplify_graph, whole call %9.2f\n", median(t_total) * 1e3);
    std::printf(
        "report: pairs %u, disconnected %u, median stretch %.4f, p99 %.4f, max %.4f, "
        "bridges %u/%u\n",
        report.od_pairs_sampled, report.pairs_disconnected, report.median_stretch, report.p99_stretch,
        report.max_stretch, report.preserved_bridges, report.original_bridges);
    std::printf("whole call: %u nodes, %u edges, median stretch %.4f\n", whole.simplified_nodes,
                whole.simplified_edges, whole.degradation.median_stretch);
}
