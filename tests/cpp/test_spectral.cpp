// Adjacency, Laplacian and algebraic connectivity, against closed forms and a
// dense eigendecomposition.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "analysis/spectral.h"
#include "core/generators.h"
#include "test_support.h"

using namespace sontix;

namespace {

// n nodes in a line, both directions (cycle: also n-1 <-> 0).
ArrayGraph line(uint32_t n, bool cycle) {
    sontix::testing::EdgePairs roads;
    for (uint32_t i = 0; i + 1 < n; ++i) roads.emplace_back(i, i + 1);
    if (cycle) roads.emplace_back(n - 1, 0);
    return sontix::testing::two_way_graph(n, roads);
}

double dense_lambda2(const ArrayGraph& g) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(build_laplacian(g))};
    return solver.eigenvalues()[1];
}

}  // namespace

TEST(Spectral, AdjacencyAndLaplacianIgnoreWeightsDirectionsCopiesAndLoops) {
    ArrayGraph both(2, {{0, 1, 1.0}, {1, 0, 7.0}});
    SparseMatrixD a = build_adjacency(both);
    EXPECT_EQ(a.nonZeros(), 2);
    EXPECT_EQ(a.coeff(0, 1), 1.0);
    EXPECT_EQ(a.coeff(1, 0), 1.0);

    // 0 -> 1 twice, 1 -> 2, 2 -> 1, a self-loop at 2, node 3 isolated.
    ArrayGraph g(4, {{0, 1, 3.0}, {0, 1, 5.0}, {1, 2, 1.0}, {2, 1, 2.0}, {2, 2, 1.0}});
    Eigen::MatrixXd adj(build_adjacency(g));
    Eigen::MatrixXd expected_adj(4, 4);
    expected_adj << 0, 1, 0, 0,  //
        1, 0, 1, 0,              //
        0, 1, 1, 0,              //
        0, 0, 0, 0;
    EXPECT_EQ(adj, expected_adj);
    SparseMatrixD lap = build_laplacian(g);
    Eigen::MatrixXd expected_lap(4, 4);
    expected_lap << 1, -1, 0, 0,  //
        -1, 2, -1, 0,             //
        0, -1, 1, 0,              //
        0, 0, 0, 0;
    EXPECT_EQ(Eigen::MatrixXd(lap), expected_lap);
    // Every diagonal entry is stored, the isolated node's zero included.
    for (int i = 0; i < 4; ++i) {
        bool stored = false;
        for (SparseMatrixD::InnerIterator it(lap, i); it; ++it) stored |= it.row() == i;
        EXPECT_TRUE(stored) << i;
    }
}

TEST(Spectral, MatricesEqualTheirAssemblyFromTripletsEntryForEntry) {
    // The matrices are built column by column; assembled from triplets
    // instead (Eigen sums the duplicates of a position and sorts each
    // column), they must come out the same in every stored entry, stored
    // zeros included, so that every solver reads the same bits. Random
    // arcs over 300 nodes with parallel copies, one-way arcs, self-loops
    // and isolated nodes.
    const uint32_t n = 300;
    std::vector<Edge> edges;
    uint64_t x = 11;
    auto next = [&] { return x = x * 6364136223846793005ull + 1442695040888963407ull; };
    for (int k = 0; k < 900; ++k) {
        const auto u = static_cast<uint32_t>((next() >> 33) % (n - 20));  // the last 20 nodes stay isolated
        const auto v = k % 60 == 0 ? u : static_cast<uint32_t>((next() >> 33) % (n - 20));
        edges.push_back(Edge{u, v, 1.0, 0.0, {}});
        if (k % 7 == 0) edges.push_back(Edge{u, v, 2.0, 0.0, {}});
    }
    const ArrayGraph g(n, edges);

    std::vector<Eigen::Triplet<double>> triplets;
    for (uint32_t u = 0; u < n; ++u)
        for (uint32_t v : g.outgoing_targets(u)) {
            triplets.emplace_back(static_cast<int>(u), static_cast<int>(v), 1.0);
            triplets.emplace_back(static_cast<int>(v), static_cast<int>(u), 1.0);
        }
    SparseMatrixD a(n, n);
    a.setFromTriplets(triplets.begin(), triplets.end());
    for (int k = 0; k < a.outerSize(); ++k)
        for (SparseMatrixD::InnerIterator it(a, k); it; ++it)
            if (it.value() > 1.0) it.valueRef() = 1.0;
    std::vector<Eigen::Triplet<double>> diagonal;
    for (int i = 0; i < static_cast<int>(n); ++i) {
        double sum = 0.0;
        for (SparseMatrixD::InnerIterator it(a, i); it; ++it) sum += it.value();
        diagonal.emplace_back(i, i, sum);
    }
    SparseMatrixD d(n, n);
    d.setFromTriplets(diagonal.begin(), diagonal.end());
    const SparseMatrixD l = d - a;

    auto entries = [](const SparseMatrixD& m) {
        std::vector<std::tuple<Eigen::Index, Eigen::Index, double>> out;
        for (int k = 0; k < m.outerSize(); ++k)
            for (SparseMatrixD::InnerIterator it(m, k); it; ++it)
                out.emplace_back(it.col(), it.row(), it.value());
        return out;
    };
    const SparseMatrixD built_a = build_adjacency(g), built_l = build_laplacian(g);
    EXPECT_TRUE(built_a.isCompressed() && built_l.isCompressed());
    EXPECT_EQ(entries(built_a), entries(a));
    EXPECT_EQ(entries(built_l), entries(l));
}

TEST(AlgebraicConnectivity, SmallGraphs) {
    struct Case {
        const char* name;
        ArrayGraph graph;
        double expected;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", ArrayGraph(0, {}), 0.0});
    cases.push_back({"one node", ArrayGraph(1, {}), 0.0});
    cases.push_back({"0->1", ArrayGraph(2, {{0, 1, 1.0}}), 2.0});
    cases.push_back({"1->0 only: 1 unreachable from 0", ArrayGraph(2, {{1, 0, 1.0}}), 0.0});
    cases.push_back({"path of three", line(3, false), 1.0});
    cases.push_back({"triangle", line(3, true), 3.0});
    cases.push_back(
        {"two separate edges", ArrayGraph(4, {{0, 1, 1.0}, {1, 0, 1.0}, {2, 3, 1.0}, {3, 2, 1.0}}), 0.0});
    // Weights, a parallel copy, a reverse edge and a self-loop change nothing.
    cases.push_back(
        {"path, varied",
         ArrayGraph(3, {{0, 1, 9.0}, {0, 1, 2.0}, {1, 0, 1.0}, {1, 2, 4.0}, {2, 1, 1.0}, {2, 2, 1.0}}), 1.0});
    for (const Case& c : cases) EXPECT_NEAR(algebraic_connectivity(c.graph), c.expected, 1e-12) << c.name;
}

TEST(AlgebraicConnectivity, IterativeRangeMatchesClosedFormsAndDenseSolver) {
    // Dense up to 64 nodes, iterative from 65: cycles 2 - 2 cos(2 pi / n).
    for (uint32_t n : {64u, 65u, 400u}) {
        double expected = 2.0 - 2.0 * std::cos(2.0 * M_PI / n);
        EXPECT_NEAR(algebraic_connectivity(line(n, true)), expected, 1e-9 * expected) << n;
    }
    // Random connected graphs of a few hundred nodes against the dense solver.
    for (uint64_t seed : {1u, 2u, 3u}) {
        auto g = make_random_graph(300, 420, 1.0, 5.0, seed);
        double expected = dense_lambda2(*g);
        EXPECT_NEAR(algebraic_connectivity(*g), expected, 1e-9 * expected) << seed;
    }
}

TEST(AlgebraicConnectivity, LongChainsGiveTheirEigenvalueNotZero) {
    // Chains are where Lanczos on sigma*I - L cannot separate lambda_2 from
    // lambda_3 in 1000 restarts; the result must still be the eigenvalue
    // 2 - 2 cos(pi / n), never 0.
    for (uint32_t n : {2000u, 20000u}) {
        double expected = 2.0 - 2.0 * std::cos(M_PI / n);
        EXPECT_NEAR(algebraic_connectivity(line(n, false)), expected, 1e-6 * expected) << n;
    }
    // 50,000 nodes still take the iterative path.
    double expected = 2.0 - 2.0 * std::cos(2.0 * M_PI / 50000);
    EXPECT_NEAR(algebraic_connectivity(line(50000, true)), expected, 1e-6 * expected);
}

TEST(AlgebraicConnectivity, DegreeEstimateAbove50000Nodes) {
    EXPECT_DOUBLE_EQ(algebraic_connectivity(line(50001, true)), 2.0 / std::sqrt(50001.0));
    // A pendant node gives the smallest degree 1.
    ArrayGraph g = line(50001, false);
    EXPECT_DOUBLE_EQ(algebraic_connectivity(g), 1.0 / std::sqrt(50001.0));
}
