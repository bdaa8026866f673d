#include "analysis/kirchhoff.h"

#include <Eigen/Dense>

#include <stdexcept>

#include "analysis/laplacian_solve.h"
#include "analysis/spectral.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

double kirchhoff_index(const ArrayGraph& graph, KirchhoffConfig config) {
    const uint32_t n = graph.node_count();
    if (n < 2) return 0.0;
    SparseMatrixD laplacian = build_laplacian(graph);

    if (n <= 64) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(laplacian)};
        const Eigen::VectorXd& lambda = solver.eigenvalues();
        double sum = 0.0;
        for (uint32_t i = 1; i < n; ++i)
            if (lambda[i] > 1e-10) sum += 1.0 / lambda[i];
        return n * sum;
    }

    if (config.num_probes == 0)
        throw std::invalid_argument("kirchhoff_index: num_probes must be > 0 for a graph of more than 64 nodes");
    // E[z^T L+ z] = trace(L+) for independent random signs z, and
    // trace(L+) = sum of 1/lambda over the non-zero eigenvalues.
    LaplacianPseudoInverse inverse(laplacian);
    if (!inverse.ok())
        throw std::runtime_error("kirchhoff_index: the sparse factorisation of the grounded Laplacian failed");
    Eigen::VectorXd z(n), x(n);
    double acc = 0.0;
    if (config.num_probes >= n) {
        // As many probes as nodes: the n unit vectors give trace(L+) exactly
        // in as many solves, so more probes could only repeat work.
        z.setZero();
        for (uint32_t i = 0; i < n; ++i) {
            z[i] = 1.0;
            inverse.perform_op(z.data(), x.data());
            acc += x[i];
            z[i] = 0.0;
        }
        return acc * n;
    }
    Rng64 rng(config.seed);
    for (uint32_t probe = 0; probe < config.num_probes; ++probe) {
        check_interrupt();
        for (uint32_t i = 0; i < n; ++i) z[i] = (rng() & 1u) ? 1.0 : -1.0;
        inverse.perform_op(z.data(), x.data());
        acc += z.dot(x);
    }
    return (acc / config.num_probes) * n;
}

}  // namespace sontix
