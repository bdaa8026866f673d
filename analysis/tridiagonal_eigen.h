// Eigenvalues of a symmetric tridiagonal matrix with the first component of
// each unit eigenvector: the nodes and weights of the Gauss quadrature that
// a Lanczos run defines (natural_connectivity). Computed by implicit QR
// sweeps with Wilkinson shifts that carry the first row of the eigenvector
// matrix alone, in O(k^2) time and O(k) memory for a k x k matrix, where a
// dense decomposition takes O(k^3) time and O(k^2) memory (at k = 2048, a
// tenth of a second against 20 s).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace sontix {

// nodes ascending; weights[i] = u_i(0)^2 for the unit eigenvector u_i of
// nodes[i] (its sign is arbitrary, its square is not). The weights add up
// to 1 but for rounding. Each node is accurate to about k/2 units of
// rounding of the largest entry's magnitude, each weight to about as many
// units of rounding of 1, as a dense decomposition is (a tiny weight has few
// correct digits, as with any backward-stable decomposition).
struct TridiagonalEigen {
    std::vector<double> nodes;
    std::vector<double> weights;
};

// The k x k matrix T with T(i, i) = diagonal[i] and T(i, i + 1) = T(i + 1, i)
// = off_diagonal[i]; off_diagonal holds k - 1 entries (none for k <= 1).
// - k = 0: empty; k = 1: the entry with weight 1.
// - The matrix is scaled by a power of two (exactly) to a largest entry
//   near 1 before the sweeps and the nodes scaled back, so entries of any
//   finite magnitude neither overflow nor lose precision to underflow
//   beyond what the largest entry's magnitude allows.
// - An off-diagonal entry counts as zero, splitting the matrix, once it is at
//   most the rounding unit times the magnitudes of its two diagonal
//   neighbours (or below the smallest normal double).
// - Throws std::invalid_argument when off_diagonal has the wrong length or
//   an entry is NaN or infinite, and std::runtime_error when the sweeps do
//   not converge within max_sweeps_per_node * k sweeps (with Wilkinson
//   shifts about two per node are the rule).
// Checks for an interrupt before each sweep (one sweep is at most k
// rotations).
TridiagonalEigen tridiagonal_eigen(std::span<const double> diagonal, std::span<const double> off_diagonal,
                                   uint32_t max_sweeps_per_node = 30);

}  // namespace sontix
