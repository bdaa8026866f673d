// County fragility index on whole OpenStreetMap extracts: the time of each
// stage and its share, the origin-destination stage with its peak memory, and
// analysis contexts. bench/bench_county.py runs these modes side by side with
// the Python baselines (separate measure calls, scipy's Dijkstra).
//
//   bench_county stages ROUNDS FILE...        per-stage medians at 1,000
//                                             betweenness sources (ROUNDS) and
//                                             at the defaults (one round: the
//                                             betweenness takes a minute or more)
//   bench_county od FILE DRAWS SEED ROUNDS    the origin-destination stage alone:
//                                             median time, distinct origins,
//                                             peak memory beyond the result list
//   bench_county context FILE ROUNDS          context build, reduction ratio,
//                                             runs with and without the context
//
// The area is the whole extract (a box around every node). Times are medians
// of interleaved rounds on a shared machine.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "analysis/accessibility.h"
#include "analysis/analysis_context.h"
#include "analysis/betweenness.h"
#include "analysis/county_fragility.h"
#include "analysis/county_stages.h"
#include "analysis/kirchhoff.h"
#include "analysis/spectral.h"
#include "bench_timing.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "core/subgraph.h"
#include "geo/osm_loader.h"

// Heap bytes in use and their peak, counted by the global allocation
// functions of this program.
namespace {
// Both totals count malloc_usable_size, the block's real size, which can exceed the bytes
// requested. od() sets heap_peak to heap_now before each round, so the peak covers that round
// alone.
std::atomic<size_t> heap_now{0}, heap_peak{0};

// Each operator new below hands its malloc result here. A null becomes std::bad_alloc, since
// operator new must report failure that way. The block's usable size is added to heap_now, and the
// new total is the fetched old value plus that size.
void* counted(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    const size_t now =
        heap_now.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    size_t peak = heap_peak.load(std::memory_order_relaxed);
    // Raises heap_peak to now unless a larger value is already stored. A failed
    // compare_exchange_weak reloads peak, so the loop ends once peak >= now: peak 120 against now
    // 100 exits at once.
    while (now > peak && !heap_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}
// The size is subtracted before free because it can no longer be read afterwards; deleting null
// changes nothing.
void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    heap_now.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

// A zero-byte request takes one byte, so each call still returns a distinct, non-null block.
void* operator new(size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return counted(std::malloc(n ? n : 1)); }
void* operator new(size_t n, std::align_val_t a) {
    const size_t align = static_cast<size_t>(a);
    // aligned_alloc wants a size that is a multiple of the alignment, so the request is rounded
    // up: 10 bytes at alignment 64 gives (10 + 63) / 64 * 64 = 64, and 0 bytes counts as 1, also
    // 64.
    return counted(std::aligned_alloc(align, (std::max<size_t>(n, 1) + align - 1) / align * align));
}
void* operator new[](size_t n, std::align_val_t a) { return operator new(n, a); }
// Each delete form ignores the size and alignment it is given, because uncounted reads the block
// size itself and free releases blocks from both malloc and aligned_alloc.
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { uncounted(p); }

using namespace sontix;
using sontix::bench::median;

namespace {

using Clock = std::chrono::steady_clock;

// Wall time of one call on the steady clock, so clock adjustments do not skew it.
double seconds(const std::function<void()>& work) {
    const Clock::time_point start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Members are initialized in declaration order, and each one uses an earlier one: ch from graph,
// index from ch, the box from graph. Reordering these fields would read them before they exist.
struct Network {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex index;
    Polygon everything;

    explicit Network(const std::string& path)
        : graph(load(path)), ch(build_ch(graph, parallel(), {})), index(ch), everything(box_around(graph)) {}

    static ArrayGraph load(const std::string& path) {
        OSMConfig config;
        config.pbf_path = path;
        config.speed_profile = SpeedProfile::car();
        return std::move(*load_osm_graph(config));
    }
    static CHBuildConfig parallel() {
        CHBuildConfig config;
        config.parallel = true;
        return config;
    }
    // Bounding box of all node coordinates, widened by 0.01 degrees on each side so the outermost
    // nodes lie strictly inside: latitudes 42.43 to 42.66 give 42.42 to 42.67. With no
    // coordinates, the starting values remain and the box is inverted.
    static Polygon box_around(const ArrayGraph& g) {
        double lat0 = 90, lat1 = -90, lon0 = 180, lon1 = -180;
        for (const Coord& c : g.coords) {
            lat0 = std::min(lat0, c.lat);
            lat1 = std::max(lat1, c.lat);
            lon0 = std::min(lon0, c.lon);
            lon1 = std::max(lon1, c.lon);
        }
        return Polygon{{{lat0 - 0.01, lon0 - 0.01},
                        {lat0 - 0.01, lon1 + 0.01},
                        {lat1 + 0.01, lon1 + 0.01},
                        {lat1 + 0.01, lon0 - 0.01}}};
    }
    // Only the boundary and the sample count are set; the seed and every other field keep their
    // CountyFragilityConfig defaults.
    CountyFragilityConfig config(uint32_t betweenness_samples) const {
        CountyFragilityConfig c;
        c.boundary = everything;
        c.betweenness_samples = betweenness_samples;
        return c;
    }
};

// Each round times the stages by hand on one CountyArea and result, then times the whole
// county_fragility_index. The stages run in the order of names. sub refers to the graph the cut
// stored in area, so it is taken only after stage 0.
void stages(const std::string& path, int rounds) {
    const Network net(path);
    std::printf("%s: %u nodes, %u edges\n", path.c_str(), net.graph.node_count(), net.graph.edge_count());
    const char* names[] = {"cut",
                           "bridges",
                           "betweenness",
                           "algebraic connectivity",
                           "Kirchhoff index",
                           "accessibility",
                           "origin-destination sample"};
    for (uint32_t samples : {1000u, 0u}) {
        const CountyFragilityConfig config = net.config(samples);
        // The 1000-source pass comes first with the requested rounds; the default pass then runs
        // once.
        if (samples == 0) rounds = 1;
        // Slots 0 to 6 hold the stages in the order of names; slot 7 holds the full index call.
        std::vector<std::vector<double>> t(8);
        double composite = 0.0;
        for (int r = 0; r < rounds; ++r) {
            // Fresh each round, so no stage finds output left by the previous round.
            CountyArea area;
            CountyFragilityResult parts;
            t[0].push_back(seconds([&] { area.subgraph = extract_subgraph(net.graph, config.boundary); }));
            const ArrayGraph& sub = *area.subgraph.graph;
            t[1].push_back(seconds([&] { area.bridges = find_bridges(sub); }));
            t[2].push_back(seconds([&] { county_betweenness(area, config, parts); }));
            t[3].push_back(seconds([&] { parts.algebraic_connectivity = algebraic_connectivity(sub); }));
            t[4].push_back(
                seconds([&] { parts.kirchhoff_index_value = kirchhoff_index(sub, {30, config.seed}); }));
            t[5].push_back(seconds([&] {
                area.accessibility = analyze_accessibility(net.graph, net.ch, net.index, area.subgraph);
            }));
            t[6].push_back(seconds([&] { county_od_stage(area, config, parts); }));
            CountyFragilityResult whole;
            t[7].push_back(seconds(
                [&] { whole = county_fragility_index(net.graph, net.ch, net.index, config, nullptr); }));
            composite = whole.composite_index;
        }
        // The stage total is the sum of per-stage medians, not the median of round totals, so the
        // shares add up to 100 %: medians of 0.3 s and 0.1 s give 0.4 s, with shares of 75 % and
        // 25 %.
        double sum = 0.0;
        for (int s = 0; s < 7; ++s) sum += median(t[s]);
        std::printf(
            "  betweenness_samples = %u (%d rounds): county_fragility_index %.3f s, stages %.3f s, "
            "composite %.6f\n",
            samples, rounds, median(t[7]), sum, composite);
        for (int s = 0; s < 7; ++s)
            std::printf("    %-26s %9.4f s  %6.2f %%\n", names[s], median(t[s]), 100.0 * median(t[s]) / sum);
    }
}

// The origin count comes from a separate draw_od_sample call with the subgraph's node count, the
// same draws and the same seed.
void od(const std::string& path, uint32_t draws, uint64_t seed, int rounds) {
    const Network net(path);
    CountyFragilityConfig config = net.config(0);
    config.od_sample_count = draws;
    config.seed = seed;
    CountyArea area;
    area.subgraph = extract_subgraph(net.graph, config.boundary);
    const size_t origins = draw_od_sample(area.subgraph.graph->node_count(), draws, seed).origins.size();
    std::vector<double> times;
    size_t beyond = 0, result_bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        CountyFragilityResult result;
        // The previous round's result has already been destroyed, since it lives inside the loop
        // body. Lowering heap_peak to the current total makes the peak cover this round only.
        const size_t before = heap_now.load();
        heap_peak.store(before);
        times.push_back(seconds([&] { county_od_stage(area, config, result); }));
        // Bytes still held after the stage count as the result; the peak above that is what the
        // stage needed on top. For example, 100 MB before, a 130 MB peak and 110 MB after give 10
        // MB of result and 20 MB beyond it. Only the last round's figures are printed.
        result_bytes = heap_now.load() - before;
        beyond = heap_peak.load() - before - result_bytes;
    }
    std::printf("od draws=%u origins=%zu median=%.6f result_mb=%.2f beyond_result_mb=%.3f\n", draws, origins,
                median(times), static_cast<double>(result_bytes) / 1e6, static_cast<double>(beyond) / 1e6);
}

// The speed-up is the median without the context over the median with it, so building the context
// is not charged to the run that uses it. The sizes printed come from the last build, which c
// holds after the loop.
void context(const std::string& path, int rounds) {
    const Network net(path);
    const CountyFragilityConfig config = net.config(1000);
    std::vector<double> build, with, without;
    AnalysisContext c;
    double composite_with = 0.0, composite_without = 0.0;
    for (int r = 0; r < rounds; ++r) {
        build.push_back(seconds([&] {
            c = build_analysis_context(net.graph, net.ch, net.index,
                                       AnalysisContextConfig{net.everything, true});
        }));
        with.push_back(seconds([&] {
            composite_with = county_fragility_index(net.graph, net.ch, net.index, config, &c).composite_index;
        }));
        without.push_back(seconds([&] {
            composite_without =
                county_fragility_index(net.graph, net.ch, net.index, config, nullptr).composite_index;
        }));
    }
    std::printf("%s, simplified context (%d rounds):\n", path.c_str(), rounds);
    std::printf("  subgraph %u nodes -> analysis graph %u nodes (reduction_ratio %.4f), %u -> %u edges\n",
                c.subgraph_nodes, c.analysis_nodes, c.reduction_ratio, c.subgraph_edges, c.analysis_edges);
    std::printf("  build %.3f s (cut %.3f, contraction %.3f, bridges %.3f, entry points %.3f)\n",
                median(build), c.extract_seconds, c.simplify_seconds, c.bridges_seconds,
                c.entry_points_seconds);
    std::printf(
        "  betweenness_samples 1000: with context %.3f s (composite %.6f), without %.3f s (composite "
        "%.6f): %.1fx faster\n",
        median(with), composite_with, median(without), composite_without, median(without) / median(with));
}

}  // namespace

// stages runs each file with its own loaded Network; od and context need exact argument counts;
// anything else returns 2.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "stages" && argc >= 4) {
        for (int i = 3; i < argc; ++i) stages(argv[i], std::atoi(argv[2]));
    } else if (mode == "od" && argc == 6) {
        od(argv[2], static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)),
           std::strtoull(argv[4], nullptr, 10), std::atoi(argv[5]));
    } else if (mode == "context" && argc == 4) {
        context(argv[2], std::atoi(argv[3]));
    } else {
        std::fprintf(
            stderr,
            "usage: bench_county stages ROUNDS FILE... | od FILE DRAWS SEED ROUNDS | context FILE ROUNDS\n");
        return 2;
    }
}
