#include "analysis/bernstein.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "analysis/replacement_paths.h"

namespace sontix {

namespace {

// Boundary steps that leave the position unchanged before the walk jumps
// straight to the next route position (only reached with tiny epsilon).
constexpr int MAX_IDLE_STEPS = 64;

}  // namespace

std::vector<uint64_t> bernstein_breakpoints(const std::vector<double>& prefix, double epsilon) {
    const size_t k = prefix.empty() ? 0 : prefix.size() - 1;
    std::vector<uint64_t> breakpoints{0};
    if (k == 0) return breakpoints;
    const double length = prefix[k];
    if (length > 0.0) {
        double x = length * epsilon;
        if (length > x) {
            const double growth = epsilon + 1.0;
            size_t j = 0;  // last position with prefix[j] <= x; x only grows
            int idle = 0;
            for (;;) {
                while (j < k && prefix[j + 1] <= x) ++j;
                if (j > breakpoints.back() && j < k) {
                    breakpoints.push_back(j);
                    idle = 0;
                }
                double next = x * growth;
                // Each boundary below prefix[j + 1] repeats position j; after a
                // few, go to the first value that reaches the next position.
                if (++idle > MAX_IDLE_STEPS && j < k && next < prefix[j + 1]) next = prefix[j + 1];
                x = next;
                if (x >= length) break;
            }
        }
    }
    breakpoints.push_back(k);
    return breakpoints;
}

FragilityResult bernstein_approx(const ArrayGraph& graph, uint32_t source, uint32_t target,
                                 BernsteinConfig config) {
    const double epsilon = config.epsilon;
    if (!std::isfinite(epsilon) || !(epsilon > 0.0))
        throw std::invalid_argument("epsilon must be finite and > 0");
    // Block [p, q) between consecutive breakpoints: its edges may be off by the
    // block's length beyond its first edge. Boundaries grow by 1 + epsilon, so
    // that length stays below epsilon x L (L the primary distance, no
    // replacement being shorter); the cap keeps the bound whatever rounding did.
    return replacement_paths(graph, source, target, [epsilon](const std::vector<double>& prefix) {
        const size_t k = prefix.size() - 1;
        const double cap = epsilon * prefix[k];
        const std::vector<uint64_t> breakpoints = bernstein_breakpoints(prefix, epsilon);
        std::vector<double> slack(k, 0.0);
        for (size_t b = 0; b + 1 < breakpoints.size(); ++b) {
            const size_t p = breakpoints[b], q = breakpoints[b + 1];
            const double allowed = std::min(prefix[q] - prefix[p + 1], cap);
            std::fill(slack.begin() + static_cast<std::ptrdiff_t>(p),
                      slack.begin() + static_cast<std::ptrdiff_t>(q), allowed);
        }
        return slack;
    });
}

}  // namespace sontix
