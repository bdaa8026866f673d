#include "analysis/tridiagonal_eigen.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <stdexcept>
#include <string>

#include "core/interrupt.h"

namespace sontix {

namespace {

// A plane rotation G = [c s; -s c] with G^T (x, z) = (r, 0): c = x / r,
// s = -z / r, r = sqrt(x^2 + z^2); when z = 0 no turn at all, r = x. The
// larger of |x| and |z| is divided out before squaring, so neither overflow
// nor underflow can spoil r.
struct Rotation {
    double c = 1.0;
    double s = 0.0;
    double r = 0.0;
};

Rotation rotation_zeroing(double x, double z) {
    if (z == 0.0) return {1.0, 0.0, x};
    if (std::fabs(x) >= std::fabs(z)) {
        const double t = z / x;
        const double u = std::sqrt(1.0 + t * t);
        const double c = std::copysign(1.0 / u, x);
        return {c, -t * c, std::fabs(x) * u};
    }
    const double t = x / z;
    const double u = std::sqrt(1.0 + t * t);
    const double s = -std::copysign(1.0 / u, z);
    return {-t * s, s, std::fabs(z) * u};
}

// The eigenvalue of the trailing 2 x 2 block [a b; b c] of rows end - 1 and
// end nearer to c (Wilkinson's shift), in the form that does not cancel:
// c - b^2 / (delta + sign(delta) * sqrt(delta^2 + b^2)), delta = (a - c) / 2.
double wilkinson_shift(double a, double b, double c) {
    const double delta = (a - c) / 2.0;
    const double h = std::hypot(delta, b);
    return c - (b / (delta + std::copysign(h, delta))) * b;
}

// One implicit QR sweep with shift mu over the unreduced block of rows
// start .. end (end > start): the rotation that the shifted first column
// asks for, then the bulge it leaves beside the off-diagonal chased to the
// bottom, one rotation per row. Every rotation also turns the first row of
// the accumulated eigenvector matrix (`first`), the only row kept.
//
//           p-1  p    q   q+1
//     p-1 [  .   x    z       ]    z: the bulge the previous rotation left;
//     p   [  x   a    b       ]    rotating rows and columns p and q turns
//     q   [  z   b    d    e  ]    x into r and z into 0, and leaves a new
//     q+1 [            e   .  ]    bulge at (q + 1, p) and (p, q + 1).
void qr_sweep(double* diagonal, double* off, double* first, size_t start, size_t end, double mu) {
    double x = diagonal[start] - mu;
    double z = off[start];
    for (size_t p = start; p < end; ++p) {
        const size_t q = p + 1;
        const Rotation g = rotation_zeroing(x, z);
        const double c = g.c, s = g.s;
        if (p > start) off[p - 1] = g.r;  // the bulge is gone
        const double a = diagonal[p], b = off[p], d = diagonal[q];
        // G^T [a b; b d] G, written as the two halves of the product.
        const double ca_sb = c * a - s * b, cb_sd = c * b - s * d;
        const double sa_cb = s * a + c * b, sb_cd = s * b + c * d;
        diagonal[p] = c * ca_sb - s * cb_sd;
        diagonal[q] = s * sa_cb + c * sb_cd;
        off[p] = s * ca_sb + c * cb_sd;
        if (q < end) {
            z = -s * off[q];  // the new bulge, at (q + 1, p)
            off[q] *= c;
            x = off[p];
        }
        const double fp = first[p], fq = first[q];
        first[p] = c * fp - s * fq;
        first[q] = s * fp + c * fq;
    }
}

}  // namespace

TridiagonalEigen tridiagonal_eigen(std::span<const double> diagonal, std::span<const double> off_diagonal,
                                   uint32_t max_sweeps_per_node) {
    const size_t k = diagonal.size();
    if (off_diagonal.size() != (k == 0 ? 0 : k - 1))
        throw std::invalid_argument("tridiagonal_eigen: " + std::to_string(off_diagonal.size()) +
                                    " off-diagonal entries for " + std::to_string(k) +
                                    " diagonal entries; there must be one fewer");
    auto finite = [](double x) { return std::isfinite(x); };
    if (!std::all_of(diagonal.begin(), diagonal.end(), finite) ||
        !std::all_of(off_diagonal.begin(), off_diagonal.end(), finite))
        throw std::invalid_argument("tridiagonal_eigen: an entry of the matrix is NaN or infinite");
    double largest = 0.0;
    for (double x : diagonal) largest = std::max(largest, std::fabs(x));
    for (double x : off_diagonal) largest = std::max(largest, std::fabs(x));

    TridiagonalEigen result;
    if (k == 0) return result;
    // A power of two keeps the scaling exact: the sweeps see the entries of
    // the matrix divided by 2^exponent, the largest in [0.5, 1).
    int exponent = 0;
    if (largest > 0.0) std::frexp(largest, &exponent);
    std::vector<double> d(k), e(k), first(k, 0.0);  // e[k - 1] stays 0
    for (size_t i = 0; i < k; ++i) d[i] = std::ldexp(diagonal[i], -exponent);
    for (size_t i = 0; i + 1 < k; ++i) e[i] = std::ldexp(off_diagonal[i], -exponent);
    first[0] = 1.0;

    constexpr double eps = std::numeric_limits<double>::epsilon();
    constexpr double tiny = std::numeric_limits<double>::min();
    auto negligible = [&](size_t i) {
        const double b = std::fabs(e[i]);
        return b <= eps * (std::fabs(d[i]) + std::fabs(d[i + 1])) || b < tiny;
    };
    // Rows end + 1 .. k - 1 hold converged eigenvalues. Each pass deflates
    // the bottom row if its off-diagonal entry is negligible, else finds the
    // unreduced block ending at `end` and sweeps it, in O(block) time; an
    // off-diagonal entry found negligible is set to 0, so that the split
    // stays when the rows beside it change.
    const uint64_t max_sweeps = uint64_t{max_sweeps_per_node} * k;
    uint64_t sweeps = 0;
    size_t end = k - 1;
    while (end > 0) {
        if (negligible(end - 1)) {
            e[end - 1] = 0.0;
            --end;
            continue;
        }
        size_t start = end - 1;
        while (start > 0 && !negligible(start - 1)) --start;
        if (start > 0) e[start - 1] = 0.0;
        if (sweeps == max_sweeps)
            throw std::runtime_error("tridiagonal_eigen: no convergence within " +
                                     std::to_string(max_sweeps) + " QR sweeps of a " + std::to_string(k) +
                                     " x " + std::to_string(k) + " matrix");
        ++sweeps;
        check_interrupt();
        qr_sweep(d.data(), e.data(), first.data(), start, end,
                 wilkinson_shift(d[end - 1], e[end - 1], d[end]));
    }

    std::vector<size_t> order(k);
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t i, size_t j) { return d[i] < d[j]; });
    result.nodes.resize(k);
    result.weights.resize(k);
    for (size_t i = 0; i < k; ++i) {
        result.nodes[i] = std::ldexp(d[order[i]], exponent);
        result.weights[i] = first[order[i]] * first[order[i]];
    }
    return result;
}

}  // namespace sontix
