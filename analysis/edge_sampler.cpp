#include "analysis/edge_sampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/float_options.h"
#include "core/geometry.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

// Candidates per thread below which the dispersed passes stay on one thread.
constexpr size_t PARALLEL_FROM = 1 << 15;

// A NaN weight would count as 0 and leave its edge out unseen.
void check_weights(const std::vector<double>& weights) {
    for (size_t e = 0; e < weights.size(); ++e) {
        check_interrupt_at(e);
        if (std::isnan(weights[e]))
            throw std::invalid_argument("weights must not be NaN: weights[" + std::to_string(e) + "] is nan");
    }
}

// A NaN spacing would compare false with every distance: no spacing at all.
void check_spacing(double min_spacing_m) { check_not_nan("", "min_spacing_m", min_spacing_m); }

size_t budget_of(const SamplerConfig& config, const std::vector<uint32_t>& candidates) {
    return std::min<size_t>(config.target_count, candidates.size());
}

// Midpoints of the candidates (ascending edge ids), walking the sources along.
std::vector<Coord> candidate_midpoints(const ArrayGraph& graph, const std::vector<uint32_t>& candidates) {
    std::vector<Coord> mid;
    mid.reserve(candidates.size());  // filled below, under the checks
    uint32_t u = 0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t e = candidates[i];
        while (graph.offsets[u + 1] <= e) ++u;
        mid.push_back(midpoint(graph.coords[u], graph.coords[graph.targets[e]]));
    }
    return mid;
}

// Grid cell coordinate of an offset from the box's low edge: trunc(offset /
// size), capped at count - 1; 0 for a negative or NaN quotient (a midpoint
// outside the box, or without coordinates).
uint64_t cell_coordinate(double offset, double size, uint32_t count) {
    const double q = offset / size;
    if (!(q > 0.0)) return 0;
    if (q >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<uint64_t>(q);
}

// The farthest unchosen candidate of positions [first, last) after lowering
// each one's distance to the chosen set by its distance from `pick` (after
// the first pick: setting it): its distance (-1 when none compares) and
// position, the lowest position on a tie. Chosen candidates hold -inf; a
// NaN distance (a midpoint without a valid coordinate) is never the farthest.
struct Farthest {
    double distance = -1.0;
    size_t position = SIZE_MAX;
};
Farthest lower_and_find(const std::vector<Coord>& mid, const std::vector<double>& cos_lat, Coord pick,
                        double pick_cos, bool first_pick, std::vector<double>& to_chosen, size_t first,
                        size_t last) {
    Farthest best;
    for (size_t i = first; i < last; ++i) {
        check_interrupt_at(i - first);
        double d = to_chosen[i];
        if (d == -INF_WEIGHT) continue;
        const double h = haversine_meters_cos(pick, pick_cos, mid[i], cos_lat[i]);
        if (first_pick || h < d) to_chosen[i] = d = h;
        if (d > best.distance) best = {d, i};
    }
    return best;
}

}  // namespace

void check_sampler_config(const SamplerConfig& config) {
    if (!is_member(config.strategy)) throw std::invalid_argument("strategy is not a SamplingStrategy member");
    if (config.strategy == SamplingStrategy::IMPORTANCE_WEIGHTED) check_weights(config.weights);
    if (config.strategy == SamplingStrategy::CLUSTER_DISPERSED) check_spacing(config.min_spacing_m);
}

EdgeSampler::EdgeSampler(const ArrayGraph& graph, uint32_t thread_count)
    : graph_(&graph), thread_count_(thread_count == 0 ? hardware_threads() : thread_count) {}

std::vector<uint32_t> EdgeSampler::sample(const SamplerConfig& config) const {
    check_sampler_config(config);
    const uint32_t m = graph_->edge_count();
    std::vector<uint32_t> candidates;
    if (!config.edge_filter) candidates.reserve(m);
    for (uint32_t e = 0; e < m; ++e) {
        check_interrupt_at(e);
        if (!config.edge_filter || config.edge_filter(e)) candidates.push_back(e);
    }
    if (candidates.empty() || config.target_count == 0) return {};
    switch (config.strategy) {
        case SamplingStrategy::STRATIFIED_BY_CLASS:
            return sample_stratified(config, candidates);
        case SamplingStrategy::IMPORTANCE_WEIGHTED:
            return sample_importance(config, candidates);
        case SamplingStrategy::SPATIALLY_STRATIFIED:
            return sample_spatial(config, candidates);
        case SamplingStrategy::CLUSTER_DISPERSED:
            return sample_dispersed(config, candidates);
        case SamplingStrategy::UNIFORM_RANDOM:
            break;
    }
    return sample_uniform(config, candidates);
}

std::vector<std::pair<uint32_t, uint32_t>> EdgeSampler::sample_pairs(const SamplerConfig& config) const {
    const std::vector<uint32_t> edges = sample(config);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    pairs.reserve(edges.size());
    const std::vector<uint32_t>& offsets = graph_->offsets;
    for (size_t i = 0; i < edges.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t e = edges[i];
        const auto source = std::upper_bound(offsets.begin(), offsets.end(), e) - offsets.begin() - 1;
        pairs.emplace_back(static_cast<uint32_t>(source), graph_->targets[e]);
    }
    return pairs;
}

Coord EdgeSampler::edge_midpoint(uint32_t edge) const {
    if (!graph_->has_coords()) return Coord{0.0, 0.0};
    const std::vector<uint32_t>& offsets = graph_->offsets;
    const auto source = std::upper_bound(offsets.begin(), offsets.end(), edge) - offsets.begin() - 1;
    return midpoint(graph_->coords[static_cast<size_t>(source)], graph_->coords[graph_->targets[edge]]);
}

std::vector<uint32_t> EdgeSampler::sample_uniform(const SamplerConfig& config,
                                                  const std::vector<uint32_t>& candidates) const {
    const size_t budget = budget_of(config, candidates);
    std::vector<uint32_t> order = candidates;
    Rng64 rng(config.seed);
    // Nothing is drawn after the shuffle, so only its first budget steps matter.
    shuffle_prefix(order.begin(), order.end(), budget, rng);
    order.resize(budget);
    return order;
}

std::vector<uint32_t> EdgeSampler::sample_stratified(const SamplerConfig& config,
                                                     const std::vector<uint32_t>& candidates) const {
    if (config.category_labels == nullptr || config.category_labels->categories.empty())
        return sample_uniform(config, candidates);
    const std::vector<uint8_t>& categories = config.category_labels->categories;
    // Strata by category, ascending, by a counting pass (candidate order inside).
    std::array<size_t, 257> start{};
    auto category = [&](uint32_t e) -> uint8_t { return e < categories.size() ? categories[e] : 255; };
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        ++start[category(candidates[i]) + 1u];
    }
    size_t strata = 0;
    for (size_t c = 0; c < 256; ++c) {
        strata += start[c + 1] > 0 ? 1 : 0;
        start[c + 1] += start[c];
    }
    std::vector<uint32_t> grouped(candidates.size());
    std::array<size_t, 256> next{};
    std::copy(start.begin(), start.end() - 1, next.begin());
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t e = candidates[i];
        grouped[next[category(e)]++] = e;
    }

    const size_t budget = budget_of(config, candidates);
    const double n = static_cast<double>(candidates.size());
    Rng64 rng(config.seed);
    std::vector<uint32_t> result;
    for (size_t c = 0; c < 256; ++c) {
        const size_t size = start[c + 1] - start[c];
        if (size == 0) continue;
        size_t take;
        if (config.proportional) {
            const double share = static_cast<double>(size) / n * static_cast<double>(budget) + 0.5;
            take = std::min(size, static_cast<size_t>(share));
        } else {
            take = std::min(size, budget / strata);
        }
        // The generator runs on into the next stratum, so every stratum is
        // shuffled whole.
        auto first = grouped.begin() + static_cast<std::ptrdiff_t>(start[c]);
        auto last = grouped.begin() + static_cast<std::ptrdiff_t>(start[c + 1]);
        shuffle(first, last, rng);
        result.insert(result.end(), first, first + static_cast<std::ptrdiff_t>(take));
    }
    if (result.size() < budget) {
        std::vector<uint8_t> taken(graph_->edge_count(), 0);
        for (size_t i = 0; i < result.size(); ++i) {
            check_interrupt_at(i);
            taken[result[i]] = 1;
        }
        // Top-up in the order of a shuffle of all candidates; nothing is drawn
        // after it, so each step of the shuffle runs only when needed.
        std::vector<uint32_t> order = candidates;
        for (size_t i = 0; i < order.size() && result.size() < budget; ++i) {
            check_interrupt_at(i);
            auto rest = order.begin() + static_cast<std::ptrdiff_t>(i);
            shuffle_prefix(rest, order.end(), 1, rng);
            if (!taken[order[i]]) result.push_back(order[i]);
        }
    }
    return result;
}

std::vector<uint32_t> EdgeSampler::sample_importance(const SamplerConfig& config,
                                                     const std::vector<uint32_t>& candidates) const {
    check_weights(config.weights);
    if (config.weights.empty()) return sample_uniform(config, candidates);
    // Negative weights count as 0.
    auto weight_of = [&](size_t i) {
        const uint32_t e = candidates[i];
        const double w = e < config.weights.size() ? config.weights[e] : 0.0;
        return w > 0.0 ? w : 0.0;
    };
    std::vector<double> cumulative;
    cumulative.reserve(candidates.size());
    double total = 0.0;
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        total += weight_of(i);
        cumulative.push_back(total);
    }
    if (!std::isfinite(total)) {
        // A weight of +inf is refused; finite weights whose total overflows
        // are summed again divided by the largest (the shares stay the same,
        // and totals that fit keep the plain sums above, bit for bit).
        for (size_t i = 0; i < candidates.size(); ++i) {
            check_interrupt_at(i);
            cumulative[i] = weight_of(i);
            if (cumulative[i] == INF_WEIGHT)
                throw std::invalid_argument("weights must be finite: weights[" +
                                            std::to_string(candidates[i]) + "] is inf");
        }
        const double divisor = overflow_divisor(cumulative);
        total = 0.0;
        for (size_t i = 0; i < cumulative.size(); ++i) {
            check_interrupt_at(i);
            total += cumulative[i] / divisor;
            cumulative[i] = total;
        }
    }
    if (!(total > 0.0)) return sample_uniform(config, candidates);

    const size_t budget = budget_of(config, candidates);
    Rng64 rng(config.seed);
    std::vector<uint8_t> chosen(candidates.size(), 0);
    std::vector<uint32_t> result;
    result.reserve(budget);
    const uint64_t attempts = 10 * static_cast<uint64_t>(budget);
    for (uint64_t a = 0; a < attempts && result.size() < budget; ++a) {
        check_interrupt_at(a);
        const double r = uniform_real(rng, 0.0, total);
        size_t i = static_cast<size_t>(std::lower_bound(cumulative.begin(), cumulative.end(), r) -
                                       cumulative.begin());
        if (i == candidates.size()) i = candidates.size() - 1;
        if (!chosen[i]) {
            chosen[i] = 1;
            result.push_back(candidates[i]);
        }
    }
    return result;
}

std::vector<uint32_t> EdgeSampler::sample_spatial(const SamplerConfig& config,
                                                  const std::vector<uint32_t>& candidates) const {
    if (!graph_->has_coords() || config.grid_rows == 0 || config.grid_cols == 0)
        return sample_uniform(config, candidates);
    const std::vector<Coord> mid = candidate_midpoints(*graph_, candidates);
    double min_lon = 180.0, min_lat = 90.0, max_lon = -180.0, max_lat = -90.0;
    for (size_t i = 0; i < mid.size(); ++i) {
        check_interrupt_at(i);
        const Coord& c = mid[i];
        min_lon = std::min(min_lon, c.lon);
        min_lat = std::min(min_lat, c.lat);
        max_lon = std::max(max_lon, c.lon);
        max_lat = std::max(max_lat, c.lat);
    }
    // Midpoints on both sides of the 180th meridian: the grid's columns
    // divide the narrowest arc of longitude holding them, not the plain
    // extent, which runs the long way round the globe.
    const LongitudeArc arc = max_lon - min_lon > 180.0 ? longitude_arc(mid) : LongitudeArc{};
    double width = (arc.plain ? max_lon - min_lon : arc.width) / config.grid_cols;
    double height = (max_lat - min_lat) / config.grid_rows;
    if (!(width > 0.0)) width = 1.0;
    if (!(height > 0.0)) height = 1.0;

    // Candidates ordered by cell (64-bit index), candidate order inside: the
    // non-empty cells are the runs of equal index, in index order.
    std::vector<std::pair<uint64_t, uint32_t>> by_cell(candidates.size());
    for (size_t i = 0; i < candidates.size(); ++i) {
        check_interrupt_at(i);
        const double east = arc.plain ? mid[i].lon - min_lon : arc.offset(mid[i].lon);
        const uint64_t col = cell_coordinate(east, width, config.grid_cols);
        const uint64_t row = cell_coordinate(mid[i].lat - min_lat, height, config.grid_rows);
        by_cell[i] = {col + uint64_t{config.grid_cols} * row, static_cast<uint32_t>(i)};
    }
    interruptible_sort(by_cell.begin(), by_cell.end());
    size_t cells = 0;
    for (size_t i = 0; i < by_cell.size(); ++i) {
        check_interrupt_at(i);
        cells += (i == 0 || by_cell[i].first != by_cell[i - 1].first);
    }
    const size_t quota = std::max<size_t>(1, config.target_count / cells);

    Rng64 rng(config.seed);
    std::vector<uint32_t> result, cell;
    for (size_t first = 0; first < by_cell.size();) {
        size_t last = first;
        cell.clear();
        while (last < by_cell.size() && by_cell[last].first == by_cell[first].first) {
            check_interrupt_at(last);
            cell.push_back(candidates[by_cell[last++].second]);
        }
        shuffle(cell.begin(), cell.end(), rng);
        result.insert(result.end(), cell.begin(),
                      cell.begin() + static_cast<std::ptrdiff_t>(std::min(quota, cell.size())));
        first = last;
    }
    if (result.size() > config.target_count) {
        shuffle_prefix(result.begin(), result.end(), config.target_count, rng);
        result.resize(config.target_count);
    }
    return result;
}

std::vector<uint32_t> EdgeSampler::sample_dispersed(const SamplerConfig& config,
                                                    const std::vector<uint32_t>& candidates) const {
    check_spacing(config.min_spacing_m);
    if (!graph_->has_coords()) return sample_uniform(config, candidates);
    const size_t n = candidates.size();
    const std::vector<Coord> mid = candidate_midpoints(*graph_, candidates);
    std::vector<double> cos_lat;
    cos_lat.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        cos_lat.push_back(std::cos(mid[i].lat * DEG_TO_RAD));
    }
    const size_t budget = budget_of(config, candidates);

    Rng64 rng(config.seed);
    size_t pick = uniform_int<size_t>(rng, 0, n - 1);
    std::vector<uint32_t> result{candidates[pick]};
    // Distance of each candidate to the chosen set; -inf once chosen.
    std::vector<double> to_chosen;
    assign_in_slices(to_chosen, n, 0.0);
    to_chosen[pick] = -INF_WEIGHT;

    // Each pass lowers the distances by the new pick and finds the farthest
    // candidate; on several threads each takes whole slices, and the slices'
    // answers are merged in slice order, so the picks are those of one thread.
    const uint32_t threads =
        static_cast<uint32_t>(std::min<size_t>(thread_count_, std::max<size_t>(1, n / PARALLEL_FROM)));
    std::unique_ptr<WorkerPool> pool;
    if (threads > 1 && budget > 1) pool = std::make_unique<WorkerPool>(threads);
    const size_t slices = pool ? 4 * static_cast<size_t>(pool->thread_count()) : 1;
    std::vector<Farthest> found(slices);
    while (result.size() < budget) {
        check_interrupt();
        const Coord at = mid[pick];
        const double at_cos = cos_lat[pick];
        auto pass = [&](uint32_t, size_t s) {
            found[s] = lower_and_find(mid, cos_lat, at, at_cos, result.size() == 1, to_chosen, n * s / slices,
                                      n * (s + 1) / slices);
        };
        if (pool)
            pool->run(slices, pass, 1);
        else
            pass(0, 0);
        Farthest best;
        for (const Farthest& f : found)
            if (f.distance > best.distance) best = f;
        // Stop when nothing is left (or only candidates whose distance does
        // not compare) or the farthest is closer than the spacing.
        if (best.position == SIZE_MAX || best.distance < config.min_spacing_m) break;
        pick = best.position;
        to_chosen[pick] = -INF_WEIGHT;
        result.push_back(candidates[pick]);
    }
    return result;
}

}  // namespace sontix
