// Pseudo-inverse of a graph Laplacian applied by grounded solves.
//
// On each connected component the Laplacian is singular only along that
// component's constant vector. Removing one node (the root, the component's
// smallest id) from every component leaves a symmetric positive definite
// block-diagonal matrix, factorised once. L+ b is then: project b to mean zero
// on each component, solve the grounded system, put 0 at the roots, project
// the solution to mean zero on each component. Isolated nodes are roots of
// their own one-node components and map to 0.
#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/SparseCholesky>

#include "analysis/spectral.h"

namespace sontix {

class LaplacianPseudoInverse {
public:
    using Scalar = double;  // for Spectra's operator concept

    // `laplacian` as build_laplacian returns it (symmetric, zero row sums).
    explicit LaplacianPseudoInverse(const SparseMatrixD& laplacian);

    // False when the sparse factorisation did not succeed.
    bool ok() const { return ok_; }
    uint32_t component_count() const { return component_count_; }

    // Scratch of one caller of perform_op: threads that share one object
    // apply it concurrently, each with its own workspace.
    struct Workspace {
        std::vector<double> sums;  // per component
        Eigen::VectorXd rhs, solution;
    };

    // y = L+ x, both of rows() entries; x and y may not overlap. The first
    // form uses the object's own workspace (one thread at a time).
    void perform_op(const double* x, double* y) const { perform_op(x, y, scratch_); }
    void perform_op(const double* x, double* y, Workspace& workspace) const;
    Eigen::Index rows() const { return static_cast<Eigen::Index>(component_.size()); }
    Eigen::Index cols() const { return rows(); }

private:
    void project_mean_zero(double* x, std::vector<double>& sums) const;

    std::vector<uint32_t> component_;  // node -> component index
    std::vector<uint32_t> sizes_;      // component -> node count
    std::vector<int32_t> grounded_;    // node -> row of the grounded system, -1 at roots
    int32_t grounded_rows_ = 0;
    uint32_t component_count_ = 0;
    Eigen::SimplicialLDLT<SparseMatrixD> factor_;
    bool ok_ = true;
    mutable Workspace scratch_;
};

}  // namespace sontix
