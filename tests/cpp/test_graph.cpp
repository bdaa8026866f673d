// CSR graph construction and the CSR invariant check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/graph.h"
#include "random_graphs.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::Arcs;
using sontix::testing::arcs_of;
using sontix::testing::INF;

TEST(ArrayGraph, EmptyGraph) {
    ArrayGraph g(0, {});
    EXPECT_EQ(g.offsets, std::vector<uint32_t>{0});
    EXPECT_EQ(g.node_count(), 0u);
    EXPECT_EQ(g.edge_count(), 0u);
}

TEST(ArrayGraph, EdgeListGroupsBySourceKeepsParallelEdgesAndLoops) {
    //  2 -> 0 (1.0), 0 -> 1 (2.0), 0 -> 1 (2.0), 1 -> 1 (3.0); node 3 isolated
    ArrayGraph g(4, {{2, 0, 1.0}, {0, 1, 2.0}, {0, 1, 2.0}, {1, 1, 3.0}});
    EXPECT_EQ(g.offsets, (std::vector<uint32_t>{0, 2, 3, 4, 4}));
    EXPECT_EQ(g.targets, (std::vector<uint32_t>{1, 1, 1, 0}));
    EXPECT_EQ(g.weights, (std::vector<double>{2.0, 2.0, 3.0, 1.0}));
    EXPECT_EQ(g.degree(3), 0u);
    EXPECT_TRUE(g.outgoing_targets(3).empty());
    EXPECT_FALSE(g.node_coordinate(0).has_value());
    EXPECT_FALSE(g.extension_record(0).has_value());
    EXPECT_TRUE(g.extension_range(0).empty());
}

TEST(ArrayGraph, ReverseGraphTurnsEveryEdge) {
    //  2 -> 0 (1.0), 0 -> 1 (2.0), 0 -> 1 (5.0), 1 -> 1 (3.0), 2 -> 1 (4.0); node 3 isolated
    ArrayGraph g(4, {{2, 0, 1.0, 0.0, {}},
                     {0, 1, 2.0, 0.0, {}},
                     {0, 1, 5.0, 0.0, {}},
                     {1, 1, 3.0, 0.0, {}},
                     {2, 1, 4.0, 0.0, {}}});
    g.coords.assign(4, Coord{});
    const ArrayGraph r = reverse_graph(g);
    // Incoming edges by ascending tail, parallel edges in stored order.
    EXPECT_EQ(r.offsets, (std::vector<uint32_t>{0, 1, 5, 5, 5}));
    EXPECT_EQ(r.targets, (std::vector<uint32_t>{2, 0, 0, 1, 2}));
    EXPECT_EQ(r.weights, (std::vector<double>{1.0, 2.0, 5.0, 3.0, 4.0}));
    EXPECT_FALSE(r.has_coords());
    EXPECT_EQ(reverse_graph(ArrayGraph()).node_count(), 0u);
}

TEST(ArrayGraph, EdgeListRejectsBadEndpointsAndWeights) {
    EXPECT_THROW(ArrayGraph(2, {{0, 2, 1.0}}), std::invalid_argument);
    EXPECT_THROW(ArrayGraph(2, {{2, 0, 1.0}}), std::invalid_argument);
    EXPECT_THROW(ArrayGraph(2, {{0, 1, -1.0}}), std::invalid_argument);
    EXPECT_THROW(ArrayGraph(2, {{0, 1, std::nan("")}}), std::invalid_argument);
    EXPECT_NO_THROW(ArrayGraph(2, {{0, 1, INF}}));
    // A node count that would make INVALID_NODE a node id, refused before
    // the offsets (16 GiB) are allocated.
    EXPECT_THROW(ArrayGraph(UINT32_MAX, {}), std::invalid_argument);
}

TEST(ArrayGraph, IdentityFollowsTheArrays) {
    ArrayGraph g(4, {{0, 1, 1.0}, {1, 2, 2.0}, {2, 3, 0.0}, {3, 0, 4.0}});
    const GraphIdentity id = g.identity();
    EXPECT_EQ(id.node_count, 4u);
    EXPECT_EQ(id.edge_count, 4u);
    EXPECT_EQ(g.identity(), id);  // cached, same answer
    // Copies and moves of equal arrays, and coordinates, share the identity;
    // -0.0 weighs the same as 0.0.
    ArrayGraph copy = g;
    EXPECT_EQ(copy.identity(), id);
    ArrayGraph negative_zero = g;
    negative_zero.weights[2] = -0.0;
    EXPECT_EQ(negative_zero.identity(), id);
    ArrayGraph with_coords(g.offsets, g.targets, g.weights, std::vector<Coord>(4));
    EXPECT_EQ(with_coords.identity(), id);
    ArrayGraph moved = std::move(copy);
    EXPECT_EQ(moved.identity(), id);
    // Other arrays give another checksum; arrays resized after the first
    // call are seen.
    ArrayGraph changed = g;
    changed.weights = {1.0, 2.0, 0.5, 4.0};
    const GraphIdentity changed_id = changed.identity();
    EXPECT_NE(changed_id.checksum, id.checksum);
    changed.targets.push_back(0);
    changed.weights.push_back(1.0);
    changed.offsets.back() = 5;
    EXPECT_EQ(changed.identity().edge_count, 5u);
    EXPECT_NE(changed.identity().checksum, changed_id.checksum);
    ArrayGraph reversed(4, {{1, 0, 1.0}, {2, 1, 2.0}, {3, 2, 0.0}, {0, 3, 4.0}});
    EXPECT_NE(reversed.identity().checksum, id.checksum);
    EXPECT_NE(ArrayGraph(4, {}).identity(), ArrayGraph(5, {}).identity());
}

// The one check of every object derived from a graph: an equal graph passes,
// another of the same counts is refused, naming the object and both graphs.
TEST(ArrayGraph, IdentityCheckNamesTheObjectAndBothGraphs) {
    const ArrayGraph g(2, {{0, 1, 1.0}});
    EXPECT_NO_THROW(check_graph_identity(g.identity(), ArrayGraph(g.offsets, g.targets, g.weights, {}), "x"));
    const ArrayGraph heavier(2, {{0, 1, 2.0}});
    try {
        check_graph_identity(g.identity(), heavier, "landmark data");
        ADD_FAILURE() << "another graph of the same counts passed";
    } catch (const std::invalid_argument& e) {
        const std::string message = e.what();
        EXPECT_EQ(
            message.rfind(
                "the graph is not the one the landmark data was built on (2 nodes, 1 edges, checksum ", 0),
            0u)
            << message;
        EXPECT_NE(message.find("; the landmark data's graph: 2 nodes, 1 edges, checksum "), std::string::npos)
            << message;
    }
}

TEST(ArrayGraph, CoordinateBeyondListIsEmpty) {
    ArrayGraph g({0, 0, 0}, {}, {}, {Coord{1.0, 2.0}});
    ASSERT_TRUE(g.node_coordinate(0).has_value());
    EXPECT_EQ(g.node_coordinate(0)->lon, 2.0);
    EXPECT_FALSE(g.node_coordinate(1).has_value());
}

struct CsrCase {
    const char* name;
    std::vector<uint32_t> offsets, targets;
    std::vector<double> weights;
    std::vector<Coord> coords;
    const char* expected;  // substring of the message, or "" for valid arrays
};

TEST(CsrCheck, TableOfCases) {
    const CsrCase cases[] = {
        {"valid", {0, 1, 2}, {1, 0}, {1.0, INF}, {}, ""},
        {"valid with coords", {0, 0}, {}, {}, {Coord{}}, ""},
        {"empty offsets", {}, {}, {}, {}, "offsets must not be empty"},
        {"first offset", {1, 1}, {}, {}, {}, "offsets[0]"},
        {"decreasing", {0, 2, 1, 2}, {0, 0}, {1, 1}, {}, "decrease"},
        {"last offset", {0, 1}, {0, 0}, {1, 1}, {}, "last offset"},
        {"weights length", {0, 1}, {0}, {}, {}, "same length"},
        {"target range", {0, 1}, {1}, {1.0}, {}, "not below the node count"},
        {"negative weight", {0, 1}, {0}, {-0.5}, {}, "negative or NaN"},
        {"nan weight", {0, 1}, {0}, {std::nan("")}, {}, "negative or NaN"},
        {"coords count", {0, 0, 0}, {}, {}, {Coord{}}, "coordinate count"},
    };
    for (const auto& c : cases) {
        std::string problem = csr_violation(c.offsets, c.targets, c.weights, c.coords);
        if (*c.expected == 0)
            EXPECT_EQ(problem, "") << c.name;
        else
            EXPECT_NE(problem.find(c.expected), std::string::npos) << c.name << ": " << problem;
    }
}

// The reverse graph holds every edge u -> v of weight w as v -> u of weight
// w, parallel edges and self-loops included, and nothing else; its arrays
// form a valid CSR over the same nodes, each node's sources in ascending id.
TEST(ReverseGraph, EveryEdgeTurnedAround) {
    const ArrayGraph graphs[] = {ArrayGraph(0, {}), ArrayGraph(4, {}),
                                 sontix::testing::random_multigraph(40, 120, 3, 20.0, true),
                                 sontix::testing::random_multigraph(300, 200, 9)};
    for (const ArrayGraph& g : graphs) {
        const ArrayGraph r = reverse_graph(g);
        ASSERT_EQ(r.node_count(), g.node_count());
        EXPECT_EQ(csr_violation(r.offsets, r.targets, r.weights, r.coords), "");
        Arcs turned, read = arcs_of(r);
        for (const auto& [u, v, w] : arcs_of(g)) turned.emplace_back(v, u, w);
        for (uint32_t v = 0; v < r.node_count(); ++v)
            EXPECT_TRUE(
                std::is_sorted(r.targets.begin() + r.offsets[v], r.targets.begin() + r.offsets[v + 1]))
                << "sources of " << v << " in ascending id";
        std::sort(turned.begin(), turned.end());
        std::sort(read.begin(), read.end());
        EXPECT_EQ(read, turned) << g.node_count() << " nodes";
    }
}
