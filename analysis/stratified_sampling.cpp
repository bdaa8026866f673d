#include "analysis/stratified_sampling.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/ch_query.h"
#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/random.h"

namespace sontix {

namespace {

constexpr uint64_t PILOT_ATTEMPTS = 500;
constexpr uint64_t ATTEMPTS_PER_PAIR = 20;

void check_long_distance_options(const SamplingConfig& config) {
    if (!std::isfinite(config.long_distance_weight) || config.long_distance_weight < 0.0)
        throw std::invalid_argument("stratified_sample: long_distance_weight must be finite and >= 0, not " +
                                    number_text(config.long_distance_weight));
    // A NaN would compare false everywhere and silently make no stratum long.
    check_not_nan("stratified_sample", "long_distance_threshold", config.long_distance_threshold);
}

// Node weights are checked only where they are used: one per node, n >= 2.
void check_node_weights(const SamplingConfig& config, uint32_t n) {
    if (config.node_weights.size() != n) return;
    double sum = 0.0;
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        const double w = config.node_weights[i];
        if (!std::isfinite(w) || w < 0.0)
            throw std::invalid_argument("stratified_sample: node_weights[" + std::to_string(i) +
                                        "] must be finite and >= 0, not " + number_text(w));
        sum += w;
    }
    if (sum == 0.0) throw std::invalid_argument("stratified_sample: node_weights must not sum to 0");
}

// Origin and destination draws: by node weight when there is one per node,
// else uniform over the ids.
class NodeDraw {
public:
    NodeDraw(const SamplingConfig& config, uint32_t n) : n_(n), weighted_(config.node_weights.size() == n) {
        if (weighted_) discrete_ = DiscreteDistribution(config.node_weights);
    }
    uint32_t operator()(Rng64& rng) const {
        return weighted_ ? static_cast<uint32_t>(discrete_(rng)) : uniform_int<uint32_t>(rng, 0, n_ - 1);
    }

private:
    uint32_t n_;
    bool weighted_;
    DiscreteDistribution discrete_;
};

// Quotas w[k] N / W truncated, then one extra per stratum from the first
// while they add up to less than N. Weights so large that the sum or the
// products overflow are first scaled by the largest (the shares stay the same).
std::vector<uint32_t> quotas(std::vector<double> w, uint32_t total) {
    const double divisor = overflow_divisor(w, total);
    if (divisor != 1.0)
        for (double& x : w) x /= divisor;
    double sum = 0.0;
    for (double x : w) sum += x;
    std::vector<uint32_t> q(w.size(), 0);
    if (sum == 0.0) return q;
    uint64_t assigned = 0;
    for (size_t k = 0; k < w.size(); ++k) {
        const double share = std::clamp(w[k] * total / sum, 0.0, static_cast<double>(total));
        q[k] = static_cast<uint32_t>(share);
        assigned += q[k];
    }
    for (size_t k = 0; k < q.size() && assigned < total; ++k) {
        ++q[k];
        ++assigned;
    }
    return q;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> stratified_sample(const ArrayGraph& graph,
                                                             const ContractionResult& ch,
                                                             SamplingConfig config) {
    check_hierarchy_graph(ch, graph);
    check_count("stratified_sample", "total_samples", config.total_samples, MAX_SAMPLE_COUNT);
    check_long_distance_options(config);
    const uint32_t n = graph.node_count();
    std::vector<std::pair<uint32_t, uint32_t>> result;
    if (n < 2) return result;
    check_node_weights(config, n);
    Rng64 rng(config.seed);
    const CHQuery query(ch);
    const NodeDraw draw(config, n);
    // A check per query: one query on a large road graph takes up to a
    // millisecond, far more than the check.
    auto distance = [&](uint32_t a, uint32_t b) {
        check_interrupt();
        return query.distance(a, b);
    };

    // Pilot.
    const uint64_t all_pairs = static_cast<uint64_t>(n) * (n - 1) / 2;
    const uint64_t pilot_attempts = std::min(all_pairs, PILOT_ATTEMPTS);
    std::vector<double> pilot;
    for (uint64_t i = 0; i < pilot_attempts; ++i) {
        const uint32_t a = draw(rng);
        const uint32_t b = draw(rng);
        if (a == b) continue;
        const double d = distance(a, b);
        if (d != INF_WEIGHT) pilot.push_back(d);
    }
    if (pilot.empty()) return result;
    std::sort(pilot.begin(), pilot.end());
    const uint64_t c = pilot.size();
    const uint64_t strata = std::min<uint64_t>(config.distance_strata, c);
    if (strata == 0) return result;

    // Bounds, threshold, weights, quotas.
    std::vector<double> bounds(strata + 1);
    bounds[0] = 0.0;
    for (uint64_t k = 1; k < strata; ++k) bounds[k] = pilot[c * k / strata];
    bounds[strata] = INF_WEIGHT;
    double threshold = config.long_distance_threshold;
    if (c >= 10 && threshold == 0.0) threshold = pilot[7 * c / 10];
    std::vector<double> weights(strata, 1.0);
    if (threshold > 0.0)
        for (uint64_t k = 0; k < strata; ++k)
            if ((bounds[k] + bounds[k + 1]) * 0.5 > threshold) weights[k] = config.long_distance_weight;
    const std::vector<uint32_t> quota = quotas(std::move(weights), config.total_samples);

    // Strata in order.
    for (uint64_t k = 0; k < strata; ++k) {
        uint32_t wanted = quota[k];
        if (wanted == 0) continue;
        const uint64_t attempts = ATTEMPTS_PER_PAIR * wanted;
        for (uint64_t i = 0; i < attempts && wanted > 0; ++i) {
            const uint32_t a = draw(rng);
            const uint32_t b = draw(rng);
            if (a == b) continue;
            const double d = distance(a, b);
            if (bounds[k] <= d && d < bounds[k + 1]) {
                result.emplace_back(a, b);
                --wanted;
            }
        }
    }
    return result;
}

}  // namespace sontix
