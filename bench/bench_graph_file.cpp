// Saving a graph (over the file of the last save, as a study saving again
// does), and loading it: the memory-mapped and stream readers against reading
// the file's bytes once into a buffer. A save writes a new file beside the
// old one, syncs it to the disk and renames it over the old one.
//
//   bench_graph_file [side=1000 | roads.osm.pbf]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/generators.h"
#include "core/graph_file.h"
#include "geo/osm_loader.h"
#include "test_support.h"

using namespace sontix;

namespace {

template <class F>
double best_of(F&& f, int repeat = 7) {
    double best = 1e300;
    for (int i = 0; i < repeat; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        f();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string arg = argc > 1 ? argv[1] : "1000";
    ArrayGraph g;
    if (arg.ends_with(".pbf")) {
        OSMConfig config;
        config.pbf_path = arg;
        config.speed_profile = SpeedProfile::car();
        g = std::move(*load_osm_graph(config));
    } else {
        const auto side = static_cast<uint32_t>(std::atoi(arg.c_str()));
        auto grid = make_grid_graph(side, side);
        std::vector<Coord> coords(grid->node_count());
        for (uint32_t v = 0; v < coords.size(); ++v) coords[v] = {v * 1e-6, v * 2e-6};
        g = ArrayGraph(grid->offsets, grid->targets, grid->weights, coords);
    }
    const sontix::testing::TempFolder folder;
    const std::string path = folder.file("graph.sntx");
    save_graph(g, path);
    uint64_t size = std::filesystem::file_size(path);

    double t_save = best_of([&] { save_graph(g, path); });

    double t_read = best_of([&] {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> buffer(size);
        in.read(buffer.data(), static_cast<std::streamsize>(size));
    });
    double t_mmap = best_of([&] { load_graph_mmap(path); });
    double t_stream = best_of([&] { load_graph(path); });
    std::printf("graph of %u nodes, %u edges, with coordinates: %.1f MB\n", g.node_count(), g.edge_count(),
                static_cast<double>(size) / 1e6);
    std::printf("save_graph        %8.2f ms\n", t_save * 1e3);
    std::printf("read bytes once   %8.2f ms\n", t_read * 1e3);
    std::printf("load_graph_mmap   %8.2f ms  ratio %.2f (goal <= 2)\n", t_mmap * 1e3, t_mmap / t_read);
    std::printf("load_graph        %8.2f ms  ratio %.2f\n", t_stream * 1e3, t_stream / t_read);
}
