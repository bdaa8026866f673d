// Location and tiled fragility on the Andorra extract and on a 300 x 300
// grid with random weights and coordinates 100 m apart. Rounds are
// interleaved and medians reported (the machine is shared).
//
// 1. Tiled: the box 42.42-42.66 N, 1.40-1.80 E in 2 km tiles with a 5 km
//    radius, on 1, 2, 4 and 8 threads (identical results checked; beside it
//    a job of pure arithmetic on the same pool shows what the shared machine
//    grants at the moment), and the
//    time per tile with the node index against a scan of every node for the
//    centre node.
// 2. The centre's hierarchy distances to every local node: one row of the
//    bucket distance matrix against one query per node (same numbers checked).
// 3. GREEDY_FRAGILITY against the literal strategy (a fresh incremental search
//    per candidate and step), identical curves and closing orders checked;
//    the share of candidates that needed no search, and the time per trial
//    against one full search of the local graph.
//
// 4. MONTE_CARLO and GREEDY_BETWEENNESS curves (one incremental search plus K
//    repairs per run) against a full search of the local graph per curve
//    level (bench_location.py compares them with scipy).
//
//   bench_location [andorra.osm.pbf] [rounds=5] [tiles]   ("tiles": section 1 only)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/resource.h>

#include "analysis/location_fragility.h"
#include "analysis/location_study.h"
#include "analysis/tiled_fragility.h"
#include "bench_timing.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/worker_pool.h"
#include "fragility_fixtures.h"
#include "geo/osm_loader.h"
#include "location_fixtures.h"

using namespace sontix;
using sontix::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of every thread of the process so far.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

bool same_tiles(const TiledFragilityResult& a, const TiledFragilityResult& b) {
    if (a.tiles.size() != b.tiles.size() || a.mean_isolation_risk != b.mean_isolation_risk) return false;
    for (size_t i = 0; i < a.tiles.size(); ++i)
        if (!testing::first_difference(a.tiles[i].fragility, b.tiles[i].fragility).empty()) return false;
    return true;
}

void bench_tiles(const ArrayGraph& g, const ContractionResult& ch, int rounds) {
    TileConfig config;
    config.min_lat = 42.42;
    config.max_lat = 42.66;
    config.min_lon = 1.40;
    config.max_lon = 1.80;
    config.tile_size_meters = 2000.0;
    config.location_config.radius_meters = 5000.0;
    const uint32_t threads[] = {1, 2, 4, 8};
    std::vector<std::vector<double>> times(4), cpu(4), control(4);
    TiledFragilityResult reference;
    bool identical = true;
    // Control: a job of pure arithmetic on the same pool, as many items as
    // tiles, each about as long as an average tile. What it gains from more
    // threads is what this machine grants at the moment (it is shared).
    auto arithmetic = [](uint32_t thread_count) {
        WorkerPool pool(thread_count);
        std::vector<double> out(238);
        const auto start = Clock::now();
        pool.run(
            out.size(),
            [&](uint32_t, size_t i) {
                double x = 0.0;
                for (int k = 0; k < 1500000; ++k)
                    x += std::sqrt(static_cast<double>(k) + static_cast<double>(i));
                out[i] = x;
            },
            1);
        const double t = seconds_since(start);
        return out[0] > 0.0 ? t : -t;
    };
    for (int r = 0; r < rounds; ++r)
        for (size_t t = 0; t < 4; ++t) {
            control[t].push_back(arithmetic(threads[t]));
            const auto start = Clock::now();
            const double cpu_start = cpu_seconds();
            TiledFragilityResult result = tiled_fragility_analysis(g, ch, config, threads[t]);
            times[t].push_back(seconds_since(start));
            cpu[t].push_back(cpu_seconds() - cpu_start);
            if (r == 0 && t == 0)
                reference = std::move(result);
            else
                identical &= same_tiles(result, reference);
        }
    const size_t tiles = reference.tiles.size();
    std::printf(
        "Tiled fragility, Andorra box, %u x %u = %zu tiles of 2 km, radius 5 km, MONTE_CARLO defaults:\n",
        reference.rows, reference.cols, tiles);
    const double one = median(times[0]);
    for (size_t t = 0; t < 4; ++t)
        std::printf(
            "  %u thread%s %8.3f s  (%6.2f ms per tile)  speed-up %5.2fx  (CPU %.3f s, %.2f threads busy; "
            "the arithmetic control %5.2fx)\n",
            threads[t], threads[t] == 1 ? " " : "s", median(times[t]),
            1e3 * median(times[t]) / static_cast<double>(tiles), one / median(times[t]), median(cpu[t]),
            median(cpu[t]) / median(times[t]), median(control[0]) / median(control[t]));
    std::printf("  results identical for every thread count: %s\n", identical ? "yes" : "NO");

    // The same tiles one after another, the centre node found by a scan of
    // every node instead of the node index.
    std::vector<double> scan_times;
    const CHQuery query(ch);
    for (int r = 0; r < rounds; ++r) {
        const auto start = Clock::now();
        bool same = true;
        for (const TileResult& tile : reference.tiles) {
            LocationFragilityConfig location = config.location_config;
            location.center = tile.center;
            same &= testing::first_difference(location_fragility_with(g, query, location), tile.fragility)
                        .empty();
        }
        scan_times.push_back(seconds_since(start));
        identical &= same;
    }
    std::printf(
        "  per tile on one thread: %.2f ms with the node index, %.2f ms with a scan of every node "
        "(same results: %s)\n",
        1e3 * one / static_cast<double>(tiles), 1e3 * median(scan_times) / static_cast<double>(tiles),
        identical ? "yes" : "NO");
}

// A location with its prepared study.
struct Place {
    std::string name;
    const ArrayGraph* graph;
    const ContractionResult* ch;
    LocationFragilityConfig config;
};

void bench_distances(const Place& p, int rounds) {
    const CHQuery query(*p.ch);
    const LocationStudy study = prepare_location_study(*p.graph, query, p.config);
    const std::vector<uint32_t>& ids = study.local.node_ids;
    // The centre node is the local source's input id in these areas.
    const uint32_t center = ids[study.source];
    std::vector<double> t_matrix, t_single;
    bool same = true;
    for (int r = 0; r < rounds; ++r) {
        auto start = Clock::now();
        const std::vector<double> row = query.distance_matrix({center}, ids);
        t_matrix.push_back(seconds_since(start));
        start = Clock::now();
        std::vector<double> single(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) single[i] = query.distance(center, ids[i]);
        t_single.push_back(seconds_since(start));
        same &= row == single;
    }
    std::printf(
        "  %s: %zu local nodes: matrix row %8.3f ms, one query per node %8.3f ms (%.1fx), same numbers: %s\n",
        p.name.c_str(), ids.size(), 1e3 * median(t_matrix), 1e3 * median(t_single),
        median(t_single) / median(t_matrix), same ? "yes" : "NO");
}

void bench_greedy(const Place& p, int rounds) {
    const LocationStudy study = prepare_location_study(*p.graph, CHQuery(*p.ch), p.config);
    std::vector<double> t_fast, t_literal, t_full;
    GreedySearchCounts counts;
    bool identical = true;
    for (int r = 0; r < rounds; ++r) {
        counts = GreedySearchCounts{};
        auto start = Clock::now();
        const LocationCurve fast = greedy_fragility_curve(study, &counts);
        t_fast.push_back(seconds_since(start));
        if (r < 2) {  // the literal search is slow: two rounds
            start = Clock::now();
            const LocationCurve literal = testing::literal_greedy_fragility(study);
            t_literal.push_back(seconds_since(start));
            identical &= fast.removal_sequence == literal.removal_sequence;
            for (size_t i = 0; i < fast.levels.size(); ++i)
                identical &= fast.levels[i].run_values == literal.levels[i].run_values;
        }
        start = Clock::now();
        for (int i = 0; i < 10; ++i) IncrementalSSSP::sssp(study.local, study.source, {});
        t_full.push_back(seconds_since(start) / 10);
    }
    const double per_trial = median(t_fast) / static_cast<double>(counts.trials);
    std::printf("  %s: %u local nodes, %zu candidates, K = %u, %lu trials:\n", p.name.c_str(),
                study.local.node_count, study.sp_edges.size(), study.k,
                static_cast<unsigned long>(counts.trials));
    std::printf("    fast %9.3f ms, literal %9.3f ms: %.1fx; identical curves and orders: %s\n",
                1e3 * median(t_fast), 1e3 * median(t_literal), median(t_literal) / median(t_fast),
                identical ? "yes" : "NO");
    std::printf(
        "    %.1f%% of the trials needed no search; %.2f us per trial = %.3f of one full local search "
        "(%.1f us); %.1f nodes settled per searched trial\n",
        100.0 * static_cast<double>(counts.pruned) / static_cast<double>(counts.trials), 1e6 * per_trial,
        per_trial / median(t_full), 1e6 * median(t_full),
        static_cast<double>(counts.settled) / static_cast<double>(counts.trials - counts.pruned));
}

void bench_curves(const Place& p, int rounds) {
    const LocationStudy study = prepare_location_study(*p.graph, CHQuery(*p.ch), p.config);
    for (SelectionStrategy strategy :
         {SelectionStrategy::MONTE_CARLO, SelectionStrategy::GREEDY_BETWEENNESS}) {
        LocationFragilityConfig config = p.config;
        config.strategy = strategy;
        // The closing orders of the runs, as local roads.
        std::vector<std::vector<std::pair<uint32_t, uint32_t>>> orders;
        const LocationCurve reference = strategy == SelectionStrategy::MONTE_CARLO
                                            ? monte_carlo_curve(study, config)
                                            : greedy_betweenness_curve(study, config);
        if (strategy == SelectionStrategy::MONTE_CARLO) {
            for (uint32_t r = 0; r < config.monte_carlo_runs; ++r) {
                orders.emplace_back();
                for (const SpEdge& e : monte_carlo_order(study, config.seed, r))
                    orders.back().emplace_back(e.u, e.v);
            }
        } else {
            std::unordered_map<uint32_t, uint32_t> local;
            for (uint32_t i = 0; i < study.local.node_count; ++i) local.emplace(study.local.node_ids[i], i);
            orders.emplace_back();
            for (const auto& [a, b] : reference.removal_sequence)
                orders.back().emplace_back(local.at(a), local.at(b));
        }
        // GREEDY_BETWEENNESS: the restoration curve of its order alone, without the ranking.
        std::vector<SpEdge> ranked;
        for (const auto& [u, v] : orders[0]) ranked.push_back({u, v, 0.0, u, v});
        auto curve_of = [&] {
            if (strategy == SelectionStrategy::MONTE_CARLO) return monte_carlo_curve(study, config);
            LocationCurve c;
            for (double x :
                 score_removal_restoration(study.local, study.source, ranked, study.k, study.samples,
                                           study.sectors, study.sector_count, &study.baseline))
                c.levels.push_back(LocationKLevel{.k = 0, .mean_isolation_risk = x, .run_values = {x}});
            for (size_t i = 0; i < c.levels.size(); ++i) c.levels[i].k = study.k - static_cast<uint32_t>(i);
            return c;
        };
        std::vector<double> t_ours, t_scratch;
        double worst = 0.0;
        for (int r = 0; r < rounds; ++r) {
            auto start = Clock::now();
            const LocationCurve curve = curve_of();
            t_ours.push_back(seconds_since(start));
            start = Clock::now();
            for (size_t run = 0; run < orders.size(); ++run)
                for (size_t i = 0; i < curve.levels.size(); ++i) {
                    std::vector<std::pair<uint32_t, uint32_t>> closed(
                        orders[run].begin(), orders[run].begin() + curve.levels[i].k);
                    const double score = testing::fresh_score(study, closed);
                    worst = std::max(worst, std::fabs(score - curve.levels[i].run_values[run]));
                    worst = std::max(worst, std::fabs(reference.levels[i].run_values[run] -
                                                      curve.levels[i].run_values[run]));
                }
            t_scratch.push_back(seconds_since(start));
        }
        std::printf(
            "  %s, %s: %u local nodes, K = %u, %zu run(s): curves %8.3f ms, a full search per level "
            "%9.3f ms: %.1fx (largest difference %.1e)\n",
            p.name.c_str(), strategy == SelectionStrategy::MONTE_CARLO ? "MONTE_CARLO" : "GREEDY_BETWEENNESS",
            study.local.node_count, study.k, orders.size(), 1e3 * median(t_ours), 1e3 * median(t_scratch),
            median(t_scratch) / median(t_ours), worst);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string osm = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    OSMConfig osm_config;
    osm_config.pbf_path = osm;
    osm_config.speed_profile = SpeedProfile::car();
    const auto andorra = load_osm_graph(osm_config);
    const ContractionResult andorra_ch = build_ch(*andorra);

    const uint32_t side = 300;
    ArrayGraph grid = testing::random_grid(side, 3, 100.0, true, true);
    testing::set_grid_coords(grid, side, side, {42.0, 1.0}, 100.0);
    const ContractionResult grid_ch = build_ch(grid);
    const Coord grid_center = grid.coords[(side / 2) * side + side / 2];
    std::printf("Andorra: %u nodes, %u edges; grid: %u nodes, %u edges\n\n", andorra->node_count(),
                andorra->edge_count(), grid.node_count(), grid.edge_count());

    bench_tiles(*andorra, andorra_ch, rounds);
    if (argc > 3 && std::string(argv[3]) == "tiles") return 0;

    auto place = [](std::string name, const ArrayGraph& g, const ContractionResult& ch, Coord center,
                    double radius, float fraction) {
        Place p{std::move(name), &g, &ch, {}};
        p.config.center = center;
        p.config.radius_meters = radius;
        p.config.removal_fraction = fraction;
        p.config.strategy = SelectionStrategy::GREEDY_FRAGILITY;
        return p;
    };
    const Coord andorra_center{42.507, 1.522};
    std::printf("\nHierarchy distances from the centre to every local node:\n");
    bench_distances(place("Andorra, radius 10 km", *andorra, andorra_ch, andorra_center, 10000.0, 0.1f),
                    rounds);
    bench_distances(place("grid, radius 5 km", grid, grid_ch, grid_center, 5000.0, 0.1f), rounds);

    std::printf("\nGREEDY_FRAGILITY, fast against literal:\n");
    bench_greedy(
        place("Andorra, radius 5 km, fraction 0.05", *andorra, andorra_ch, andorra_center, 5000.0, 0.05f),
        rounds);
    bench_greedy(place("grid, radius 1.5 km, fraction 0.05", grid, grid_ch, grid_center, 1500.0, 0.05f),
                 rounds);

    std::printf("\nCurves against a full search per level (GREEDY_BETWEENNESS without its ranking):\n");
    bench_curves(
        place("Andorra, radius 10 km, fraction 0.1", *andorra, andorra_ch, andorra_center, 10000.0, 0.1f),
        rounds);
    bench_curves(place("grid, radius 3 km, fraction 0.1", grid, grid_ch, grid_center, 3000.0, 0.1f), rounds);
}
