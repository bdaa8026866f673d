/*
 * Implements IsolationScorer and the one-shot compute_isolation_score. The constructor keeps only
 * samples reached at baseline, each with its node, its sector and its baseline raised to at least
 * 1. combine turns a tally into the four score terms, and evaluate adds the per-sector inflation.
 * The per-sector sums that evaluate reads come from the tally pass it has just run with per_sector
 * set, so that tally must come first.
 */
#include "analysis/isolation_score.h"

#include <stdexcept>

namespace sontix {

IsolationScorer::IsolationScorer(std::span<const double> baseline, std::span<const uint32_t> samples,
                                 std::span<const uint32_t> sample_sectors, uint32_t sector_count)
    : sector_count_(sector_count) {
    if (sector_count == 0) throw std::invalid_argument("isolation score: sector count must be at least 1");
    for (size_t p = 0; p < samples.size(); ++p) {
        const double b = baseline[samples[p]];
        if (b >= UNREACHED_DISTANCE) continue;  // never reached: neither considered nor unreachable
        // Raising the baseline to 1 keeps the stretch finite where the baseline is 0, as at the
        // source itself: a baseline of 0 with a current distance of 4 gives stretch min(6, 4) = 4.
        samples_.push_back({samples[p], sample_sectors[p], std::max(b, 1.0)});
    }
    covered_.resize(sector_count, 0);
    sector_sum_.assign(sector_count, 0.0);
    sector_samples_.assign(sector_count, 0);
}

IsolationScore IsolationScorer::combine(const Tally& t) const {
    IsolationScore s;
    if (samples_.empty()) return s;
    const double considered = static_cast<double>(samples_.size());
    s.unreachable_fraction = static_cast<double>(t.unreachable) / considered;
    if (t.reached > 0)
        s.stretch_term = std::min(1.0, (t.stretch_sum / static_cast<double>(t.reached) - 1.0) / 5.0);
    s.coverage_gap = 1.0 - static_cast<double>(t.covered) / static_cast<double>(sector_count_);
    // Example: 0.2 unreachable, stretch term 0.4 and coverage gap 0.25 give 0.1 + 0.12 + 0.05 =
    // 0.27.
    s.score =
        std::clamp(0.5 * s.unreachable_fraction + 0.3 * s.stretch_term + 0.2 * s.coverage_gap, 0.0, 1.0);
    return s;
}

IsolationScore IsolationScorer::evaluate(std::span<const double> current) {
    // Tallying with per_sector set refills sector_sum_ and sector_samples_, which the loop below
    // reads.
    IsolationScore s = combine(tally([current](uint32_t v) { return current[v]; }, true));
    s.bin_inflation.assign(sector_count_, 0.0);
    if (samples_.empty()) return s;
    for (uint32_t q = 0; q < sector_count_; ++q)
        if (sector_samples_[q] > 0)
            s.bin_inflation[q] = sector_sum_[q] / static_cast<double>(sector_samples_[q]) - 1.0;
    return s;
}

IsolationScore compute_isolation_score(std::span<const double> current, std::span<const double> baseline,
                                       std::span<const uint32_t> samples,
                                       std::span<const uint32_t> sample_sectors, uint32_t sector_count) {
    return IsolationScorer(baseline, samples, sample_sectors, sector_count).evaluate(current);
}

}  // namespace sontix
