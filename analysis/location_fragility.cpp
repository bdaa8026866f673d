#include "analysis/location_fragility.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_set>

#include "analysis/betweenness.h"
#include "analysis/isolation_score.h"
#include "analysis/location_study.h"
#include "analysis/progressive_strategies.h"
#include "core/closure_trials.h"
#include "core/count_bounds.h"
#include "core/float_options.h"
#include "core/geometry.h"
#include "core/interrupt.h"
#include "core/moments.h"
#include "core/random.h"
#include "core/simplification.h"
#include "core/subgraph.h"

namespace sontix {

namespace {

constexpr double PI = std::numbers::pi;
constexpr double METERS_PER_DEGREE = 111320.0;
constexpr uint32_t CONTRACT_FROM_NODES = 501;  // areas this large are degree-2 contracted
constexpr uint32_t MIN_CONTRACTED_NODES = 10;  // a smaller contraction is not used
constexpr double TIGHT_TOLERANCE = 1e-6;       // relative slack of the shortest-path arc test

bool finite_distance(double d) { return d < UNREACHED_DISTANCE; }

// K = ceil(total x fraction) in 32-bit floats, clamped to [1, total] before
// the conversion, so that no value of the fraction (NaN is rejected earlier)
// reaches an undefined conversion. `total` >= 1.
uint32_t removal_count(uint32_t total, float fraction) {
    const float rounded = std::ceil(static_cast<float>(total) * fraction);
    if (!(rounded >= 1.0f)) return 1;
    if (static_cast<double>(rounded) >= static_cast<double>(total)) return total;
    return static_cast<uint32_t>(rounded);
}

// Node nearest `point` by haversine distance among the nodes with a
// coordinate; the lowest id wins a tie. INVALID_NODE when none compares.
uint32_t nearest_node(const ArrayGraph& graph, Coord point, const EdgeIndex* index) {
    if (index) {
        const std::vector<EdgeIndex::Candidate> found = index->query_nearest(point, 1);
        return found.empty() ? INVALID_NODE : found.front().from;
    }
    uint32_t best = INVALID_NODE;
    double best_distance = INF_WEIGHT;
    const uint32_t with_coords =
        static_cast<uint32_t>(std::min<size_t>(graph.node_count(), graph.coords.size()));
    for (uint32_t v = 0; v < with_coords; ++v) {
        check_interrupt_at(v);
        const double d = haversine_meters(graph.coords[v], point);
        if (d < best_distance) {
            best_distance = d;
            best = v;
        }
    }
    return best;
}

// Half-size in degrees past which the study octagon is drawn no larger: at
// this size it already holds every latitude and every longitude within 180
// degrees of its centre (what extract_subgraph_around tests), so the area is
// the same as for any larger radius, and no vertex can overflow.
constexpr double MAX_HALF_SIZE_DEGREES = 1e6;

// The study octagon: 1.1 x radius from the centre, one longitude scale taken
// at the centre's latitude, closed by repeating its first vertex. The
// centre's longitude lies within [-180, 180]; the octagon may reach past
// +-180, and its nodes are found with extract_subgraph_around.
Polygon study_polygon(Coord center, double radius_meters) {
    const double r = radius_meters * 1.1;
    double dlat = r / METERS_PER_DEGREE;
    double dlon = r / (METERS_PER_DEGREE * std::cos(center.lat * DEG_TO_RAD));
    if (!(dlat <= MAX_HALF_SIZE_DEGREES)) dlat = dlon = MAX_HALF_SIZE_DEGREES;
    Polygon polygon;
    polygon.vertices.reserve(9);
    for (int i = 0; i < 8; ++i) {
        const double a = static_cast<double>(i) * 2.0 * PI * 0.125;
        polygon.vertices.push_back({center.lat + std::cos(a) * dlat, center.lon + std::sin(a) * dlon});
    }
    polygon.vertices.push_back(polygon.vertices.front());
    return polygon;
}

// The centre's latitude must lie on the globe; its longitude may be any
// finite number (a longitude past +-180 names the meridian of its remainder).
void check_location_center(Coord center) {
    if (!(center.lat >= -90.0 && center.lat <= 90.0))
        throw std::invalid_argument("location_fragility: center latitude must be within [-90, 90], not " +
                                    number_text(center.lat));
    if (!std::isfinite(center.lon))
        throw std::invalid_argument("location_fragility: center longitude must be finite, not " +
                                    number_text(center.lon));
}

// Compass sector of the initial bearing from `from` to `to`: sector 0 starts
// due north, sectors run clockwise.
uint32_t sector_of(Coord from, Coord to, uint32_t bins) {
    const double lat1 = from.lat * DEG_TO_RAD, lon1 = from.lon * DEG_TO_RAD;
    const double lat2 = to.lat * DEG_TO_RAD, lon2 = to.lon * DEG_TO_RAD;
    const double y = std::sin(lon2 - lon1) * std::cos(lat2);
    const double x =
        std::cos(lat1) * std::sin(lat2) - std::sin(lat1) * std::cos(lat2) * std::cos(lon2 - lon1);
    double bearing = std::atan2(y, x);
    if (bearing < 0.0) bearing += 2.0 * PI;
    const double q = bearing / (2.0 * PI / static_cast<double>(bins));
    if (!(q >= 0.0 && q < 4294967296.0)) return 0;  // a NaN coordinate
    return static_cast<uint32_t>(q) % bins;
}

// Mean, sample standard deviation and the two percentiles of one level's runs.
void summarize_runs(LocationKLevel& level) {
    const size_t n = level.run_values.size();
    if (n == 0) return;
    const SampleMoments moments = sample_moments(level.run_values);
    level.mean_isolation_risk = moments.mean;
    if (n >= 2) level.std_isolation_risk = moments.std_dev;
    std::vector<double> sorted = level.run_values;
    interruptible_sort(sorted.begin(), sorted.end());
    level.p50 = sorted[n / 2];
    level.p90 = sorted[std::min(9 * n / 10, n - 1)];
}

// The greedy-fragility search: the current closures, the shortest-path tree
// from the source under them (rebuilt once per step), and the trials of the
// candidates on it (core/closure_trials.h: exact, bit for bit, with no search
// for a road that carries no tree arc or has no sample below it).
class GreedySearch {
public:
    explicit GreedySearch(const LocationStudy& study)
        : study_(study),
          scorer_(study.baseline[0], study.samples, study.sectors, study.sector_count),
          closed_(study.local.arcs.size(), 0),
          trials_(study.local) {
        samples_.reserve(scorer_.considered_count());
        for (size_t i = 0; i < scorer_.considered_count(); ++i)
            samples_.push_back(scorer_.considered_node(i));
    }

    LocationCurve run(GreedySearchCounts& counts) {
        LocationCurve curve;
        curve.levels.push_back(LocationKLevel{});  // k = 0 carries 0.0
        std::vector<SpEdge> candidates = study_.sp_edges;
        for (uint32_t step = 1; step <= study_.k; ++step) {
            check_interrupt();
            trials_.build(tree_, study_.source, closed_, samples_);
            current_score_ = scorer_.score(tree_.dist);
            double best = -1.0;
            size_t winner = 0;
            for (size_t i = 0; i < candidates.size(); ++i) {
                // Every 16 trials: a trial whose road the tree does not use ends
                // at once, one that cuts the tree is a search.
                if ((i & 15) == 15) check_interrupt();
                const double score = trial_score(candidates[i], counts);
                if (score > best) {
                    best = score;
                    winner = i;
                }
            }
            const SpEdge chosen = candidates[winner];
            flag_road(study_.local, closed_, chosen.u, chosen.v, 1);
            curve.removal_sequence.emplace_back(chosen.orig_u, chosen.orig_v);
            LocationKLevel level;
            level.k = step;
            level.mean_isolation_risk = best;
            level.run_values = {best};
            curve.levels.push_back(std::move(level));
            candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(winner));
        }
        counts.settled = trials_.settled();
        return curve;
    }

private:
    // The score with the road of `c` closed as well. A closed road carries
    // no tree arc, so candidates of roads closed earlier score the state.
    double trial_score(const SpEdge& c, GreedySearchCounts& counts) {
        ++counts.trials;
        const uint32_t top = tree_.cut_node(c.u, c.v);
        if (top == INVALID_NODE || tree_.marked_below[top] == 0) {
            ++counts.pruned;
            return current_score_;
        }
        trials_.cut(tree_, top, c.u, c.v, closed_);
        return scorer_.score_with([this](uint32_t v) { return trials_.distance(tree_, v); });
    }

    const LocationStudy& study_;
    IsolationScorer scorer_;
    std::vector<uint32_t> samples_;  // considered samples (reached at baseline)
    std::vector<uint8_t> closed_;    // per arc id
    ClosureTrialSearch trials_;
    ShortestPathTree tree_;  // the current state
    double current_score_ = 0.0;
};

}  // namespace

void check_location_config(const LocationFragilityConfig& config) {
    if (!is_member(config.strategy))
        throw std::invalid_argument("location_fragility: strategy is not a SelectionStrategy member");
    if (config.angular_bins == 0)
        throw std::invalid_argument("location_fragility: angular_bins must be at least 1");
    if (config.angular_bins > MAX_ANGULAR_BINS)
        throw std::invalid_argument("location_fragility: angular_bins must be at most " +
                                    std::to_string(MAX_ANGULAR_BINS));
    if (config.strategy == SelectionStrategy::MONTE_CARLO && config.monte_carlo_runs > MAX_MONTE_CARLO_RUNS)
        throw std::invalid_argument("location_fragility: monte_carlo_runs must be at most " +
                                    std::to_string(MAX_MONTE_CARLO_RUNS));
    check_not_nan("location_fragility", "removal_fraction", config.removal_fraction);
    if (!(config.removal_fraction >= 0.0f && config.removal_fraction <= 1.0f))
        throw std::invalid_argument("location_fragility: removal_fraction must be within [0, 1], not " +
                                    number_text(config.removal_fraction));
    if (!(std::isfinite(config.radius_meters) && config.radius_meters >= 0.0))
        throw std::invalid_argument(
            "location_fragility: radius_meters must be finite and not negative, not " +
            number_text(config.radius_meters));
}

EdgeIndex node_index(const ArrayGraph& graph) {
    const uint32_t n = graph.node_count();
    std::vector<uint32_t> offsets(static_cast<size_t>(n) + 1), targets(n);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        targets[v] = v;
        offsets[v + 1] = v + 1;
    }
    return EdgeIndex::build(graph.coords, offsets, targets);
}

LocationStudy prepare_location_study(const ArrayGraph& graph, const CHQuery& query,
                                     const LocationFragilityConfig& config, const EdgeIndex* node_index) {
    LocationStudy study;
    LocationFragilityResult& result = study.result;
    result.strategy_used = config.strategy;
    study.sector_count = config.angular_bins;
    if (graph.node_count() == 0) return study;
    // A longitude past +-180 names the same meridian as its remainder.
    const Coord center{config.center.lat, normalized_longitude(config.center.lon)};

    const uint32_t center_node = nearest_node(graph, center, node_index);
    if (center_node == INVALID_NODE) return study;
    const Coord center_coord = graph.coords[center_node];

    // The area goes the shorter way round: across the 180th meridian too.
    const SubgraphResult area =
        extract_subgraph_around(graph, study_polygon(center, config.radius_meters), center.lon);
    if (!area.graph || area.graph->node_count() < 3) return study;

    // Working graph: the area, or its degree-2 contraction when the area is
    // large and the contraction keeps enough of it.
    std::shared_ptr<const ArrayGraph> working = area.graph;
    std::vector<uint32_t> working_to_area;  // empty: identity
    if (area.graph->node_count() >= CONTRACT_FROM_NODES) {
        SimplificationResult contracted = contract_degree2(*area.graph, {}, {});
        if (contracted.graph && contracted.graph->node_count() >= MIN_CONTRACTED_NODES) {
            working = contracted.graph;
            working_to_area = std::move(contracted.new_to_original);
        }
    }
    result.subgraph_nodes = working->node_count();
    result.subgraph_edges = working->edge_count();

    LocalGraph local = build_local_graph(*working);
    const uint32_t n = local.node_count;
    for (uint32_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        local.node_ids[i] = area.new_to_original[working_to_area.empty() ? i : working_to_area[i]];
    }
    if (n == 0) return study;

    // Local source: the centre node itself, else the local node nearest to it.
    uint32_t source = INVALID_NODE;
    for (uint32_t i = 0; i < n && source == INVALID_NODE; ++i) {
        check_interrupt_at(i);
        if (local.node_ids[i] == center_node) source = i;
    }
    if (source == INVALID_NODE) {
        double best = INF_WEIGHT;
        for (uint32_t i = 0; i < n; ++i) {
            check_interrupt_at(i);
            const double d = haversine_meters(graph.coords[local.node_ids[i]], center_coord);
            if (d < best) {
                best = d;
                source = i;
            }
        }
        if (source == INVALID_NODE) return study;  // only NaN coordinates
    }

    // Whole-graph distances from the centre node to every local node, one
    // bidirectional query each: the nodes are near the centre, where a query
    // stops early, and this beats a row of the bucket matrix (whose backward
    // searches climb the whole hierarchy).
    std::vector<double> reach(n);
    for (uint32_t i = 0; i < n; ++i) {
        check_interrupt();  // a query takes far longer than the check
        reach[i] = query.distance(center_node, local.node_ids[i]);
    }
    uint32_t reachable = 0;
    for (uint32_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        reachable += finite_distance(reach[i]) ? 1u : 0u;
    }
    result.reachable_nodes = reachable;
    if (reachable < 2) return study;

    // Samples: the reached local nodes but the source, shuffled.
    std::vector<uint32_t> candidates;
    candidates.reserve(reachable);
    for (uint32_t i = 0; i < n; ++i) {
        check_interrupt_at(i);
        if (finite_distance(reach[i]) && i != source) candidates.push_back(i);
    }
    Rng64 rng(config.seed);
    if (candidates.size() > 1) shuffle(candidates.begin(), candidates.end(), rng);
    candidates.resize(std::min<size_t>(config.sample_count, candidates.size()));
    study.samples = std::move(candidates);
    study.sectors.reserve(study.samples.size());
    for (size_t i = 0; i < study.samples.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t s = study.samples[i];
        const std::optional<Coord> c = graph.node_coordinate(local.node_ids[s]);
        study.sectors.push_back(c ? sector_of(center, *c, config.angular_bins) : 0);
    }

    // Candidates: local arcs tight under the whole-graph distances.
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        if (!finite_distance(reach[u])) continue;
        for (uint32_t id = local.offsets[u]; id < local.offsets[u + 1]; ++id) {
            check_interrupt_at(id);
            const LocalArc& a = local.arcs[id];
            if (!finite_distance(reach[a.target])) continue;
            const double du = reach[u], dv = reach[a.target];
            if (std::fabs(du + a.weight - dv) < TIGHT_TOLERANCE * std::max({du, dv, 1.0}))
                study.sp_edges.push_back(
                    {u, a.target, a.weight, local.node_ids[u], local.node_ids[a.target]});
        }
    }
    result.sp_edges_total = static_cast<uint32_t>(study.sp_edges.size());
    if (study.sp_edges.empty()) return study;
    study.k = removal_count(result.sp_edges_total, config.removal_fraction);
    result.sp_edges_removed = study.k;

    study.baseline.push_back(IncrementalSSSP::sssp(local, source, {}));
    study.working = std::move(working);
    study.local = std::move(local);
    study.source = source;
    study.complete = true;
    return study;
}

uint64_t curve_levels(const LocationStudy& study) { return study.complete ? uint64_t{study.k} + 1 : 0; }

uint64_t most_location_levels(const ArrayGraph& graph, const LocationFragilityConfig& config) {
    // The candidates are arcs of the working graph: of the area, or of its
    // degree-2 contraction, which replaces each chain by at most as many
    // arcs as it had. K grows with the candidate count.
    const uint32_t arcs = graph.edge_count();
    return arcs == 0 ? 0 : uint64_t{removal_count(arcs, config.removal_fraction)} + 1;
}

LocationCurve greedy_fragility_curve(const LocationStudy& study, GreedySearchCounts* counts) {
    GreedySearchCounts local_counts;
    return GreedySearch(study).run(counts ? *counts : local_counts);
}

LocationCurve greedy_betweenness_curve(const LocationStudy& study, const LocationFragilityConfig& config) {
    BetweennessConfig bc;
    bc.sample_sources = config.betweenness_samples;
    bc.range_limit = 0.0;
    bc.seed = config.seed;
    const BetweennessResult betweenness = edge_betweenness(*study.working, bc);

    // A candidate's road carries its traffic on whichever parallel arc is
    // lightest, so it is scored by all its arcs, as progressive fragility
    // scores its candidates.
    std::vector<double> score(study.sp_edges.size());
    for (size_t i = 0; i < study.sp_edges.size(); ++i) {
        check_interrupt_at(i);
        score[i] = edge_betweenness_of(*study.working, betweenness.edge_scores, study.sp_edges[i].u,
                                       study.sp_edges[i].v);
    }
    std::vector<uint32_t> order(study.sp_edges.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    interruptible_stable_sort(order.begin(), order.end(),
                              [&](uint32_t a, uint32_t b) { return score[a] > score[b]; });

    LocationCurve curve;
    std::vector<SpEdge> removal;
    removal.reserve(study.k);
    for (uint32_t i = 0; i < study.k; ++i) {
        removal.push_back(study.sp_edges[order[i]]);
        curve.removal_sequence.emplace_back(removal.back().orig_u, removal.back().orig_v);
    }
    const std::vector<double> out =
        score_removal_restoration(study.local, study.source, removal, study.k, study.samples, study.sectors,
                                  study.sector_count, &study.baseline);
    curve.levels.resize(out.size());
    for (size_t i = 0; i < out.size(); ++i) {
        curve.levels[i].k = study.k - static_cast<uint32_t>(i);
        curve.levels[i].mean_isolation_risk = out[i];
        curve.levels[i].run_values = {out[i]};
    }
    return curve;
}

std::vector<SpEdge> monte_carlo_order(const LocationStudy& study, uint64_t seed, uint32_t run) {
    std::vector<SpEdge> order = study.sp_edges;
    Rng64 rng(seed + run);
    shuffle(order.begin(), order.end(), rng);
    return order;
}

LocationCurve monte_carlo_curve(const LocationStudy& study, const LocationFragilityConfig& config) {
    check_count("location_fragility", "monte_carlo_runs x levels",
                uint64_t{config.monte_carlo_runs} * (uint64_t{study.k} + 1), MAX_TABLE_ENTRIES);
    LocationCurve curve;
    curve.levels.resize(static_cast<size_t>(study.k) + 1);
    // No room for runs x levels values is reserved up front: growing run by
    // run keeps the memory in step with the work done.
    for (size_t i = 0; i < curve.levels.size(); ++i) curve.levels[i].k = study.k - static_cast<uint32_t>(i);
    for (uint32_t r = 0; r < config.monte_carlo_runs; ++r) {
        check_interrupt();
        const std::vector<SpEdge> order = monte_carlo_order(study, config.seed, r);
        const std::vector<double> out =
            score_removal_restoration(study.local, study.source, order, study.k, study.samples, study.sectors,
                                      study.sector_count, &study.baseline);
        for (size_t i = 0; i < out.size(); ++i) curve.levels[i].run_values.push_back(out[i]);
    }
    // A level's summary sorts its runs: up to a tenth of a second each.
    for (LocationKLevel& level : curve.levels) {
        check_interrupt();
        summarize_runs(level);
    }
    return curve;
}

LocationFragilityResult finish_location(LocationStudy&& study, LocationCurve&& curve,
                                        const LocationFragilityConfig& config) {
    LocationFragilityResult result = std::move(study.result);
    const uint32_t k = study.k;
    if (!curve.levels.empty()) {
        double sum = 0.0;
        for (const LocationKLevel& level : curve.levels) {
            if (level.k == k) result.isolation_risk = level.mean_isolation_risk;
            if (level.k == 0) result.baseline_isolation_risk = level.mean_isolation_risk;
            sum += level.mean_isolation_risk;
        }
        result.auc_normalized = sum / (static_cast<double>(k) + 1.0);
    }

    // Directional breakdown after the strategy's closures.
    std::unordered_set<uint64_t> closed;
    if (config.strategy == SelectionStrategy::MONTE_CARLO) {
        const std::vector<SpEdge> order = monte_carlo_order(study, config.seed, 0);
        for (uint32_t i = 0; i < k; ++i) closed.insert(undirected_edge_key(order[i].u, order[i].v));
    } else {
        std::unordered_set<uint64_t> named;
        for (const auto& [a, b] : curve.removal_sequence) named.insert(edge_key(a, b));
        for (const SpEdge& e : study.sp_edges)
            if (named.count(edge_key(e.orig_u, e.orig_v))) closed.insert(undirected_edge_key(e.u, e.v));
    }
    const std::vector<double> dist = IncrementalSSSP::sssp(study.local, study.source, closed);
    IsolationScore score =
        compute_isolation_score(dist, study.baseline[0], study.samples, study.sectors, study.sector_count);
    result.directional_coverage = 1.0 - score.coverage_gap;
    double total = 0.0;
    for (double v : score.bin_inflation) total += v;
    if (total > 0.0)
        for (double v : score.bin_inflation) result.directional_asymmetry += (v / total) * (v / total);
    result.directional_fragility = std::move(score.bin_inflation);

    result.curve = std::move(curve.levels);
    result.removal_sequence = std::move(curve.removal_sequence);
    return result;
}

LocationFragilityResult location_fragility_of(LocationStudy&& study, const LocationFragilityConfig& config) {
    if (!study.complete) return std::move(study.result);
    LocationCurve curve;
    switch (config.strategy) {
        case SelectionStrategy::GREEDY_BETWEENNESS:
            curve = greedy_betweenness_curve(study, config);
            break;
        case SelectionStrategy::MONTE_CARLO:
            curve = monte_carlo_curve(study, config);
            break;
        case SelectionStrategy::GREEDY_FRAGILITY:
            curve = greedy_fragility_curve(study);
            break;
    }
    return finish_location(std::move(study), std::move(curve), config);
}

LocationFragilityResult location_fragility_with(const ArrayGraph& graph, const CHQuery& query,
                                                const LocationFragilityConfig& config,
                                                const EdgeIndex* node_index) {
    return location_fragility_of(prepare_location_study(graph, query, config, node_index), config);
}

LocationFragilityResult location_fragility(const ArrayGraph& graph, const ContractionResult& ch,
                                           const LocationFragilityConfig& config) {
    check_location_config(config);
    check_location_center(config.center);
    check_hierarchy_graph(ch, graph);
    return location_fragility_with(graph, CHQuery(ch), config);
}

}  // namespace sontix
