// Kirchhoff index and natural connectivity, against eigenvalue sums of a
// dense decomposition and their closed forms.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <cmath>

#include "analysis/kirchhoff.h"
#include "analysis/natural_connectivity.h"
#include "analysis/spectral.h"
#include "core/generators.h"
#include "test_support.h"

using namespace sontix;
using sontix::testing::EdgePairs;
using sontix::testing::two_way_graph;

namespace {

// A path of n nodes from node `offset` on, in a graph of `total` nodes (n
// when 0).
ArrayGraph path(uint32_t n, uint32_t offset = 0, uint32_t total = 0) {
    EdgePairs roads;
    for (uint32_t i = 0; i + 1 < n; ++i) roads.emplace_back(offset + i, offset + i + 1);
    return two_way_graph(total ? total : n, roads);
}

// Exact index and the estimator's standard deviation for `probes` probes,
// from the dense pseudo-inverse: n * trace(L+) and
// n * sqrt(2 * (||L+||_F^2 - sum L+(i,i)^2) / probes).
std::pair<double, double> exact_and_sigma(const ArrayGraph& g, uint32_t probes) {
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(build_laplacian(g))};
    const Eigen::VectorXd& lambda = solver.eigenvalues();
    Eigen::VectorXd inverse = Eigen::VectorXd::Zero(lambda.size());
    for (Eigen::Index i = 0; i < lambda.size(); ++i)
        if (lambda[i] > 1e-10) inverse[i] = 1.0 / lambda[i];
    Eigen::MatrixXd pinv = solver.eigenvectors() * inverse.asDiagonal() * solver.eigenvectors().transpose();
    double n = static_cast<double>(lambda.size());
    double off = pinv.squaredNorm() - pinv.diagonal().squaredNorm();
    return {n * inverse.sum(), n * std::sqrt(2.0 * off / probes)};
}

}  // namespace

TEST(KirchhoffIndex, ExactSmallGraphs) {
    EXPECT_EQ(kirchhoff_index(ArrayGraph(0, {}), {}), 0.0);
    EXPECT_EQ(kirchhoff_index(ArrayGraph(1, {}), {}), 0.0);
    EXPECT_NEAR(kirchhoff_index(ArrayGraph(2, {{0, 1, 5.0}}), {}), 1.0, 1e-12);  // one direction is enough
    EXPECT_NEAR(kirchhoff_index(path(3), {}), 4.0, 1e-12);
    EXPECT_NEAR(kirchhoff_index(two_way_graph(3, {{0, 1}, {1, 2}, {2, 0}}), {}), 2.0, 1e-12);
    // Two disjoint edges: the second zero eigenvalue is skipped, not inverted.
    EXPECT_NEAR(kirchhoff_index(two_way_graph(4, {{0, 1}, {2, 3}}), {}), 4.0, 1e-12);
    // 64 nodes are still exact: path index (n^3 - n) / 6.
    EXPECT_NEAR(kirchhoff_index(path(64), {}), (64.0 * 64 * 64 - 64) / 6, 1e-6);
}

TEST(KirchhoffIndex, EstimateIsUnbiasedAbove64Nodes) {
    // The 65-node path has index (65^3 - 65) / 6 = 45,760; an estimator
    // built on L + I/n lands near 14,900. Every seed must stay within four
    // standard deviations, and the mean of 40 seeds within four of the mean.
    ArrayGraph g = path(65);
    auto [exact, sigma] = exact_and_sigma(g, 30);
    EXPECT_NEAR(exact, 45760.0, 1e-6);
    double mean = 0.0;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        double estimate = kirchhoff_index(g, {30, seed});
        EXPECT_NEAR(estimate, exact, 4.0 * sigma) << seed;
        mean += estimate / 40.0;
    }
    EXPECT_NEAR(mean, exact, 4.0 * sigma / std::sqrt(40.0));
}

TEST(KirchhoffIndex, DisconnectedGraphSumsItsComponents) {
    // A 50-node path, a 40-node path and 10 isolated nodes: n times the sum
    // of 1/lambda over the non-zero eigenvalues, as the exact branch defines it.
    std::vector<Edge> edges;
    for (const ArrayGraph& part : {path(50, 0, 100), path(40, 50, 100)})
        for (uint32_t u = 0; u < 100; ++u)
            for (uint32_t e = part.offsets[u]; e < part.offsets[u + 1]; ++e)
                edges.push_back({u, part.targets[e], 1.0});
    ArrayGraph g(100, std::move(edges));
    auto [exact, sigma] = exact_and_sigma(g, 200);
    EXPECT_NEAR(exact, 100.0 * ((50.0 * 50 * 50 - 50) / 6 / 50 + (40.0 * 40 * 40 - 40) / 6 / 40), 1e-6);
    EXPECT_NEAR(kirchhoff_index(g, {200, 42}), exact, 4.0 * sigma);
}

TEST(KirchhoffIndex, RandomGraphWithinStatedDeviationAndRepeatable) {
    auto g = make_random_graph(300, 600, 1.0, 9.0, 11);
    auto [exact, sigma] = exact_and_sigma(*g, 30);
    double a = kirchhoff_index(*g, {});
    EXPECT_NEAR(a, exact, 4.0 * sigma);
    EXPECT_EQ(a, kirchhoff_index(*g, {}));
    EXPECT_NE(a, kirchhoff_index(*g, {30, 43}));
    // No probes would average nothing (NaN): refused above 64 nodes.
    EXPECT_THROW(kirchhoff_index(*g, {0, 42}), std::invalid_argument);
    EXPECT_NO_THROW(kirchhoff_index(ArrayGraph(3, {{0, 1, 1.0}}), {0, 42}));
}

TEST(KirchhoffIndex, AsManyProbesAsNodesGiveTheExactValue) {
    // From n probes on, the n unit vectors replace the random ones: the
    // exact trace in n solves, whatever larger count (up to 2^32 - 1) and
    // seed are asked for.
    auto g = make_random_graph(120, 300, 1.0, 9.0, 12);
    const double exact = exact_and_sigma(*g, 30).first;
    const double at_n = kirchhoff_index(*g, {120, 1});
    EXPECT_NEAR(at_n, exact, 1e-9 * exact);
    EXPECT_EQ(kirchhoff_index(*g, {UINT32_MAX, 5}), at_n);
    EXPECT_NE(kirchhoff_index(*g, {119, 1}), at_n);  // still sampled
}

TEST(NaturalConnectivity, ExactSmallGraphs) {
    EXPECT_EQ(natural_connectivity(ArrayGraph(0, {})), 0.0);
    EXPECT_EQ(natural_connectivity(ArrayGraph(1, {})), 0.0);
    EXPECT_NEAR(natural_connectivity(ArrayGraph(2, {{0, 1, 3.0}})), std::log(std::cosh(1.0)), 1e-12);
    // Up to 64 nodes the probe arguments are ignored.
    ArrayGraph p = path(64);
    EXPECT_EQ(natural_connectivity(p, 1, 1, 1), natural_connectivity(p, 20, 50, 42));
}

TEST(NaturalConnectivity, EstimateAgainstDenseEigenvalues) {
    auto g = make_random_graph(400, 800, 1.0, 2.0, 3);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(build_adjacency(*g))};
    double exact = std::log(solver.eigenvalues().array().exp().sum() / 400.0);
    double estimate = natural_connectivity(*g, 200, 50, 7);
    EXPECT_NEAR(estimate, exact, 0.05 * std::fabs(exact));
    EXPECT_EQ(estimate, natural_connectivity(*g, 200, 50, 7));
    EXPECT_NE(natural_connectivity(*g, 20, 50, 7), natural_connectivity(*g, 20, 50, 8));
}

TEST(NaturalConnectivity, EarlyBreakdownAndCappedSteps) {
    // A star of 80 nodes has three distinct eigenvalues, so every Lanczos run
    // stops after three steps; its quadrature is then exact for the probe.
    std::vector<std::pair<uint32_t, uint32_t>> spokes;
    for (uint32_t i = 1; i < 80; ++i) spokes.push_back({0, i});
    ArrayGraph star = two_way_graph(80, spokes);
    double exact = std::log((2.0 * std::cosh(std::sqrt(79.0)) + 78.0) / 80.0);
    double estimate = natural_connectivity(star, 400, 1000, 5);
    EXPECT_TRUE(std::isfinite(estimate));
    EXPECT_NEAR(estimate, exact, 0.25);  // about 3.5 standard deviations
    EXPECT_EQ(natural_connectivity(star, 10, 1000, 5), natural_connectivity(star, 10, 80, 5));
    // No probes (NaN) or no steps (-inf) are refused above 64 nodes.
    EXPECT_THROW(natural_connectivity(star, 0, 50, 5), std::invalid_argument);
    EXPECT_THROW(natural_connectivity(star, 5, 0, 5), std::invalid_argument);
    EXPECT_NO_THROW(natural_connectivity(path(64), 0, 0, 5));
}

TEST(NaturalConnectivity, AsManyProbesAsNodesTakeTheUnitVectors) {
    // From n probes on, the n unit vectors are the probes: with at least n
    // Lanczos steps each quadrature is exact, so the sum is trace(exp(A)),
    // whatever larger count (up to 2^32 - 1) and seed are asked for.
    auto g = make_random_graph(90, 200, 1.0, 2.0, 6);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(build_adjacency(*g))};
    const double exact = std::log(solver.eigenvalues().array().exp().sum() / 90.0);
    const double at_n = natural_connectivity(*g, 90, 90, 1);
    EXPECT_NEAR(at_n, exact, 1e-9);
    EXPECT_EQ(natural_connectivity(*g, UINT32_MAX, 90, 7), at_n);
    EXPECT_NE(natural_connectivity(*g, 89, 90, 1), at_n);  // still sampled
}
