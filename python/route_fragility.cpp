// Route fragility: the fragility of each edge of a route (one pair or a
// batch), replacement paths (exact and approximate), alternative routes, the
// validators, and fragility filtered through landmark lower bounds.
#include "analysis/route_fragility.h"
#include "analysis/alternative_routes.h"
#include "analysis/bernstein.h"
#include "analysis/filtered_fragility.h"
#include "analysis/replacement_paths.h"
#include "analysis/validate_fragility.h"
#include "core/blocked_query.h"
#include "core/landmarks.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Shared by both validators. Only sample_count and tolerance come from Python; the seed is fixed
// at 42, so repeated calls with equal arguments run with the same seed.
FragilityValidationConfig validation_config(uint32_t sample_count, double tolerance) {
    FragilityValidationConfig config;
    config.sample_count = sample_count;
    config.seed = 42;
    config.tolerance = tolerance;
    return config;
}

// The objects must belong together (ValueError) before the ids are checked
// (IndexError).
FilteredFragilityResult filtered_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                           const ArrayGraph& graph, const LandmarkData& landmarks,
                                           uint32_t source, uint32_t target, FilterConfig config) {
    // The landmarks are matched to the same graph as the hierarchy and index, so all four objects
    // have been checked against graph before graph.node_count() bounds the ids.
    check_same_hierarchy(ch, shortcut_index, graph);
    check_landmark_graph(landmarks, graph);
    check_route_ends(source, target, graph.node_count());
    // config arrives by value, so the Python FilterConfig is left unchanged whatever the call does
    // with its copy.
    return filtered_route_fragility(ch, shortcut_index, graph, landmarks, source, target, config);
}

}  // namespace

// These result classes are registered early in the module body, ahead of the shortcut index and
// the fragility functions, so signatures that return them show the Python names.
void register_route_fragility_results(py::module_& m) {
    bound_class<EdgeFragility>(m, "EdgeFragility")
        .def_readonly("source", &EdgeFragility::source)
        .def_readonly("target", &EdgeFragility::target)
        .def_readonly("replacement_distance", &EdgeFragility::replacement_distance)
        .def_readonly("fragility_ratio", &EdgeFragility::fragility_ratio)
        .def("__repr__", [](const EdgeFragility& e) {
            // An infinite ratio is written as the text inf instead of going through repr_number.
            // For example, source 3, target 7 and an infinite ratio print as
            // EdgeFragility(edge=(3,7), ratio=inf).
            return "EdgeFragility(edge=(" + std::to_string(e.source) + "," + std::to_string(e.target) +
                   "), ratio=" + (std::isinf(e.fragility_ratio) ? "inf" : repr_number(e.fragility_ratio)) +
                   ")";
        });

    // bottleneck returns a reference into the result with reference_internal. The returned
    // EdgeFragility therefore keeps this FragilityResult alive while Python holds it.
    bound_class<FragilityResult>(m, "FragilityResult")
        .def_readonly("primary_distance", &FragilityResult::primary_distance)
        .def_readonly("primary_path", &FragilityResult::primary_path)
        .def_readonly("edge_fragilities", &FragilityResult::edge_fragilities)
        .def("valid", &FragilityResult::valid)
        .def("bottleneck_index", &FragilityResult::bottleneck_index)
        .def("bottleneck", &FragilityResult::bottleneck, py::return_value_policy::reference_internal)
        .def("__repr__", [](const FragilityResult& r) -> std::string {
            // A result that fails valid() prints a fixed text and none of its fields.
            if (!r.valid()) return "FragilityResult(no path)";
            return "FragilityResult(distance=" + repr_number(r.primary_distance) +
                   ", path_len=" + std::to_string(r.primary_path.size()) +
                   ", edges=" + std::to_string(r.edge_fragilities.size()) + ")";
        });

    // Read-only; the repr shows distance, stretch and sharing but leaves out the path.
    bound_class<AlternateRouteResult>(m, "AlternateRouteResult")
        .def_readonly("distance", &AlternateRouteResult::distance)
        .def_readonly("path", &AlternateRouteResult::path)
        .def_readonly("sharing", &AlternateRouteResult::sharing)
        .def_readonly("stretch", &AlternateRouteResult::stretch)
        .def("__repr__", [](const AlternateRouteResult& r) {
            return "AlternateRouteResult(distance=" + repr_number(r.distance) +
                   ", stretch=" + repr_number(r.stretch) + ", sharing=" + repr_number(r.sharing) + ")";
        });
}

// The configs come first, then the report, then the functions that take or return them, so every
// default and signature can name the Python class.
void register_route_fragility(py::module_& m) {
    record_class<ViaPathConfig>(m, "ViaPathConfig")
        .def(py::init<>())
        .def_readwrite("max_stretch", &ViaPathConfig::max_stretch)
        .def_readwrite("max_sharing", &ViaPathConfig::max_sharing)
        .def_readwrite("max_alternatives", &ViaPathConfig::max_alternatives);

    record_class<BernsteinConfig>(m, "BernsteinConfig")
        .def(py::init<>())
        .def_readwrite("epsilon", &BernsteinConfig::epsilon);

    // Read-only; the repr shows passed through repr_bool and three of the counts, leaving out
    // max_absolute_error.
    bound_class<FragilityValidationReport>(m, "FragilityValidationReport")
        .def_readonly("passed", &FragilityValidationReport::passed)
        .def_readonly("pairs_tested", &FragilityValidationReport::pairs_tested)
        .def_readonly("edges_tested", &FragilityValidationReport::edges_tested)
        .def_readonly("mismatches", &FragilityValidationReport::mismatches)
        .def_readonly("max_absolute_error", &FragilityValidationReport::max_absolute_error)
        .def("__repr__", [](const FragilityValidationReport& r) {
            return "FragilityValidationReport(passed=" + repr_bool(r.passed) +
                   ", pairs=" + std::to_string(r.pairs_tested) + ", edges=" + std::to_string(r.edges_tested) +
                   ", mismatches=" + std::to_string(r.mismatches) + ")";
        });

    // Python cannot pass a FragilityConfig here: the call always uses a default-constructed one.
    m.def(
        "route_fragility",
        [](const ContractionResult& ch, const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
           uint32_t source, uint32_t target) {
            check_same_hierarchy(ch, shortcut_index, graph);  // ValueError before IndexError
            check_route_ends(source, target, graph.node_count());
            return route_fragility(ch, shortcut_index, graph, source, target, FragilityConfig());
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("source"), py::arg("target"),
        "Compute edge fragility for every edge on the shortest s-t path");
    // Every pair is checked against the graph's node count before batch_fragility starts, so a
    // single bad id fails the whole call before any pair is computed.
    m.def(
        "batch_fragility",
        [](const ContractionResult& ch, const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
           const std::vector<std::pair<uint32_t, uint32_t>>& pairs) {
            check_same_hierarchy(ch, shortcut_index, graph);  // ValueError before IndexError
            check_node_pairs(pairs, graph.node_count(), "pairs");
            return batch_fragility(ch, shortcut_index, graph, pairs, FragilityConfig());
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("pairs"),
        "Batch fragility for multiple O-D pairs (parallelized with OpenMP)");

    // No graph is passed here, so source and target are bounded by the hierarchy's num_nodes, and
    // there is no matching check to run.
    m.def(
        "find_alternative_routes",
        [](const ContractionResult& ch, uint32_t source, uint32_t target, ViaPathConfig config) {
            check_route_ends(source, target, ch.num_nodes);
            return find_alternative_routes(ch, source, target, config);
        },
        py::arg("ch"), py::arg("source"), py::arg("target"), py::arg("config") = ViaPathConfig(),
        "Find alternative routes via the via-path method (Quendar et al.)");
    // Works on the graph alone, without a hierarchy, so only the two ids are checked before the
    // computation.
    m.def(
        "hershberger_suri",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target) {
            check_route_ends(source, target, graph.node_count());
            return hershberger_suri(graph, source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"),
        "Exact replacement paths via Hershberger-Suri SPT sensitivity analysis");
    // Uses the same checks as hershberger_suri. Its default BernsteinConfig() converts because
    // that record is registered above.
    m.def(
        "bernstein_approx",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target, BernsteinConfig config) {
            check_route_ends(source, target, graph.node_count());
            return bernstein_approx(graph, source, target, config);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"), py::arg("config") = BernsteinConfig(),
        "(1+epsilon)-approximate replacement paths via Bernstein's method");
    // The lambda checks nothing itself: the three objects go straight to validate_fragility with
    // the config built by validation_config.
    m.def(
        "validate_fragility",
        [](const ContractionResult& ch, const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
           uint32_t sample_count, double tolerance) {
            return validate_fragility(ch, shortcut_index, graph, validation_config(sample_count, tolerance));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("sample_count") = 100,
        py::arg("tolerance") = 1e-06, "Validate route_fragility against naive leave-one-out Dijkstra");
    // Shares validation_config with validate_fragility, so this validator also runs with seed 42.
    m.def(
        "validate_shortcut_interaction",
        [](const ContractionResult& ch, const ShortcutIndex& shortcut_index, const ArrayGraph& graph,
           uint32_t sample_count, double tolerance) {
            return validate_shortcut_interaction(ch, shortcut_index, graph,
                                                 validation_config(sample_count, tolerance));
        },
        py::arg("ch"), py::arg("shortcut_index"), py::arg("graph"), py::arg("sample_count") = 100,
        py::arg("tolerance") = 1e-06,
        "Validate blocked CH query against reference Dijkstra on uncontracted graph");
}

// The module body calls this after register_landmarks, since filtered_route_fragility takes a
// LandmarkData and its signature should show the Python name.
void register_filtered_fragility(py::module_& m) {
    record_class<FilterConfig>(m, "FilterConfig")
        .def(py::init<>())
        .def_readwrite("ch_level_percentile", &FilterConfig::ch_level_percentile)
        .def_readwrite("skip_ratio_threshold", &FilterConfig::skip_ratio_threshold)
        .def_readwrite("use_ch_level_filter", &FilterConfig::use_ch_level_filter)
        .def_readwrite("use_alt_filter", &FilterConfig::use_alt_filter);
    // FragilityResult is named as a second type here. Its class is already registered in
    // register_route_fragility_results, which the module body calls earlier.
    bound_class<FilteredFragilityResult, FragilityResult>(m, "FilteredFragilityResult")
        .def_readonly("edges_screened", &FilteredFragilityResult::edges_screened)
        .def_readonly("edges_computed", &FilteredFragilityResult::edges_computed);
    // The default FilterConfig() converts because the record is registered at the top of this
    // function. The object and id checks run in filtered_fragility above.
    m.def("filtered_route_fragility", &filtered_fragility, py::arg("ch"), py::arg("shortcut_index"),
          py::arg("graph"), py::arg("landmarks"), py::arg("source"), py::arg("target"),
          py::arg("config") = FilterConfig(), "Route fragility with filter-then-verify pipeline");
}

}  // namespace sontix::python
