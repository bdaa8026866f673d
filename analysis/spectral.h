// Spectral view of a graph: symmetric 0/1 adjacency, Laplacian and algebraic
// connectivity. Edge weights and directions play no part: only which pairs of
// nodes are joined counts.
#pragma once

#include <Eigen/SparseCore>

#include <vector>

#include "core/graph.h"

namespace sontix {

using SparseMatrixD = Eigen::SparseMatrix<double>;

// A(u, v) = 1.0 when an edge u->v or v->u exists (a self-loop gives A(u, u) =
// 1.0), no stored entry otherwise. Throws std::invalid_argument when the graph
// does not fit the matrix's 32-bit signed indices.
SparseMatrixD build_adjacency(const ArrayGraph& graph);

// L = D - A with D(i, i) the column sum of A; every diagonal entry is stored.
// Self-loops cancel: L(i, i) is the number of distinct other neighbours.
SparseMatrixD build_laplacian(const ArrayGraph& graph);

// The n x n matrix (n = offsets.size() - 1) whose column c holds the rows
// rows[offsets[c] .. offsets[c + 1]), ascending, with the values beside
// them: the compressed form that assembly from triplets gives, copied in
// directly. The matrices above are assembled this way, in passes that check
// for an interrupt (core/interrupt.h); assembly from triplets is one call,
// over a large graph as long as the work it prepares.
SparseMatrixD matrix_from_columns(const std::vector<int>& offsets, const std::vector<int>& rows,
                                  const std::vector<double>& values);

// Second-smallest eigenvalue of L, never negative.
// - 0.0 for fewer than two nodes, and when some node is not reachable from
//   node 0 along edge directions (a test of reachability, not of weak
//   connectivity).
// - up to 64 nodes: dense decomposition.
// - 65 .. 50,000 nodes: restarted Lanczos (tolerance 1e-10) on the
//   pseudo-inverse of L, applied by a sparse factorisation, whose largest
//   eigenvalue is 1 / lambda_2; should it not converge, the same with a
//   larger Krylov space, then Lanczos on sigma*I - L (sigma = largest
//   degree + 1). Throws std::runtime_error when all three fail: a failure is
//   never reported as 0.0.
// - above 50,000 nodes: the estimate (smallest degree) / sqrt(n).
double algebraic_connectivity(const ArrayGraph& graph);

}  // namespace sontix
