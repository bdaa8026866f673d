#include "analysis/spectral.h"

#include <Spectra/MatOp/SparseSymMatProd.h>
#include <Spectra/SymEigsSolver.h>
#include <Eigen/Dense>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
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
    std::vector<uint32_t> queue(n);
    uint32_t tail = 0;
    visited[0] = true;
    queue[tail++] = 0;
    for (uint32_t head = 0; head < tail; ++head) {
        check_interrupt_at(head);
        for (uint32_t v : graph.outgoing_targets(queue[head])) {
            if (!visited[v]) {
                visited[v] = true;
                queue[tail++] = v;
            }
        }
    }
    return tail == n;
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

// A symmetric pattern in compressed columns: per node u, the distinct other
// ends of its edges either way (outgoing targets and incoming sources,
// itself for a self-loop), ascending; rows[offsets[u] .. offsets[u + 1]).
struct Columns {
    std::vector<int> offsets;
    std::vector<int> rows;
};

Columns neighbour_columns(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    if (n > static_cast<uint32_t>(INT_MAX) || graph.edge_count() > static_cast<uint32_t>(INT_MAX / 2))
        throw std::invalid_argument(
            "graph too large for a sparse matrix: node count must be below 2^31 "
            "and edge count below 2^30");
    const IncomingArcs in =
        incoming_arcs(n, graph.offsets.data(), [&](uint32_t e) { return graph.targets[e]; });
    Columns columns;
    columns.offsets.assign(static_cast<size_t>(n) + 1, 0);
    columns.rows.reserve(2 * static_cast<size_t>(graph.edge_count()));
    std::vector<uint32_t> seen_in(n, INVALID_NODE);  // seen_in[v] == u: v is in column u
    std::vector<int> column;
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        column.clear();
        auto add = [&](uint32_t v) {
            if (seen_in[v] == u) return;
            seen_in[v] = u;
            column.push_back(static_cast<int>(v));
        };
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            add(graph.targets[e]);
        }
        for (uint32_t k = in.offsets[u]; k < in.offsets[u + 1]; ++k) {
            check_interrupt_at(k);
            add(in.sources[k]);
        }
        interruptible_sort(column.begin(), column.end());
        columns.rows.insert(columns.rows.end(), column.begin(), column.end());
        columns.offsets[u + 1] = static_cast<int>(columns.rows.size());
    }
    return columns;
}

}  // namespace

SparseMatrixD matrix_from_columns(const std::vector<int>& offsets, const std::vector<int>& rows,
                                  const std::vector<double>& values) {
    const auto n = static_cast<int>(offsets.size() - 1);
    SparseMatrixD matrix(n, n);
    matrix.resizeNonZeros(static_cast<Eigen::Index>(rows.size()));
    copy_in_slices(offsets.data(), offsets.size(), matrix.outerIndexPtr());
    copy_in_slices(rows.data(), rows.size(), matrix.innerIndexPtr());
    copy_in_slices(values.data(), values.size(), matrix.valuePtr());
    return matrix;
}

SparseMatrixD build_adjacency(const ArrayGraph& graph) {
    const Columns a = neighbour_columns(graph);
    std::vector<double> ones;
    assign_in_slices(ones, a.rows.size(), 1.0);
    return matrix_from_columns(a.offsets, a.rows, ones);
}

SparseMatrixD build_laplacian(const ArrayGraph& graph) {
    const Columns a = neighbour_columns(graph);
    const auto n = static_cast<int>(a.offsets.size() - 1);
    // Column u of L: A's column with u's own entry added where no self-loop
    // put it there; -1.0 off the diagonal, and on it the number of A's
    // entries in the column other than u's own.
    std::vector<int> offsets(a.offsets.size(), 0), rows;
    std::vector<double> values;
    rows.reserve(a.rows.size() + static_cast<size_t>(n));
    values.reserve(a.rows.size() + static_cast<size_t>(n));
    for (int u = 0; u < n; ++u) {
        check_interrupt_at(static_cast<uint64_t>(u));
        size_t diagonal = SIZE_MAX;
        int others = 0;
        for (int k = a.offsets[static_cast<size_t>(u)]; k < a.offsets[static_cast<size_t>(u) + 1]; ++k) {
            check_interrupt_at(static_cast<uint64_t>(k));
            const int v = a.rows[static_cast<size_t>(k)];
            if (diagonal == SIZE_MAX && v >= u) {
                diagonal = rows.size();
                rows.push_back(u);
                values.push_back(0.0);
            }
            if (v == u) continue;
            rows.push_back(v);
            values.push_back(-1.0);
            ++others;
        }
        if (diagonal == SIZE_MAX) {
            diagonal = rows.size();
            rows.push_back(u);
            values.push_back(0.0);
        }
        values[diagonal] = static_cast<double>(others);
        offsets[static_cast<size_t>(u) + 1] = static_cast<int>(rows.size());
    }
    return matrix_from_columns(offsets, rows, values);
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
