// Contraction-hierarchy build (sequential and parallel) and queries, checked
// against plain Dijkstra.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "geo/osm_loader.h"
#include "random_graphs.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::INF;
using sontix::testing::random_multigraph;
using sontix::testing::TempFolder;

namespace {

// Weight of the lightest edge u -> v, +inf when there is none.
double lightest_edge(const ArrayGraph& g, uint32_t u, uint32_t v) {
    double best = INF;
    for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e)
        if (g.targets[e] == v) best = std::min(best, g.weights[e]);
    return best;
}

// Every hierarchy distance equals Dijkstra; every route is a chain of real
// edges from source to target whose weights sum to the distance.
void expect_exact(const ArrayGraph& g, const ContractionResult& ch, const std::string& label,
                  uint32_t max_sources = 1000) {
    ASSERT_EQ(hierarchy_violation(ch), "") << label;
    CHQuery q(ch);
    const uint32_t n = g.node_count();
    for (uint32_t s = 0; s < n && s < max_sources; ++s) {
        DijkstraResult ref = dijkstra(g, s);
        for (uint32_t t = 0; t < n; ++t) {
            ASSERT_EQ(q.distance(s, t), ref.dist[t]) << label << " " << s << " -> " << t;
            RouteResult r = q.route(s, t);
            ASSERT_EQ(r.distance, ref.dist[t]) << label;
            if (ref.dist[t] == INF) {
                ASSERT_TRUE(r.path.empty());
                continue;
            }
            ASSERT_FALSE(r.path.empty());
            ASSERT_EQ(r.path.front(), s);
            ASSERT_EQ(r.path.back(), t);
            double sum = 0.0;
            for (size_t i = 0; i + 1 < r.path.size(); ++i) {
                double w = lightest_edge(g, r.path[i], r.path[i + 1]);
                ASSERT_LT(w, INF) << label << " route uses a non-edge";
                sum += w;
            }
            ASSERT_EQ(sum, ref.dist[t]) << label << " " << s << " -> " << t;
        }
    }
}

// Two builds gave the same hierarchy, array for array.
void expect_same_hierarchy(const ContractionResult& a, const ContractionResult& b, const std::string& label) {
    EXPECT_EQ(a.order, b.order) << label;
    EXPECT_EQ(a.levels, b.levels) << label;
    EXPECT_EQ(a.up_offsets, b.up_offsets) << label;
    EXPECT_EQ(a.up_targets, b.up_targets) << label;
    EXPECT_EQ(a.up_weights, b.up_weights) << label;
    EXPECT_EQ(a.up_middle, b.up_middle) << label;
    EXPECT_EQ(a.down_offsets, b.down_offsets) << label;
    EXPECT_EQ(a.down_targets, b.down_targets) << label;
    EXPECT_EQ(a.down_weights, b.down_weights) << label;
    EXPECT_EQ(a.down_middle, b.down_middle) << label;
    EXPECT_EQ(a.shortcut_map, b.shortcut_map) << label;
}

// The road graph of an OpenStreetMap extract at `path` (car travel times), or
// nothing when the file is not there.
std::unique_ptr<ArrayGraph> road_graph(const std::string& path) {
    if (!std::filesystem::exists(path)) return nullptr;
    OSMConfig config;
    config.pbf_path = path;
    config.speed_profile = SpeedProfile::car();
    return load_osm_graph(config);
}

CHBuildConfig parallel_config(uint32_t batch_size = 0) {
    CHBuildConfig config;
    config.parallel = true;
    config.batch_size = batch_size;
    return config;
}

// Cases that hold for the sequential and the parallel build alike; the
// parameter is CHBuildConfig::parallel.
class BuildChBothWays : public ::testing::TestWithParam<bool> {
protected:
    static CHBuildConfig mode() {
        CHBuildConfig config;
        config.parallel = GetParam();
        return config;
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(Builds, BuildChBothWays, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& build) {
                             return build.param ? "parallel" : "sequential";
                         });

// ---- build ---------------------------------------------------------------------

TEST(BuildCh, RandomMultigraphsSequentialAndParallelAreExact) {
    for (uint64_t seed = 1; seed <= 6; ++seed) {
        ArrayGraph g = random_multigraph(60, 150, seed);
        expect_exact(g, build_ch(g), "sequential seed " + std::to_string(seed));
        expect_exact(g, build_ch(g, parallel_config()), "parallel seed " + std::to_string(seed));
        expect_exact(g, build_ch(g, parallel_config(7)), "parallel batch 7 seed " + std::to_string(seed));
    }
}

TEST(BuildCh, UnitGridsParallelAreExact) {
    // Equal-length paths abound: a witness through another node of the same
    // batch would lose distances here.
    for (uint32_t side : {6u, 11u}) {
        auto g = make_grid_graph(side, side);
        for (uint32_t batch : {0u, 2u, 16u, 1000u})
            expect_exact(*g, build_ch(*g, parallel_config(batch)),
                         "grid " + std::to_string(side) + " batch " + std::to_string(batch));
        expect_exact(*g, build_ch(*g), "grid sequential " + std::to_string(side));
    }
}

// Past 4096 nodes the build renumbers its live nodes densely whenever half of
// them are contracted; hierarchies stay exact through those renumberings and
// the parallel build stays deterministic. A 70 x 70 grid with integer weights
// whose streets are in part one-way, doubled or looped.
TEST(BuildCh, LargeGraphsStayExactAndParallelBuildsRepeat) {
    auto grid = make_grid_graph(70, 70);
    Rng64 rng(21);
    std::vector<Edge> edges;
    for (uint32_t u = 0; u < grid->node_count(); ++u) {
        for (uint32_t e = grid->offsets[u]; e < grid->offsets[u + 1]; ++e) {
            const uint32_t v = grid->targets[e];
            if (v < u) continue;
            const double w = std::floor(uniform_real(rng, 1.0, 30.0));
            const uint32_t kind = uniform_int<uint32_t>(rng, 0, 9);
            edges.push_back({u, v, w});
            if (kind != 0) edges.push_back({v, u, w});        // two-way but for 1 in 10
            if (kind == 1) edges.push_back({u, v, w + 2.0});  // parallel
            if (kind == 2) edges.push_back({u, u, 1.0});      // self-loop
        }
    }
    const ArrayGraph g(grid->node_count(), edges);
    const uint32_t sources = 4;
    expect_exact(g, build_ch(g), "sequential", sources);
    const ContractionResult first = build_ch(g, parallel_config());
    expect_exact(g, first, "parallel", sources);
    // The same hierarchy again, whatever the thread count.
    for (uint32_t threads : {0u, 1u, 2u, 8u}) {
        CHBuildConfig config = parallel_config();
        config.thread_count = threads;
        expect_same_hierarchy(build_ch(g, config), first, "threads " + std::to_string(threads));
    }
}

TEST_P(BuildChBothWays, RealWeightsWithinTolerance) {
    auto g = make_random_graph(300, 900, 1.0, 100.0, 7);
    ContractionResult ch = build_ch(*g, mode());
    ASSERT_EQ(hierarchy_violation(ch), "");
    CHQuery q(ch);
    for (uint32_t s = 0; s < 300; s += 7) {
        DijkstraResult ref = dijkstra(*g, s);
        for (uint32_t t = 0; t < 300; ++t)
            ASSERT_NEAR(q.distance(s, t), ref.dist[t], 1e-9 * (1.0 + ref.dist[t]));
    }
}

TEST_P(BuildChBothWays, LimitsOfZeroOrLessAddEveryShortcutAndStayExact) {
    ArrayGraph g = random_multigraph(40, 90, 11);
    for (int32_t limit : {0, -3, 1}) {
        CHBuildConfig config = mode();
        config.witness_settle_limit = limit;
        config.priority_settle_limit = limit;
        expect_exact(g, build_ch(g, config), "limit " + std::to_string(limit));
    }
}

TEST_P(BuildChBothWays, EmptyGraphAndGraphWithoutEdges) {
    const CHBuildConfig config = mode();
    ContractionResult empty = build_ch(ArrayGraph(0, {}), config);
    EXPECT_EQ(empty.num_nodes, 0u);
    EXPECT_EQ(empty.up_offsets, std::vector<uint32_t>{0});
    EXPECT_EQ(empty.down_offsets, std::vector<uint32_t>{0});
    EXPECT_TRUE(empty.up_targets.empty() && empty.down_targets.empty() && empty.levels.empty() &&
                empty.order.empty() && empty.shortcut_map.empty());

    ContractionResult bare = build_ch(ArrayGraph(5, {}), config);
    EXPECT_TRUE(bare.up_targets.empty() && bare.down_targets.empty() && bare.shortcut_map.empty());
    ASSERT_EQ(bare.order.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(bare.levels[bare.order[i]], i);
}

// A priority weight that is not finite made priorities NaN (inf x 0), which
// order nothing in the heap; each is refused by name before any work, in
// either build order.
TEST_P(BuildChBothWays, PriorityWeightsMustBeFinite) {
    const ArrayGraph g = random_multigraph(40, 160, 3);
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    struct Case {
        double CHBuildConfig::* weight;
        const char* name;
    };
    for (const Case& c : {Case{&CHBuildConfig::edge_difference_weight, "edge_difference_weight"},
                          Case{&CHBuildConfig::contracted_neighbors_weight, "contracted_neighbors_weight"},
                          Case{&CHBuildConfig::level_weight, "level_weight"}}) {
        for (const auto& [value, shown] :
             {std::pair{nan, "nan"}, std::pair{inf, "inf"}, std::pair{-inf, "-inf"}}) {
            CHBuildConfig config = mode();
            config.*c.weight = value;
            bool called = false;
            try {
                build_ch(g, config, [&called](int) { called = true; });
                ADD_FAILURE() << c.name << " " << shown << ": no exception";
            } catch (const std::invalid_argument& e) {
                EXPECT_EQ(e.what(), std::string("build_ch: ") + c.name + " must be finite, not " + shown);
            }
            EXPECT_FALSE(called);
        }
        // Any finite weight, of either sign, still builds an exact hierarchy.
        for (double value : {-1e6, 0.0, 1e6}) {
            CHBuildConfig config = mode();
            config.*c.weight = value;
            expect_exact(g, build_ch(g, config), std::string(c.name) + " " + std::to_string(value));
        }
    }
}

// The witness and upsert cases of contracting b while a and c remain:
//
//   x1..x5 <--> a --1--> b --1--> c <--> y1..y5    plus, per case, a -> c of
//                                                    weight `direct`
//
// The leaves give a and c many contracted neighbours, so b is contracted
// before both of them.
TEST(BuildCh, ShortcutWitnessAndUpsertCases) {
    struct Case {
        double direct;             // weight of an extra edge a -> c; inf for none
        uint32_t expected_middle;  // of the map entry a -> c
    };
    const Case cases[] = {{INF, 1u}, {2.0, INVALID_NODE}, {3.0, 1u}};
    for (const Case& c : cases) {
        std::vector<Edge> edges = {{0, 1, 1.0}, {1, 2, 1.0}};
        for (uint32_t leaf = 3; leaf < 8; ++leaf) {
            edges.push_back({leaf, 0, 1.0});
            edges.push_back({0, leaf, 1.0});
        }
        for (uint32_t leaf = 8; leaf < 13; ++leaf) {
            edges.push_back({2, leaf, 1.0});
            edges.push_back({leaf, 2, 1.0});
        }
        if (c.direct < INF) edges.push_back({0, 2, c.direct});
        ArrayGraph g(13, edges);
        ContractionResult ch = build_ch(g);
        ASSERT_LT(ch.levels[1], std::min(ch.levels[0], ch.levels[2]));
        auto it = ch.shortcut_map.find(edge_key(0, 2));
        ASSERT_NE(it, ch.shortcut_map.end());
        EXPECT_EQ(it->second, c.expected_middle) << "direct " << c.direct;
        size_t arcs_a_c = 0;  // never a second, parallel arc a -> c
        for (uint32_t e = ch.up_offsets[0]; e < ch.up_offsets[1]; ++e) arcs_a_c += ch.up_targets[e] == 2;
        for (uint32_t e = ch.down_offsets[2]; e < ch.down_offsets[3]; ++e)
            arcs_a_c += ch.down_targets[e] == 0;
        EXPECT_EQ(arcs_a_c, 1u);
        CHQuery q(ch);
        EXPECT_EQ(q.distance(0, 2), 2.0);
        EXPECT_EQ(q.route(0, 2).path,
                  (c.expected_middle == 1u ? std::vector<uint32_t>{0, 1, 2} : std::vector<uint32_t>{0, 2}));
        expect_exact(g, ch, "witness case");
    }
}

TEST_P(BuildChBothWays, ParallelEdgesAndSelfLoopsInHalvesAndMap) {
    // u=0 -> v=1 twice (5 and 3), self-loop at 2, edge 2 -> 0.
    ArrayGraph g(3, {{0, 1, 5.0}, {0, 1, 3.0}, {2, 2, 4.0}, {2, 0, 1.0}});
    ContractionResult ch = build_ch(g, mode());
    EXPECT_EQ(ch.up_targets.size() + ch.down_targets.size(), 3u) << "both parallel arcs kept";
    EXPECT_EQ(ch.shortcut_map.at(edge_key(0, 1)), INVALID_NODE);
    EXPECT_EQ(ch.shortcut_map.at(edge_key(2, 2)), INVALID_NODE) << "self-loop has its map entry";
    EXPECT_EQ(ch.shortcut_map.size(), 3u);
    CHQuery q(ch);
    EXPECT_EQ(q.distance(0, 1), 3.0);
    EXPECT_EQ(q.distance(2, 1), 4.0);
}

TEST(BuildCh, ProgressReports) {
    struct Case {
        uint32_t n;
        size_t calls;
        int last;
    };
    // Sequential: every max(1, n / 100) contractions.
    for (Case c : {Case{250, 125, 100}, Case{299, 149, 99}, Case{150, 150, 100}}) {
        std::vector<int> seen;
        build_ch(ArrayGraph(c.n, {}), {}, [&](int p) { seen.push_back(p); });
        ASSERT_EQ(seen.size(), c.calls) << c.n;
        EXPECT_EQ(seen.back(), c.last) << c.n;
    }
    // Parallel: once per pass, ending at 100.
    std::vector<int> seen;
    build_ch(*make_grid_graph(10, 10), parallel_config(10), [&](int p) { seen.push_back(p); });
    ASSERT_GE(seen.size(), 10u);
    EXPECT_EQ(seen.back(), 100);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST(BuildCh, ProgressExceptionPropagates) {
    EXPECT_THROW(build_ch(ArrayGraph(10, {}), {}, [](int) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_THROW(build_ch(*make_grid_graph(5, 5), parallel_config(), [](int) { throw 1; }), int);
}

TEST(BuildCh, ParallelBatchOfOneContractsLowestPriorityFirst) {
    // A star: the hub is never in a batch together with a leaf.
    std::vector<Edge> edges;
    for (uint32_t leaf = 1; leaf < 30; ++leaf) {
        edges.push_back({0, leaf, 1.0});
        edges.push_back({leaf, 0, 1.0});
    }
    ArrayGraph star(30, edges);
    for (uint32_t batch : {1u, 0u, 100u}) {
        ContractionResult ch = build_ch(star, parallel_config(batch));
        expect_exact(star, ch, "star batch " + std::to_string(batch));
    }
}

// A road graph's parallel hierarchy is the same for 1, 2 and 8 threads, and
// as the hardware threads give it.
TEST(BuildCh, RoadGraphParallelHierarchyDoesNotDependOnThreads) {
    auto g = road_graph(std::string(SONTIX_DATA_DIR) + "/andorra.osm.pbf");
    if (!g) GTEST_SKIP() << "no Andorra extract";
    const ContractionResult first = build_ch(*g, parallel_config());
    for (uint32_t threads : {1u, 2u, 8u}) {
        CHBuildConfig build_config = parallel_config();
        build_config.thread_count = threads;
        expect_same_hierarchy(build_ch(*g, build_config), first, "threads " + std::to_string(threads));
    }
}

// Malta's road graph (72,800 nodes), kept beside the project rather than in
// it: parallel hierarchy distances equal Dijkstra from sampled sources to
// sampled targets, and routes are chains of real edges summing to them.
TEST(BuildCh, MaltaParallelMatchesDijkstraOnSampledPairs) {
    auto g = road_graph(std::string(SONTIX_SHARED_DATA_DIR) + "/malta.osm.pbf");
    if (!g) GTEST_SKIP() << "no Malta extract";
    const ContractionResult ch = build_ch(*g, parallel_config());
    ASSERT_EQ(hierarchy_violation(ch), "");
    CHQuery q(ch);
    const uint32_t n = g->node_count();
    Rng64 rng(5);
    for (int k = 0; k < 12; ++k) {
        const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1);
        const DijkstraResult ref = dijkstra(*g, s);
        for (int j = 0; j < 1500; ++j) {
            const uint32_t t = uniform_int<uint32_t>(rng, 0, n - 1);
            const double d = q.distance(s, t);
            if (ref.dist[t] == INF) {
                ASSERT_EQ(d, INF) << s << " -> " << t;
                continue;
            }
            ASSERT_NEAR(d, ref.dist[t], 1e-9 * ref.dist[t]) << s << " -> " << t;
            if (j % 100 != 0) continue;
            const RouteResult r = q.route(s, t);
            double sum = 0.0;
            for (size_t i = 0; i + 1 < r.path.size(); ++i) sum += lightest_edge(*g, r.path[i], r.path[i + 1]);
            ASSERT_NEAR(sum, ref.dist[t], 1e-9 * ref.dist[t]) << s << " -> " << t;
        }
    }
}

TEST_P(BuildChBothWays, RoadGraphMatchesDijkstra) {
    auto g = road_graph(std::string(SONTIX_DATA_DIR) + "/monaco.osm.pbf");
    if (!g) GTEST_SKIP() << "no Monaco extract";
    ASSERT_GT(g->node_count(), 1000u);
    ContractionResult ch = build_ch(*g, mode());
    ASSERT_EQ(hierarchy_violation(ch), "");
    CHQuery q(ch);
    const uint32_t n = g->node_count();
    for (uint32_t s = 0; s < n; s += n / 8) {
        DijkstraResult ref = dijkstra(*g, s);
        for (uint32_t t = 0; t < n; ++t) {
            RouteResult r = q.route(s, t);
            if (ref.dist[t] == INF) {
                ASSERT_EQ(r.distance, INF);
                ASSERT_TRUE(r.path.empty());
                continue;
            }
            ASSERT_NEAR(r.distance, ref.dist[t], 1e-9 * ref.dist[t]) << s << " -> " << t;
            double sum = 0.0;
            for (size_t i = 0; i + 1 < r.path.size(); ++i) sum += lightest_edge(*g, r.path[i], r.path[i + 1]);
            ASSERT_NEAR(sum, ref.dist[t], 1e-9 * ref.dist[t]);
            ASSERT_EQ(r.path.front(), s);
            ASSERT_EQ(r.path.back(), t);
        }
    }
}

// ---- query ---------------------------------------------------------------------

TEST(CHQuery, SameNodeAndUnreachable) {
    ArrayGraph g(4, {{0, 1, 2.0}, {1, 2, 3.0}});
    ContractionResult ch = build_ch(g);
    CHQuery fresh(ch);
    EXPECT_EQ(fresh.distance(3, 3), 0.0);
    RouteResult same = CHQuery(ch).route(2, 2);
    EXPECT_EQ(same.distance, 0.0);
    EXPECT_EQ(same.path, std::vector<uint32_t>{2});

    CHQuery q(ch);
    uint32_t meet = 0;
    EXPECT_EQ(q.bidirectional_search(2, 0, meet), INF);
    EXPECT_EQ(meet, INVALID_NODE);
    RouteResult none = q.route(0, 3);
    EXPECT_EQ(none.distance, INF);
    EXPECT_TRUE(none.path.empty());
    EXPECT_EQ(q.route(0, 2).path, (std::vector<uint32_t>{0, 1, 2}));
}

// A hand-made hierarchy: arc a -> c has middle b; a -> b has middle x; the
// arcs a -> x, x -> b and b -> c are original edges.
//
//   levels: x=0 b=1 a=2 c=3      a=0 b=1 c=2 x=3 (ids)
//
TEST(CHQuery, UnpackNestedShortcuts) {
    ContractionResult ch;
    ch.num_nodes = 4;
    ch.levels = {2, 1, 3, 0};
    ch.order = {3, 1, 0, 2};
    // Upward half: a -> c (shortcut via b), stored at a.
    ch.up_offsets = {0, 1, 1, 1, 1};
    ch.up_targets = {2};
    ch.up_weights = {3.0};
    ch.up_middle = {1};
    ch.down_offsets = {0, 0, 0, 0, 0};
    ch.shortcut_map = {{edge_key(0, 2), 1},
                       {edge_key(0, 1), 3},
                       {edge_key(0, 3), INVALID_NODE},
                       {edge_key(3, 1), INVALID_NODE},
                       {edge_key(1, 2), INVALID_NODE}};
    ASSERT_EQ(hierarchy_violation(ch), "");
    CHQuery q(ch);
    std::vector<uint32_t> path = {0};
    q.unpack_edge(0, 2, path);
    EXPECT_EQ(path, (std::vector<uint32_t>{0, 3, 1, 2}));
    EXPECT_EQ(q.route(0, 2).path, (std::vector<uint32_t>{0, 3, 1, 2}));
    // Without the map (a version-1 file) only the hierarchy arc's ends appear.
    ch.shortcut_map.clear();
    EXPECT_EQ(CHQuery(ch).route(0, 2).path, (std::vector<uint32_t>{0, 2}));
}

TEST(CHQuery, DistanceMatrixOrderAndEqualityWithDistance) {
    auto g = make_random_graph(400, 1200, 1.0, 100.0, 3);
    ContractionResult ch = build_ch(*g);
    CHQuery q(ch);
    EXPECT_TRUE(q.distance_matrix({}, {1, 2}).empty());
    EXPECT_TRUE(q.distance_matrix({1, 2}, {}).empty());
    std::vector<double> small = q.distance_matrix({5, 9}, {1, 2, 5});
    ASSERT_EQ(small.size(), 6u);
    EXPECT_EQ(small[0], q.distance(5, 1));
    EXPECT_EQ(small[2], 0.0);
    EXPECT_EQ(small[5], q.distance(9, 5));

    std::vector<uint32_t> origins, destinations;
    for (uint32_t v = 0; v < 400; v += 3) origins.push_back(v);
    for (uint32_t v = 1; v < 400; v += 5) destinations.push_back(v);
    destinations.push_back(origins[4]);  // repeated ids and a zero entry
    destinations.push_back(origins[4]);
    // The query's own workspace is untouched by the matrix: a route read
    // after it still unpacks the last search.
    RouteResult before = q.route(7, 300);
    std::vector<double> matrix = q.distance_matrix(origins, destinations);
    EXPECT_EQ(q.unpack_path(7, 0, 300).front(), 7u);
    for (size_t i = 0; i < origins.size(); ++i)
        for (size_t j = 0; j < destinations.size(); ++j)
            ASSERT_EQ(matrix[i * destinations.size() + j], q.distance(origins[i], destinations[j]))
                << origins[i] << " -> " << destinations[j];
    EXPECT_EQ(q.route(7, 300).path, before.path);
    // A second call reuses the matrix state and gives the same numbers.
    EXPECT_EQ(q.distance_matrix(origins, destinations), matrix);
}

TEST(CHQuery, DistanceMatrixOnDirectedMultigraph) {
    ArrayGraph g = random_multigraph(80, 200, 5);
    ContractionResult ch = build_ch(g, parallel_config());
    CHQuery q(ch);
    std::vector<uint32_t> all(80);
    for (uint32_t v = 0; v < 80; ++v) all[v] = v;
    std::vector<double> matrix = q.distance_matrix(all, all);
    for (uint32_t s = 0; s < 80; ++s) {
        DijkstraResult ref = dijkstra(g, s);
        for (uint32_t t = 0; t < 80; ++t) ASSERT_EQ(matrix[s * 80 + t], ref.dist[t]);
    }
}

// Built and loaded hierarchies carry a layout renumbered by rank, which the
// queries search; the same searches in node ids (a copy, whose arrays the
// layout does not match, or a hierarchy without it) give identical numbers,
// meeting nodes and paths. Real weights make any difference in the order of
// additions visible.
TEST(CHQuery, RankedLayoutGivesTheResultsOfNodeIdSearch) {
    auto grid = make_grid_graph(12, 12);
    std::vector<Edge> edges;
    Rng64 rng(11);
    for (uint32_t u = 0; u < grid->node_count(); ++u)
        for (uint32_t e = grid->offsets[u]; e < grid->offsets[u + 1]; ++e)
            edges.push_back({u, grid->targets[e], uniform_real(rng, 1.0, 100.0)});
    const ArrayGraph weighted(grid->node_count(), edges);
    const ArrayGraph multi = random_multigraph(150, 400, 9, 50.0);
    for (const ArrayGraph* g : {&weighted, &multi}) {
        const ContractionResult ch = build_ch(*g);
        ASSERT_TRUE(ch.ranked && ch.ranked->matches(ch));
        ContractionResult copy = ch;  // same numbers, other arrays
        EXPECT_FALSE(ch.ranked->matches(copy));
        ContractionResult bare = ch;
        bare.ranked.reset();
        const uint32_t n = ch.num_nodes;
        CHQuery ranked(ch), by_id(copy), by_id_too(bare);
        std::vector<uint32_t> nodes;
        for (uint32_t v = 0; v < n; v += 7) nodes.push_back(v);
        for (uint32_t s : nodes) {
            for (uint32_t t = 0; t < n; ++t) {
                uint32_t meet_ranked = 0, meet_id = 1;
                ASSERT_EQ(ranked.bidirectional_search(s, t, meet_ranked),
                          by_id.bidirectional_search(s, t, meet_id));
                ASSERT_EQ(meet_ranked, meet_id);
                ASSERT_EQ(ranked.route(s, t).path, by_id.route(s, t).path) << s << " -> " << t;
            }
        }
        EXPECT_EQ(ranked.distance_matrix(nodes, nodes), by_id_too.distance_matrix(nodes, nodes));
        SnapResult a, b;
        a.source = g->targets[0];
        a.target = 0;
        a.weight_from_source = 0.25;
        a.weight_to_target = 0.75;
        b.source = nodes.back();
        b.target = nodes[1];
        b.weight_from_source = 1.5;
        b.weight_to_target = 0.5;
        EXPECT_EQ(ranked.distance(a, b), by_id_too.distance(a, b));
    }
    // Loaded hierarchies get the layout too; hand-made ones are searched in
    // node ids (the other tests here).
    const TempFolder folder;
    const std::string path = folder.file("ranked_layout.ch");
    const ContractionResult built = build_ch(weighted);
    save_ch(built, path);
    for (const ContractionResult& loaded : {load_ch(path), load_ch_mmap(path)}) {
        ASSERT_TRUE(loaded.ranked && loaded.ranked->matches(loaded));
        EXPECT_EQ(CHQuery(loaded).route(0, 143).path, CHQuery(built).route(0, 143).path);
    }
}

TEST(CHQuery, SnappedPoints) {
    // Only the edge u=0 -> v=1 of weight 10.
    ArrayGraph g(2, {{0, 1, 10.0}});
    ContractionResult ch = build_ch(g);
    CHQuery q(ch);
    auto snap = [](double t) {
        SnapResult s;
        s.source = 0;
        s.target = 1;
        s.t = t;
        s.edge_weight = 10.0;
        s.weight_from_source = t * 10.0;
        s.weight_to_target = (1.0 - t) * 10.0;
        return s;
    };
    EXPECT_DOUBLE_EQ(q.distance(snap(0.2), snap(0.5)), 7.0);  // through u: 2 + 5
    RouteResult r = q.route(snap(0.2), snap(0.5));
    EXPECT_DOUBLE_EQ(r.distance, 7.0);
    EXPECT_TRUE(r.path.empty());
    SnapResult failed;
    EXPECT_EQ(q.distance(failed, snap(0.5)), INF);
    EXPECT_EQ(q.distance(snap(0.5), failed), INF);

    // On a two-way road the points reach each other through either end.
    auto grid = make_grid_graph(1, 3);  // 0 - 1 - 2, unit weights
    ContractionResult gch = build_ch(*grid);
    CHQuery gq(gch);
    SnapResult a, b;
    a.source = 0, a.target = 1, a.weight_from_source = 0.25, a.weight_to_target = 0.75;
    b.source = 2, b.target = 1, b.weight_from_source = 0.5, b.weight_to_target = 0.5;
    // a -> node 1 (0.75), node 1 -> b through its target end (0.5).
    EXPECT_DOUBLE_EQ(gq.distance(a, b), 1.25);
}

TEST(CHQuery, GenerationWrapKeepsResultsCorrect) {
    auto g = make_grid_graph(5, 5);
    ContractionResult ch = build_ch(*g);
    CHQuery q(ch);
    EXPECT_EQ(q.distance(0, 24), 8.0);
    q.workspace().forward.set_generation(0xFFFFFFFEu);
    q.workspace().backward.set_generation(0xFFFFFFFEu);
    EXPECT_EQ(q.distance(0, 24), 8.0);  // generation 0xFFFFFFFF
    EXPECT_EQ(q.distance(4, 20), 8.0);  // wraps: stamps cleared, generation 1
    EXPECT_EQ(q.workspace().generation(), 1u);
    EXPECT_EQ(q.route(24, 0).path.size(), 9u);
    EXPECT_EQ(q.distance(3, 3), 0.0);
}

// ---- calls that start while one runs ---------------------------------------------

namespace reentry {

// The installed check calls `query` again, every way there is, and `other`
// (another query on the same hierarchy) once; refusals and answers are kept.
// Checks inside those calls (the first call of `other` fills its workspace,
// which checks) return at once.
const CHQuery* query = nullptr;
const CHQuery* other = nullptr;
std::vector<std::string> refusals;
std::vector<double> other_answers;
bool calling = false;

void call_again() {
    if (calling) return;
    calling = true;
    struct Done {
        ~Done() { calling = false; }
    } done;
    SnapResult a, b;
    a.source = 0, a.target = 1, a.weight_from_source = 0.25, a.weight_to_target = 0.75;
    b = a;
    const std::function<void()> calls[] = {
        [] { query->distance(0, 99); },
        [] { query->route(0, 99); },
        [] { query->distance_matrix({0}, {99}); },
        [&] { query->distance(a, b); },
        [&] { query->route(a, b); },
    };
    for (const auto& call : calls) {
        try {
            call();
            refusals.push_back("answered");
        } catch (const std::runtime_error& e) {
            refusals.push_back(e.what());
        }
    }
    other_answers.push_back(other->distance(0, 99));
}

// The check lets the refusal of a nested call end the running one.
void call_again_uncaught() { query->distance(0, 99); }

struct Installed {
    explicit Installed(InterruptCheck check) { set_interrupt_check(check); }
    ~Installed() { set_interrupt_check(nullptr); }
};

}  // namespace reentry

TEST(CHQuery, CallsStartedWhileOneRunsAreRefusedAndTheRunningOneStaysExact) {
    auto g = make_grid_graph(10, 10);  // unit weights: distances are Manhattan distances
    ContractionResult ch = build_ch(*g);
    CHQuery q(ch);
    const CHQuery other(ch);
    std::vector<uint32_t> all(100);
    std::iota(all.begin(), all.end(), 0u);
    const std::vector<double> expected = other.distance_matrix(all, all);
    for (uint32_t s = 0; s < 100; s += 7)
        for (uint32_t t = 0; t < 100; t += 3)
            ASSERT_EQ(expected[s * 100 + t], static_cast<double>(std::abs(int(s / 10) - int(t / 10)) +
                                                                 std::abs(int(s % 10) - int(t % 10))));

    reentry::query = &q;
    reentry::other = &other;
    std::vector<double> got;
    {
        reentry::Installed check(&reentry::call_again);
        got = q.distance_matrix(all, all);
    }
    EXPECT_EQ(got, expected);
    // At least one check per destination and per origin (the fills of the
    // workspace and the result check too), five refusals in each.
    ASSERT_GE(reentry::refusals.size(), 200u * 5);
    ASSERT_EQ(reentry::refusals.size(), 5 * reentry::other_answers.size());
    for (const std::string& r : reentry::refusals) ASSERT_EQ(r, "CHQuery is already running a call");
    EXPECT_EQ(reentry::other_answers, std::vector<double>(reentry::other_answers.size(), 18.0));

    // A refusal that escapes the check ends the running call; the flag is
    // clear again and the query exact.
    {
        reentry::Installed check(&reentry::call_again_uncaught);
        try {
            q.distance_matrix(all, all);
            ADD_FAILURE() << "the running call went on";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "CHQuery is already running a call");
        }
    }
    EXPECT_EQ(q.distance_matrix(all, all), expected);
    EXPECT_EQ(q.distance(0, 99), 18.0);
    EXPECT_EQ(q.route(99, 0).path.size(), 19u);
    // A copy has a flag of its own.
    const CHQuery copy(q);
    EXPECT_EQ(copy.distance(9, 90), 18.0);
}

TEST(CHQuery, HierarchyViolationNamesBrokenRule) {
    auto g = make_grid_graph(3, 3);
    const ContractionResult good = build_ch(*g);
    ASSERT_EQ(hierarchy_violation(good), "");
    struct Case {
        const char* expected;
        void (*breaks)(ContractionResult&);
    };
    const Case cases[] = {
        {"levels has", [](ContractionResult& c) { c.levels.pop_back(); }},
        {"not a permutation", [](ContractionResult& c) { c.order[1] = c.order[0]; }},
        {"upward offsets have", [](ContractionResult& c) { c.up_offsets.pop_back(); }},
        {"differ in length", [](ContractionResult& c) { c.down_weights.pop_back(); }},
        {"does not climb", [](ContractionResult& c) { c.up_targets[0] = c.order[0]; }},
        {"negative or NaN", [](ContractionResult& c) { c.up_weights[0] = std::nan(""); }},
        {"beyond the node count", [](ContractionResult& c) { c.down_targets[0] = 99; }},
        {"not below both ends",
         [](ContractionResult& c) { c.shortcut_map[edge_key(c.order[0], c.order[1])] = c.order[8]; }},
        {"offsets end at", [](ContractionResult& c) { c.up_offsets.back() += 1; }},
        // A middle offset beyond the arc count, with the last offset intact.
        {"upward offsets decrease",
         [](ContractionResult& c) { c.up_offsets[1] = static_cast<uint32_t>(c.up_targets.size() + 5); }},
    };
    for (const Case& c : cases) {
        ContractionResult bad = good;
        c.breaks(bad);
        EXPECT_NE(hierarchy_violation(bad).find(c.expected), std::string::npos)
            << c.expected << " / got: " << hierarchy_violation(bad);
    }
}
