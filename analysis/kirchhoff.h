// Kirchhoff index: n times the sum of 1/lambda over the non-zero eigenvalues
// of the Laplacian (analysis/spectral.h); on a connected graph the sum of the
// effective resistances of all node pairs with unit resistors. On a
// disconnected graph it is the same eigenvalue sum, which adds up each
// component's own trace of L+. Edge weights and directions play no part.
#pragma once

#include <cstdint>
#include <memory>

#include "core/graph.h"

namespace sontix {

struct KirchhoffConfig {
    uint32_t num_probes = 30;  // random sign vectors of the trace estimate
    uint64_t seed = 42;        // seed of the mt19937_64 that draws them
};

// - fewer than two nodes: 0.0.
// - up to 64 nodes: exact, from a dense eigendecomposition (eigenvalues at or
//   below 1e-10 are left out).
// - above 64 nodes: n * (1/num_probes) * sum of z^T L+ z over Hutchinson
//   probes z (entry i is +1 when the i-th 64-bit draw is odd, else -1), with
//   L+ applied by grounded solves per component. The estimate is unbiased for
//   the exact value; its standard deviation is
//   n * sqrt(2 * (||L+||_F^2 - sum_i L+(i,i)^2) / num_probes).
//   num_probes >= n gives the exact value instead, from the n unit vectors
//   (as many solves: more probes could only repeat work). num_probes = 0
//   (an average over no probes, NaN) throws std::invalid_argument. Throws
//   std::runtime_error if the sparse factorisation fails. Checks for an
//   interrupt before each solve.
double kirchhoff_index(const ArrayGraph& graph, KirchhoffConfig config);

class LaplacianPseudoInverse;

// kirchhoff_index for one graph and many configurations: the part that does
// not depend on the probes (the exact value up to 64 nodes, the sparse
// factorisation above) is computed once, at construction, which throws as
// kirchhoff_index does. index(config) == kirchhoff_index(graph, config), bit
// for bit; it may run on several threads at once. The object keeps what it
// needs, so the graph may go away after construction.
class KirchhoffEstimator {
public:
    explicit KirchhoffEstimator(const ArrayGraph& graph);
    ~KirchhoffEstimator();
    KirchhoffEstimator(KirchhoffEstimator&&) noexcept;
    KirchhoffEstimator& operator=(KirchhoffEstimator&&) noexcept;

    double index(KirchhoffConfig config) const;

private:
    uint32_t n_ = 0;
    double exact_ = 0.0;                               // up to 64 nodes
    std::unique_ptr<LaplacianPseudoInverse> inverse_;  // above 64 nodes
};

}  // namespace sontix
