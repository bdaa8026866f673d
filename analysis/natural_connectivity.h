// Natural connectivity ln(trace(exp(A)) / n) of the symmetric 0/1 adjacency
// matrix A (analysis/spectral.h): how many closed walks, that is redundant
// routes, a network has. Edge weights and directions play no part.
#pragma once

#include <cstdint>

#include "core/graph.h"

namespace sontix {

// Most Lanczos steps of one probe, after the cap at the node count: the
// quadrature of exp converges in far fewer steps, and each probe keeps its
// steps' coefficients and decomposes their steps x steps tridiagonal matrix
// (analysis/tridiagonal_eigen.h, O(steps^2) time).
inline constexpr uint32_t MAX_LANCZOS_STEPS = 2048;

// - fewer than two nodes: 0.0.
// - up to 64 nodes: exact, from a dense eigendecomposition; the other
//   arguments are ignored.
// - above 64 nodes: stochastic Lanczos quadrature with `num_probes` Gaussian
//   unit probes (one normal generator over an mt19937_64 seeded with `seed`,
//   carried across probes) and min(n, lanczos_steps) Lanczos steps per probe,
//   stopping early when the Krylov space is exhausted (beta < 1e-14).
//   num_probes >= n takes the n unit vectors as probes instead (no random
//   draws): their quadratures add up to trace(exp(A)) itself, exactly when
//   lanczos_steps >= n, so more probes could only repeat work. num_probes =
//   0 or lanczos_steps = 0 (which would give NaN or -inf), and
//   min(n, lanczos_steps) above MAX_LANCZOS_STEPS, throw
//   std::invalid_argument. The result stays finite however large the
//   eigenvalues (the sums are kept as logarithms).
//   Checks for an interrupt before each Lanczos step and each QR sweep of
//   the quadrature.
double natural_connectivity(const ArrayGraph& graph, uint32_t num_probes = 20, uint32_t lanczos_steps = 50,
                            uint64_t seed = 42);

}  // namespace sontix
