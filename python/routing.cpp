// Hierarchies and routing: route results, the contraction hierarchy with its
// build options, file and validation, its queries (plain and with blocked
// edges), the shortcut index that blocked searches read, and Dijkstra's
// search on the graph itself.
#include "analysis/validate_ch.h"
#include "core/blocked_query.h"
#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/dijkstra.h"
#include "core/interrupt.h"
#include "core/shortcut_index.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Shared by CHQuery.route and the module-level route function, so both check each end against the
// query's node count before any search starts.
RouteResult checked_route(const CHQuery& query, uint32_t source, uint32_t target) {
    check_route_ends(source, target, query.num_nodes());
    return query.route(source, target);
}

// q.distance_matrix(origins, destinations): a (len(origins), len(destinations))
// float64 array, row-major.
py::array_t<double> distance_matrix(const CHQuery& query, const std::vector<uint32_t>& origins,
                                    const std::vector<uint32_t>& destinations) {
    // Both id lists are checked before the matrix is computed, so no distance is computed when
    // either list holds a bad id.
    check_nodes(origins, query.num_nodes(), "origins");
    check_nodes(destinations, query.num_nodes(), "destinations");
    // The flat result is row-major: with 2 origins and 3 destinations it holds 6 values, and the
    // distance from origin 1 to destination 2 sits at index 1 * 3 + 2 = 5.
    std::vector<double> flat = query.distance_matrix(origins, destinations);
    // The shape is (origins, destinations) as signed sizes, which is the type numpy shapes take;
    // an array built from a shape allocates its own buffer.
    py::array_t<double> result(
        {static_cast<py::ssize_t>(origins.size()), static_cast<py::ssize_t>(destinations.size())});
    // Fills the new array's own buffer from flat, so the returned array does not depend on flat,
    // which is destroyed when the function returns.
    copy_in_slices(flat.data(), flat.size(), result.mutable_data());
    return result;
}

ValidationReport validate(const ArrayGraph& graph, const CHQuery& query, const std::string& mode,
                          uint32_t pairs) {
    ValidationConfig config;
    // Any other string is refused before the config is used; pybind11 turns std::invalid_argument
    // into a Python ValueError.
    if (mode != "exhaustive" && mode != "sampled")
        throw std::invalid_argument("mode must be 'exhaustive' or 'sampled', got '" + mode + "'");
    // "exhaustive" becomes 0 and "sampled" becomes 1; no other value can reach this line.
    config.mode = mode == "exhaustive" ? 0 : 1;
    config.pairs = pairs;
    // Python cannot set the seed, tolerance or stop-on-first-mismatch flag: every call uses these
    // fixed values, and only mode and pairs come from the caller.
    config.seed = 42;
    config.tolerance = 1e-6;
    config.stop_on_first_mismatch = false;
    return validate_ch(graph, query, config);
}

// build_ch_with_config(graph, config): the options are copied whole, the
// members Python cannot see included; no progress is reported.
ContractionResult build_ch_with_config(const ArrayGraph& graph, CHBuildConfig config) {
    return build_ch(graph, config, {});
}

}  // namespace

// Both result types are read-only from Python: fields can be read but not set.
void register_route_results(py::module_& m) {
    bound_class<RouteResult>(m, "RouteResult")
        .def_readonly("distance", &RouteResult::distance)
        .def_readonly("path", &RouteResult::path)
        .def("__repr__", [](const RouteResult& r) -> std::string {
            // A distance equal to INF_WEIGHT is shown as no path instead of an infinite number,
            // whatever the path holds.
            if (r.distance == INF_WEIGHT) return "RouteResult(no path)";
            return "RouteResult(distance=" + repr_number(r.distance) +
                   ", path_len=" + std::to_string(r.path.size()) + ")";
        });

    // The repr leaves out max_absolute_error, which is still readable as a field.
    bound_class<ValidationReport>(m, "ValidationReport")
        .def_readonly("passed", &ValidationReport::passed)
        .def_readonly("pairs_tested", &ValidationReport::pairs_tested)
        .def_readonly("mismatches", &ValidationReport::mismatches)
        .def_readonly("max_absolute_error", &ValidationReport::max_absolute_error)
        .def("__repr__", [](const ValidationReport& r) {
            return "ValidationReport(passed=" + repr_bool(r.passed) +
                   ", tested=" + std::to_string(r.pairs_tested) +
                   ", mismatches=" + std::to_string(r.mismatches) + ")";
        });
}

void register_hierarchies(py::module_& m) {
    // The hierarchy is named CH in Python; save and load pass only the FilePath's value to the
    // file routines.
    bound_class<ContractionResult>(m, "CH")
        .def_readonly("num_nodes", &ContractionResult::num_nodes)
        .def(
            "save", [](const ContractionResult& ch, const FilePath& path) { save_ch(ch, path.value); },
            py::arg("path"))
        .def_static(
            "load", [](const FilePath& path) { return load_ch(path.value); }, py::arg("path"))
        .def("__repr__", [](const ContractionResult& ch) {
            // Up and down edge counts are the sizes of the two target arrays.
            return "CH(nodes=" + std::to_string(ch.num_nodes) +
                   ", up_edges=" + std::to_string(ch.up_targets.size()) +
                   ", down_edges=" + std::to_string(ch.down_targets.size()) + ")";
        });

    bound_class<CHQuery>(m, "CHQuery")
        .def(py::init<const ContractionResult&>(), py::arg("ch"), py::keep_alive<1, 2>())
        .def("route", &checked_route, py::arg("source"), py::arg("target"))
        .def(
            "distance",
            [](const CHQuery& q, uint32_t source, uint32_t target) {
                // The same end check as checked_route, done inline because distance returns only a
                // number.
                check_route_ends(source, target, q.num_nodes());
                return q.distance(source, target);
            },
            py::arg("source"), py::arg("target"))
        .def("distance_matrix", &distance_matrix, py::arg("origins"), py::arg("destinations"),
             "Compute distance matrix, returns numpy array (origins x destinations)");

    // Default build options and an empty progress argument; build_ch_with_config is the route to
    // other options.
    m.def(
        "build_ch", [](const ArrayGraph& graph) { return build_ch(graph, CHBuildConfig{}, {}); },
        py::arg("graph"), "Build contraction hierarchy from graph");
    m.def("route", &checked_route, py::arg("ch_query"), py::arg("source"), py::arg("target"));
    // Defaults to sampled validation of 10000 pairs.
    m.def("validate", &validate, py::arg("graph"), py::arg("ch_query"), py::arg("mode") = "sampled",
          py::arg("pairs") = 10000);
}

void register_dijkstra(py::module_& m) {
    m.def(
        "dijkstra_pair",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target) {
            // Ends are checked against the graph's own node count, since this search needs no
            // hierarchy.
            check_route_ends(source, target, graph.node_count());
            return dijkstra_pair(graph, source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"));
}

void register_shortcut_index(py::module_& m) {
    // The index keeps its CH alive; its repr reports size() under the label original_edges.
    bound_class<ShortcutIndex>(m, "ShortcutIndex")
        .def(py::init<const ContractionResult&>(), py::arg("ch"), py::keep_alive<1, 2>())
        .def("size", &ShortcutIndex::size)
        .def("__repr__", [](const ShortcutIndex& idx) {
            return "ShortcutIndex(original_edges=" + std::to_string(idx.size()) + ")";
        });
}

void register_hierarchy_options(py::module_& m) {
    // Only parallel and batch_size can be set from Python; every other member keeps its default
    // from the C++ constructor.
    record_class<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);
    m.def("build_ch_with_config", &build_ch_with_config, py::arg("graph"), py::arg("config"),
          "Build CH with custom configuration");
}

void register_blocked_query(py::module_& m) {
    // The three keep_alive calls tie the CH, index and graph (arguments 2, 3 and 4) to the query's
    // lifetime.
    bound_class<BlockedCHQuery>(m, "BlockedCHQuery")
        .def(py::init<const ContractionResult&, const ShortcutIndex&, const ArrayGraph&>(), py::arg("ch"),
             py::arg("idx"), py::arg("graph"), py::keep_alive<1, 2>(), py::keep_alive<1, 3>(),
             py::keep_alive<1, 4>())
        .def(
            "distance_blocking",
            [](const BlockedCHQuery& q, uint32_t source, uint32_t target,
               const std::vector<BlockedCHQuery::EdgePair>& blocked_edges) {
                // The node count comes from the graph, not the hierarchy, and bounds both the
                // route ends and every blocked pair.
                const uint32_t n = q.graph().node_count();
                check_route_ends(source, target, n);
                // Every blocked pair is checked before the search runs, so a bad pair refuses the
                // whole call.
                check_node_pairs(blocked_edges, n, "blocked_edges");
                return q.distance_blocking(source, target, blocked_edges);
            },
            py::arg("source"), py::arg("target"), py::arg("blocked_edges"),
            "Distance query with blocked edges");
}

}  // namespace sontix::python
