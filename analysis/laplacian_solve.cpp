/*
 * Implements the grounded-solve pseudo-inverse. The constructor labels components by breadth-first
 * search, takes each component's lowest id as its root and numbers the other nodes as rows of the
 * grounded system. It then copies L's entries among those rows into a new column-compressed matrix
 * and factorises it once. perform_op projects the input to mean zero per component, scatters it
 * into the grounded rows and solves. It gathers the result back with 0 at the roots and projects
 * again. Scratch lives in a Workspace, so that one const object can serve several callers.
 */
#include "analysis/laplacian_solve.h"

#include <algorithm>

#include "core/interrupt.h"

namespace sontix {

LaplacianPseudoInverse::LaplacianPseudoInverse(const SparseMatrixD& laplacian) {
    const auto n = static_cast<uint32_t>(laplacian.rows());
    // Components by breadth-first search over the off-diagonal structure
    // (L is symmetric, so column k lists the neighbours of k).
    component_.assign(n, UINT32_MAX);
    std::vector<uint32_t> queue;
    queue.reserve(n);
    for (uint32_t start = 0; start < n; ++start) {
        check_interrupt_at(start);
        if (component_[start] != UINT32_MAX) continue;
        // Component numbers are handed out in ascending order of each component's smallest node.
        uint32_t c = component_count_++;
        sizes_.push_back(0);
        component_[start] = c;
        queue.assign(1, start);
        for (size_t head = 0; head < queue.size(); ++head) {
            check_interrupt_at(head);
            uint32_t u = queue[head];
            ++sizes_[c];
            for (SparseMatrixD::InnerIterator it(laplacian, u); it; ++it) {
                auto v = static_cast<uint32_t>(it.row());
                // Explicitly stored zeros are skipped, so they never join two nodes into one
                // component.
                if (v != u && it.value() != 0.0 && component_[v] == UINT32_MAX) {
                    component_[v] = c;
                    queue.push_back(v);
                }
            }
        }
    }

    // The first node met of each component is its smallest id: the root.
    grounded_.assign(n, -1);
    std::vector<bool> rooted(component_count_, false);
    int32_t rows = 0;
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        // Scanning ascending, the first node met of each component is its root. Example:
        // components {0, 2} and {1, 3, 4} give roots 0 and 1, with rows 2 -> 0, 3 -> 1 and 4 -> 2.
        if (!rooted[component_[v]]) {
            rooted[component_[v]] = true;
            continue;
        }
        grounded_[v] = rows++;
    }
    grounded_rows_ = rows;
    // Zero rows means every component is a single node. The factor stays empty, ok_ stays true,
    // and perform_op skips the solve and returns all zeros.
    if (rows == 0) return;

    // The grounded system: L without the roots' rows and columns. Rows keep
    // their order (grounded_ numbers the other nodes ascending), so each
    // column stays sorted.
    std::vector<int> offsets(static_cast<size_t>(rows) + 1, 0), row_ids;
    std::vector<double> values;
    row_ids.reserve(static_cast<size_t>(laplacian.nonZeros()));
    values.reserve(static_cast<size_t>(laplacian.nonZeros()));
    for (int k = 0; k < laplacian.outerSize(); ++k) {
        check_interrupt_at(static_cast<uint64_t>(k));
        if (grounded_[k] < 0) continue;
        for (SparseMatrixD::InnerIterator it(laplacian, k); it; ++it) {
            if (grounded_[it.row()] < 0) continue;
            row_ids.push_back(grounded_[it.row()]);
            values.push_back(it.value());
        }
        // Root columns add no entries, and grounded columns come in ascending row order, so each
        // offset is the running entry count and the offsets never decrease.
        offsets[static_cast<size_t>(grounded_[k]) + 1] = static_cast<int>(row_ids.size());
    }
    factor_.compute(matrix_from_columns(offsets, row_ids, values));
    ok_ = factor_.info() == Eigen::Success;
}

void LaplacianPseudoInverse::project_mean_zero(double* x, std::vector<double>& sums) const {
    sums.assign(component_count_, 0.0);
    for (size_t v = 0; v < component_.size(); ++v) sums[component_[v]] += x[v];
    // Each size is at least 1, because a component's start node is always counted.
    for (uint32_t c = 0; c < component_count_; ++c) sums[c] /= sizes_[c];
    for (size_t v = 0; v < component_.size(); ++v) x[v] -= sums[component_[v]];
}

void LaplacianPseudoInverse::perform_op(const double* x, double* y, Workspace& workspace) const {
    check_interrupt();
    const size_t n = component_.size();
    std::copy(x, x + n, y);
    // A vector with zero mean on each component lies in the range of L, so the grounded solve
    // yields a true preimage of it.
    project_mean_zero(y, workspace.sums);
    Eigen::VectorXd& rhs = workspace.rhs;
    rhs.resize(grounded_rows_);
    for (size_t v = 0; v < n; ++v)
        if (grounded_[v] >= 0) rhs[grounded_[v]] = y[v];
    if (rhs.size() > 0) workspace.solution = factor_.solve(rhs);
    // Roots are held at potential 0. The final projection picks, among the solutions that differ
    // by a constant per component, the mean-zero one, which is L+ x.
    for (size_t v = 0; v < n; ++v) y[v] = grounded_[v] >= 0 ? workspace.solution[grounded_[v]] : 0.0;
    project_mean_zero(y, workspace.sums);
}

}  // namespace sontix
