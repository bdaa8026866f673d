// Isolation score of a location: how far a sample of nodes that the
// location's source reached before any road was closed is cut off now.
//
// Inputs are distance rows indexed by node id, as IncrementalSSSP holds them:
// the current row (roads closed) and the baseline row (nothing closed). An
// entry >= UNREACHED_DISTANCE (+inf included) is unreachable. Each sample
// carries a compass sector (an index below the sector count, given per
// sample position). A sample unreachable at baseline is ignored altogether.
//
// Of the considered samples: n unreachable now, r reached with stretch
// t = min(6, current / max(baseline, 1)). Then
//   unreachable_fraction = n / considered
//   stretch_term         = min(1, (mean t - 1) / 5), 0 when r = 0 (no lower
//                          bound: baselines below 1 can make it negative)
//   coverage_gap         = 1 - (sectors holding a reached sample) / sectors
//   score                = 0.5 unreachable_fraction + 0.3 stretch_term
//                          + 0.2 coverage_gap, clamped to [0, 1]
//   bin_inflation[q]     = mean t of sector q's reached samples - 1 (0 if none)
// No considered sample: every number 0 (bin_inflation all zeros).
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "core/local_graph.h"
#include "core/stamped.h"

namespace sontix {

struct IsolationScore {
    double score = 0.0;
    double unreachable_fraction = 0.0;
    double stretch_term = 0.0;
    double coverage_gap = 0.0;
    std::vector<double> bin_inflation;  // one entry per sector
};

// Scores `current` against `baseline` for the given samples (local node ids)
// and their sectors. Throws std::invalid_argument when sector_count is 0.
// Node ids must be below both rows' length, sectors below sector_count.
// Cost: O(samples + sectors).
IsolationScore compute_isolation_score(std::span<const double> current, std::span<const double> baseline,
                                       std::span<const uint32_t> samples,
                                       std::span<const uint32_t> sample_sectors, uint32_t sector_count);

// The same score for many current rows against one baseline: the samples
// that count and their clamped baselines are found once, and a score needs
// no allocation. Gives exactly the numbers of compute_isolation_score.
class IsolationScorer {
public:
    // Same arguments and errors as compute_isolation_score; copies what it keeps.
    IsolationScorer(std::span<const double> baseline, std::span<const uint32_t> samples,
                    std::span<const uint32_t> sample_sectors, uint32_t sector_count);

    // The score of the current row `current`.
    double score(std::span<const double> current) {
        return score_with([current](uint32_t v) { return current[v]; });
    }
    // The same, with `current(node)` giving a node's current distance.
    template <class Current>
    double score_with(const Current& current) {
        return combine(tally(current, false)).score;
    }
    IsolationScore evaluate(std::span<const double> current);

    // The nodes of the samples that count (reachable at baseline), in sample order.
    size_t considered_count() const { return samples_.size(); }
    uint32_t considered_node(size_t i) const { return samples_[i].node; }

private:
    struct Sample {
        uint32_t node;
        uint32_t sector;
        double base;  // max(baseline, 1)
    };
    struct Tally {
        uint32_t unreachable = 0;
        uint32_t reached = 0;
        uint32_t covered = 0;
        double stretch_sum = 0.0;
    };

    // One pass over the considered samples, in sample order; with
    // `per_sector` also fills sector_sum_ and sector_count_.
    template <class Current>
    Tally tally(const Current& current, bool per_sector) {
        Tally t;
        covered_.reset();
        if (per_sector) {
            std::fill(sector_sum_.begin(), sector_sum_.end(), 0.0);
            std::fill(sector_samples_.begin(), sector_samples_.end(), 0);
        }
        for (const Sample& s : samples_) {
            const double x = current(s.node);
            if (x >= UNREACHED_DISTANCE) {
                ++t.unreachable;
                continue;
            }
            const double stretch = std::min(6.0, x / s.base);
            if (per_sector) {
                sector_sum_[s.sector] += stretch;
                ++sector_samples_[s.sector];
            }
            if (!covered_.is_set(s.sector)) {
                covered_.set(s.sector, 1);
                ++t.covered;
            }
            ++t.reached;
            t.stretch_sum += stretch;
        }
        return t;
    }
    // The four numbers of the score; bin_inflation is left empty.
    IsolationScore combine(const Tally& t) const;

    std::vector<Sample> samples_;
    uint32_t sector_count_;
    StampedArray<uint8_t> covered_;  // per sector: set when covered in this pass
    std::vector<double> sector_sum_;
    std::vector<uint32_t> sector_samples_;
};

}  // namespace sontix
