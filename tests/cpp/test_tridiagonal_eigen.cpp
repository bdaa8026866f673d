// The tridiagonal eigenvalues and first-row weights against Eigen's dense
// decomposition, the inertia of T - x I, closed forms and the moments
// e1^T T^j e1 of the matrix; and natural connectivity on road and grid
// graphs against the same Lanczos runs decomposed by the dense solver.
#include <gtest/gtest.h>

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/natural_connectivity.h"
#include "analysis/spectral.h"
#include "analysis/tridiagonal_eigen.h"
#include "core/generators.h"
#include "core/random.h"
#include "geo/osm_loader.h"
#include "interrupt_fixtures.h"

using namespace sontix;
using sontix::testing::expect_interrupted;

namespace {

struct Tridiagonal {
    std::vector<double> diagonal;
    std::vector<double> off;
};

Eigen::MatrixXd dense(const Tridiagonal& t) {
    const auto k = static_cast<Eigen::Index>(t.diagonal.size());
    Eigen::MatrixXd m = Eigen::MatrixXd::Zero(k, k);
    for (Eigen::Index i = 0; i < k; ++i) {
        m(i, i) = t.diagonal[static_cast<size_t>(i)];
        if (i + 1 < k) m(i, i + 1) = m(i + 1, i) = t.off[static_cast<size_t>(i)];
    }
    return m;
}

double largest_entry(const Tridiagonal& t) {
    double largest = 0.0;
    for (double x : t.diagonal) largest = std::max(largest, std::fabs(x));
    for (double x : t.off) largest = std::max(largest, std::fabs(x));
    return largest;
}

Tridiagonal random_matrix(size_t k, uint64_t seed, double scale = 1.0) {
    Rng64 rng(seed);
    Tridiagonal t;
    for (size_t i = 0; i < k; ++i) t.diagonal.push_back(scale * uniform_real(rng, -1.0, 1.0));
    for (size_t i = 0; i + 1 < k; ++i) t.off.push_back(scale * uniform_real(rng, -1.0, 1.0));
    return t;
}

// Wilkinson's W(2m+1)+: diagonal |m - i|, off-diagonal 1. Its largest
// eigenvalues come in pairs that agree to many digits (the top pair of W21+
// to about 1e-14).
Tridiagonal wilkinson(size_t m) {
    Tridiagonal t;
    for (size_t i = 0; i <= 2 * m; ++i)
        t.diagonal.push_back(std::fabs(static_cast<double>(m) - static_cast<double>(i)));
    t.off.assign(2 * m, 1.0);
    return t;
}

// diagonal 2, off-diagonal -1: eigenvalues 2 - 2 cos(j pi / (k + 1)) and
// first components sqrt(2 / (k + 1)) sin(j pi / (k + 1)), j = 1 .. k.
Tridiagonal second_difference(size_t k) {
    return {std::vector<double>(k, 2.0), std::vector<double>(k - 1, -1.0)};
}

struct Case {
    std::string name;
    Tridiagonal t;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    out.push_back({"1 x 1", {{-3.5}, {}}});
    out.push_back({"2 x 2", {{1.0, 3.0}, {2.0}}});
    out.push_back({"2 x 2 equal diagonal", {{1.0, 1.0}, {1e-3}}});
    out.push_back({"zero matrix", {std::vector<double>(7, 0.0), std::vector<double>(6, 0.0)}});
    out.push_back(
        {"diagonal, repeated values", {{2.0, -1.0, 2.0, 2.0, -1.0, 0.5}, std::vector<double>(5, 0.0)}});
    out.push_back({"constant diagonal, unit off-diagonal",
                   {std::vector<double>(40, 3.0), std::vector<double>(39, 1.0)}});
    out.push_back({"second difference 64", second_difference(64)});
    out.push_back({"Wilkinson W21+", wilkinson(10)});
    out.push_back({"Wilkinson W101+", wilkinson(50)});
    for (size_t k : {3, 17, 120, 400}) out.push_back({"random " + std::to_string(k), random_matrix(k, k)});
    out.push_back({"random, scale 1e-300", random_matrix(60, 5, 1e-300)});
    out.push_back({"random, scale 1e300", random_matrix(60, 5, 1e300)});
    out.push_back({"random, scale 2^-1060 (subnormal)", random_matrix(30, 6, std::ldexp(1.0, -1060))});
    {
        // Entries from 1e-6 to 1e6 along the matrix.
        Tridiagonal graded = random_matrix(50, 7);
        auto scale = [](size_t i) { return std::pow(10.0, -6.0 + 12.0 * static_cast<double>(i) / 49.0); };
        for (size_t i = 0; i < 50; ++i) graded.diagonal[i] *= scale(i);
        for (size_t i = 0; i < 49; ++i) graded.off[i] *= scale(i);
        out.push_back({"graded 1e-6 .. 1e6", graded});
    }
    {
        // Three blocks split by exact zeros, the first of one row; the second
        // block repeats the third, so every eigenvalue of those two is double.
        Tridiagonal split = random_matrix(21, 8);
        split.off[0] = 0.0;
        split.off[10] = 0.0;
        for (size_t i = 0; i < 10; ++i) split.diagonal[11 + i] = split.diagonal[1 + i];
        for (size_t i = 0; i < 9; ++i) split.off[11 + i] = split.off[1 + i];
        out.push_back({"split by zeros, repeated blocks", split});
    }
    {
        // Off-diagonal entries far below the diagonal's rounding unit.
        Tridiagonal nearly_split = random_matrix(30, 9);
        for (size_t i = 0; i < 29; i += 3) nearly_split.off[i] = 1e-20;
        out.push_back({"off-diagonal 1e-20 every third row", nearly_split});
    }
    {
        // A block of zero and subnormal entries above a normal one: no sweep
        // makes such an entry small against its neighbours, which are no
        // larger, so it must count as zero by itself.
        auto sub = [](double x, int e) { return std::ldexp(x, e); };
        out.push_back({"subnormal block, zero diagonal",
                       {std::vector<double>(5, 0.0), {sub(5, -1070), sub(3, -1073), sub(7, -1071), 1.0}}});
        out.push_back(
            {"subnormal block", {{0.0, 0.0, sub(3, -1060), 0.0}, {sub(5, -1070), sub(1, -1072), 0.25}}});
    }
    {
        // A cluster of ten eigenvalues within 1e-9 of 1 amid spread ones.
        Tridiagonal clustered = random_matrix(40, 10);
        for (size_t i = 0; i < 10; ++i) clustered.diagonal[i] = 1.0 + 1e-10 * static_cast<double>(i);
        for (size_t i = 0; i < 9; ++i) clustered.off[i] = 1e-11;
        out.push_back({"cluster within 1e-9", clustered});
    }
    return out;
}

// The number of eigenvalues of T below x: the negative pivots of the LDL^T
// factorisation of T - x I (Sylvester's law of inertia), in long double. A
// zero pivot is taken as a tiny negative one, as if x were a hair larger.
size_t count_below(const Tridiagonal& t, long double x) {
    size_t count = 0;
    long double pivot = 0.0L;
    for (size_t i = 0; i < t.diagonal.size(); ++i) {
        long double next = t.diagonal[i] - x;
        if (i > 0) next -= static_cast<long double>(t.off[i - 1]) * t.off[i - 1] / pivot;
        if (next == 0.0L) next = -std::numeric_limits<long double>::min();
        if (next < 0.0L) ++count;
        pivot = next;
    }
    return count;
}

// A few times k units of rounding of the largest entry (both solvers err by
// up to about k/2 units against a long double bisection on random
// matrices), or a unit of rounding of a subnormal node.
double node_tolerance(const Tridiagonal& t) {
    return 4.0 * static_cast<double>(std::max<size_t>(t.diagonal.size(), 16)) *
               std::numeric_limits<double>::epsilon() * largest_entry(t) +
           2.0 * std::numeric_limits<double>::denorm_min();
}

// Each node lies where the inertia of T - x I says an eigenvalue lies: at
// most i eigenvalues below nodes[i] - tolerance, at least i + 1 below
// nodes[i] + tolerance. Holds for clusters too, where eigenvectors do not.
void expect_inertia(const std::string& name, const Tridiagonal& t, const TridiagonalEigen& got) {
    SCOPED_TRACE(name);
    const long double tolerance = node_tolerance(t);
    for (size_t i = 0; i < got.nodes.size(); ++i) {
        EXPECT_LE(count_below(t, got.nodes[i] - tolerance), i) << "node " << i;
        EXPECT_GE(count_below(t, got.nodes[i] + tolerance), i + 1) << "node " << i;
    }
}

// Compares a decomposition with Eigen's dense one. Nodes match one by one
// within node_tolerance. Weights are compared summed over clusters of nodes
// closer than 1e-6 times the largest entry: within a cluster the
// eigenvectors are ill-determined, but the weight of the cluster (the
// squared length of e1's projection onto their span) is not.
void expect_matches_dense(const std::string& name, const Tridiagonal& t, const TridiagonalEigen& got) {
    SCOPED_TRACE(name);
    const size_t k = t.diagonal.size();
    ASSERT_EQ(got.nodes.size(), k);
    ASSERT_EQ(got.weights.size(), k);
    EXPECT_TRUE(std::is_sorted(got.nodes.begin(), got.nodes.end()));
    const double norm = largest_entry(t);
    Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense(t));
    ASSERT_EQ(solver.info(), Eigen::Success);
    const Eigen::VectorXd& values = solver.eigenvalues();
    const double tolerance = node_tolerance(t);
    for (size_t i = 0; i < k; ++i)
        EXPECT_NEAR(got.nodes[i], values[static_cast<Eigen::Index>(i)], tolerance) << "node " << i;

    const double gap = 1e-6 * norm;
    double weight_sum = 0.0;
    for (size_t begin = 0; begin < k;) {
        size_t end = begin + 1;
        while (end < k &&
               values[static_cast<Eigen::Index>(end)] - values[static_cast<Eigen::Index>(end - 1)] <= gap)
            ++end;
        double ours = 0.0, theirs = 0.0;
        for (size_t i = begin; i < end; ++i) {
            EXPECT_GE(got.weights[i], 0.0);
            ours += got.weights[i];
            const double u = solver.eigenvectors()(0, static_cast<Eigen::Index>(i));
            theirs += u * u;
        }
        EXPECT_NEAR(ours, theirs, 1e-12) << "nodes " << begin << " .. " << end - 1;
        weight_sum += ours;
        begin = end;
    }
    EXPECT_NEAR(weight_sum, 1.0, 1e-13);
}

// The Gauss rule of T reproduces e1^T T^j e1 for j < 2k: the moments of the
// matrix, from products with e1 alone (no decomposition). Taken of T scaled
// to a largest entry of 1, for j up to 12, where their rounding stays near
// the rounding unit. Not of a matrix of subnormal entries, whose nodes carry
// too few digits.
void expect_moments(const std::string& name, const Tridiagonal& t, const TridiagonalEigen& got) {
    SCOPED_TRACE(name);
    const size_t k = t.diagonal.size();
    const double norm = largest_entry(t);
    if (norm < std::numeric_limits<double>::min()) return;
    std::vector<double> x(k, 0.0), y(k);
    x[0] = 1.0;
    for (size_t j = 0; j <= std::min<size_t>(12, 2 * k - 1); ++j) {
        double quadrature = 0.0;
        for (size_t i = 0; i < k; ++i) quadrature += got.weights[i] * std::pow(got.nodes[i] / norm, j);
        EXPECT_NEAR(quadrature, x[0], 1e-12 * std::pow(3.0, j)) << "moment " << j;
        for (size_t i = 0; i < k; ++i) {  // x = e1^T (T / norm)^(j+1) is x T / norm, T symmetric
            y[i] = t.diagonal[i] / norm * x[i];
            if (i > 0) y[i] += t.off[i - 1] / norm * x[i - 1];
            if (i + 1 < k) y[i] += t.off[i] / norm * x[i + 1];
        }
        x.swap(y);
    }
}

// The Lanczos matrix of `steps` steps (fewer at a breakdown) from the unit
// vector v, by the recurrence of natural_connectivity (its header's
// contract).
Tridiagonal lanczos_matrix(const SparseMatrixD& a, Eigen::VectorXd v, uint32_t steps) {
    Eigen::VectorXd v_prev = Eigen::VectorXd::Zero(v.size()), w(v.size());
    Tridiagonal t;
    double beta = 0.0;
    for (uint32_t j = 0; j < steps; ++j) {
        w.noalias() = a * v;
        if (j > 0) w -= beta * v_prev;
        const double alpha = v.dot(w);
        w -= alpha * v;
        const double h = v.dot(w);
        w -= h * v;
        t.diagonal.push_back(alpha + h);
        beta = w.norm();
        if (beta < 1e-14 || j + 1 == steps) break;
        t.off.push_back(beta);
        v_prev = v;
        v = w / beta;
    }
    return t;
}

// natural_connectivity with Eigen's dense solver in place of
// tridiagonal_eigen: the same probes and Lanczos runs, each tridiagonal
// matrix decomposed whole.
double natural_connectivity_dense(const ArrayGraph& graph, uint32_t probes, uint32_t steps, uint64_t seed) {
    const uint32_t n = graph.node_count();
    const SparseMatrixD a = build_adjacency(graph);
    const bool unit_probes = probes >= n;
    if (unit_probes) probes = n;
    Rng64 rng(seed);
    NormalDistribution normal;
    Eigen::VectorXd v(n);
    double total = 0.0;
    for (uint32_t probe = 0; probe < probes; ++probe) {
        if (unit_probes) {
            v.setZero();
            v[probe] = 1.0;
        } else {
            for (uint32_t i = 0; i < n; ++i) v[i] = normal(rng);
            v /= v.norm();
        }
        const Tridiagonal t = lanczos_matrix(a, v, std::min(n, steps));
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense(t));
        for (Eigen::Index i = 0; i < solver.eigenvalues().size(); ++i) {
            const double u = solver.eigenvectors()(0, i);
            total += std::exp(solver.eigenvalues()[i]) * (u * u);
        }
    }
    return std::log(((static_cast<double>(n) / probes) * total) / n);
}

// A 100 x 100 grid and the Andorra road graph (car travel times), when the
// extract is there.
std::vector<std::pair<std::string, std::shared_ptr<const ArrayGraph>>> grid_and_road_graph() {
    std::vector<std::pair<std::string, std::shared_ptr<const ArrayGraph>>> graphs;
    graphs.emplace_back("grid 100 x 100", make_grid_graph(100, 100));
    const std::string andorra = std::string(SONTIX_DATA_DIR) + "/andorra.osm.pbf";
    if (std::filesystem::exists(andorra)) {
        OSMConfig config;
        config.pbf_path = andorra;
        config.speed_profile = SpeedProfile::car();
        graphs.emplace_back("Andorra", load_osm_graph(config));
    }
    return graphs;
}

}  // namespace

TEST(TridiagonalEigen, MatchesTheDenseDecompositionInertiaAndMoments) {
    for (const Case& c : cases()) {
        const TridiagonalEigen got = tridiagonal_eigen(c.t.diagonal, c.t.off);
        expect_matches_dense(c.name, c.t, got);
        expect_inertia(c.name, c.t, got);
        expect_moments(c.name, c.t, got);
    }
}

TEST(TridiagonalEigen, ClosedFormsAndExactCases) {
    // The second difference matrix, against its closed form.
    for (size_t k : {1, 2, 5, 200}) {
        const TridiagonalEigen got =
            tridiagonal_eigen(std::vector<double>(k, 2.0), std::vector<double>(k - 1, -1.0));
        const double pi = std::numbers::pi;
        for (size_t j = 1; j <= k; ++j) {
            const double angle = static_cast<double>(j) * pi / static_cast<double>(k + 1);
            EXPECT_NEAR(got.nodes[j - 1], 2.0 - 2.0 * std::cos(angle), 1e-13) << k << " " << j;
            const double first = std::sqrt(2.0 / static_cast<double>(k + 1)) * std::sin(angle);
            EXPECT_NEAR(got.weights[j - 1], first * first, 1e-14) << k << " " << j;
        }
    }
    // Without off-diagonal entries nothing turns: the diagonal sorted, all
    // the weight on the first entry's value.
    const TridiagonalEigen diagonal =
        tridiagonal_eigen(std::vector<double>{3.0, -2.0, 7.0}, std::vector<double>{0.0, 0.0});
    EXPECT_EQ(diagonal.nodes, (std::vector<double>{-2.0, 3.0, 7.0}));
    EXPECT_EQ(diagonal.weights, (std::vector<double>{0.0, 1.0, 0.0}));
    const TridiagonalEigen one = tridiagonal_eigen(std::vector<double>{-0.25}, std::vector<double>{});
    EXPECT_EQ(one.nodes, std::vector<double>{-0.25});
    EXPECT_EQ(one.weights, std::vector<double>{1.0});
    const TridiagonalEigen none = tridiagonal_eigen(std::vector<double>{}, std::vector<double>{});
    EXPECT_TRUE(none.nodes.empty() && none.weights.empty());
}

TEST(TridiagonalEigen, ScalingByPowersOfTwoIsExact) {
    // The matrix is scaled to a largest entry near 1 by a power of two, so
    // a matrix 2^e times another gives 2^e times its nodes and the same
    // weights, bit for bit, at any e that keeps the entries normal.
    const Tridiagonal t = random_matrix(80, 11);
    const TridiagonalEigen base = tridiagonal_eigen(t.diagonal, t.off);
    for (int e : {-1000, -30, 1, 700, 1000}) {
        Tridiagonal scaled = t;
        for (double& x : scaled.diagonal) x = std::ldexp(x, e);
        for (double& x : scaled.off) x = std::ldexp(x, e);
        const TridiagonalEigen got = tridiagonal_eigen(scaled.diagonal, scaled.off);
        EXPECT_EQ(got.weights, base.weights) << e;
        for (size_t i = 0; i < base.nodes.size(); ++i)
            EXPECT_EQ(got.nodes[i], std::ldexp(base.nodes[i], e)) << e;
    }
}

TEST(TridiagonalEigen, RefusesBadInputAndReportsNoConvergence) {
    const std::vector<double> three{1.0, 2.0, 3.0};
    EXPECT_THROW(tridiagonal_eigen(three, std::vector<double>{1.0}), std::invalid_argument);
    EXPECT_THROW(tridiagonal_eigen(three, std::vector<double>{1.0, 1.0, 1.0}), std::invalid_argument);
    EXPECT_THROW(tridiagonal_eigen(std::vector<double>{}, std::vector<double>{1.0}), std::invalid_argument);
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    for (const Tridiagonal& bad :
         {Tridiagonal{{1.0, nan, 3.0}, {1.0, 1.0}}, Tridiagonal{{1.0, 2.0, 3.0}, {nan, 1.0}},
          Tridiagonal{{1.0, 2.0, 3.0}, {1.0, -inf}}, Tridiagonal{{inf}, {}}})
        EXPECT_THROW(tridiagonal_eigen(bad.diagonal, bad.off), std::invalid_argument);
    // With no sweep allowed an unreduced matrix cannot converge: a clear
    // error, not a wrong answer. A diagonal one needs none.
    try {
        tridiagonal_eigen(three, std::vector<double>{1.0, 1.0}, 0);
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "tridiagonal_eigen: no convergence within 0 QR sweeps of a 3 x 3 matrix");
    }
    EXPECT_NO_THROW(tridiagonal_eigen(three, std::vector<double>{0.0, 0.0}, 0));
}

TEST(TridiagonalEigen, StopsAtAnInterrupt) {
    const Tridiagonal t = random_matrix(300, 12);
    expect_interrupted("tridiagonal_eigen", [&] { tridiagonal_eigen(t.diagonal, t.off); });
}

// Lanczos matrices of 2,048 steps, too large for the dense solver in a
// test (20 s each), on the road graph and a grid: each node lies where the
// inertia of T - x I says an eigenvalue lies (Lanczos without
// reorthogonalisation repeats converged eigenvalues, so the matrices hold
// tight clusters), and the weights give the moments of the matrix.
TEST(TridiagonalEigen, LargeLanczosMatricesAgainstInertiaAndMoments) {
    for (const auto& [name, graph] : grid_and_road_graph()) {
        const uint32_t n = graph->node_count();
        Rng64 rng(3);
        NormalDistribution normal;
        Eigen::VectorXd v(n);
        for (uint32_t i = 0; i < n; ++i) v[i] = normal(rng);
        const Tridiagonal t = lanczos_matrix(build_adjacency(*graph), v / v.norm(), MAX_LANCZOS_STEPS);
        ASSERT_EQ(t.diagonal.size(), MAX_LANCZOS_STEPS) << name;
        const TridiagonalEigen got = tridiagonal_eigen(t.diagonal, t.off);
        EXPECT_TRUE(std::is_sorted(got.nodes.begin(), got.nodes.end())) << name;
        expect_inertia(name, t, got);
        double weight_sum = 0.0;
        for (double w : got.weights) {
            EXPECT_GE(w, 0.0) << name;
            weight_sum += w;
        }
        EXPECT_NEAR(weight_sum, 1.0, 1e-12) << name;
        expect_moments(name, t, got);
    }
}

// The estimate is the one of the dense decomposition, to rounding, on the
// grid and the road graph (two random probes of 300 steps), and on a
// random graph with its 150 unit probes of 150 steps.
TEST(NaturalConnectivity, SameValuesAsTheDenseDecomposition) {
    struct Run {
        std::string name;
        std::shared_ptr<const ArrayGraph> graph;
        uint32_t probes, steps;
    };
    std::vector<Run> runs;
    for (const auto& [name, graph] : grid_and_road_graph()) runs.push_back({name, graph, 2, 300});
    runs.push_back({"random 150", make_random_graph(150, 400, 1.0, 2.0, 4), 150, 150});
    for (const Run& r : runs) {
        const double ours = natural_connectivity(*r.graph, r.probes, r.steps, 9);
        const double theirs = natural_connectivity_dense(*r.graph, r.probes, r.steps, 9);
        EXPECT_NEAR(ours, theirs, 1e-12 * std::fabs(theirs)) << r.name;
    }
}
