// Mean and sample standard deviation of run values, as the Monte Carlo
// summaries report them: mean = sum / n, deviation = sqrt(sum of squared
// deviations / (n - 1)), summed in the order given. Values whose sum or
// squared deviations would overflow (composites near the bound of their
// weights, distances above about 1e154) are first divided by the run count
// or by the largest deviation; values with finite sums take the plain
// formula, so their results are unchanged bit for bit.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace sontix {

struct SampleMoments {
    size_t count = 0;      // values taken
    double mean = 0.0;     // 0 when no value was taken
    double std_dev = 0.0;  // 0 with fewer than two values
};

// The moments of the values of `values` that `take` accepts.
template <class Range, class Take>
SampleMoments sample_moments(const Range& values, Take take) {
    SampleMoments m;
    double sum = 0.0;
    for (double x : values)
        if (take(x)) {
            sum += x;
            ++m.count;
        }
    if (m.count == 0) return m;
    const double n = static_cast<double>(m.count);
    m.mean = sum / n;
    if (!std::isfinite(sum) && !std::isnan(sum)) {
        m.mean = 0.0;
        for (double x : values)
            if (take(x)) m.mean += x / n;
    }
    if (m.count < 2) return m;
    double squares = 0.0;
    for (double x : values)
        if (take(x)) squares += (x - m.mean) * (x - m.mean);
    m.std_dev = std::sqrt(squares / (n - 1.0));
    if (!std::isfinite(squares) && !std::isnan(squares)) {
        double largest = 0.0;
        for (double x : values)
            if (take(x)) largest = std::max(largest, std::abs(x - m.mean));
        squares = 0.0;
        for (double x : values)
            if (take(x)) squares += ((x - m.mean) / largest) * ((x - m.mean) / largest);
        m.std_dev = largest * std::sqrt(squares / (n - 1.0));
    }
    return m;
}

template <class Range>
SampleMoments sample_moments(const Range& values) {
    return sample_moments(values, [](double) { return true; });
}

}  // namespace sontix
