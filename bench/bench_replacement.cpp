// Replacement paths (exact and approximate) against the plain baseline: one
// Dijkstra per route edge on the graph without that edge (blocked in the relax
// loop, early stop at the target).
//
//   bench_replacement [andorra.osm.pbf] [routes=200] [grid_side=1000] [baseline_routes=4]
//
// Graphs: the Andorra road graph (car profile; one-way roads kept) and a
// side x side grid whose two-way roads have random weights in [1, 100).
// Routes: random pairs whose route has at least a third of the hop count of
// the longest of 50 pilot routes ("long routes"). The baseline is timed on the
// first `baseline_routes` routes (every route edge on Andorra, every tenth on
// the grid, where each search takes a large part of a second) and given per
// route edge; the speed-up compares time per route edge. route_fragility
// (blocked hierarchy queries) runs on the same routes; its build time is
// given apart.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/bernstein.h"
#include "analysis/replacement_paths.h"
#include "analysis/route_fragility.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"
#include "geo/osm_loader.h"

using namespace sontix;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::vector<std::pair<uint32_t, uint32_t>> long_routes(const ArrayGraph& g, size_t count) {
    Rng64 rng(2024);
    const uint32_t n = g.node_count();
    auto hops = [&](uint32_t s, uint32_t t) {
        DijkstraResult r = dijkstra(g, s);
        return reconstruct_path(r, s, t).size();
    };
    size_t longest = 0;
    for (int i = 0; i < 50; ++i)
        longest = std::max(longest,
                           hops(uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)));
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    DijkstraSearch search(g);
    while (pairs.size() < count) {
        uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1);
        DijkstraResult r = dijkstra(g, s);
        for (int j = 0; j < 20 && pairs.size() < count; ++j) {
            uint32_t t = uniform_int<uint32_t>(rng, 0, n - 1);
            if (reconstruct_path(r, s, t).size() * 3 >= longest) pairs.emplace_back(s, t);
        }
    }
    return pairs;
}

void run(const char* name, const ArrayGraph& g, size_t route_count, size_t baseline_routes, size_t stride) {
    std::printf("%s: %u nodes, %u edges\n", name, g.node_count(), g.edge_count());
    auto pairs = long_routes(g, route_count);

    size_t edges = 0;
    double checksum = 0;
    auto t0 = Clock::now();
    std::vector<FragilityResult> exact;
    for (auto [s, t] : pairs) {
        exact.push_back(hershberger_suri(g, s, t));
        edges += exact.back().edge_fragilities.size();
    }
    double hs = seconds_since(t0);

    t0 = Clock::now();
    size_t approx_edges = 0;
    double worst = 1.0;
    for (size_t p = 0; p < pairs.size(); ++p) {
        FragilityResult r = bernstein_approx(g, pairs[p].first, pairs[p].second, BernsteinConfig{});
        for (size_t i = 0; i < r.edge_fragilities.size(); ++i) {
            double a = r.edge_fragilities[i].replacement_distance;
            double x = exact[p].edge_fragilities[i].replacement_distance;
            if (x < testing::INF) worst = std::max(worst, a / x);
            ++approx_edges;
        }
    }
    double bern = seconds_since(t0);

    // Baseline: Dijkstra from source to target ignoring every edge tail -> head.
    DijkstraSearch baseline(g);
    size_t base_edges = 0, mismatches = 0;
    t0 = Clock::now();
    for (size_t p = 0; p < std::min(baseline_routes, pairs.size()); ++p)
        for (size_t i = p % stride; i < exact[p].edge_fragilities.size(); i += stride) {
            const EdgeFragility& f = exact[p].edge_fragilities[i];
            double d = baseline.distance(pairs[p].first, pairs[p].second, [&](uint32_t u, uint32_t v) {
                return u != f.source || v != f.target;
            });
            checksum += d;
            ++base_edges;
            bool same = d == f.replacement_distance || std::abs(d - f.replacement_distance) <= 1e-9 * d;
            mismatches += !same;
        }
    double base = seconds_since(t0);

    t0 = Clock::now();
    ContractionResult ch = build_ch(g);
    ShortcutIndex index(ch);
    double prepare = seconds_since(t0);
    size_t same_route = 0, fragility_mismatches = 0;
    t0 = Clock::now();
    for (size_t p = 0; p < pairs.size(); ++p) {
        FragilityResult r = route_fragility(ch, index, g, pairs[p].first, pairs[p].second);
        if (r.primary_path != exact[p].primary_path) continue;  // another route of equal length
        ++same_route;
        for (size_t i = 0; i < r.edge_fragilities.size(); ++i) {
            double a = r.edge_fragilities[i].replacement_distance;
            double x = exact[p].edge_fragilities[i].replacement_distance;
            fragility_mismatches += !(a == x || std::abs(a - x) <= 1e-9 * x);
        }
    }
    double blocked = seconds_since(t0);

    double hs_per_edge = hs / static_cast<double>(edges);
    double base_per_edge = base / static_cast<double>(std::max<size_t>(base_edges, 1));
    std::printf("  %zu routes, %zu route edges (%.1f per route)\n", pairs.size(), edges,
                static_cast<double>(edges) / static_cast<double>(pairs.size()));
    std::printf("  hershberger_suri   %8.1f ms per route, %8.3f ms per route edge\n",
                hs * 1e3 / static_cast<double>(pairs.size()), hs_per_edge * 1e3);
    std::printf("  bernstein_approx   %8.1f ms per route (eps 0.1, worst ratio to exact %.4f)\n",
                bern * 1e3 / static_cast<double>(pairs.size()), worst);
    std::printf(
        "  baseline Dijkstra  %8.3f ms per route edge (%zu sampled edges of %zu routes, %zu mismatches)\n",
        base_per_edge * 1e3, base_edges, std::min(baseline_routes, pairs.size()), mismatches);
    std::printf(
        "  route_fragility    %8.1f ms per route (hierarchy and shortcut index built in %.1f s; "
        "%zu routes identical, %zu entry mismatches)\n",
        blocked * 1e3 / static_cast<double>(pairs.size()), prepare, same_route, fragility_mismatches);
    std::printf("  speed-up of hershberger_suri over route_fragility: %.2fx\n", blocked / hs);
    std::printf("  speed-up of hershberger_suri over the baseline: %.1fx   [%g]\n",
                base_per_edge / hs_per_edge, checksum);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string pbf = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    size_t routes = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 200;
    uint32_t side = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1000;
    size_t baseline_routes = argc > 4 ? static_cast<size_t>(std::atol(argv[4])) : 4;

    OSMConfig config;
    config.pbf_path = pbf;
    config.speed_profile = SpeedProfile::car();
    std::unique_ptr<ArrayGraph> andorra = load_osm_graph(config);
    run("andorra", *andorra, routes, std::max<size_t>(baseline_routes, 20), 1);
    ArrayGraph grid = testing::random_grid(side, 1, 100.0, true, false);
    run("grid", grid, routes, baseline_routes, 10);
}
