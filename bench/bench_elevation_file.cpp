// Loading the elevation file of 10M heights against reading its bytes once,
// rounds interleaved, medians reported.
//
//   bench_elevation_file [heights=10000000] [rounds=9]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_timing.h"
#include "geo/elevation.h"
#include "test_support.h"

using namespace sontix;
using sontix::bench::median;

namespace {}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 9;
    std::vector<double> heights(count);
    // Every 97th height is NaN and the rest cycle from 200 to 3199: i = 0 is NaN, i = 1 gives 201,
    // and i = 3001 gives 201 again.
    for (size_t i = 0; i < count; ++i) heights[i] = i % 97 == 0 ? NAN : 200.0 + double(i % 3000);
    const sontix::testing::TempFolder folder;
    const std::string path = folder.file("heights.sxel");
    // heights is moved into the elevation data here; the file is written once and only read during
    // the rounds.
    save_elevation(elevation_from_array(std::move(heights)), path);
    const uint64_t size = std::filesystem::file_size(path);

    std::vector<double> read_s, load_s;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = std::chrono::steady_clock::now();
        {
            std::ifstream in(path, std::ios::binary);
            std::vector<char> buffer(size);
            in.read(buffer.data(), static_cast<std::streamsize>(size));
        }
        read_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        t0 = std::chrono::steady_clock::now();
        const ElevationData e = load_elevation(path);
        load_s.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        // A load of the wrong length ends the program with code 1 before any figure is printed.
        if (e.node_elevation.size() != count) return 1;
    }
    std::printf("elevation file of %zu heights, %.1f MB, medians of %d interleaved rounds\n", count,
                double(size) / 1e6, rounds);
    std::printf("read bytes once   %8.2f ms\n", median(read_s) * 1e3);
    // The ratio is taken between the two medians, not as a median of per-round ratios.
    std::printf("load_elevation    %8.2f ms  ratio %.2f (goal <= 1.5)\n", median(load_s) * 1e3,
                median(load_s) / median(read_s));
}
