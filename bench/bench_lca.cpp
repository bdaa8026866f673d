// Lowest common ancestors on the shortest-path tree of a side x side grid
// with random weights: 10^6 random queries against the naive walk (raise the
// deeper node to equal depth, then climb both), side by side in one run
// (medians of interleaved rounds). Also the build time against the Dijkstra
// that made the tree, and the bytes per node.
//
//   bench_lca [side=1000] [queries=1000000] [rounds=5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_timing.h"
#include "core/dijkstra.h"
#include "core/lca.h"
#include "core/random.h"
#include "fragility_fixtures.h"

using namespace sontix;
using sontix::bench::median;

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Raises the deeper node until both depths match, then climbs both in step until they meet. The
// cost grows with the depth of the nodes. Example: at depths 5 and 3, u climbs two steps first. It
// needs depth[root] = 0 and parent chains that reach the root.
uint32_t naive_lca(const std::vector<uint32_t>& parent, const std::vector<uint32_t>& depth, uint32_t u,
                   uint32_t v) {
    while (depth[u] > depth[v]) u = parent[u];
    while (depth[v] > depth[u]) v = parent[v];
    // At equal depth both nodes reach their common ancestor on the same step, at the latest the
    // root.
    while (u != v) {
        u = parent[u];
        v = parent[v];
    }
    return u;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t side = argc > 1 ? static_cast<uint32_t>(std::atoi(argv[1])) : 1000;
    const uint32_t queries = argc > 2 ? static_cast<uint32_t>(std::atoi(argv[2])) : 1000000;
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
    const ArrayGraph g = testing::random_grid(side, 1, 100.0, true, false);
    const uint32_t n = g.node_count();
    // For side 1000, n = 10^6 and root = 500000 + 500 = 500500.
    const uint32_t root = n / 2 + side / 2;

    std::vector<double> t_dijkstra, t_build, t_lca, t_naive;
    std::vector<uint32_t> depth;
    DijkstraResult tree;
    size_t bytes = 0, mismatches = 0;
    uint64_t check = 0;
    // The fixed seed and the pairs drawn once, before the rounds, give every round and both
    // methods the same queries.
    Rng64 rng(7);
    std::vector<std::pair<uint32_t, uint32_t>> pairs(queries);
    for (auto& p : pairs) p = {uniform_int<uint32_t>(rng, 0, n - 1), uniform_int<uint32_t>(rng, 0, n - 1)};

    for (int r = 0; r < rounds; ++r) {
        auto start = std::chrono::steady_clock::now();
        tree = dijkstra(g, root);
        t_dijkstra.push_back(seconds_since(start));
        // Depths in settle order are not at hand; walk each chain once.
        depth.assign(n, INVALID_NODE);
        // INVALID_NODE marks an unknown depth. The root is known first so that every upward walk
        // stops there or sooner.
        depth[root] = 0;
        std::vector<uint32_t> chain;
        for (uint32_t v = 0; v < n; ++v) {
            uint32_t x = v;
            // Collects the nodes on v's pred chain up to the first one whose depth is known.
            while (depth[x] == INVALID_NODE) {
                chain.push_back(x);
                x = tree.pred[x];
            }
            // Assigns depths from the known end of the chain downward, so each pred's depth is set
            // before it is used. Each node is assigned once, so the whole pass is linear in n.
            for (auto it = chain.rbegin(); it != chain.rend(); ++it) depth[*it] = depth[tree.pred[*it]] + 1;
            chain.clear();
        }

        start = std::chrono::steady_clock::now();
        // Only the build is timed. The Dijkstra and the depth pass are timed apart or not at all.
        LCA lca(tree.pred, depth, root, n);
        t_build.push_back(seconds_since(start));
        bytes = lca.memory_bytes();

        // The answers are kept so that the two timed loops can be compared afterwards and do not
        // vanish as unused work.
        std::vector<uint32_t> fast(queries), slow(queries);
        start = std::chrono::steady_clock::now();
        for (uint32_t q = 0; q < queries; ++q) fast[q] = lca.query(pairs[q].first, pairs[q].second);
        t_lca.push_back(seconds_since(start));
        start = std::chrono::steady_clock::now();
        for (uint32_t q = 0; q < queries; ++q)
            slow[q] = naive_lca(tree.pred, depth, pairs[q].first, pairs[q].second);
        t_naive.push_back(seconds_since(start));
        // A mismatch counts a query where the LCA structure and the naive walk disagree. The check
        // sum prints the answers as a visible result.
        for (uint32_t q = 0; q < queries; ++q) {
            mismatches += fast[q] != slow[q];
            check += fast[q];
        }
    }
    // The depths come from the last round. Their mean shows how far the naive walk climbs.
    uint64_t depth_sum = 0;
    for (uint32_t d : depth) depth_sum += d;
    std::printf("grid %ux%u, tree depth mean %.0f, %u queries, medians of %d rounds\n", side, side,
                static_cast<double>(depth_sum) / n, queries, rounds);
    std::printf("  LCA queries %8.1f ms | naive walk %8.1f ms | speed-up %5.1fx (goal >= 20)\n",
                median(t_lca) * 1e3, median(t_naive) * 1e3, median(t_naive) / median(t_lca));
    std::printf("  LCA build %8.1f ms | Dijkstra that made the tree %8.1f ms | ratio %.2f\n",
                median(t_build) * 1e3, median(t_dijkstra) * 1e3, median(t_build) / median(t_dijkstra));
    std::printf("  memory %.1f bytes per node; mismatches %zu  [%llu]\n", static_cast<double>(bytes) / n,
                mismatches, static_cast<unsigned long long>(check));
}
