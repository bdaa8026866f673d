/*
 * Computes a fragility index for the roads inside a boundary polygon. prepare_county_area either
 * reuses a valid AnalysisContext or extracts the subgraph and finds its bridges and accessibility.
 * county_fragility_index then runs betweenness, the optional spectral measures and a sampled
 * origin-destination stage in turn, checking for an interrupt between stages. The OD stage draws
 * random node pairs, groups them by origin, and measures each pair with and without the closed
 * roads through one IncrementalSSSP. The per-pair ratios give percentiles and a fragility score,
 * which county_composite weights together with the bridge, connectivity and accessibility scores.
 */
#include "analysis/county_fragility.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include "analysis/county_stages.h"
#include "analysis/kirchhoff.h"
#include "analysis/spectral.h"
#include "core/blocked_query.h"
#include "core/float_options.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "core/subgraph.h"

namespace sontix {

namespace {

// Largest finite ratio of each reachable sampled pair, sorted ascending.
std::vector<double> finite_ratios(const std::vector<FragilityResult>& sampled) {
    std::vector<double> ratios;
    ratios.reserve(sampled.size());
    for (const FragilityResult& entry : sampled) {
        // Skips entries that carry no fragility, such as the default entries od_fragilities leaves
        // for pairs unreachable even with every road open.
        if (!entry.valid() || entry.edge_fragilities.empty()) continue;
        const double worst = entry.bottleneck()->fragility_ratio;
        // A pair the closures cut off has an infinite ratio; it is left out of the percentiles and
        // the score instead of dominating them.
        if (std::isfinite(worst)) ratios.push_back(worst);
    }
    std::sort(ratios.begin(), ratios.end());
    return ratios;
}

// An empty caller gives an empty prefix; otherwise messages read "caller: ...".
std::string prefix_of(std::string_view caller) {
    std::string prefix(caller);
    if (!prefix.empty()) prefix += ": ";
    return prefix;
}

// bound_weights selects whether the summed-magnitude check also runs; check_county_options skips
// it and check_county_config keeps it.
void check_options(const CountyFragilityConfig& config, const std::string& prefix, bool bound_weights) {
    if (config.od_sample_count > MAX_OD_SAMPLE_COUNT)
        throw std::invalid_argument(prefix + "od_sample_count must be at most " +
                                    std::to_string(MAX_OD_SAMPLE_COUNT) + ", not " +
                                    std::to_string(config.od_sample_count));
    // A weight that is NaN or infinite makes the composite NaN or infinite.
    for (int j = 0; j < 4; ++j)
        if (!std::isfinite(config.weights.*COUNTY_WEIGHT_MEMBERS[j]))
            throw std::invalid_argument(prefix + "weights must be finite: " + COUNTY_WEIGHT_NAMES[j] +
                                        " is " + number_text(config.weights.*COUNTY_WEIGHT_MEMBERS[j]));
    // Finite weights can still add up beyond the largest double.
    if (bound_weights) check_composite_weights(config.weights, prefix);
    check_polygon(config.boundary, prefix + "boundary");
}

}  // namespace

// The largest composite magnitude, provided the bridge score stays within 3 and every other score
// within 1 in magnitude. For example, weights 1, 1, 1, 1 give 3 + 1 + 1 + 1 = 6.
double composite_magnitude_bound(const CountyFragilityWeights& weights) {
    return 3.0 * std::abs(weights.bridge_weight) + std::abs(weights.connectivity_weight) +
           std::abs(weights.accessibility_weight) + std::abs(weights.fragility_weight);
}

void check_composite_weights(const CountyFragilityWeights& weights, std::string_view prefix) {
    const double bound = composite_magnitude_bound(weights);
    // A bound equal to the limit still passes; only a strictly larger bound throws, and the
    // message lists all four weights.
    if (bound <= MAX_COMPOSITE_MAGNITUDE) return;
    std::ostringstream message;
    message << prefix << "weights are too large: 3 x |bridge_weight| + |connectivity_weight| + "
            << "|accessibility_weight| + |fragility_weight| (the largest composite they can give) must be at "
            << "most half the largest double (" << number_text(MAX_COMPOSITE_MAGNITUDE) << "), not "
            << number_text(bound) << " (";
    for (int j = 0; j < 4; ++j)
        message << (j > 0 ? ", " : "") << COUNTY_WEIGHT_NAMES[j] << " "
                << number_text(weights.*COUNTY_WEIGHT_MEMBERS[j]);
    message << ")";
    throw std::invalid_argument(message.str());
}

void check_county_config(const CountyFragilityConfig& config, std::string_view caller) {
    check_options(config, prefix_of(caller), true);
}

void check_county_options(const CountyFragilityConfig& config, std::string_view caller) {
    check_options(config, prefix_of(caller), false);
}

bool CountyArea::empty() const {
    // An empty context is never stored, so a stored one means there is something to analyse.
    // Otherwise the area is empty when extraction produced no graph or a graph with zero nodes.
    if (context != nullptr) return false;  // only a valid context is kept
    return !subgraph.graph || subgraph.graph->node_count() == 0;
}

// Both accessors read the context when one is held, and the extracted subgraph otherwise, so later
// stages need not know which source the area came from.
const ArrayGraph& CountyArea::graph() const { return context != nullptr ? *context->graph : *subgraph.graph; }

const std::vector<uint32_t>& CountyArea::node_map() const {
    return context != nullptr ? context->node_map : subgraph.new_to_original;
}

CountyArea prepare_county_area(const ArrayGraph& graph, const ContractionResult& ch,
                               const ShortcutIndex& shortcut_index, const Polygon& boundary,
                               const AnalysisContext* context) {
    // Runs even when a context is used, so a mismatched hierarchy throws in either case.
    check_same_hierarchy(ch, shortcut_index, graph);
    CountyArea area;
    if (context != nullptr && context->valid()) {
        check_context_graph(*context, graph);
        area.context = context;
        area.bridges = context->bridges;
        area.accessibility.entry_points = context->entry_points;
        // With a context no accessibility analysis runs: the score is 0.5 with at least two entry
        // points, else 0.
        area.accessibility.accessibility_score = context->entry_points.size() >= 2 ? 0.5 : 0.0;
        return area;
    }
    area.subgraph = extract_subgraph(graph, boundary);
    // An empty extraction returns before the bridge and accessibility work, leaving both at their
    // defaults.
    if (area.empty()) return area;
    check_interrupt();
    area.bridges = find_bridges(*area.subgraph.graph);
    check_interrupt();
    area.accessibility = analyze_accessibility(graph, ch, shortcut_index, area.subgraph);
    return area;
}

void county_area_parts(const CountyArea& area, CountyFragilityResult& result) {
    // Copies the area's counts and precomputed measures into the result before the heavier stages
    // run.
    result.subgraph_nodes = area.graph().node_count();
    result.subgraph_edges = area.graph().edge_count();
    result.bridges = area.bridges;
    result.accessibility = area.accessibility;
    result.entry_point_count = static_cast<uint32_t>(area.accessibility.entry_points.size());
}

void county_betweenness(const CountyArea& area, const CountyFragilityConfig& config,
                        CountyFragilityResult& result) {
    BetweennessConfig betweenness;
    betweenness.sample_sources = config.betweenness_samples;
    // 0 means no distance limit; thread_count stays 0, so the score bits do not depend on the
    // thread count. A betweenness_samples of 0 runs every node as a source.
    betweenness.range_limit = 0.0;
    betweenness.seed = config.seed;
    result.betweenness = edge_betweenness(area.graph(), betweenness);
}

void county_spectral(const CountyArea& area, const CountyFragilityConfig& config,
                     CountyFragilityResult& result) {
    // Skipping leaves algebraic_connectivity and kirchhoff_index_value at their defaults, which
    // county_scores then reads as zero connectivity.
    if (config.skip_spectral) return;
    result.algebraic_connectivity = algebraic_connectivity(area.graph());
    check_interrupt();
    result.kirchhoff_index_value =
        kirchhoff_index(area.graph(), KirchhoffConfig{COUNTY_KIRCHHOFF_PROBES, config.seed});
}

// Draws with the same seed give the same pairs. Draws with a == b are dropped, so there can be
// fewer pairs than draws. node_count must be at least 1, or node_count - 1 wraps.
OdSample draw_od_sample(uint32_t node_count, uint32_t draws, uint64_t seed) {
    OdSample sample;
    Rng64 rng(seed);
    sample.pairs.reserve(draws);
    for (uint32_t k = 0; k < draws; ++k) {
        const uint32_t a = uniform_int<uint32_t>(rng, 0, node_count - 1);
        const uint32_t b = uniform_int<uint32_t>(rng, 0, node_count - 1);
        if (a != b) sample.pairs.emplace_back(a, b);
    }
    // Counting sort of the pair indices by origin (stable: draw order within
    // an origin); the per-node counts are freed before returning.
    std::vector<uint32_t> start(static_cast<size_t>(node_count) + 1, 0);
    // Example: node_count 3 and pairs (2,0), (0,1), (2,1) give start = [0,1,0,2]. The prefix sums
    // turn it into [0,1,1,3], origins {0, 2} and origin_offsets [0,1,3].
    for (const auto& [a, b] : sample.pairs) ++start[a + 1];
    for (uint32_t v = 0; v < node_count; ++v) {
        check_interrupt_at(v);
        if (start[v + 1] != 0) sample.origins.push_back(v);
        start[v + 1] += start[v];
    }
    sample.by_origin.resize(sample.pairs.size());
    sample.origin_offsets.reserve(sample.origins.size() + 1);
    for (uint32_t v : sample.origins) sample.origin_offsets.push_back(start[v]);
    sample.origin_offsets.push_back(static_cast<uint32_t>(sample.pairs.size()));
    // start[a] now serves as a write cursor within origin a's block. In the example, by_origin
    // becomes [1,0,2].
    for (uint32_t k = 0; k < sample.pairs.size(); ++k) sample.by_origin[start[sample.pairs[k].first]++] = k;
    return sample;
}

std::unordered_set<uint64_t> closed_roads(const std::vector<uint32_t>& node_map,
                                          const std::vector<std::pair<uint32_t, uint32_t>>& blocked) {
    std::unordered_set<uint64_t> removed;
    // Returns before building the id map when no road is closed.
    if (blocked.empty()) return removed;
    std::unordered_map<uint32_t, uint32_t> local;
    local.reserve(node_map.size());
    for (uint32_t t = 0; t < node_map.size(); ++t) {
        check_interrupt_at(t);
        // Only nodes inside the area are mapped; a blocked pair with an endpoint outside it is
        // ignored.
        if (node_map[t] != INVALID_NODE) local.emplace(node_map[t], t);
    }
    for (const auto& [u, v] : blocked) {
        auto a = local.find(u), b = local.find(v);
        // The key is undirected, so closing u-v also closes v-u.
        if (a != local.end() && b != local.end()) removed.insert(undirected_edge_key(a->second, b->second));
    }
    return removed;
}

std::vector<double> od_distances(IncrementalSSSP& search, const OdSample& sample, bool closed) {
    std::vector<double> distances(sample.pairs.size());
    std::vector<uint32_t> targets;
    std::vector<double> values;
    // One distances_to call per origin serves all of that origin's targets. The values are then
    // scattered back to draw order through by_origin.
    for (size_t i = 0; i < sample.origins.size(); ++i) {
        check_interrupt();
        const uint32_t first = sample.origin_offsets[i], last = sample.origin_offsets[i + 1];
        targets.clear();
        for (uint32_t p = first; p < last; ++p) targets.push_back(sample.pairs[sample.by_origin[p]].second);
        values.resize(targets.size());
        search.distances_to(sample.origins[i], targets, closed, values);
        for (uint32_t p = first; p < last; ++p) distances[sample.by_origin[p]] = values[p - first];
    }
    return distances;
}

double od_ratio(double intact, double closed) {
    // A pair the closures cut off gets INF_WEIGHT rather than a ratio of the searches' unreached
    // value.
    if (closed >= UNREACHED_DISTANCE) return INF_WEIGHT;
    // A zero-length trip that stays zero-length is not longer.
    if (closed == 0.0 && intact == 0.0) return 1.0;
    // Example: intact 4 and closed 6 give 1.5. An intact 0 with a positive closed distance gives
    // +inf through IEEE division.
    return closed / intact;
}

std::vector<FragilityResult> od_fragilities(const OdSample& sample, const std::vector<double>& intact,
                                            const std::vector<double>& closed,
                                            const std::vector<uint32_t>& node_map) {
    // Entries stay in draw order, one per pair, with original node ids; the single EdgeFragility
    // names the pair itself rather than a road.
    std::vector<FragilityResult> entries(sample.pairs.size());
    for (size_t k = 0; k < sample.pairs.size(); ++k) {
        const double base = intact[k];
        if (base >= UNREACHED_DISTANCE) continue;  // unreachable: default entry
        // A pair the closures cut off reads +inf, as every unreachable
        // distance of a result does (the searches' unreached value stays inside).
        const double current = closed[k] >= UNREACHED_DISTANCE ? INF_WEIGHT : closed[k];
        const double ratio = od_ratio(base, closed[k]);
        const uint32_t a = node_map[sample.pairs[k].first], b = node_map[sample.pairs[k].second];
        FragilityResult& entry = entries[k];
        entry.primary_distance = base;
        entry.primary_path = {a, b};
        entry.edge_fragilities = {EdgeFragility{a, b, current, ratio}};
    }
    return entries;
}

IncrementalSSSP county_od_search(const CountyArea& area,
                                 const std::vector<std::pair<uint32_t, uint32_t>>& blocked) {
    // Node ids of blocked edges are translated to local ids before the search is built, so the
    // closure set matches the local graph.
    return IncrementalSSSP(build_local_graph(area.graph()), {}, closed_roads(area.node_map(), blocked));
}

void county_od_stage(const CountyArea& area, const CountyFragilityConfig& config, IncrementalSSSP& search,
                     CountyFragilityResult& result) {
    const ArrayGraph& graph = area.graph();
    // Fewer than two nodes cannot give a pair with a != b, and draw_od_sample needs at least one
    // node.
    if (config.od_sample_count == 0 || graph.node_count() < 2) return;
    const OdSample sample = draw_od_sample(graph.node_count(), config.od_sample_count, config.seed);
    const std::vector<double> intact = od_distances(search, sample, false);
    // Accepting the search from the caller lets one prepared IncrementalSSSP serve both the intact
    // and the closed rounds.
    result.sampled_fragilities = county_od_entries(area, sample, intact, search);
}

std::vector<FragilityResult> county_od_entries(const CountyArea& area, const OdSample& sample,
                                               const std::vector<double>& intact, IncrementalSSSP& search) {
    // Nothing closed: the closed distances are the intact ones.
    if (search.removed.empty()) return od_fragilities(sample, intact, intact, area.node_map());
    const std::vector<double> closed = od_distances(search, sample, true);
    return od_fragilities(sample, intact, closed, area.node_map());
}

void county_od_stage(const CountyArea& area, const CountyFragilityConfig& config,
                     CountyFragilityResult& result) {
    // Returns early as well, so no local graph is built when the stage has nothing to do.
    if (config.od_sample_count == 0 || area.graph().node_count() < 2) return;
    IncrementalSSSP search = county_od_search(area, config.blocked_edges);
    county_od_stage(area, config, search, result);
}

CountyScores county_scores(CountyFragilityResult& result) {
    const std::vector<double> r = finite_ratios(result.sampled_fragilities);
    const uint64_t c = r.size();
    CountyScores scores;
    if (c > 0) {
        // Nearest-rank indices into the sorted ratios. Example with c = 10: p25 = r[2], p50 =
        // r[5], p75 = r[7], p90 = r[9], p99 = r[9]. With no finite ratio the percentiles keep
        // their defaults.
        result.fragility_p25 = r[25 * c / 100];
        result.fragility_p50 = r[c / 2];
        result.fragility_p75 = r[75 * c / 100];
        result.fragility_p90 = r[std::min<uint64_t>(9 * c / 10, c - 1)];
        result.fragility_p99 = r[std::min<uint64_t>(99 * c / 100, c - 1)];
    }
    scores.fragility = fragility_score(r);
    // At least 1, so an area with 0 or 1 edges does not divide by zero.
    const uint32_t road_pairs = std::max<uint32_t>(1, result.subgraph_edges / 2);
    scores.bridge = static_cast<double>(result.bridges.bridges.size()) / static_cast<double>(road_pairs);
    const double lambda = result.algebraic_connectivity;
    // A lambda of 0 or less scores 1 (most fragile); a lambda of 1 gives 0.5, and larger values
    // approach 0.
    scores.connectivity = lambda > 0.0 ? 1.0 / (1.0 + lambda) : 1.0;
    // Inverted so that higher means more fragile, like the other scores.
    scores.accessibility = 1.0 - result.accessibility.accessibility_score;
    return scores;
}

double fragility_score(std::span<const double> sorted_ratios) {
    // With no finite ratio the score sits at the midpoint 0.5.
    if (sorted_ratios.empty()) return 0.5;
    double sum = 0.0;
    for (double x : sorted_ratios) sum += x;
    // Equals m / (1 + m) for the mean ratio m. Example: ratios [1, 3] give m = 2 and a score of
    // 2/3; all ratios 1 give 0.5.
    return 1.0 - 1.0 / (1.0 + sum / static_cast<double>(sorted_ratios.size()));
}

double county_composite(const CountyScores& scores, const CountyFragilityWeights& weights) {
    // A plain weighted sum; check_composite_weights keeps its magnitude within
    // MAX_COMPOSITE_MAGNITUDE.
    return scores.bridge * weights.bridge_weight + scores.connectivity * weights.connectivity_weight +
           scores.accessibility * weights.accessibility_weight + scores.fragility * weights.fragility_weight;
}

CountyFragilityResult county_fragility_index(const ArrayGraph& graph, const ContractionResult& ch,
                                             const ShortcutIndex& shortcut_index,
                                             const CountyFragilityConfig& config,
                                             const AnalysisContext* context) {
    // Validation runs before any extraction or search, so a bad config throws without side work.
    check_county_config(config);
    const CountyArea area = prepare_county_area(graph, ch, shortcut_index, config.boundary, context);
    CountyFragilityResult result;
    // An empty area yields a default result, with zero counts and no composite computed.
    if (area.empty()) return result;
    county_area_parts(area, result);
    check_interrupt();
    county_betweenness(area, config, result);
    check_interrupt();
    county_spectral(area, config, result);
    check_interrupt();
    county_od_stage(area, config, result);
    // Reads the stage results already stored in result, so it must follow the stages; it also
    // fills the percentiles.
    const CountyScores scores = county_scores(result);
    result.composite_index = county_composite(scores, config.weights);
    return result;
}

}  // namespace sontix
