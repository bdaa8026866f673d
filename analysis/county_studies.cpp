#include "analysis/county_studies.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>

#include "analysis/county_stages.h"
#include "analysis/kirchhoff.h"
#include "analysis/spectral.h"
#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/count_bounds.h"
#include "core/interrupt.h"
#include "core/moments.h"
#include "core/random.h"
#include "core/ring_index.h"
#include "core/worker_pool.h"

namespace sontix {

namespace {

// Distinct roads of `closed` (unordered pairs) that are bridges of `graph`.
uint32_t closed_bridges(const ArrayGraph& graph, const std::vector<std::pair<uint32_t, uint32_t>>& closed) {
    if (closed.empty()) return 0;
    std::vector<NodePair> roads;
    roads.reserve(closed.size());
    for (size_t i = 0; i < closed.size(); ++i) {
        check_interrupt_at(i);
        const auto [u, v] = closed[i];
        roads.emplace_back(std::min(u, v), std::max(u, v));
    }
    interruptible_sort(roads.begin(), roads.end());
    roads.erase(std::unique(roads.begin(), roads.end()), roads.end());
    const BridgeResult bridges = find_bridges(graph);  // sorted (smaller, larger) pairs
    uint32_t count = 0;
    for (size_t i = 0; i < roads.size(); ++i) {
        check_interrupt_at(i);
        if (std::binary_search(bridges.bridges.begin(), bridges.bridges.end(), roads[i])) ++count;
    }
    return count;
}

// Values (8 bytes each, rounded up) a run's result holds beyond its trips:
// what comes with the area (`parts`: bridges, entry points, entry routes)
// and the betweenness scores, one per arc and one per node of the area.
uint64_t values_beyond_trips(const CountyFragilityResult& parts, const ArrayGraph& area) {
    uint64_t bytes =
        parts.bridges.bridges.size() * sizeof(NodePair) + parts.bridges.costs.size() * sizeof(double);
    for (const EntryPoint& entry : parts.accessibility.entry_points)
        bytes += sizeof(EntryPoint) + entry.outside_targets.size() * sizeof(uint32_t);
    for (const FragilityResult& route : parts.accessibility.entry_routes)
        bytes += sizeof(FragilityResult) + route.primary_path.size() * sizeof(uint32_t) +
                 route.edge_fragilities.size() * sizeof(EdgeFragility);
    bytes += (uint64_t{area.edge_count()} + area.node_count()) * sizeof(double);
    return (bytes + 7) / 8;
}

// The parts of a run that do not depend on its seed or weights.
CountyFragilityResult area_result(const CountyArea& area) {
    CountyFragilityResult result;
    county_area_parts(area, result);
    return result;
}

void finish(CountyFragilityResult& result, const CountyFragilityWeights& weights) {
    result.composite_index = county_composite(county_scores(result), weights);
}

// `w` divided by the sum of its four weights when that is > 0. Finite weights
// whose sum would overflow are summed divided by the largest (the shares stay
// the same); other sums are formed from the weights as they are.
void normalise(CountyFragilityWeights& w) {
    const double values[4] = {w.bridge_weight, w.connectivity_weight, w.accessibility_weight,
                              w.fragility_weight};
    const double divisor = overflow_divisor(values);
    double s = 0.0;
    for (double x : values) s += x / divisor;
    if (s > 0.0)
        for (double CountyFragilityWeights::* member : COUNTY_WEIGHT_MEMBERS)
            w.*member = w.*member / divisor / s;
}

}  // namespace

std::vector<std::pair<uint32_t, uint32_t>> edges_in_polygon(const ArrayGraph& graph, const Polygon& polygon) {
    check_polygon(polygon, "polygon");
    std::vector<std::pair<uint32_t, uint32_t>> edges;
    const uint32_t n = graph.node_count();
    const uint32_t with_coords = static_cast<uint32_t>(std::min<size_t>(n, graph.coords.size()));
    if (with_coords == 0 || polygon.vertices.size() < 3) return edges;
    const RingIndex ring(polygon.vertices);
    std::vector<uint8_t> inside(n, 0);
    InterruptCountdown<INTERRUPT_STRIDE> interrupt;  // per node, the ring segments it may test
    for (uint32_t v = 0; v < with_coords; ++v) {
        interrupt.tick(ring.test_cost());
        inside[v] = ring.contains(graph.coords[v]) ? 1 : 0;
    }
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        if (!inside[u]) continue;
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            if (inside[graph.targets[e]]) edges.emplace_back(u, graph.targets[e]);
        }
    }
    return edges;
}

ScenarioResult scenario_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                  const ShortcutIndex& shortcut_index, const ScenarioConfig& config) {
    check_county_config(config.baseline);
    check_polygon(config.hazard_footprint, "hazard_footprint");
    check_same_hierarchy(ch, shortcut_index, graph);
    ScenarioResult result;
    const std::vector<std::pair<uint32_t, uint32_t>> closed =
        config.blocked_edges.empty() && !config.hazard_footprint.vertices.empty()
            ? edges_in_polygon(graph, config.hazard_footprint)
            : config.blocked_edges;
    result.edges_blocked = static_cast<uint32_t>(closed.size());
    result.bridges_blocked = closed_bridges(graph, closed);

    const CountyFragilityConfig& base = config.baseline;
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, base.boundary, nullptr);
    if (area.empty()) return result;  // both runs give the all-zero result
    result.baseline = area_result(area);
    check_interrupt();
    county_betweenness(area, base, result.baseline);
    check_interrupt();
    county_spectral(area, base, result.baseline);
    check_interrupt();
    // Same seed: the scenario run shares everything up to the closed searches.
    result.scenario = result.baseline;
    if (base.od_sample_count > 0 && area.graph().node_count() >= 2) {
        const OdSample sample = draw_od_sample(area.graph().node_count(), base.od_sample_count, base.seed);
        IncrementalSSSP search = county_od_search(area, closed);
        const std::vector<double> intact = od_distances(search, sample, false);
        result.scenario.sampled_fragilities = county_od_entries(area, sample, intact, search);
        if (base.blocked_edges.empty()) {
            result.baseline.sampled_fragilities = od_fragilities(sample, intact, intact, area.node_map());
        } else {
            IncrementalSSSP own = county_od_search(area, base.blocked_edges);
            result.baseline.sampled_fragilities = county_od_entries(area, sample, intact, own);
        }
    }
    finish(result.baseline, base.weights);
    finish(result.scenario, base.weights);
    result.delta_composite = result.scenario.composite_index - result.baseline.composite_index;
    if (result.baseline.composite_index > 0.0)
        result.relative_change = result.delta_composite / result.baseline.composite_index;
    return result;
}

UncertaintyResult ensemble_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                     const ShortcutIndex& shortcut_index, const EnsembleConfig& config,
                                     uint32_t thread_count) {
    if (config.num_runs == 0) throw std::invalid_argument("num_runs must be at least 1");
    if (config.num_runs > MAX_ENSEMBLE_RUNS)
        throw std::invalid_argument("num_runs must be at most " + std::to_string(MAX_ENSEMBLE_RUNS) +
                                    ", not " + std::to_string(config.num_runs));
    check_county_config(config.base_config);
    // Every run keeps its trips (each count is bounded above, their product here).
    check_count("ensemble_fragility", "num_runs x base_config.od_sample_count",
                uint64_t{config.num_runs} * config.base_config.od_sample_count, MAX_ENSEMBLE_TRIPS);
    const CountyFragilityConfig& base = config.base_config;
    const uint32_t runs = config.num_runs;
    UncertaintyResult result;
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, base.boundary, nullptr);
    result.ensemble.resize(runs);  // an area without nodes: every run is the all-zero result
    if (!area.empty()) {
        const uint32_t n = area.graph().node_count();
        CountyFragilityResult shared = area_result(area);
        // Every run keeps a copy of the area's parts and scores beside its
        // trips (16 values each, as above): bounded over the runs before
        // the first, and before the shared betweenness.
        check_count("ensemble_fragility", "num_runs x values per run",
                    uint64_t{runs} *
                        (values_beyond_trips(shared, area.graph()) + 16 * uint64_t{base.od_sample_count}),
                    MAX_TABLE_ENTRIES);
        // From every node the betweenness ignores the seed.
        const bool seeded_betweenness = base.betweenness_samples > 0 && base.betweenness_samples < n;
        if (!seeded_betweenness) {
            check_interrupt();
            county_betweenness(area, base, shared);
        }
        std::optional<KirchhoffEstimator> kirchhoff;
        if (!base.skip_spectral) {
            check_interrupt();
            shared.algebraic_connectivity = algebraic_connectivity(area.graph());
            check_interrupt();
            kirchhoff.emplace(area.graph());
        }
        const bool sampled = base.od_sample_count > 0 && n >= 2;

        WorkerPool pool(std::min(thread_count == 0 ? hardware_threads() : thread_count, runs));
        // One search per thread, made at its first run.
        std::vector<std::optional<IncrementalSSSP>> searches(pool.thread_count());
        pool.run(
            runs,
            [&](uint32_t t, size_t i) {
                check_interrupt();
                CountyFragilityConfig run_config = base;
                run_config.seed = config.base_seed + i;
                CountyFragilityResult& run = result.ensemble[i];
                run = shared;
                if (seeded_betweenness) county_betweenness(area, run_config, run);
                if (kirchhoff)
                    run.kirchhoff_index_value = kirchhoff->index({COUNTY_KIRCHHOFF_PROBES, run_config.seed});
                if (sampled) {
                    if (!searches[t]) searches[t].emplace(county_od_search(area, base.blocked_edges));
                    county_od_stage(area, run_config, *searches[t], run);
                }
                finish(run, base.weights);
            },
            1);
    }

    std::vector<double> v(runs);
    for (uint32_t i = 0; i < runs; ++i) v[i] = result.ensemble[i].composite_index;
    std::sort(v.begin(), v.end());
    // Composites near the bound of the weights can sum beyond the largest
    // double: sample_moments scales them then.
    const SampleMoments moments = sample_moments(v);
    const double mean = moments.mean;
    result.mean_composite = mean;
    if (runs >= 2) result.std_composite = moments.std_dev;
    const uint64_t count = runs;
    result.min_composite = v.front();
    result.max_composite = v.back();
    result.composite_p25 = v[25 * count / 100];
    result.composite_p50 = v[count / 2];
    result.composite_p75 = v[75 * count / 100];
    if (mean > 0.0) result.coefficient_of_variation = result.std_composite / mean;
    return result;
}

WeightSensitivityResult weight_sensitivity(const ArrayGraph& graph, const ContractionResult& ch,
                                           const ShortcutIndex& shortcut_index,
                                           const WeightSensitivityConfig& config) {
    const double r = config.perturbation_range;
    const uint32_t points = config.grid_points;
    if (points < 2) throw std::invalid_argument("grid_points must be at least 2");
    if (points > MAX_GRID_POINTS)
        throw std::invalid_argument("grid_points must be at most " + std::to_string(MAX_GRID_POINTS) +
                                    ", not " + std::to_string(points));
    if (!std::isfinite(r) || r < 0.0)
        throw std::invalid_argument("perturbation_range must be finite and not negative");
    const CountyFragilityConfig& base_config = config.base_config;
    // The base weights must be finite; the composites use the weight sets
    // derived from them, each bounded below.
    check_county_options(base_config);
    const CountyFragilityWeights& base = base_config.weights;

    // Every weight set before any run, so a range that overflows them is
    // refused first.
    WeightSensitivityResult result;
    result.weight_grid.reserve(4 * static_cast<size_t>(points));
    result.composite_values.reserve(4 * static_cast<size_t>(points));
    for (int j = 0; j < 4; ++j) {
        const double base_j = base.*COUNTY_WEIGHT_MEMBERS[j];
        for (uint32_t k = 0; k < points; ++k) {
            const double d = (static_cast<double>(k) * (2.0 * r)) / static_cast<double>(points - 1) - r;
            CountyFragilityWeights w = base;
            w.*COUNTY_WEIGHT_MEMBERS[j] = std::max(0.0, (d + 1.0) * base_j);
            if (!std::isfinite(d) || !std::isfinite(w.*COUNTY_WEIGHT_MEMBERS[j]))
                throw std::invalid_argument("perturbation_range is too large: the perturbed " +
                                            std::string(COUNTY_WEIGHT_NAMES[j]) + " is not finite");
            normalise(w);
            // Weights of both signs can sum to almost 0 and normalise to
            // weights beyond any composite.
            check_composite_weights(w, "the weights of grid point " + std::to_string(k) + " of " +
                                           COUNTY_WEIGHT_NAMES[j] + ", normalised: ");
            result.weight_grid.push_back(w);
        }
    }

    // The component scores of one run serve every weight set; an area
    // without nodes gives the composite 0 whatever the weights.
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, base_config.boundary, nullptr);
    std::optional<CountyScores> scores;
    if (!area.empty()) {
        CountyFragilityResult run = area_result(area);
        check_interrupt();
        county_betweenness(area, base_config, run);
        check_interrupt();
        county_spectral(area, base_config, run);
        check_interrupt();
        county_od_stage(area, base_config, run);
        scores = county_scores(run);
    }

    double* const sensitivities[4] = {&result.sensitivity_bridge, &result.sensitivity_connectivity,
                                      &result.sensitivity_accessibility, &result.sensitivity_fragility};
    for (int j = 0; j < 4; ++j) {
        double hi = 0.0, lo = 0.0;
        for (uint32_t k = 0; k < points; ++k) {
            const CountyFragilityWeights& w = result.weight_grid[static_cast<size_t>(j) * points + k];
            const double c = scores ? county_composite(*scores, w) : 0.0;
            result.composite_values.push_back(c);
            // The extremes start from the first composite, not from fixed
            // bounds that a composite above 1 (one-way areas) would pass.
            if (j == 0 && k == 0) result.composite_min = result.composite_max = c;
            if (k == 0) hi = lo = c;
            result.composite_min = std::min(result.composite_min, c);
            result.composite_max = std::max(result.composite_max, c);
            hi = std::max(hi, c);
            lo = std::min(lo, c);
        }
        const double denominator = 2.0 * r * base.*COUNTY_WEIGHT_MEMBERS[j];
        *sensitivities[j] = denominator > 0.0 ? (hi - lo) / denominator : 0.0;
    }
    return result;
}

}  // namespace sontix
