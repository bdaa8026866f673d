// Route fragility: the blocked query against the literal search it replaces
// and against one plain Dijkstra per route edge; batch fragility on one thread
// against all hardware threads; the shortcut index's build time and memory.
//
//   bench_fragility [andorra.osm.pbf] [routes=200] [grid_side=1000] [pairs=2000] [literal_edges=300]
//                   [grid_pairs=200] [grid_literal_edges=3]
//
// Graphs: the Andorra road graph (car profile; sequential hierarchy build)
// and a side x side grid whose two-way roads have random weights in [1, 100)
// (parallel hierarchy build). Routes: random pairs whose
// route has at least a third of the hop count of the longest of 50 pilot
// routes ("long routes"). Time per route edge is given in units of one plain
// CHQuery::distance between random nodes, measured in the same run. The
// shortcut index is also built as a hash map of key vectors, for its memory. The
// literal search (bidirectional over unblocked hierarchy arcs plus the graph's
// edges, unpacking shortcuts) and the Dijkstra baseline are timed on
// `literal_edges` route edges spread over all routes. Batch: `pairs` (grid: `grid_pairs`) random pairs
// with a route.
#include <malloc.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

#include "analysis/route_fragility.h"
#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/random.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"
#include "geo/osm_loader.h"

using namespace sontix;

namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

Pairs long_routes(const CHQuery& q, uint32_t n, size_t count, Rng64& rng) {
    auto draw = [&] {
        return std::pair{uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)};
    };
    size_t longest = 0;
    for (int i = 0; i < 50; ++i) {
        auto [s, t] = draw();
        longest = std::max(longest, q.route(s, t).path.size());
    }
    Pairs routes;
    while (routes.size() < count) {
        auto [s, t] = draw();
        if (q.route(s, t).path.size() * 3 >= longest) routes.push_back({s, t});
    }
    return routes;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

size_t heap_bytes() { return mallinfo2().uordblks; }

// Heap bytes and build seconds of the shortcut index as a hash map of key
// vectors, the layout the flat arrays replace.
std::pair<size_t, double> hash_map_index(const ContractionResult& ch) {
    const size_t before = heap_bytes();
    auto t0 = Clock::now();
    auto* index =
        new std::unordered_map<uint64_t, std::vector<uint64_t>>(testing::hash_map_shortcut_index(ch));
    const double seconds = seconds_since(t0);
    const size_t bytes = heap_bytes() - before;
    delete index;
    return {bytes, seconds};
}

void run(const char* name, const ArrayGraph& g, bool parallel_build, size_t route_count, size_t pair_count,
         size_t literal_count) {
    const uint32_t n = g.node_count();
    std::printf("== %s: %u nodes, %u edges\n", name, n, g.edge_count());
    auto t0 = Clock::now();
    CHBuildConfig build_config;
    build_config.parallel = parallel_build;
    const ContractionResult ch = build_ch(g, build_config);
    const double t_ch = seconds_since(t0);
    t0 = Clock::now();
    const ShortcutIndex idx(ch);
    const double t_idx = seconds_since(t0);
    std::printf(
        "hierarchy build (%s) %.2f s; shortcut index build %.3f s (%.1f%% of the hierarchy build), "
        "%.1f bytes per original edge (%zu entries, %zu edges inside shortcuts)\n",
        parallel_build ? "parallel" : "sequential", t_ch, t_idx, 100.0 * t_idx / t_ch,
        double(idx.memory_bytes()) / g.edge_count(), idx.entry_count(), idx.size());

    const auto [map_bytes, map_seconds] = hash_map_index(ch);
    std::printf("(hash map of key vectors instead: %.1f bytes per original edge, build %.3f s)\n",
                double(map_bytes) / g.edge_count(), map_seconds);

    CHQuery q(ch);
    Rng64 rng(7);
    // Unit: plain hierarchy distance between random nodes.
    Pairs random_pairs;
    for (int i = 0; i < 20000; ++i)
        random_pairs.push_back({uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)});
    double check = 0;
    t0 = Clock::now();
    for (auto [s, t] : random_pairs) check += std::min(q.distance(s, t), 1e30);
    const double t_unit = seconds_since(t0) / static_cast<double>(random_pairs.size());

    const Pairs routes = long_routes(q, n, route_count, rng);
    size_t edges = 0;
    t0 = Clock::now();
    std::vector<FragilityResult> results;
    for (auto [s, t] : routes) {
        results.push_back(route_fragility(ch, idx, g, s, t));
        edges += results.back().edge_fragilities.size();
    }
    const double t_frag = seconds_since(t0);
    const double per_edge = t_frag / static_cast<double>(edges);
    std::printf(
        "route_fragility on %zu long routes (%zu route edges, %.0f per route): %.3f s, "
        "%.1f us per route edge = %.2f plain hierarchy distances (%.1f us each)\n",
        routes.size(), edges, static_cast<double>(edges) / static_cast<double>(routes.size()), t_frag,
        per_edge * 1e6, per_edge / t_unit, t_unit * 1e6);

    // Literal search and blocked Dijkstra on `literal_count` route edges
    // spread over all routes, same answers.
    testing::LiteralBlockedQuery literal(ch, g);
    size_t literal_edges = 0, disagreements = 0;
    double t_literal = 0, t_dijkstra = 0;
    const size_t stride = std::max<size_t>(1, edges / std::max<size_t>(1, literal_count));
    size_t position = 0;
    for (size_t r = 0; literal_count > 0 && r < routes.size(); ++r) {
        auto [s, t] = routes[r];
        for (const EdgeFragility& e : results[r].edge_fragilities) {
            if (position++ % stride != 0) continue;
            auto t1 = Clock::now();
            const double a = literal.distance(s, t, {{e.source, e.target}});
            t_literal += seconds_since(t1);
            t1 = Clock::now();
            const double b = testing::brute_force_blocked(g, s, t, {{e.source, e.target}});
            t_dijkstra += seconds_since(t1);
            disagreements += std::abs(a - e.replacement_distance) > 1e-9 * a ||
                             std::abs(b - e.replacement_distance) > 1e-9 * b ||
                             ((a == testing::INF) != (e.replacement_distance == testing::INF));
            ++literal_edges;
        }
    }
    if (literal_edges > 0)
        std::printf(
            "literal search: %.1f us per route edge (%.1fx slower); copy + Dijkstra per route edge: "
            "%.1f us (%.1fx slower); %zu edges compared, %zu disagreements\n",
            t_literal / static_cast<double>(literal_edges) * 1e6,
            t_literal / static_cast<double>(literal_edges) / per_edge,
            t_dijkstra / static_cast<double>(literal_edges) * 1e6,
            t_dijkstra / static_cast<double>(literal_edges) / per_edge, literal_edges, disagreements);

    // Batch: one thread against every hardware thread.
    Pairs batch;
    while (batch.size() < pair_count) {
        auto [s, t] = random_pairs[batch.size() % random_pairs.size()];
        random_pairs[batch.size() % random_pairs.size()] = {uniform_int<uint32_t>(rng, 0, n - 1),
                                                            uniform_int<uint32_t>(rng, 0, n - 1)};
        if (q.distance(s, t) < testing::INF && s != t) batch.push_back({s, t});
    }
    FragilityConfig one;
    one.thread_count = 1;
    t0 = Clock::now();
    const std::vector<FragilityResult> sequential = batch_fragility(ch, idx, g, batch, one);
    const double t_one = seconds_since(t0);
    t0 = Clock::now();
    const std::vector<FragilityResult> parallel = batch_fragility(ch, idx, g, batch);
    const double t_all = seconds_since(t0);
    size_t differ = 0, batch_edges = 0;
    for (size_t i = 0; i < batch.size(); ++i) {
        batch_edges += sequential[i].edge_fragilities.size();
        bool same = sequential[i].primary_path == parallel[i].primary_path &&
                    sequential[i].edge_fragilities.size() == parallel[i].edge_fragilities.size();
        for (size_t k = 0; same && k < sequential[i].edge_fragilities.size(); ++k)
            same = same_bits(sequential[i].edge_fragilities[k].replacement_distance,
                             parallel[i].edge_fragilities[k].replacement_distance);
        differ += !same;
    }
    std::printf(
        "batch_fragility of %zu pairs (%zu route edges): 1 thread %.2f s, %u threads %.2f s, "
        "speed-up %.2fx; %zu results differ  [%g]\n",
        batch.size(), batch_edges, t_one, std::max(1u, std::thread::hardware_concurrency()), t_all,
        t_one / t_all, differ, check);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string osm = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    const size_t routes = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200;
    const uint32_t side = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 1000;
    const size_t pairs = argc > 4 ? std::strtoul(argv[4], nullptr, 10) : 2000;
    const size_t literal_edges = argc > 5 ? std::strtoul(argv[5], nullptr, 10) : 300;
    const size_t grid_pairs = argc > 6 ? std::strtoul(argv[6], nullptr, 10) : 200;
    const size_t grid_literal_edges = argc > 7 ? std::strtoul(argv[7], nullptr, 10) : 3;
    OSMConfig config;
    config.pbf_path = osm;
    config.speed_profile = SpeedProfile::car();
    run("Andorra road graph", *load_osm_graph(config), false, routes, pairs, literal_edges);
    if (side > 0) {
        const std::string name = std::to_string(side) + "x" + std::to_string(side) + " grid";
        run(name.c_str(), testing::random_grid(side, 1, 100.0, true, false), true, routes, grid_pairs,
            grid_literal_edges);
    }
}
