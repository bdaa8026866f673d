#include "analysis/spectral.h"

#include <Spectra/MatOp/SparseSymMatProd.h>
#include <Spectra/SymEigsSolver.h>
#include <Eigen/Dense>

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "analysis/laplacian_solve.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

constexpr uint32_t DENSE_LIMIT = 64;
constexpr uint32_t LANCZOS_LIMIT = 50000;

// Breadth-first search from node 0 along outgoing edges.
bool all_reachable_from_zero(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    std::vector<bool> visited(n, false);
    std::vector<uint32_t> queue;
    queue.reserve(n);
    visited[0] = true;
    queue.push_back(0);
    for (size_t head = 0; head < queue.size(); ++head) {
        for (uint32_t v : graph.outgoing_targets(queue[head])) {
            if (!visited[v]) {
                visited[v] = true;
                queue.push_back(v);
            }
        }
    }
    return queue.size() == n;
}

// Largest eigenvalues of a symmetric operator by restarted Lanczos, largest
// first; empty when the solver does not converge.
template <class Op>
Eigen::VectorXd largest_eigenvalues(Op& op, Eigen::Index nev, Eigen::Index ncv, Eigen::Index maxit) {
    Spectra::SymEigsSolver<Op> solver(op, nev, ncv);
    solver.init();
    solver.compute(Spectra::SortRule::LargestAlge, maxit, 1e-10, Spectra::SortRule::LargestAlge);
    if (solver.info() != Spectra::CompInfo::Successful) return {};
    return solver.eigenvalues();
}

// Spectra's product with a sparse matrix, checking for an interrupt before
// each product (one per Lanczos step).
class InterruptibleProduct {
public:
    using Scalar = double;
    explicit InterruptibleProduct(const SparseMatrixD& matrix) : product_(matrix) {}
    Eigen::Index rows() const { return product_.rows(); }
    Eigen::Index cols() const { return product_.cols(); }
    void perform_op(const double* x, double* y) const {
        check_interrupt();
        product_.perform_op(x, y);
    }

private:
    Spectra::SparseSymMatProd<double> product_;
};

}  // namespace

SparseMatrixD build_adjacency(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n > static_cast<uint32_t>(INT_MAX) || graph.edge_count() > static_cast<uint32_t>(INT_MAX / 2))
        throw std::invalid_argument(
            "graph too large for a sparse matrix: node count must be below 2^31 "
            "and edge count below 2^30");
    std::vector<Eigen::Triplet<double>> triplets;
    triplets.reserve(2 * static_cast<size_t>(graph.edge_count()));
    for (uint32_t u = 0; u < n; ++u) {
        for (uint32_t v : graph.outgoing_targets(u)) {
            triplets.emplace_back(static_cast<int>(u), static_cast<int>(v), 1.0);
            triplets.emplace_back(static_cast<int>(v), static_cast<int>(u), 1.0);
        }
    }
    SparseMatrixD a(static_cast<int>(n), static_cast<int>(n));
    a.setFromTriplets(triplets.begin(), triplets.end());
    for (int k = 0; k < a.outerSize(); ++k)
        for (SparseMatrixD::InnerIterator it(a, k); it; ++it)
            if (it.value() > 1.0) it.valueRef() = 1.0;
    return a;
}

SparseMatrixD build_laplacian(const ArrayGraph& graph) {
    SparseMatrixD a = build_adjacency(graph);
    const auto n = static_cast<int>(a.rows());
    std::vector<Eigen::Triplet<double>> diagonal;
    diagonal.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        double sum = 0.0;
        for (SparseMatrixD::InnerIterator it(a, i); it; ++it) sum += it.value();
        diagonal.emplace_back(i, i, sum);
    }
    SparseMatrixD d(n, n);
    d.setFromTriplets(diagonal.begin(), diagonal.end());
    return d - a;
}

double algebraic_connectivity(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n < 2) return 0.0;
    if (!all_reachable_from_zero(graph)) return 0.0;
    SparseMatrixD laplacian = build_laplacian(graph);

    if (n <= DENSE_LIMIT) {
        Eigen::MatrixXd dense = Eigen::MatrixXd(laplacian);
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(dense);
        return std::max(solver.eigenvalues()[1], 0.0);
    }

    if (n > LANCZOS_LIMIT) {
        double min_degree = laplacian.diagonal().minCoeff();
        return min_degree / std::sqrt(static_cast<double>(n));
    }

    // In the pseudo-inverse of L (the spectrum shifted and inverted at 0, the
    // constant vector removed) lambda_2 becomes the largest eigenvalue,
    // 1 / lambda_2, well apart from 1 / lambda_3 even on long chain-like areas
    // where lambda_2 and lambda_3 nearly coincide against the spectrum's width.
    LaplacianPseudoInverse inverse(laplacian);
    if (inverse.ok()) {
        for (Eigen::Index ncv : {Eigen::Index{20}, Eigen::Index{60}}) {
            Eigen::VectorXd theta = largest_eigenvalues(inverse, 1, std::min<Eigen::Index>(n, ncv), 1000);
            if (theta.size() == 1 && theta[0] > 0.0) return 1.0 / theta[0];
        }
    }
    // Last resort, needing only products with L: the two largest eigenvalues
    // of sigma*I - L, the second being sigma - lambda_2.
    double sigma = std::max(0.0, laplacian.diagonal().maxCoeff()) + 1.0;
    SparseMatrixD identity(laplacian.rows(), laplacian.cols());
    identity.setIdentity();
    SparseMatrixD shifted = sigma * identity - laplacian;
    InterruptibleProduct product(shifted);
    Eigen::VectorXd mu = largest_eigenvalues(product, 2, std::min<Eigen::Index>(n, 20), 1000);
    if (mu.size() == 2) return std::max(sigma - mu[1], 0.0);
    throw std::runtime_error("algebraic_connectivity: the eigensolver did not converge for a graph of " +
                             std::to_string(n) + " nodes");
}

}  // namespace sontix
