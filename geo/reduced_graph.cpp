#include "geo/reduced_graph.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>

#include "core/ch_query.h"
#include "core/geometry.h"
#include "core/interrupt.h"
#include "geo/coarsening.h"

namespace sontix {

namespace {

// The regions as both public entry points hold them, without copying rings,
// and the graph whose nodes an assignment assigned (none for a plain list).
struct RegionView {
    std::vector<const std::string*> ids;
    std::vector<const std::vector<Coord>*> boundaries;
    const std::optional<GraphIdentity>* built_on = nullptr;
    const BorderEdgeResult* border = nullptr;  // the assignment's summary, checked though not read
};

// Node ids grouped by a key in 0 .. key_count - 1, each group ascending (a
// counting pass over nodes in ascending order).
struct Groups {
    std::vector<uint32_t> offsets;
    std::vector<uint32_t> nodes;

    template <class KeyOf>
    Groups(uint32_t key_count, const std::vector<uint32_t>& candidates, KeyOf&& key_of)
        : offsets(static_cast<size_t>(key_count) + 1, 0), nodes(candidates.size()) {
        for (size_t i = 0; i < candidates.size(); ++i) {
            check_interrupt_at(i);
            ++offsets[key_of(candidates[i]) + 1];
        }
        for (uint32_t k = 0; k < key_count; ++k) {
            check_interrupt_at(k);
            offsets[k + 1] += offsets[k];
        }
        std::vector<uint32_t> next(offsets.begin(), offsets.end() - 1);
        for (size_t i = 0; i < candidates.size(); ++i) {
            check_interrupt_at(i);
            nodes[next[key_of(candidates[i])]++] = candidates[i];
        }
    }
};

void check_inputs(const ArrayGraph& graph, const ContractionResult& ch,
                  const std::vector<int32_t>& node_region, const RegionView& regions,
                  const ReducedGraphConfig& config) {
    const size_t region_count = regions.ids.size();
    if (node_region.size() != graph.node_count())
        throw std::invalid_argument("node_region size must equal graph.node_count()");
    if (regions.built_on != nullptr && regions.built_on->has_value())
        check_graph_identity(**regions.built_on, graph, "region assignment");
    check_hierarchy_graph(ch, graph);
    for (size_t v = 0; v < node_region.size(); ++v) {
        check_interrupt_at(v);
        if (node_region[v] >= 0 && static_cast<size_t>(node_region[v]) >= region_count)
            throw std::invalid_argument("node_region[" + std::to_string(v) +
                                        "] = " + std::to_string(node_region[v]) +
                                        " is not below the region count " + std::to_string(region_count));
    }
    if (regions.border != nullptr) check_border_source(*regions.border, graph, node_region);
    // Ids key central_of and the pairs of the inter-region analyses: a
    // second region with an id would silently take over the first one's. So
    // here every region needs an id of its own, "" included.
    if (const std::optional<std::string> repeated = repeated_region_id(regions.ids, true))
        throw std::invalid_argument(*repeated +
                                    " (a reduced graph names every region by its id; an empty id often "
                                    "means the id property was not found)");
    if (!is_member(config.method))
        throw std::invalid_argument("method is not a ReducedGraphConfig::Centrality member");
    if (config.method == ReducedGraphConfig::Centrality::PROVIDED &&
        config.precomputed_centrals.size() != region_count)
        throw std::invalid_argument(
            "ReducedGraphConfig::PROVIDED requires precomputed_centrals of length == "
            "regions.size()");
    // A central names a node of the graph, or none (INVALID_NODE); a node of
    // another region is no central of this one and leaves it without one.
    if (config.method == ReducedGraphConfig::Centrality::PROVIDED)
        for (size_t r = 0; r < region_count; ++r) {
            const uint32_t central = config.precomputed_centrals[r];
            if (central != INVALID_NODE && central >= graph.node_count())
                throw std::out_of_range(
                    "precomputed_centrals[" + std::to_string(r) + "] = " + std::to_string(central) +
                    " is out of range for a graph of " + std::to_string(graph.node_count()) + " nodes");
        }
    if (config.method == ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID &&
        std::all_of(regions.boundaries.begin(), regions.boundaries.end(),
                    [](const std::vector<Coord>* b) { return b->empty(); }))
        throw std::invalid_argument(
            "GEOMETRIC_CENTROID needs region boundaries, and no region has a boundary "
            "vertex (an assignment loaded from a file stores none): use HIGHEST_DEGREE "
            "or PROVIDED");
}

// Central node of each region (INVALID_NODE for none), by the method's rule;
// `members` groups the nodes of each region in ascending id.
std::vector<uint32_t> choose_centrals(const ArrayGraph& graph, const std::vector<int32_t>& node_region,
                                      const RegionView& regions, const Groups& members,
                                      const ReducedGraphConfig& config) {
    const uint32_t region_count = static_cast<uint32_t>(regions.ids.size());
    std::vector<uint32_t> central(region_count, INVALID_NODE);
    InterruptCountdown<> interrupt;  // ticked per member and boundary vertex visited
    for (uint32_t r = 0; r < region_count; ++r) {
        check_interrupt_at(r);
        const uint32_t* first = members.nodes.data() + members.offsets[r];
        const uint32_t* last = members.nodes.data() + members.offsets[r + 1];
        if (config.method == ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID) {
            const std::vector<Coord>& boundary = *regions.boundaries[r];
            if (first == last || boundary.empty()) continue;
            Coord mean{0.0, 0.0};
            for (const Coord& c : boundary) {
                interrupt.tick();
                mean.lat += c.lat;
                mean.lon += c.lon;
            }
            mean.lat /= static_cast<double>(boundary.size());
            mean.lon /= static_cast<double>(boundary.size());
            // A boundary written on both sides of the 180th meridian: its
            // mean longitude along the narrowest arc holding its vertices,
            // not half way round the globe.
            if (const LongitudeArc arc = longitude_arc(boundary); !arc.plain) mean.lon = arc.mean(boundary);
            // Haversine gives D asin(sqrt(h)) >= D sqrt(h), with
            // h = sin^2(dlat/2) + cos(lat1) cos(lat2) sin^2(dlon/2). Bounding
            // each sine below by x - x^3/6 (x >= 0) and both cosines by the
            // least cosine over the members' and the centroid's latitudes
            // gives a lower bound without trigonometry. The member of least
            // bound gives an upper bound on the nearest distance; members
            // whose bound lies clearly above it (margins far beyond rounding
            // and underflow) can be neither nearer nor equal, and their
            // haversine is skipped. The first member (the initial choice) and
            // members with a non-finite coordinate are never skipped, so a
            // NaN distance keeps the choice it would keep without the bound.
            double lat_lo = mean.lat, lat_hi = mean.lat;
            for (const uint32_t* u = first; u != last; ++u) {
                interrupt.tick();
                if (*u >= graph.coords.size() || !std::isfinite(graph.coords[*u].lat)) continue;
                lat_lo = std::min(lat_lo, graph.coords[*u].lat);
                lat_hi = std::max(lat_hi, graph.coords[*u].lat);
            }
            // Over a latitude range within the poles, the cosine is least at an end.
            const double least_cos =
                lat_lo >= -90.0 && lat_hi <= 90.0
                    ? std::max(0.0, std::min(std::cos(lat_lo * DEG_TO_RAD), std::cos(lat_hi * DEG_TO_RAD)))
                    : 0.0;
            auto sine_bound = [](double degrees) {
                const double x = 0.5 * std::fabs(degrees) * DEG_TO_RAD;
                return std::max(0.0, x * (1.0 - x * x * (1.0 / 6.0)));
            };
            // Squared and divided by D^2, so neither pass takes a root.
            auto scaled_square_bound = [&](uint32_t u) {
                const double a = sine_bound(graph.coords[u].lat - mean.lat);
                const double b = least_cos * sine_bound(lon_step(mean.lon, graph.coords[u].lon));
                return a * a + b * b;
            };
            const uint32_t* closest = nullptr;
            double closest_bound = INF_WEIGHT;
            for (const uint32_t* u = first; u != last; ++u) {
                interrupt.tick();
                if (*u >= graph.coords.size() || !std::isfinite(graph.coords[*u].lat) ||
                    !std::isfinite(graph.coords[*u].lon))
                    continue;
                const double bound = scaled_square_bound(*u);
                if (closest == nullptr || bound < closest_bound) {
                    closest = u;
                    closest_bound = bound;
                }
            }
            // Skip u when D sqrt(bound(u)) (1 - 1e-9) > limit + 1e-6 m.
            const double limit =
                closest != nullptr ? haversine_meters(mean, graph.coords[*closest]) : INF_WEIGHT;
            const double reach = (limit + 1e-6) / ((1.0 - 1e-9) * EARTH_DIAMETER_M);
            const double skip_above = reach * reach;
            double best = INF_WEIGHT;
            for (const uint32_t* u = first; u != last; ++u) {
                interrupt.tick();
                if (*u >= graph.coords.size()) continue;
                const Coord& c = graph.coords[*u];
                if (central[r] != INVALID_NODE && std::isfinite(c.lat) && std::isfinite(c.lon) &&
                    scaled_square_bound(*u) > skip_above)
                    continue;
                const double d = haversine_meters(mean, graph.coords[*u]);
                if (central[r] == INVALID_NODE || d < best) {
                    best = d;
                    central[r] = *u;
                }
            }
        } else if (config.method == ReducedGraphConfig::Centrality::HIGHEST_DEGREE) {
            uint32_t best = 0;
            for (const uint32_t* u = first; u != last; ++u) {
                interrupt.tick();
                if (graph.degree(*u) > best) {
                    best = graph.degree(*u);
                    central[r] = *u;
                }
            }
        } else {  // PROVIDED
            const uint32_t c = config.precomputed_centrals[r];
            if (c != INVALID_NODE && c < graph.node_count() && node_region[c] == static_cast<int32_t>(r))
                central[r] = c;
        }
    }
    return central;
}

ReducedGraph build(const ArrayGraph& graph, const ContractionResult& ch,
                   const std::vector<int32_t>& node_region, const RegionView& regions,
                   const ReducedGraphConfig& config) {
    ReducedGraph result;
    const uint32_t region_count = static_cast<uint32_t>(regions.ids.size());
    if (region_count == 0) return result;
    check_inputs(graph, ch, node_region, regions, config);
    const uint32_t n = graph.node_count();

    std::vector<uint32_t> assigned;
    for (uint32_t u = 0; u < n; ++u) {
        check_interrupt_at(u);
        if (node_region[u] >= 0) assigned.push_back(u);
    }
    auto region_of = [&](uint32_t v) { return static_cast<uint32_t>(node_region[v]); };
    const std::vector<uint32_t> central = [&] {
        const Groups members(region_count, assigned, region_of);
        return choose_centrals(graph, node_region, regions, members, config);
    }();

    // Border nodes: both ends of every edge between two regions.
    std::vector<uint8_t> on_border(n, 0);
    for (size_t i = 0; i < assigned.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t u = assigned[i];
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const uint32_t v = graph.targets[e];
            if (node_region[v] >= 0 && node_region[v] != node_region[u]) on_border[u] = on_border[v] = 1;
        }
    }
    std::vector<uint32_t> border;
    for (size_t i = 0; i < assigned.size(); ++i) {
        check_interrupt_at(i);
        if (on_border[assigned[i]]) border.push_back(assigned[i]);
    }

    // Numbering: centrals in region order, then the other border nodes.
    std::vector<uint32_t> reduced_id(n, INVALID_NODE);
    auto number = [&](uint32_t u) {
        reduced_id[u] = static_cast<uint32_t>(result.reduced_to_original.size());
        result.reduced_to_original.push_back(u);
    };
    for (uint32_t r = 0; r < region_count; ++r) {
        if (central[r] == INVALID_NODE) continue;
        number(central[r]);
        result.central_of.emplace(*regions.ids[r], reduced_id[central[r]]);
    }
    for (size_t i = 0; i < border.size(); ++i) {
        check_interrupt_at(i);
        if (reduced_id[border[i]] == INVALID_NODE) number(border[i]);
    }
    const uint32_t reduced_count = static_cast<uint32_t>(result.reduced_to_original.size());
    result.original_to_reduced.reserve(reduced_count);
    for (uint32_t i = 0; i < reduced_count; ++i) {
        check_interrupt_at(i);
        result.original_to_reduced.emplace(result.reduced_to_original[i], i);
    }

    // Inside regions: central -> border node and back, each by its own
    // hierarchy distance, through one query object. Point-to-point searches
    // stop at the meeting bound; the one-to-many buckets would climb every
    // border node's whole upward search space, far more on large graphs.
    std::vector<WeightedArc> arcs;
    arcs.reserve(2 * border.size());
    const CHQuery query(ch);
    const Groups border_by_region(region_count, border, region_of);
    for (uint32_t r = 0; r < region_count; ++r) {
        const uint32_t p = central[r];
        if (p == INVALID_NODE) continue;
        check_interrupt();
        for (uint32_t k = border_by_region.offsets[r]; k < border_by_region.offsets[r + 1]; ++k) {
            check_interrupt();  // two hierarchy queries per border node
            const uint32_t u = border_by_region.nodes[k];
            if (u == p) continue;
            const double out = query.distance(p, u);
            if (out != INF_WEIGHT) arcs.push_back({reduced_id[p], reduced_id[u], out});
            const double back = query.distance(u, p);
            if (back != INF_WEIGHT) arcs.push_back({reduced_id[u], reduced_id[p], back});
        }
    }

    // Across regions: every crossing edge with its own weight.
    for (size_t i = 0; i < border.size(); ++i) {
        check_interrupt_at(i);
        const uint32_t u = border[i];
        const int32_t a = node_region[u];
        for (uint32_t e = graph.offsets[u]; e < graph.offsets[u + 1]; ++e) {
            check_interrupt_at(e);
            const uint32_t v = graph.targets[e];
            const int32_t b = node_region[v];
            if (b < 0 || b == a) continue;
            arcs.push_back({reduced_id[u], reduced_id[v], graph.weights[e]});
            result.crossing_edges[RegionPair{std::min(a, b), std::max(a, b)}].emplace_back(reduced_id[u],
                                                                                           reduced_id[v]);
        }
    }

    std::vector<Coord> coords(reduced_count, Coord{0.0, 0.0});
    result.node_region.resize(reduced_count);
    for (uint32_t i = 0; i < reduced_count; ++i) {
        check_interrupt_at(i);
        const uint32_t u = result.reduced_to_original[i];
        if (u < graph.coords.size()) coords[i] = graph.coords[u];
        result.node_region[i] = *regions.ids[region_of(u)];
    }
    result.is_central.assign(reduced_count, false);
    for (const auto& [id, i] : result.central_of) result.is_central[i] = true;
    result.graph = std::make_unique<ArrayGraph>(pack_arcs(reduced_count, arcs, std::move(coords)));
    return result;
}

}  // namespace

ReducedGraph build_reduced_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                 const std::vector<int32_t>& node_region,
                                 const std::vector<RegionInfo>& regions, const ReducedGraphConfig& config) {
    RegionView view;
    for (const RegionInfo& region : regions) {
        view.ids.push_back(&region.id);
        view.boundaries.push_back(&region.boundary);
    }
    return build(graph, ch, node_region, view, config);
}

ReducedGraph build_reduced_geography_graph(const ArrayGraph& graph, const ContractionResult& ch,
                                           const RegionAssignment& assignment, const BorderEdgeResult& border,
                                           const ReducedGraphConfig& config) {
    RegionView view;
    view.built_on = &assignment.built_on;
    view.border = &border;
    for (const RegionSpec& region : assignment.regions) {
        view.ids.push_back(&region.region_id);
        view.boundaries.push_back(&region.boundary.vertices);
    }
    return build(graph, ch, assignment.region_index, view, config);
}

}  // namespace sontix
