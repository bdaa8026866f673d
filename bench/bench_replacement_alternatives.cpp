// Via-node alternative routes against one plain hierarchy route query, per
// query, on the Andorra road graph (car profile) and on a side x side grid of
// two-way unit-weight roads.
//
//   bench_replacement_alternatives [andorra.osm.pbf] [queries=1000] [side=300]
//
// find_alternative_routes builds its query object per call (as the Python
// call does); ViaPathSearch keeps it between calls.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "analysis/alternative_routes.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/generators.h"
#include "core/random.h"
#include "geo/osm_loader.h"

using namespace sontix;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time since `t0`, in seconds.
double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Builds the hierarchy once and times the build apart. It then times three passes over the same
// pairs and gives each as a mean per query.
void run(const char* name, const ArrayGraph& g, size_t queries) {
    auto t0 = Clock::now();
    ContractionResult ch = build_ch(g);
    std::printf("%s: %u nodes, %u edges, hierarchy built in %.1f s\n", name, g.node_count(), g.edge_count(),
                seconds_since(t0));
    // A fixed seed gives the same pairs on every run. A pair may have the same source and target.
    Rng64 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(queries);
    for (auto& p : pairs)
        p = {uniform_int<uint32_t>(rng, 0, g.node_count() - 1),
             uniform_int<uint32_t>(rng, 0, g.node_count() - 1)};

    // One query object is reused for every route, so its setup is not in the route time.
    CHQuery query(ch);
    double check = 0;
    t0 = Clock::now();
    // `check` adds up path sizes so the results are used, and it is printed at the end.
    for (auto [s, t] : pairs) check += static_cast<double>(query.route(s, t).path.size());
    double route = seconds_since(t0) / static_cast<double>(queries);

    size_t alternatives = 0;
    t0 = Clock::now();
    // A fresh query is made inside each call. The size of the returned list is summed to report
    // the number of alternatives per query.
    for (auto [s, t] : pairs) alternatives += find_alternative_routes(ch, s, t, ViaPathConfig{}).size();
    double fresh = seconds_since(t0) / static_cast<double>(queries);

    ViaPathSearch search(ch);
    t0 = Clock::now();
    // The reused search adds its counts to `check`, not to `alternatives`.
    for (auto [s, t] : pairs) check += static_cast<double>(search.find(s, t, ViaPathConfig{}).size());
    double reused = seconds_since(t0) / static_cast<double>(queries);

    std::printf("  CHQuery.route                     %8.1f us per query\n", route * 1e6);
    // Both ratios divide by the mean time of a plain `CHQuery.route` call on the same pairs.
    std::printf(
        "  find_alternative_routes           %8.1f us per query (%.2fx route), %.2f alternatives per query\n",
        fresh * 1e6, fresh / route, static_cast<double>(alternatives) / static_cast<double>(queries));
    std::printf("  ViaPathSearch (workspace reused)  %8.1f us per query (%.2fx route)  [%g]\n", reused * 1e6,
                reused / route, check);
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::string pbf = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/andorra.osm.pbf";
    size_t queries = argc > 2 ? static_cast<size_t>(std::atol(argv[2])) : 1000;
    uint32_t side = argc > 3 ? static_cast<uint32_t>(std::atoi(argv[3])) : 300;
    OSMConfig config;
    config.pbf_path = pbf;
    config.speed_profile = SpeedProfile::car();
    // The loaded graph is a temporary that lives until the end of this statement, so it outlasts
    // `run`.
    run("andorra", *load_osm_graph(config), queries);
    run("grid", *make_grid_graph(side, side), queries);
}
