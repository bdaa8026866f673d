// The greedy-fragility removal strategy: the selection loop, the literal
// scorer (one county index per trial) and the exact fast one.
#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include "analysis/county_stages.h"
#include "analysis/progressive_strategies.h"
#include "analysis/spectral.h"
#include "core/closure_trials.h"
#include "core/interrupt.h"

namespace sontix {

namespace {

// The only read of recompute_mode: any value but the two members is refused
// where the strategy starts.
void check_recompute_mode(const ProgressiveFragilityConfig& config) {
    if (!is_member(config.recompute_mode))
        throw std::invalid_argument("progressive_fragility: recompute_mode is not a RecomputeMode member");
}

bool skips_spectral(const ProgressiveFragilityConfig& config) {
    return config.recompute_mode == RecomputeMode::FAST_APPROXIMATE || config.base_config.skip_spectral;
}

// k steps; at each one every candidate whose road is still open is scored
// by scorer.trial(i, removed) and the first of the highest scores above -1
// is removed (scorer.close(i)). A removed edge's road is keyed by its
// unordered ends, so neither direction of it is tried again.
template <class Scorer>
ProgressiveFragilityResult greedy_removal(const ProgressiveFragilityConfig& config,
                                          const EdgePairs& candidates, double baseline, Scorer& scorer) {
    ProgressiveFragilityResult result = strategy_levels(config, candidates.size(), baseline);
    std::unordered_set<uint64_t> removed_roads;
    EdgePairs removed;
    for (uint32_t step = 1; step <= result.k_max_used; ++step) {
        check_interrupt();
        double best = -1.0;
        size_t winner = candidates.size();
        for (size_t i = 0; i < candidates.size(); ++i) {
            if (removed_roads.count(undirected_edge_key(candidates[i].first, candidates[i].second))) continue;
            if ((i & 63) == 63) check_interrupt();
            const double score = scorer.trial(i, removed);
            if (score > best) {
                best = score;
                winner = i;
            }
        }
        if (winner == candidates.size()) break;
        const auto& chosen = candidates[winner];
        removed_roads.insert(undirected_edge_key(chosen.first, chosen.second));
        removed.push_back(chosen);
        scorer.close(winner);
        result.removal_sequence.push_back(chosen);
        result.curve[step].mean_composite = best;
        result.curve[step].removed_edge = chosen;
    }
    return result;
}

// One county_fragility_index per trial, with the removed edges and the
// candidate as blocked_edges.
class LiteralScorer {
public:
    LiteralScorer(const ArrayGraph& graph, const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                  const ProgressiveFragilityConfig& config, const EdgePairs& candidates)
        : graph_(graph),
          ch_(ch),
          shortcut_index_(shortcut_index),
          candidates_(candidates),
          trial_(config.base_config) {
        trial_.skip_spectral = skips_spectral(config);
    }
    double trial(size_t i, const EdgePairs& removed) {
        trial_.blocked_edges = removed;
        trial_.blocked_edges.push_back(candidates_[i]);
        return county_fragility_index(graph_, ch_, shortcut_index_, trial_, nullptr).composite_index;
    }
    void close(size_t) {}

private:
    const ArrayGraph& graph_;
    const ContractionResult& ch_;
    const ShortcutIndex& shortcut_index_;
    const EdgePairs& candidates_;
    CountyFragilityConfig trial_;
};

// The county index's numbers per trial, from what the closures cannot change
// (computed once) and the O-D distances they can: the sample's distances in
// the current state come from one shortest-path tree per origin, and a trial
// recomputes only the origins whose tree the trial road lies on (below it).
// The composite is put together by the county stages' own functions, in
// their order, so every score equals the literal one bit for bit.
class FastScorer {
public:
    FastScorer(const ArrayGraph& graph, const ContractionResult& ch, const ShortcutIndex& shortcut_index,
               const ProgressiveFragilityConfig& config, const EdgePairs& candidates) {
        const CountyFragilityConfig& base = config.base_config;
        area_ = prepare_county_area(graph, ch, shortcut_index, base.boundary, nullptr);
        if (area_.empty()) return;  // every trial gives the all-zero result: composite 0
        weights_ = base.weights;
        CountyFragilityResult parts;
        county_area_parts(area_, parts);
        // Of the spectral measures only the algebraic connectivity enters
        // the composite; betweenness and the Kirchhoff index do not.
        if (!skips_spectral(config)) parts.algebraic_connectivity = algebraic_connectivity(area_.graph());
        scores_ = county_scores(parts);
        constant_ = county_composite(scores_, weights_);

        const uint32_t n = area_.graph().node_count();
        if (base.od_sample_count == 0 || n < 2) return;  // no sample: every trial scores `constant_`
        sample_ = draw_od_sample(n, base.od_sample_count, base.seed);
        if (sample_.pairs.empty()) return;
        IncrementalSSSP intact_search(build_local_graph(area_.graph()), {}, {});
        intact_ = od_distances(intact_search, sample_, false);
        local_ = std::move(intact_search.graph);

        local_candidates_.reserve(candidates.size());
        const auto& to_local = area_.subgraph.original_to_new;
        for (size_t i = 0; i < candidates.size(); ++i) {
            check_interrupt_at(i);
            const auto [a, b] = candidates[i];
            const auto u = to_local.find(a), v = to_local.find(b);
            local_candidates_.emplace_back(u == to_local.end() ? INVALID_NODE : u->second,
                                           v == to_local.end() ? INVALID_NODE : v->second);
        }
        closed_.assign(local_.arcs.size(), 0);
        trials_.emplace(local_);
        trees_.resize(sample_.origins.size());
        for (size_t o = 0; o < trees_.size(); ++o) build_tree(o);
        state_dist_.resize(sample_.pairs.size());
        for (size_t o = 0; o < trees_.size(); ++o) read_tree(o, state_dist_);
        state_score_ = score(state_dist_);
        sampled_ = true;
    }

    double trial(size_t i, const EdgePairs&) {
        if (!sampled_) return area_.empty() ? 0.0 : constant_;
        const auto [u, v] = local_candidates_[i];
        if (u == INVALID_NODE || v == INVALID_NODE) return state_score_;  // not a road of the area
        bool changed = false;
        for (size_t o = 0; o < trees_.size(); ++o) {
            const ShortestPathTree& tree = trees_[o];
            const uint32_t top = tree.cut_node(u, v);
            if (top == INVALID_NODE || tree.marked_below[top] == 0) continue;
            if (!changed) trial_dist_ = state_dist_;
            changed = true;
            trials_->cut(tree, top, u, v, closed_);
            for (uint32_t j = sample_.origin_offsets[o]; j < sample_.origin_offsets[o + 1]; ++j) {
                const uint32_t p = sample_.by_origin[j];
                trial_dist_[p] = trials_->distance(tree, sample_.pairs[p].second);
            }
        }
        return changed ? score(trial_dist_) : state_score_;
    }

    void close(size_t i) {
        if (!sampled_) return;
        const auto [u, v] = local_candidates_[i];
        if (u == INVALID_NODE || v == INVALID_NODE) return;
        std::vector<size_t> affected;
        for (size_t o = 0; o < trees_.size(); ++o)
            if (trees_[o].cut_node(u, v) != INVALID_NODE) affected.push_back(o);
        flag_road(local_, closed_, u, v, 1);
        for (size_t o : affected) {
            check_interrupt();
            build_tree(o);
            read_tree(o, state_dist_);
        }
        state_score_ = score(state_dist_);
    }

private:
    void build_tree(size_t o) {
        targets_.clear();
        for (uint32_t j = sample_.origin_offsets[o]; j < sample_.origin_offsets[o + 1]; ++j)
            targets_.push_back(sample_.pairs[sample_.by_origin[j]].second);
        trials_->build(trees_[o], sample_.origins[o], closed_, targets_);
    }
    void read_tree(size_t o, std::vector<double>& dist) const {
        for (uint32_t j = sample_.origin_offsets[o]; j < sample_.origin_offsets[o + 1]; ++j) {
            const uint32_t p = sample_.by_origin[j];
            dist[p] = trees_[o].dist[sample_.pairs[p].second];
        }
    }
    // The composite with the pairs at `closed` distances.
    double score(const std::vector<double>& closed) {
        ratios_.clear();
        for (size_t p = 0; p < closed.size(); ++p) {
            if (intact_[p] >= UNREACHED_DISTANCE) continue;  // unreachable pair: default entry
            const double r = od_ratio(intact_[p], closed[p]);
            if (std::isfinite(r)) ratios_.push_back(r);
        }
        std::sort(ratios_.begin(), ratios_.end());
        CountyScores scores = scores_;
        scores.fragility = fragility_score(ratios_);
        return county_composite(scores, weights_);
    }

    CountyArea area_;
    CountyFragilityWeights weights_;
    CountyScores scores_;
    double constant_ = 0.0;  // the composite without a sample
    bool sampled_ = false;   // a sample with pairs: trials are scored by distances
    OdSample sample_;
    std::vector<double> intact_;  // per pair
    LocalGraph local_;
    std::vector<std::pair<uint32_t, uint32_t>> local_candidates_;  // INVALID_NODE ends outside the area
    std::vector<uint8_t> closed_;                                  // per arc: the removed roads
    std::optional<ClosureTrialSearch> trials_;
    std::vector<ShortestPathTree> trees_;  // per origin, in the current state
    std::vector<double> state_dist_;       // per pair, in the current state
    double state_score_ = 0.0;
    std::vector<double> trial_dist_, ratios_;
    std::vector<uint32_t> targets_;
};

}  // namespace

ProgressiveFragilityResult run_greedy_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                                const ShortcutIndex& shortcut_index,
                                                const ProgressiveFragilityConfig& config,
                                                const EdgePairs& candidates, double baseline) {
    check_recompute_mode(config);
    if (candidates.size() < 2 || config.k_max == 0)  // k = 0: nothing to try
        return strategy_levels(config, candidates.size(), baseline);
    FastScorer scorer(graph, ch, shortcut_index, config, candidates);
    return greedy_removal(config, candidates, baseline, scorer);
}

ProgressiveFragilityResult run_greedy_fragility_literal(const ArrayGraph& graph, const ContractionResult& ch,
                                                        const ShortcutIndex& shortcut_index,
                                                        const ProgressiveFragilityConfig& config,
                                                        const EdgePairs& candidates, double baseline) {
    check_recompute_mode(config);
    LiteralScorer scorer(graph, ch, shortcut_index, config, candidates);
    return greedy_removal(config, candidates, baseline, scorer);
}

}  // namespace sontix
