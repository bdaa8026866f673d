// Progressive fragility and the edge sampler on the Andorra extract and on
// grids with random weights and coordinates 100 m apart. Rounds are
// interleaved and medians reported (the machine is shared).
//
// 1. MONTE_CARLO runs at k = 50, od_sample_count 100 on 1, 2, 4 and 8
//    threads (identical results checked) on Andorra la Vella and Escaldes.
// 2. GREEDY_FRAGILITY against the literal strategy (one county index per
//    trial), k = 3 on an Andorra area of about 2,000 nodes, 100 candidates
//    drawn uniformly; identical curves and removal orders checked.
// 3. The dispersed sampler on 1, 2, 4 and 8 threads (identical picks
//    checked), per pick, on Andorra and a 1000 x 1000 grid; the uniform
//    sampler per call (bench_progressive.py compares both with NumPy).
//
//   bench_progressive [andorra.osm.pbf] [rounds=3]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "analysis/edge_sampler.h"
#include "analysis/progressive_fragility.h"
#include "analysis/progressive_strategies.h"
#include "bench_timing.h"
#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"
#include "geo/osm_loader.h"
#include "tests/cpp/county_fixtures.h"
#include "tests/cpp/fragility_fixtures.h"

using namespace sontix;
using sontix::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time elapsed since `start`, in seconds.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Exact equality, with no tolerance: different thread counts and the two greedy strategies must
// give bit-identical curves. The removal order is compared first, then each level's mean, spread,
// per-run values and removed edge.
bool same_curves(const ProgressiveFragilityResult& a, const ProgressiveFragilityResult& b) {
    if (a.curve.size() != b.curve.size() || a.removal_sequence != b.removal_sequence) return false;
    for (size_t i = 0; i < a.curve.size(); ++i) {
        const KLevelResult& x = a.curve[i];
        const KLevelResult& y = b.curve[i];
        if (x.mean_composite != y.mean_composite || x.std_composite != y.std_composite ||
            x.run_values != y.run_values || x.removed_edge != y.removed_edge)
            return false;
    }
    return true;
}

// Each round runs every thread count once. The result of round 0 on one thread becomes the
// reference that every other run is checked against.
void bench_monte_carlo(const ArrayGraph& g, const ContractionResult& ch, const ShortcutIndex& index,
                       const Polygon& boundary, int rounds) {
    ProgressiveFragilityConfig config;
    config.base_config.boundary = boundary;
    config.base_config.od_sample_count = 100;
    config.selection_strategy = SelectionStrategy::MONTE_CARLO;
    config.k_max = 50;
    // 64 runs per level; the per-run time printed below divides the median by this same 64.
    config.monte_carlo_runs = 64;
    const uint32_t threads[] = {1, 2, 4, 8};
    // Indexed like `threads`: `times[t]` holds one time per round for `threads[t]`.
    std::vector<std::vector<double>> times(4);
    ProgressiveFragilityResult reference;
    bool identical = true;
    for (int r = 0; r < rounds; ++r)
        for (size_t t = 0; t < 4; ++t) {
            const auto start = Clock::now();
            ProgressiveFragilityResult result = progressive_fragility(g, ch, index, config, threads[t]);
            times[t].push_back(seconds_since(start));
            // The first result is moved into `reference`; every later result is compared against
            // it.
            if (r == 0 && t == 0)
                reference = std::move(result);
            else
                identical &= same_curves(result, reference);
        }
    std::printf(
        "MONTE_CARLO, Andorra la Vella and Escaldes (%u nodes, %u edges), k = 50, 100 pairs, 64 runs:\n",
        reference.subgraph_nodes, reference.subgraph_edges);
    // Speed-up relative to the median time on one thread. For example, 8 s on one thread and 2 s
    // on four threads prints 4.00x.
    const double one = median(times[0]);
    for (size_t t = 0; t < 4; ++t)
        std::printf("  %u thread%s %8.3f s  (%6.2f ms per run)  speed-up %5.2fx\n", threads[t],
                    threads[t] == 1 ? " " : "s", median(times[t]), 1e3 * median(times[t]) / 64.0,
                    one / median(times[t]));
    std::printf("  results identical for every thread count: %s\n", identical ? "yes" : "NO");
}

void bench_greedy(const ArrayGraph& g, const ContractionResult& ch, const ShortcutIndex& index,
                  const Polygon& boundary, int rounds) {
    ProgressiveFragilityConfig config;
    config.base_config.boundary = boundary;
    config.selection_strategy = SelectionStrategy::GREEDY_FRAGILITY;
    config.k_max = 3;
    // Candidates are drawn inside the boundary's subgraph, because `sample_pairs` returns subgraph
    // IDs. They are then mapped back through `new_to_original`, because both strategies take edges
    // of the full graph.
    const SubgraphResult area = extract_subgraph(g, boundary);
    SamplerConfig draw;
    draw.target_count = 100;
    EdgePairs candidates;
    for (const auto& [u, v] : EdgeSampler(*area.graph).sample_pairs(draw))
        candidates.emplace_back(area.new_to_original[u], area.new_to_original[v]);
    size_t trials = 0;
    ProgressiveFragilityResult fast, literal;
    std::vector<double> fast_times, literal_times;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        fast = run_greedy_fragility(g, ch, index, config, candidates, 0.0);
        fast_times.push_back(seconds_since(start));
        // The literal strategy runs in the first and last rounds only. Its median therefore covers
        // one time when `rounds` is 1 and two times otherwise.
        if (r == 0 || r + 1 == rounds) {  // the literal strategy takes minutes: two rounds at most
            start = Clock::now();
            literal = run_greedy_fragility_literal(g, ch, index, config, candidates, 0.0);
            literal_times.push_back(seconds_since(start));
        }
    }
    // Every step tries the candidates whose road is still open.
    std::vector<uint64_t> closed;
    // Counts trials after the fact. At each removal step, every candidate whose undirected key is
    // not yet closed counts as one trial. Example: 100 candidates, 3 removals, each removed road
    // listed once among the candidates, gives 100 + 99 + 98 = 297 trials.
    for (const auto& [u, v] : fast.removal_sequence) {
        for (const auto& [a, b] : candidates)
            if (std::find(closed.begin(), closed.end(), undirected_edge_key(a, b)) == closed.end()) ++trials;
        closed.push_back(undirected_edge_key(u, v));
    }
    // Per-trial figures divide each whole run by `trials`, so the fast figure includes its one-off
    // preparation.
    const double f = median(fast_times), l = median(literal_times);
    std::printf(
        "GREEDY_FRAGILITY, Andorra area of %u nodes and %u edges, k = 3, %zu candidates, %zu trials:\n",
        area.graph->node_count(), area.graph->edge_count(), candidates.size(), trials);
    std::printf("  literal (one county index per trial) %8.3f s, %8.3f ms per trial\n", l,
                1e3 * l / static_cast<double>(trials));
    std::printf(
        "  sontix                               %8.3f s, %8.3f ms per trial (including the preparation)\n", f,
        1e3 * f / static_cast<double>(trials));
    // The ratio is literal time over fast time, so a value above 1 means the fast strategy is
    // quicker.
    std::printf("  speed-up %.1fx (goal >= 100); same curve and removal order: %s\n", l / f,
                same_curves(fast, literal) ? "yes" : "NO");
}

void bench_sampler(const char* name, const ArrayGraph& g, int rounds) {
    SamplerConfig dispersed;
    dispersed.strategy = SamplingStrategy::CLUSTER_DISPERSED;
    dispersed.target_count = 100;
    // Picks are recorded for the dispersed strategy; their count, not `target_count`, divides the
    // times per pick.
    dispersed.min_spacing_m = 0.0;
    SamplerConfig uniform;
    uniform.target_count = 100;
    const uint32_t threads[] = {1, 2, 4, 8};
    std::vector<std::vector<double>> times(4);
    std::vector<double> uniform_times;
    std::vector<uint32_t> reference;
    bool identical = true;
    size_t picks = 0;
    for (int r = 0; r < rounds; ++r) {
        for (size_t t = 0; t < 4; ++t) {
            // The sampler is built before the clock starts, so per-pick times leave out its
            // construction.
            const EdgeSampler sampler(g, threads[t]);
            const auto start = Clock::now();
            std::vector<uint32_t> result = sampler.sample(dispersed);
            times[t].push_back(seconds_since(start));
            // `picks` keeps the size of the latest run; the identity check makes every run the
            // same size when it passes.
            picks = result.size();
            if (r == 0 && t == 0)
                reference = std::move(result);
            else
                identical &= result == reference;
        }
        const auto start = Clock::now();
        // The uniform sampler is built inside the timed region, using the constructor's default
        // thread count.
        const size_t n = EdgeSampler(g).sample(uniform).size();
        uniform_times.push_back(seconds_since(start));
        // The same flag also requires exactly 100 uniform picks, so a printed NO can come from
        // either check.
        identical &= n == 100;
    }
    std::printf("Edge sampler, %s (%u edges):\n", name, g.edge_count());
    std::printf("  UNIFORM_RANDOM, 100 of every edge: %.3f ms per call\n", 1e3 * median(uniform_times));
    const double one = median(times[0]);
    for (size_t t = 0; t < 4; ++t)
        std::printf("  CLUSTER_DISPERSED, %zu picks, %u thread%s %8.3f ms per pick  speed-up %5.2fx\n", picks,
                    threads[t], threads[t] == 1 ? " " : "s",
                    1e3 * median(times[t]) / static_cast<double>(picks), one / median(times[t]));
    std::printf("  picks identical for every thread count: %s\n", identical ? "yes" : "NO");
}

// Node r * side + c at `origin` + r rows north and c columns east, `spacing_m` apart.
void set_grid_coords(ArrayGraph& g, uint32_t side, Coord origin, double spacing_m) {
    // One degree of latitude is taken as 111,320 m, and longitude degrees shrink by cos(latitude).
    // At 42°, 100 m gives about 0.000898° of latitude and 0.00121° of longitude.
    const double dlat = spacing_m / 111320.0;
    const double dlon = spacing_m / (111320.0 * std::cos(origin.lat * DEG_TO_RAD));
    // `side * side` is computed in `size_t`; with side 1000 the `uint32_t` index `r * side + c`
    // stays below 1,000,000.
    g.coords.resize(static_cast<size_t>(side) * side);
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c)
            g.coords[r * side + c] = Coord{origin.lat + r * dlat, origin.lon + c * dlon};
}

}  // namespace

int main(int argc, char** argv) {
    const std::string osm = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    OSMConfig osm_config;
    osm_config.pbf_path = osm;
    osm_config.speed_profile = SpeedProfile::car();
    // The graph, its hierarchy and the shortcut index are built once and shared by all three
    // benchmarks, so their cost appears in no timing except where a strategy prepares more itself.
    const auto andorra = load_osm_graph(osm_config);
    const ContractionResult ch = build_ch(*andorra);
    const ShortcutIndex index(ch);
    std::printf("Andorra: %u nodes, %u edges\n\n", andorra->node_count(), andorra->edge_count());

    bench_monte_carlo(*andorra, ch, index, sontix::testing::box(42.495, 1.505, 42.515, 1.545), rounds);
    std::printf("\n");
    // A smaller box than the Monte Carlo one, because the literal strategy must stay within
    // minutes.
    bench_greedy(*andorra, ch, index, sontix::testing::box(42.500, 1.510, 42.512, 1.532), rounds);
    std::printf("\n");
    bench_sampler("Andorra", *andorra, rounds);
    const uint32_t side = 1000;
    ArrayGraph grid = sontix::testing::random_grid(side, 3, 100.0, true, false);
    // The grid's nodes get coordinates 100 m apart, starting at 42°N 1°E.
    set_grid_coords(grid, side, {42.0, 1.0}, 100.0);
    bench_sampler("1000 x 1000 grid", grid, rounds);
}
