/*
 * Computes the Kirchhoff index with the graph-dependent work done once. The constructor either
 * stores the exact value from a dense eigendecomposition (2 to 64 nodes) or factorises the
 * grounded Laplacian for later solves. index then returns that stored value, or applies L+ through
 * the factorisation to random sign vectors, or to all n unit vectors. kirchhoff_index checks the
 * probe count before it constructs, so a zero count fails before the costly factorisation.
 */
#include "analysis/kirchhoff.h"

#include <Eigen/Dense>

#include <stdexcept>

#include "analysis/laplacian_solve.h"
#include "analysis/spectral.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

void check_probes(uint32_t n, KirchhoffConfig config) {
    // Graphs of up to 64 nodes take the exact path and never read num_probes, so 0 is accepted
    // there.
    if (n > 64 && config.num_probes == 0)
        throw std::invalid_argument(
            "kirchhoff_index: num_probes must be > 0 for a graph of more than 64 nodes");
}

}  // namespace

KirchhoffEstimator::KirchhoffEstimator(const ArrayGraph& graph) : n_(graph.node_count()) {
    if (n_ < 2) return;
    SparseMatrixD laplacian = build_laplacian(graph);

    if (n_ <= 64) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(laplacian)};
        const Eigen::VectorXd& lambda = solver.eigenvalues();
        double sum = 0.0;
        // Eigenvalues come out ascending, and index 0 is the zero of any graph. The threshold also
        // drops the extra zeros of further components. Example: two joined nodes have eigenvalues
        // 0 and 2, so the sum is 0.5 and the index is 2 * 0.5 = 1.
        for (uint32_t i = 1; i < n_; ++i)
            if (lambda[i] > 1e-10) sum += 1.0 / lambda[i];
        exact_ = n_ * sum;
        return;
    }

    inverse_ = std::make_unique<LaplacianPseudoInverse>(laplacian);
    if (!inverse_->ok())
        throw std::runtime_error(
            "kirchhoff_index: the sparse factorisation of the grounded Laplacian failed");
}

KirchhoffEstimator::~KirchhoffEstimator() = default;
KirchhoffEstimator::KirchhoffEstimator(KirchhoffEstimator&&) noexcept = default;
KirchhoffEstimator& KirchhoffEstimator::operator=(KirchhoffEstimator&&) noexcept = default;

double KirchhoffEstimator::index(KirchhoffConfig config) const {
    // No inverse means n < 2 (exact_ stays 0) or n <= 64 (the exact value).
    if (!inverse_) return exact_;
    check_probes(n_, config);
    // E[z^T L+ z] = trace(L+) for independent random signs z, and
    // trace(L+) = sum of 1/lambda over the non-zero eigenvalues.
    Eigen::VectorXd z(n_), x(n_);
    LaplacianPseudoInverse::Workspace workspace;
    double acc = 0.0;
    if (config.num_probes >= n_) {
        // As many probes as nodes: the n unit vectors give trace(L+) exactly
        // in as many solves, so more probes could only repeat work.
        z.setZero();
        for (uint32_t i = 0; i < n_; ++i) {
            z[i] = 1.0;
            inverse_->perform_op(z.data(), x.data(), workspace);
            // x[i] is the diagonal entry L+(i,i), so the sum over i is trace(L+).
            acc += x[i];
            z[i] = 0.0;
        }
        return acc * n_;
    }
    Rng64 rng(config.seed);
    for (uint32_t probe = 0; probe < config.num_probes; ++probe) {
        check_interrupt();
        for (uint32_t i = 0; i < n_; ++i) {
            check_interrupt_at(i);
            z[i] = (rng() & 1u) ? 1.0 : -1.0;
        }
        inverse_->perform_op(z.data(), x.data(), workspace);
        acc += z.dot(x);
    }
    // Example: 30 probes averaging 2.5 on 100 nodes give 2.5 * 100 = 250.
    return (acc / config.num_probes) * n_;
}

double kirchhoff_index(const ArrayGraph& graph, KirchhoffConfig config) {
    check_probes(graph.node_count(), config);  // before the factorisation
    return KirchhoffEstimator(graph).index(config);
}

}  // namespace sontix
