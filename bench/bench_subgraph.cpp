// extract_subgraph of a county-sized polygon out of a million-node graph with
// coordinates, against the plain filter (point_in_polygon on every node),
// side by side in one run. Prints nodes tested per second.
//
//   cmake -S . -B build/bench -DSONTIX_BUILD_PYTHON=OFF -DSONTIX_BUILD_BENCH=ON
//   cmake --build build/bench -j4 && build/bench/bench_subgraph
#include <chrono>
#include <cmath>
#include <cstdio>

#include "core/generators.h"
#include "core/geometry.h"
#include "core/random.h"
#include "core/subgraph.h"

using namespace sontix;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
    // 1000 x 1000 grid over about 4 x 4 degrees, jittered like road junctions.
    const uint32_t side = 1000;
    ArrayGraph g = *make_grid_graph(side, side);
    Rng64 rng(1);
    g.coords.resize(g.node_count());
    for (uint32_t r = 0; r < side; ++r)
        for (uint32_t c = 0; c < side; ++c)
            g.coords[r * side + c] = Coord{40.0 + r * 0.004 + uniform_real(rng, -0.0015, 0.0015),
                                           -100.0 + c * 0.004 + uniform_real(rng, -0.0015, 0.0015)};

    // A county-like ring: 3,000 vertices, radius 0.6 degrees with a ragged edge.
    Polygon county;
    const int vertices = 3000;
    for (int i = 0; i < vertices; ++i) {
        double angle = 2.0 * M_PI * i / vertices;
        double radius = 0.6 * (1.0 + 0.15 * std::sin(7.0 * angle)) + uniform_real(rng, -0.01, 0.01);
        county.vertices.push_back(Coord{42.0 + radius * std::sin(angle), -98.0 + radius * std::cos(angle)});
    }

    const int repeats = 5;
    auto start = std::chrono::steady_clock::now();
    size_t kept = 0;
    for (int i = 0; i < repeats; ++i) kept = extract_subgraph(g, county).new_to_original.size();
    double t_extract = seconds_since(start) / repeats;

    start = std::chrono::steady_clock::now();
    size_t plain = 0;
    for (uint32_t v = 0; v < g.node_count(); ++v) plain += point_in_polygon(g.coords[v], county.vertices);
    double t_plain = seconds_since(start);

    std::printf("graph: %u nodes, %u edges; polygon: %d vertices; kept %zu nodes (plain filter: %zu)\n",
                g.node_count(), g.edge_count(), vertices, kept, plain);
    std::printf("extract_subgraph      %8.4f s  %12.3e nodes/s (whole call: test, edges, maps)\n", t_extract,
                g.node_count() / t_extract);
    std::printf("plain point_in_polygon %7.4f s  %12.3e nodes/s (node test only)\n", t_plain,
                g.node_count() / t_plain);
    return kept == plain ? 0 : 1;
}
