// Edge index and snapper on a saved graph with coordinates, one round per run
// (bench_edge_index.py runs it between rounds of its shapely baseline and
// takes the medians):
//
//   bench_edge_index GRAPH POINTS [SNAPS_OUT]
//
// POINTS is a file of float64 (lat, lon) pairs. Prints one "name value" line
// per figure: build time, bytes per indexed edge, build peak over the
// finished index, time per snap and per k-nearest query, the same for a scan
// of every segment, and the file load against reading its bytes once.
// SNAPS_OUT receives (from, to) per point for the agreement check.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "core/graph_file.h"
#include "geo/edge_index.h"
#include "geo/snapper.h"
#include "test_support.h"

using namespace sontix;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Resident set and its peak (kB); writing 5 to clear_refs resets the peak.
long status_kb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<Coord> read_points(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<Coord> points(std::filesystem::file_size(path) / sizeof(Coord));
    in.read(reinterpret_cast<char*>(points.data()),
            static_cast<std::streamsize>(points.size() * sizeof(Coord)));
    return points;
}

double read_bytes_once(const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    std::ifstream in(path, std::ios::binary);
    std::vector<char> buffer(std::filesystem::file_size(path));
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    return seconds_since(t0);
}

// Every segment's distance, then the k nearest by a partial sort.
struct Scan {
    const EdgeIndex& index;
    std::vector<std::pair<double, uint32_t>> all;

    uint32_t nearest(Coord p, size_t k) {
        all.clear();
        for (const EdgeIndex::Segment& s : index.segments)
            all.emplace_back(project_to_segment(p, index.coords[s.from], index.coords[s.to]).distance_m,
                             s.edge);
        k = std::min(k, all.size());
        std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(k), all.end());
        return all.front().second;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_edge_index GRAPH POINTS [SNAPS_OUT]\n");
        return 2;
    }
    const auto graph = load_graph(argv[1]);
    const std::vector<Coord> points = read_points(argv[2]);
    const uint64_t segment_count = graph->edge_count();

    // Build: time, and the peak resident set above what was there before.
    reset_peak();
    const long before_kb = status_kb("VmRSS:");
    auto t0 = std::chrono::steady_clock::now();
    EdgeIndex built = EdgeIndex::build(graph->coords, graph->offsets, graph->targets);
    const double build_s = seconds_since(t0);
    const long peak_kb = status_kb("VmHWM:");
    const double tree_bytes = double(built.segments.capacity() * sizeof(EdgeIndex::Segment) +
                                     built.boxes.capacity() * sizeof(EdgeIndex::BBox) +
                                     built.nodes.capacity() * sizeof(EdgeIndex::Node));
    const double index_bytes = tree_bytes + double(built.coords.capacity() * sizeof(Coord));
    std::printf("segments %llu\n", static_cast<unsigned long long>(built.segments.size()));
    std::printf("build_s %.6f\n", build_s);
    std::printf("bytes_per_edge %.3f\n", tree_bytes / double(built.segments.size()));
    std::printf("build_peak_over_index %.3f\n", double(peak_kb - before_kb) * 1024.0 / index_bytes);
    built = EdgeIndex{};

    // Snaps: every point through the snapper, nearest edge at any distance.
    const Snapper snapper(*graph);
    const double anywhere = sontix::testing::INF;
    std::vector<uint32_t> snapped(2 * points.size());
    t0 = std::chrono::steady_clock::now();
    for (size_t i = 0; i < points.size(); ++i) {
        const SnapResult r = snapper.snap(points[i], anywhere);
        snapped[2 * i] = r.source;
        snapped[2 * i + 1] = r.target;
    }
    std::printf("snap_us %.4f\n", seconds_since(t0) / double(points.size()) * 1e6);
    if (argc > 3) {
        std::ofstream out(argv[3], std::ios::binary);
        out.write(reinterpret_cast<const char*>(snapped.data()),
                  static_cast<std::streamsize>(snapped.size() * sizeof(uint32_t)));
    }

    // k nearest, and the scan on a sample of the points (checked equal).
    const EdgeIndex& index = snapper.index;
    const size_t sample = std::min<size_t>(points.size(), segment_count > 1000000 ? 50 : 500);
    Scan scan{index, {}};
    for (size_t k : {size_t{1}, size_t{16}, size_t{256}}) {
        t0 = std::chrono::steady_clock::now();
        size_t total = 0;
        for (const Coord& p : points) total += index.query_nearest(p, k).size();
        const double query_us = seconds_since(t0) / double(points.size()) * 1e6;
        t0 = std::chrono::steady_clock::now();
        size_t agree = 0;
        for (size_t i = 0; i < sample; ++i) {
            const uint32_t edge = scan.nearest(points[i], k);
            agree += index.query_nearest(points[i], 1).front().edge == edge ? 1 : 0;
        }
        const double scan_us = seconds_since(t0) / double(sample) * 1e6;
        std::printf("knn%zu_us %.4f\nscan%zu_us %.4f\nscan%zu_agree %.4f\n", k, query_us, k, scan_us, k,
                    double(agree) / double(sample));
        (void)total;
    }

    // The index file and the elevation file of 10M heights: load, validation
    // included, against reading their bytes once (each file read once
    // before, so both come from the page cache).
    const sontix::testing::TempFolder folder;
    const std::string index_path = folder.file("index.sxrt");
    index.save(index_path);
    read_bytes_once(index_path);
    const double read_index_s = read_bytes_once(index_path);
    t0 = std::chrono::steady_clock::now();
    const EdgeIndex loaded = EdgeIndex::load(index_path);
    const double load_index_s = seconds_since(t0);
    std::printf("index_file_mb %.2f\nindex_read_s %.6f\nindex_load_s %.6f\n",
                double(std::filesystem::file_size(index_path)) / 1e6, read_index_s, load_index_s);
    return loaded.segments.size() == index.segments.size() ? 0 : 1;
}
