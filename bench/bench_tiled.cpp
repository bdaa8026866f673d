// Tiled fragility over Malta (the car graph of ../shared/data/malta.osm.pbf
// beside the repository): 2 km tiles over Malta and Gozo, 35.80-36.09 N,
// 14.18-14.58 E (17 x 19 = 323 tiles), radius 1 km, MONTE_CARLO, one
// thread, at 200 runs and at 20. At 200 runs the graph's arcs alone could
// take the grid past MAX_TABLE_ENTRIES values, so what the tiles keep is
// counted; at 20 they cannot, and nothing is (the control). Reported per
// run count: the values the grid keeps, the median time and a digest of
// every result field (equal digests, equal results: compare builds of two
// commits with it).
//
//   bench_tiled [malta.osm.pbf] [rounds=5] [runs...=200 20]
//
// Instructions of the call alone, one round (the signature on one line; a
// pattern ending in * would match the lambdas inside too, and each toggles
// collection off while it runs):
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect=
//     'sontix::tiled_fragility_analysis(sontix::ArrayGraph const&,
//     sontix::ContractionResult const&, sontix::TileConfig const&, unsigned int)'
//     build/rel/bench_tiled <pbf> 1 200
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "analysis/tiled_fragility.h"
#include "bench_timing.h"
#include "core/contraction.h"
#include "geo/osm_loader.h"

using namespace sontix;
using sontix::bench::median;
using sontix::bench::now_seconds;

namespace {

// FNV-1a over the bytes of every value added.
struct Digest {
    uint64_t h = 1469598103934665603ull;
    template <class T>
    void add(const T& value) {
        unsigned char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        for (unsigned char b : bytes) h = (h ^ b) * 1099511628211ull;
    }
};

uint64_t digest_of(const TiledFragilityResult& r) {
    Digest d;
    d.add(r.rows);
    d.add(r.cols);
    d.add(r.mean_isolation_risk);
    d.add(r.max_isolation_risk);
    d.add(r.min_isolation_risk);
    d.add(r.max_risk_location.lat);
    d.add(r.max_risk_location.lon);
    for (const TileResult& tile : r.tiles) {
        const LocationFragilityResult& f = tile.fragility;
        d.add(tile.center.lat);
        d.add(tile.center.lon);
        d.add(f.isolation_risk);
        d.add(f.auc_normalized);
        d.add(f.baseline_isolation_risk);
        d.add(f.directional_coverage);
        d.add(f.directional_asymmetry);
        for (double v : f.directional_fragility) d.add(v);
        for (const auto& [a, b] : f.removal_sequence) {
            d.add(a);
            d.add(b);
        }
        d.add(f.reachable_nodes);
        d.add(f.sp_edges_total);
        d.add(f.sp_edges_removed);
        d.add(f.subgraph_nodes);
        d.add(f.subgraph_edges);
        for (const LocationKLevel& level : f.curve) {
            d.add(level.k);
            d.add(level.mean_isolation_risk);
            d.add(level.std_isolation_risk);
            d.add(level.p50);
            d.add(level.p90);
            for (double v : level.run_values) d.add(v);
        }
    }
    return d.h;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string osm = argc > 1 ? argv[1] : SONTIX_DATA_DIR "/../../shared/data/malta.osm.pbf";
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<uint32_t> runs;
    for (int i = 3; i < argc; ++i) runs.push_back(static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 10)));
    if (runs.empty()) runs = {200, 20};

    OSMConfig osm_config;
    osm_config.pbf_path = osm;
    osm_config.speed_profile = SpeedProfile::car();
    const auto graph = load_osm_graph(osm_config);
    const ContractionResult ch = build_ch(*graph);
    TileConfig config;
    config.min_lat = 35.80;
    config.max_lat = 36.09;
    config.min_lon = 14.18;
    config.max_lon = 14.58;
    config.tile_size_meters = 2000.0;
    config.location_config.radius_meters = 1000.0;
    config.location_config.strategy = SelectionStrategy::MONTE_CARLO;
    std::printf("%s: %u nodes, %u arcs; box %.4f-%.4f N, %.4f-%.4f E\n", osm.c_str(), graph->node_count(),
                graph->edge_count(), config.min_lat, config.max_lat, config.min_lon, config.max_lon);

    for (uint32_t r : runs) {
        config.location_config.monte_carlo_runs = r;
        std::vector<double> times;
        uint64_t digest = 0, values = 0;
        size_t tiles = 0;
        bool same = true;
        for (int round = 0; round < rounds; ++round) {
            const double start = now_seconds();
            const TiledFragilityResult result = tiled_fragility_analysis(*graph, ch, config, 1);
            times.push_back(now_seconds() - start);
            const uint64_t d = digest_of(result);
            if (round == 0) {
                digest = d;
                tiles = result.tiles.size();
                for (const TileResult& tile : result.tiles)
                    for (const LocationKLevel& level : tile.fragility.curve)
                        values += level.run_values.size();
            }
            same &= d == digest;
        }
        std::printf(
            "  %u runs: %zu tiles keep %lu values; %.3f s (median of %d, one thread); digest %016lx%s\n", r,
            tiles, static_cast<unsigned long>(values), median(times), rounds,
            static_cast<unsigned long>(digest), same ? "" : " (rounds differ)");
    }
}
