#include "analysis/natural_connectivity.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/spectral.h"
#include "analysis/tridiagonal_eigen.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

double natural_connectivity(const ArrayGraph& graph, uint32_t num_probes, uint32_t lanczos_steps,
                            uint64_t seed) {
    const uint32_t n = graph.node_count();
    if (n < 2) return 0.0;
    SparseMatrixD a = build_adjacency(graph);

    if (n <= 64) {
        Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver{Eigen::MatrixXd(a)};
        return std::log(solver.eigenvalues().array().exp().sum() / n);
    }

    if (num_probes == 0)
        throw std::invalid_argument(
            "natural_connectivity: num_probes must be > 0 for a graph of more than 64 nodes");
    if (lanczos_steps == 0)
        throw std::invalid_argument(
            "natural_connectivity: lanczos_steps must be > 0 for a graph of more than 64 nodes");
    const uint32_t m = std::min(n, lanczos_steps);
    if (m > MAX_LANCZOS_STEPS)
        throw std::invalid_argument("natural_connectivity: lanczos_steps = " + std::to_string(lanczos_steps) +
                                    " gives " + std::to_string(m) + " steps on " + std::to_string(n) +
                                    " nodes; at most " + std::to_string(MAX_LANCZOS_STEPS) +
                                    " (each probe decomposes a steps x steps matrix)");

    // As many probes as nodes take the n unit vectors instead of random ones:
    // their quadratures add up to the trace itself, so more probes could only
    // repeat work.
    const bool unit_probes = num_probes >= n;
    const uint32_t probes = unit_probes ? n : num_probes;
    Rng64 rng(seed);
    NormalDistribution normal;  // its kept second value carries over between probes
    Eigen::VectorXd v(n), v_prev(n), w(n);
    // The quadratures add up as a logarithm, ln(sum over probes of
    // sum_i w_i exp(theta_i)), each probe's sum taken relative to its largest
    // node: a dense network's eigenvalues pass ln(DBL_MAX) = 709.8, where
    // exp(theta) would overflow to +inf and a weight of 0 beside it give NaN,
    // while the natural connectivity itself stays near the largest one.
    double log_total = -std::numeric_limits<double>::infinity();
    for (uint32_t probe = 0; probe < probes; ++probe) {
        if (unit_probes) {
            v.setZero();
            v[probe] = 1.0;
        } else {
            for (uint32_t i = 0; i < n; ++i) {
                check_interrupt_at(i);
                v[i] = normal(rng);
            }
            double squares = v.squaredNorm();
            if (squares > 0.0) v /= std::sqrt(squares);
        }
        v_prev.setZero();

        // Lanczos with one extra orthogonalisation against the current vector.
        std::vector<double> alpha(m, 0.0), beta(static_cast<size_t>(m) + 1, 0.0);
        uint32_t k = m;
        for (uint32_t j = 0; j < m; ++j) {
            check_interrupt();
            w.noalias() = a * v;
            if (j > 0) w -= beta[j] * v_prev;
            alpha[j] = v.dot(w);
            w -= alpha[j] * v;
            double h = v.dot(w);
            w -= h * v;
            alpha[j] += h;
            beta[j + 1] = w.norm();
            if (beta[j + 1] < 1e-14) {  // the Krylov space is exhausted
                k = j + 1;
                break;
            }
            v_prev = v;
            v = w / beta[j + 1];
        }
        if (k == 0) continue;

        // Gauss quadrature: nodes are the eigenvalues of the tridiagonal
        // matrix, weights the squared first components of its eigenvectors.
        const TridiagonalEigen rule = tridiagonal_eigen(std::span<const double>(alpha.data(), k),
                                                        std::span<const double>(beta.data() + 1, k - 1));
        const double top = rule.nodes[k - 1];  // the nodes ascend
        double sum = 0.0;
        for (uint32_t i = 0; i < k; ++i) sum += std::exp(rule.nodes[i] - top) * rule.weights[i];
        if (!(sum > 0.0)) continue;
        const double log_probe = top + std::log(sum);
        const double high = std::max(log_total, log_probe), low = std::min(log_total, log_probe);
        log_total = high + std::log1p(std::exp(low - high));
    }
    // ln((n / probes) x total / n)
    return log_total - std::log(static_cast<double>(probes));
}

}  // namespace sontix
