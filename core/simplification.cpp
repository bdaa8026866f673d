// The simplification pipeline and its degradation estimate.
#include "core/simplification.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/ch_query.h"
#include "core/four_heap.h"
#include "core/interrupt.h"
#include "core/random.h"
#include "core/stamped.h"

namespace sontix {

namespace {

// An original node farther than this (in weight units) from every kept node
// counts as cut off from the simplified graph.
constexpr double ACCESS_RADIUS = 600.0;

bool has_arc(const ArrayGraph& graph, uint32_t u, uint32_t v) {
    for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e)
        if (graph.targets[e] == v) return true;
    return false;
}

// Nearest kept node of an original node, searching forward (the trip starts
// at the node) or over incoming arcs (the trip ends there), within the
// access radius. The workspace is reset by a generation stamp per search.
class NearestKept {
public:
    NearestKept(const ArrayGraph& graph, const std::vector<uint32_t>& kept_id)
        : graph_(&graph), kept_id_(&kept_id), dist_(graph.node_count(), INF_WEIGHT) {}

    // Simplified id and distance; INVALID_NODE and +inf when none is in reach.
    std::pair<uint32_t, double> find(uint32_t x) {
        const std::vector<uint32_t>& kept = *kept_id_;
        if (kept[x] != INVALID_NODE) return {kept[x], 0.0};
        const ArrayGraph& g = *graph_;
        dist_.reset();
        heap_.clear();
        dist_.set(x, 0.0);
        heap_.push(x, 0.0);
        InterruptCountdown<> interrupt;
        while (!heap_.empty()) {
            interrupt.tick();
            auto [u, d] = heap_.pop();
            if (d > dist_.get(u)) continue;
            if (d > ACCESS_RADIUS) break;
            if (kept[u] != INVALID_NODE) return {kept[u], d};
            for (uint32_t e = g.offsets[u]; e < g.offsets[u + 1]; ++e) {
                const uint32_t v = g.targets[e];
                const double nd = d + g.weights[e];
                if (nd < ACCESS_RADIUS && nd < dist_.get(v)) {
                    dist_.set(v, nd);
                    heap_.push(v, nd);
                }
            }
        }
        return {INVALID_NODE, INF_WEIGHT};
    }

private:
    const ArrayGraph* graph_;
    const std::vector<uint32_t>* kept_id_;
    StampedArray<double> dist_;
    FourHeap heap_;
};

void fill_stretch_figures(std::vector<double>& stretches, DegradationReport& report) {
    if (stretches.empty()) return;
    interruptible_sort(stretches.begin(), stretches.end());
    const uint64_t m = stretches.size();
    auto at = [&](uint64_t numerator, uint64_t denominator) {
        return stretches[std::min(numerator * m / denominator, m - 1)];
    };
    report.median_stretch = stretches[m / 2];
    report.p90_stretch = at(9, 10);
    report.p95_stretch = at(95, 100);
    report.p99_stretch = at(99, 100);
    report.max_stretch = stretches[m - 1];
    double sum = 0.0;
    for (double s : stretches) sum += s;
    report.mean_stretch = sum / static_cast<double>(m);
}

// The estimate, with the original's bridges given (simplify_graph has them
// already when it protected them) and kept_id holding, per original node,
// its simplified id or INVALID_NODE; the caller has checked `ch` against
// `original`.
DegradationReport estimate(const ArrayGraph& original, const ContractionResult& ch,
                           const ArrayGraph& simplified, const std::vector<uint32_t>& kept_id,
                           uint32_t samples, uint64_t seed, const std::vector<NodePair>& bridges) {
    const uint32_t n = original.node_count();
    DegradationReport report;
    const ContractionResult simplified_ch = build_ch(simplified);
    const CHQuery original_query(ch);
    const CHQuery simplified_query(simplified_ch);
    const ArrayGraph incoming = reverse_graph(original);
    NearestKept from_origin(original, kept_id);
    NearestKept to_destination(incoming, kept_id);

    Rng64 rng(seed);
    std::vector<double> stretches;
    const uint64_t max_attempts = 3 * static_cast<uint64_t>(samples);
    for (uint64_t attempt = 0; n > 0 && attempt < max_attempts && report.od_pairs_sampled < samples;
         ++attempt) {
        if (attempt % 64 == 0) check_interrupt();
        const uint32_t s = uniform_int<uint32_t>(rng, 0, n - 1);
        const uint32_t t = uniform_int<uint32_t>(rng, 0, n - 1);
        if (s == t) continue;
        const double d0 = original_query.distance(s, t);
        if (d0 == INF_WEIGHT || d0 == 0.0) continue;  // unconnected, or no trip to stretch
        ++report.pairs_connected_before;
        ++report.od_pairs_sampled;
        const auto [a, da] = from_origin.find(s);
        const auto [b, db] = to_destination.find(t);
        if (a == INVALID_NODE || b == INVALID_NODE || da == INF_WEIGHT || db == INF_WEIGHT) {
            ++report.pairs_disconnected;
            continue;
        }
        const double d1 = simplified_query.distance(a, b);
        if (d1 == INF_WEIGHT) {
            ++report.pairs_disconnected;
            continue;
        }
        ++report.pairs_connected_after;
        const double stretch = (db + (da + d1)) / d0;
        stretches.push_back(stretch >= 1.0 ? stretch : 1.0);  // NaN too
    }
    fill_stretch_figures(stretches, report);
    if (report.pairs_connected_before > 0)
        report.connectivity_ratio = static_cast<double>(report.pairs_connected_after) /
                                    static_cast<double>(report.pairs_connected_before);

    // A bridge survives when the simplified graph joins its ends in a
    // direction in which the original joins them.
    report.original_bridges = static_cast<uint32_t>(bridges.size());
    for (size_t i = 0; i < bridges.size(); ++i) {
        check_interrupt_at(i);
        const auto [u, v] = bridges[i];
        const uint32_t nu = kept_id[u], nv = kept_id[v];
        if (nu == INVALID_NODE || nv == INVALID_NODE) continue;
        if ((has_arc(original, u, v) && has_arc(simplified, nu, nv)) ||
            (has_arc(original, v, u) && has_arc(simplified, nv, nu)))
            ++report.preserved_bridges;
    }
    report.all_bridges_preserved = report.preserved_bridges == report.original_bridges;
    return report;
}

}  // namespace

DegradationReport estimate_degradation(const ArrayGraph& original, const ContractionResult& ch,
                                       const ArrayGraph& simplified,
                                       const std::vector<uint32_t>& /*new_to_original*/,
                                       const std::unordered_map<uint32_t, uint32_t>& original_to_new,
                                       uint32_t samples, uint64_t seed) {
    check_hierarchy_graph(ch, original);
    check_count("estimate_degradation", "samples", samples, MAX_SAMPLE_COUNT);
    const uint32_t n = original.node_count();
    std::vector<uint32_t> kept_id(n, INVALID_NODE);
    uint64_t entry = 0;
    for (auto [o, s] : original_to_new) {
        check_interrupt_at(entry++);
        if (s >= simplified.node_count())
            throw std::invalid_argument("node map entry " + std::to_string(o) + " -> " + std::to_string(s) +
                                        " is not below the simplified node count " +
                                        std::to_string(simplified.node_count()));
        if (o < n) kept_id[o] = s;
    }
    return estimate(original, ch, simplified, kept_id, samples, seed, find_bridges(original).bridges);
}

SimplificationResult simplify_graph(const ArrayGraph& graph, const ContractionResult* ch,
                                    const ShortcutIndex* shortcut_index, SimplificationConfig config) {
    if (ch && shortcut_index) check_same_hierarchy(*ch, *shortcut_index, graph);
    if (ch) check_hierarchy_graph(*ch, graph);
    if (ch && config.estimate_degradation)
        check_count("simplify_graph", "degradation_samples", config.degradation_samples, MAX_SAMPLE_COUNT);

    const uint32_t n = graph.node_count();
    SimplificationResult result;
    result.original_nodes = n;
    result.original_edges = graph.edge_count();

    std::vector<NodePair> bridges;
    bool have_bridges = false;
    std::vector<uint32_t> protected_input;  // input ids of bridge ends
    if (config.preserve_bridges) {
        bridges = find_bridges(graph).bridges;
        have_bridges = true;
        for (size_t i = 0; i < bridges.size(); ++i) {
            check_interrupt_at(i);
            protected_input.push_back(bridges[i].first);
            protected_input.push_back(bridges[i].second);
        }
    }

    // Running maps between the current graph and the input: new id -> input
    // id, and input id -> current id (INVALID_NODE once dropped).
    std::vector<uint32_t> new_to_original(n);
    std::vector<uint32_t> to_current(n);
    for (uint32_t v = 0; v < n; ++v) {
        check_interrupt_at(v);
        new_to_original[v] = to_current[v] = v;
    }
    const ArrayGraph* current = &graph;
    std::shared_ptr<ArrayGraph> current_owned;
    std::vector<DegradationReport::StageReport> stages;

    // Reserved at once: growing a set of millions of ids rehashes it in
    // one uninterruptible step. Its users read it as flags, in any order.
    auto protected_now = [&] {
        std::unordered_set<uint32_t> ids;
        ids.reserve(protected_input.size());
        for (size_t i = 0; i < protected_input.size(); ++i) {
            check_interrupt_at(i);
            const uint32_t p = protected_input[i];
            if (to_current[p] != INVALID_NODE) ids.insert(to_current[p]);
        }
        return ids;
    };
    auto finish_stage = [&](const char* name, SimplificationResult stage) {
        stages.push_back({name, current->node_count(), stage.simplified_nodes, current->edge_count(),
                          stage.simplified_edges});
        const std::vector<uint32_t> previous = new_to_original;
        new_to_original.assign(stage.new_to_original.size(), INVALID_NODE);
        std::fill(to_current.begin(), to_current.end(), INVALID_NODE);
        for (uint32_t g = 0; g < new_to_original.size(); ++g) {
            check_interrupt_at(g);
            uint32_t h = stage.new_to_original[g];
            if (h < previous.size()) h = previous[h];
            new_to_original[g] = h;
            to_current[h] = g;
        }
        current_owned = std::move(stage.graph);
        current = current_owned.get();
        check_interrupt();
    };

    if (config.edge_filter) finish_stage("edge_category_filter", filter_edges(*current, config.edge_filter));
    if (config.contract_degree2)
        finish_stage("degree2_contraction", contract_degree2(*current, protected_now(), {}));
    if (ch && config.ch_level_keep_fraction < 1.0) {
        ContractionResult levels;
        levels.num_nodes = current->node_count();
        levels.levels.resize(levels.num_nodes);
        for (uint32_t i = 0; i < levels.num_nodes; ++i) {
            check_interrupt_at(i);
            levels.levels[i] = new_to_original[i] < ch->levels.size() ? ch->levels[new_to_original[i]] : 0;
        }
        finish_stage("ch_level_pruning",
                     prune_by_ch_level(*current, levels, config.ch_level_keep_fraction, protected_now()));
    }

    result.graph = current_owned ? std::move(current_owned)
                                 : std::make_shared<ArrayGraph>(graph.offsets, graph.targets, graph.weights,
                                                                graph.coords);
    result.simplified_nodes = result.graph->node_count();
    result.simplified_edges = result.graph->edge_count();

    if (ch && config.estimate_degradation) {
        if (!have_bridges) bridges = find_bridges(graph).bridges;
        // The node map as a table over the original nodes: the map itself
        // is built last, so an interrupt during the estimate's hierarchy
        // build leaves no map of millions of entries to free on the way out.
        std::vector<uint32_t> kept_id(n, INVALID_NODE);
        for (uint32_t v = 0; v < new_to_original.size(); ++v) {
            check_interrupt_at(v);
            if (new_to_original[v] < n) kept_id[new_to_original[v]] = v;
        }
        result.degradation =
            estimate(graph, *ch, *result.graph, kept_id, config.degradation_samples, config.seed, bridges);
    }
    result.degradation.stages = std::move(stages);
    result.original_to_new.reserve(new_to_original.size());
    for (uint32_t v = 0; v < new_to_original.size(); ++v) {
        check_interrupt_at(v);
        result.original_to_new.emplace(new_to_original[v], v);
    }
    result.new_to_original = std::move(new_to_original);
    return result;
}

}  // namespace sontix
