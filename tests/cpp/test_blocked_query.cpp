// Blocked query: a small drawn fixture, then random multigraphs and grids
// against brute force (Dijkstra without the blocked edges) and against the
// literal bidirectional search over hierarchy arcs and graph edges.
#include <gtest/gtest.h>

#include <cctype>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/blocked_query.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/shortcut_index.h"
#include "fragility_fixtures.h"

using namespace sontix;
using namespace sontix::testing;

namespace {

//        2 (twice)      1
//   0 =========> 1 --------> 3
//   |  <-------  ^  <------  ^
//   |     1      |     1     |
//   5            |           5
//   +----------> 2 ----------+
//
// 0 -> 1 has two parallel edges of weight 2; 1 -> 0 and 3 -> 1 weigh 1.
ArrayGraph drawn_graph() {
    // Arcs are listed as {source, target, weight}, so the shortest 0 -> 3 is 0 -> 1 -> 3 = 2 + 1 =
    // 3, and without 0 -> 1 it is 0 -> 2 -> 3 = 5 + 5 = 10.
    return ArrayGraph(4, {{0, 1, 2}, {0, 1, 2}, {1, 3, 1}, {0, 2, 5}, {2, 3, 5}, {1, 0, 1}, {3, 1, 1}});
}

// Members are initialised in declaration order, so ch is built from graph after graph has taken
// the moved-in value, and idx is built from ch; declaring ch or idx before graph would build them
// from a not-yet-initialised member.
struct Built {
    ArrayGraph graph;
    ContractionResult ch;
    ShortcutIndex idx;
    explicit Built(ArrayGraph g, CHBuildConfig config = {})
        : graph(std::move(g)), ch(build_ch(graph, config)), idx(ch) {}
};

}  // namespace

TEST(BlockedQuery, DrawnFixture) {
    Built b(drawn_graph());
    BlockedCHQuery q(b.ch, b.idx, b.graph);
    // Source equals target, so the answer is 0 whatever is blocked.
    EXPECT_EQ(q.distance_blocking(0, 0, {{0, 1}}), 0.0);  // before any search
    EXPECT_EQ(q.distance_blocking(0, 3, {}), 3.0);
    EXPECT_EQ(q.distance_blocking(0, 3, {{0, 1}}), 10.0);  // both parallel edges go
    // Blocking is directional: the pair {0, 1} removes only arcs 0 -> 1, and the arc 1 -> 0 of
    // weight 1 still serves.
    EXPECT_EQ(q.distance_blocking(1, 0, {{0, 1}}), 1.0);   // the reverse stays
    EXPECT_EQ(q.distance_blocking(0, 3, {{1, 0}}), 3.0);
    // 1 -> 0 is the only arc into node 0, so nothing reaches it.
    EXPECT_EQ(q.distance_blocking(1, 0, {{1, 0}}), INF);
    // These are the only arcs leaving node 0.
    EXPECT_EQ(q.distance_blocking(0, 3, {{0, 1}, {0, 2}}), INF);
    // These are the only arcs entering node 3.
    EXPECT_EQ(q.distance_blocking(0, 3, {{1, 3}, {2, 3}}), INF);
    EXPECT_EQ(q.distance_blocking(0, 3, {}), 3.0);  // nothing carries over
    // 3 -> 1 -> 0 = 1 + 1 = 2, which never uses the blocked 0 -> 1.
    EXPECT_EQ(q.distance_blocking(3, 0, {{0, 1}}), 2.0);
    // 2 -> 3 -> 1 -> 0 = 5 + 1 + 1 = 7.
    EXPECT_EQ(q.distance_blocking(2, 0, {}), 7.0);
    // Node 2 has a single outgoing path, through 3 and then the blocked 3 -> 1, so 0 becomes
    // unreachable.
    EXPECT_EQ(q.distance_blocking(2, 0, {{3, 1}}), INF);
    // Pairs with no matching arc, including a node id of 1000 in a four-node graph, are accepted
    // and ignored.
    EXPECT_EQ(q.distance_blocking(0, 3, {{9, 1}, {1, 1000}}), 3.0);  // no such edges: no effect
}

// Every seventh source is checked against every target, and the unblocked answer must equal
// CHQuery's distance exactly, not merely within rounding.
TEST(BlockedQuery, NothingBlockedEqualsTheHierarchyQuery) {
    Built b(random_multigraph(150, 300, 11));
    BlockedCHQuery q(b.ch, b.idx, b.graph);
    CHQuery plain(b.ch);
    for (uint32_t s = 0; s < 150; s += 7)
        for (uint32_t t = 0; t < 150; ++t) ASSERT_EQ(q.distance_blocking(s, t, {}), plain.distance(s, t));
}

// Route edges one at a time, random edges, and several at once, on graphs
// and hierarchies of different shapes (few witnesses make many shortcuts,
// parallel arcs among them). Integer weights: the three answers must agree
// to the bit.
struct Shape {
    const char* name;
    ArrayGraph (*make)();
    // Copied into witness_settle_limit; 0 is used for the "no witnesses" shape.
    int32_t witness_limit;
};

// googletest calls this overload to print a failing parameter by its name instead of its raw
// bytes.
void PrintTo(const Shape& shape, std::ostream* os) { *os << shape.name; }

class BlockedQueryShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(BlockedQueryShapes, EqualsBruteForceAndTheLiteralSearch) {
    const Shape& shape = GetParam();
    CHBuildConfig config;
    config.witness_settle_limit = shape.witness_limit;
    Built b(shape.make(), config);
    const uint32_t n = b.graph.node_count();
    BlockedCHQuery q(b.ch, b.idx, b.graph);
    LiteralBlockedQuery literal(b.ch, b.graph);
    CHQuery routes(b.ch);
    Rng64 rng(99);
    // Each case is compared against the Dijkstra result with the blocked edges removed, and the
    // shape and endpoints are attached to any failure.
    auto check = [&](uint32_t s, uint32_t t, const EdgePairs& blocked) {
        const double expected = brute_force_blocked(b.graph, s, t, blocked);
        ASSERT_EQ(q.distance_blocking(s, t, blocked), expected) << shape.name << " " << s << " -> " << t;
        ASSERT_EQ(literal.distance(s, t, blocked), expected) << shape.name << " " << s << " -> " << t;
    };
    for (int trial = 0; trial < 40; ++trial) {
        const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1);
        const uint32_t t = uniform_int<uint32_t>(rng, 0, n - 1);
        // Blocking the arcs of the current shortest route forces the blocked query onto a detour,
        // which is the case that matters.
        const RouteResult route = routes.route(s, t);
        // Each consecutive node pair of the route is blocked in turn; a path of fewer than two
        // nodes yields no case.
        for (size_t i = 1; i < route.path.size(); ++i) check(s, t, {{route.path[i - 1], route.path[i]}});
        // With at least four nodes, the second arc and the final arc are blocked together; for a
        // path p0..p3 these are p1 -> p2 and p2 -> p3.
        if (route.path.size() >= 4)
            check(s, t,
                  {{route.path[1], route.path[2]}, {route.path[route.path.size() - 2], route.path.back()}});
        const uint32_t u = uniform_int<uint32_t>(rng, 0, n - 1);
        // A random node's first outgoing arc is blocked, usually one off the route, so the answer
        // should often match the unblocked distance; the degree check keeps the [0] index away
        // from nodes without arcs.
        if (b.graph.degree(u) > 0) check(s, t, {{u, b.graph.outgoing_targets(u)[0]}});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Graphs, BlockedQueryShapes,
    ::testing::Values(Shape{"multigraph", [] { return random_multigraph(200, 420, 1); }, 500},
                      Shape{"sparse multigraph", [] { return random_multigraph(200, 230, 2); }, 500},
                      Shape{"multigraph, zero weights", [] { return random_multigraph(120, 300, 3, 2.0); },
                            500},
                      Shape{"multigraph, no witnesses", [] { return random_multigraph(100, 220, 4); }, 0},
                      Shape{"grid", [] { return random_grid(15, 5); }, 500},
                      Shape{"grid, short witnesses", [] { return random_grid(12, 6); }, 1}),
    [](const ::testing::TestParamInfo<Shape>& shape) {
        // googletest accepts only letters, digits and underscores in parameter names, so every
        // other character becomes '_', e.g. "grid, short witnesses" becomes
        // "grid__short_witnesses". The cast to unsigned char avoids passing a negative char to
        // std::isalnum.
        std::string name = shape.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name;
    });

TEST(BlockedQuery, RealWeightsAgreeWithinRounding) {
    Built b(random_multigraph(300, 700, 8, 50.0, true));
    BlockedCHQuery q(b.ch, b.idx, b.graph);
    CHQuery routes(b.ch);
    Rng64 rng(3);
    for (int trial = 0; trial < 30; ++trial) {
        const uint32_t s = uniform_int<uint32_t>(rng, 0, 299), t = uniform_int<uint32_t>(rng, 0, 299);
        const RouteResult route = routes.route(s, t);
        for (size_t i = 1; i < route.path.size(); ++i) {
            const EdgePairs blocked{{route.path[i - 1], route.path[i]}};
            const double expected = brute_force_blocked(b.graph, s, t, blocked);
            const double got = q.distance_blocking(s, t, blocked);
            // Unreachable answers are compared exactly, because ASSERT_NEAR with an infinite
            // expected value would compute INF - INF = NaN and fail.
            if (expected == INF)
                ASSERT_EQ(got, INF);
            else
                ASSERT_NEAR(got, expected, 1e-9 * expected);
        }
    }
}

TEST(BlockedQuery, RefusesObjectsThatDoNotBelongTogether) {
    Built a(random_multigraph(50, 100, 1));
    Built other(random_multigraph(50, 100, 2));
    ArrayGraph bigger = random_multigraph(80, 100, 1);
    ArrayGraph smaller = random_multigraph(20, 40, 1);
    // A node count that differs from the hierarchy's is refused, whether it is larger or smaller.
    EXPECT_THROW(BlockedCHQuery(a.ch, a.idx, bigger), std::invalid_argument);
    EXPECT_THROW(BlockedCHQuery(a.ch, a.idx, smaller), std::invalid_argument);
    // An index built from a different hierarchy is refused even though the graph matches.
    EXPECT_THROW(BlockedCHQuery(a.ch, other.idx, a.graph), std::invalid_argument);
    // Same node count, another graph: refused by the graph the hierarchy was
    // built on (counts and checksum); a copy of the very graph is accepted.
    EXPECT_THROW(BlockedCHQuery(a.ch, a.idx, other.graph), std::invalid_argument);
    const ArrayGraph copy = a.graph;
    // The check compares contents, not object identity, so an equal copy is accepted.
    EXPECT_NO_THROW(BlockedCHQuery(a.ch, a.idx, copy));
    // One weight changed, or one target: refused.
    ArrayGraph heavier = a.graph;
    heavier.weights[7] += 1.0;
    EXPECT_THROW(BlockedCHQuery(a.ch, a.idx, heavier), std::invalid_argument);
    ArrayGraph moved = a.graph;
    // Taking the result modulo 50 keeps the target a valid node id while making it differ from the
    // original.
    moved.targets[3] = (moved.targets[3] + 1) % 50;
    EXPECT_THROW(BlockedCHQuery(a.ch, a.idx, moved), std::invalid_argument);
    // A hierarchy without its graph's identity (as read from a file) is
    // paired by node count alone.
    ContractionResult loaded = a.ch;
    loaded.built_on.reset();
    // The index is rebuilt from the altered hierarchy so that the index and hierarchy still match;
    // only the graph is foreign here.
    const ShortcutIndex loaded_idx(loaded);
    EXPECT_NO_THROW(BlockedCHQuery(loaded, loaded_idx, other.graph));
}

TEST(BlockedQuery, CopiesAnswerAloneOnTheirOwnThreads) {
    Built b(random_grid(20, 9));
    const BlockedCHQuery prototype(b.ch, b.idx, b.graph);
    CHQuery routes(b.ch);
    const RouteResult route = routes.route(0, 399);
    // At least 20 nodes on the path give at least 19 blocked cases for each thread.
    ASSERT_GE(route.path.size(), 20u);
    std::vector<double> expected;
    // The expected answers are computed on this thread before any worker thread starts.
    for (size_t i = 1; i < route.path.size(); ++i)
        expected.push_back(brute_force_blocked(b.graph, 0, 399, {{route.path[i - 1], route.path[i]}}));
    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < got.size(); ++w)
        threads.emplace_back([&, w] {
            // Each worker copies the const prototype and queries only its own copy, so the four
            // threads never call the same object.
            BlockedCHQuery q(prototype);
            for (size_t i = 1; i < route.path.size(); ++i)
                got[w].push_back(q.distance_blocking(0, 399, {{route.path[i - 1], route.path[i]}}));
        });
    // Every thread is joined before got is read.
    for (std::thread& t : threads) t.join();
    for (const auto& g : got) EXPECT_EQ(g, expected);
}

TEST(BlockedQuery, OneObjectOnTwoThreadsRefusesInsteadOfSharingItsWorkspace) {
    // Two threads call one object, against the one-thread rule: a call that
    // starts while the other runs is refused, and every answer given is exact.
    Built b(random_grid(20, 9));
    // const, yet distance_blocking is still callable on it, so a const object alone does not stop
    // two threads from sharing one query.
    const BlockedCHQuery shared(b.ch, b.idx, b.graph);
    const RouteResult route = CHQuery(b.ch).route(0, 399);
    ASSERT_GE(route.path.size(), 20u);
    std::vector<double> expected;
    for (size_t i = 1; i < route.path.size(); ++i)
        expected.push_back(brute_force_blocked(b.graph, 0, 399, {{route.path[i - 1], route.path[i]}}));
    // Each thread keeps its own tally, so the counters themselves are never written by two threads
    // at once.
    struct Tally {
        size_t exact = 0, wrong = 0, refused = 0;
        std::vector<std::string> other_errors;
    };
    std::vector<Tally> tally(2);
    std::vector<std::thread> threads;
    for (size_t w = 0; w < tally.size(); ++w)
        threads.emplace_back([&, w] {
            for (int round = 0; round < 300; ++round)
                for (size_t i = 1; i < route.path.size(); ++i) {
                    try {
                        const double d =
                            shared.distance_blocking(0, 399, {{route.path[i - 1], route.path[i]}});
                        // The conditional picks which counter to increment: exact when the answer
                        // matches brute force bit for bit, wrong otherwise.
                        ++(d == expected[i - 1] ? tally[w].exact : tally[w].wrong);
                    } catch (const std::runtime_error& e) {
                        // A refusal is recognised by its exact message; any other runtime_error is
                        // recorded so that it fails the test below.
                        if (std::string(e.what()) == "BlockedCHQuery is already running a call")
                            ++tally[w].refused;
                        else
                            tally[w].other_errors.push_back(e.what());
                    }
                }
        });
    for (std::thread& t : threads) t.join();
    for (const Tally& t : tally) {
        EXPECT_EQ(t.wrong, 0u);
        EXPECT_TRUE(t.other_errors.empty());
        // Every one of the 300 rounds times the route's arcs must end as exact or refused, so no
        // call may have been lost.
        EXPECT_EQ(t.exact + t.refused, 300 * expected.size());
    }
    // After the contention, the same object must still answer every case exactly, so refused calls
    // left no damaged state behind.
    for (size_t i = 1; i < route.path.size(); ++i)
        EXPECT_EQ(shared.distance_blocking(0, 399, {{route.path[i - 1], route.path[i]}}), expected[i - 1]);
}

TEST(BlockedQuery, AlternatingEndsKeepPotentialsRight) {
    // Cached potentials follow the source and target of each call.
    Built b(random_multigraph(120, 260, 12));
    BlockedCHQuery q(b.ch, b.idx, b.graph);
    Rng64 rng(5);
    for (int i = 0; i < 200; ++i) {
        const uint32_t s = uniform_int<uint32_t>(rng, 0, 119);
        // Every third call targets node 7, so the same target recurs while the source changes,
        // with random targets in between.
        const uint32_t t = i % 3 == 0 ? 7 : uniform_int<uint32_t>(rng, 0, 119);
        const uint32_t u = uniform_int<uint32_t>(rng, 0, 119);
        EdgePairs blocked;
        // The blocked list is left empty when u has no arcs.
        if (b.graph.degree(u) > 0) blocked.push_back({u, b.graph.outgoing_targets(u)[0]});
        ASSERT_EQ(q.distance_blocking(s, t, blocked), brute_force_blocked(b.graph, s, t, blocked));
    }
}
