// Registration area: graphs, contraction hierarchies and routing.
#include <cstring>

#include "analysis/validate_ch.h"
#include "core/ch_file.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/csv_loader.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "core/interrupt.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

void check_one_dimensional(const py::array& a) {
    if (a.ndim() != 1)
        throw std::domain_error("array has incorrect number of dimensions: " + std::to_string(a.ndim()) +
                                "; expected 1");
}

// Graph(offsets, targets, weights): checked copy of caller arrays into CSR.
std::shared_ptr<ArrayGraph> graph_from_arrays(const NodeIdArray& offsets, const NodeIdArray& targets,
                                              const py::array_t<double, py::array::forcecast>& weights) {
    check_one_dimensional(offsets.array);
    check_one_dimensional(targets.array);
    check_one_dimensional(weights);
    if (targets.array.shape(0) != weights.shape(0))
        throw std::runtime_error("targets and weights must have same length");
    std::vector<uint32_t> offset_values, target_values;
    offsets.to_ids("offsets", offset_values);
    targets.to_ids("targets", target_values);
    std::vector<double> weight_values(static_cast<size_t>(weights.shape(0)));
    if (weights.strides(0) == static_cast<py::ssize_t>(sizeof(double))) {
        copy_in_slices(reinterpret_cast<const char*>(weights.data()), weight_values.size() * sizeof(double),
                       reinterpret_cast<char*>(weight_values.data()));
    } else {
        auto w = weights.unchecked<1>();
        for (py::ssize_t i = 0; i < w.shape(0); ++i) {
            check_interrupt_at(static_cast<uint64_t>(i));
            weight_values[static_cast<size_t>(i)] = w(i);
        }
    }
    return std::make_shared<ArrayGraph>(
        make_checked_graph(std::move(offset_values), std::move(target_values), std::move(weight_values)));
}

// Graph.from_edges(num_nodes, edges): a list of (source, target, weight).
// The items are read from a snapshot of the list (a tuple holding a
// reference to each), and each item's tuple is held while its elements
// convert: the conversions run Python code (__index__, __float__, __iter__)
// that may change or empty the list, and must never free what is being read.
std::shared_ptr<ArrayGraph> graph_from_edges(uint32_t num_nodes, const py::list& edges) {
    check_node_count(num_nodes, "num_nodes");
    const py::tuple snapshot = py::reinterpret_steal<py::tuple>(PySequence_Tuple(edges.ptr()));
    if (!snapshot) throw py::error_already_set();
    std::vector<Edge> list;
    list.reserve(snapshot.size());
    for (const py::handle item : snapshot) {
        check_interrupt_at(list.size());
        const py::tuple t = py::isinstance<py::tuple>(item)
                                ? py::reinterpret_borrow<py::tuple>(item)
                                : py::tuple(py::reinterpret_borrow<py::object>(item));
        if (t.size() < 1) throw py::index_error("tuple index out of range");
        uint32_t source = t[0].cast<uint32_t>();
        if (t.size() < 2) throw py::index_error("tuple index out of range");
        uint32_t target = t[1].cast<uint32_t>();
        if (t.size() < 3) throw py::index_error("tuple index out of range");
        double weight = t[2].cast<double>();
        list.push_back(Edge{source, target, weight, 0.0, {}});
    }
    return std::make_shared<ArrayGraph>(num_nodes, std::move(list));
}

std::shared_ptr<ArrayGraph> graph_from_csv(const std::string& path, const std::string& source_col,
                                           const std::string& target_col, const std::string& weight_col,
                                           bool bidirectional) {
    CSVConfig config;
    config.path = path;
    config.source_col = source_col;
    config.target_col = target_col;
    config.weight_col = weight_col;
    config.bidirectional = bidirectional;
    return to_shared(load_csv_graph(config));
}

RouteResult checked_route(const CHQuery& query, uint32_t source, uint32_t target) {
    check_route_ends(source, target, query.num_nodes());
    return query.route(source, target);
}

// q.distance_matrix(origins, destinations): a (len(origins), len(destinations))
// float64 array, row-major.
py::array_t<double> distance_matrix(const CHQuery& query, const std::vector<uint32_t>& origins,
                                    const std::vector<uint32_t>& destinations) {
    check_nodes(origins, query.num_nodes(), "origins");
    check_nodes(destinations, query.num_nodes(), "destinations");
    std::vector<double> flat = query.distance_matrix(origins, destinations);
    py::array_t<double> result(
        {static_cast<py::ssize_t>(origins.size()), static_cast<py::ssize_t>(destinations.size())});
    copy_in_slices(flat.data(), flat.size(), result.mutable_data());
    return result;
}

ValidationReport validate(const ArrayGraph& graph, const CHQuery& query, const std::string& mode,
                          uint32_t pairs) {
    ValidationConfig config;
    if (mode != "exhaustive" && mode != "sampled")
        throw std::invalid_argument("mode must be 'exhaustive' or 'sampled', got '" + mode + "'");
    config.mode = mode == "exhaustive" ? 0 : 1;
    config.pairs = pairs;
    config.seed = 42;
    config.tolerance = 1e-6;
    config.stop_on_first_mismatch = false;
    return validate_ch(graph, query, config);
}

}  // namespace

void register_graphs(py::module_& m) {
    py::class_<RouteResult>(m, "RouteResult")
        .def_readonly("distance", &RouteResult::distance)
        .def_readonly("path", &RouteResult::path)
        .def("__repr__", [](const RouteResult& r) -> std::string {
            if (r.distance == INF_WEIGHT) return "RouteResult(no path)";
            return "RouteResult(distance=" + repr_number(r.distance) +
                   ", path_len=" + std::to_string(r.path.size()) + ")";
        });

    py::class_<ValidationReport>(m, "ValidationReport")
        .def_readonly("passed", &ValidationReport::passed)
        .def_readonly("pairs_tested", &ValidationReport::pairs_tested)
        .def_readonly("mismatches", &ValidationReport::mismatches)
        .def_readonly("max_absolute_error", &ValidationReport::max_absolute_error)
        .def("__repr__", [](const ValidationReport& r) {
            return "ValidationReport(passed=" + repr_bool(r.passed) +
                   ", tested=" + std::to_string(r.pairs_tested) +
                   ", mismatches=" + std::to_string(r.mismatches) + ")";
        });

    py::class_<ArrayGraph, std::shared_ptr<ArrayGraph>>(m, "Graph")
        .def(py::init(&graph_from_arrays), py::arg("offsets"), py::arg("targets"), py::arg("weights"),
             "Create graph from CSR arrays (offsets, targets, weights)")
        .def_static("from_csv", &graph_from_csv, py::arg("path"), py::arg("source_col") = "source",
                    py::arg("target_col") = "target", py::arg("weight_col") = "weight",
                    py::arg("bidirectional") = false)
        .def_static("from_edges", &graph_from_edges, py::arg("num_nodes"), py::arg("edges"),
                    "Create from list of (source, target, weight) tuples")
        .def_static(
            "load", [](const std::string& path) { return to_shared(load_graph(path)); }, py::arg("path"))
        .def(
            "save", [](const ArrayGraph& g, const std::string& path) { save_graph(g, path); },
            py::arg("path"))
        .def_property_readonly("node_count", &ArrayGraph::node_count)
        .def_property_readonly("edge_count", &ArrayGraph::edge_count)
        .def("__repr__", [](const ArrayGraph& g) {
            return "Graph(nodes=" + std::to_string(g.node_count()) +
                   ", edges=" + std::to_string(g.edge_count()) + ")";
        });

    py::class_<ContractionResult>(m, "CH")
        .def_readonly("num_nodes", &ContractionResult::num_nodes)
        .def(
            "save", [](const ContractionResult& ch, const std::string& path) { save_ch(ch, path); },
            py::arg("path"))
        .def_static(
            "load", [](const std::string& path) { return load_ch(path); }, py::arg("path"))
        .def("__repr__", [](const ContractionResult& ch) {
            return "CH(nodes=" + std::to_string(ch.num_nodes) +
                   ", up_edges=" + std::to_string(ch.up_targets.size()) +
                   ", down_edges=" + std::to_string(ch.down_targets.size()) + ")";
        });

    py::class_<CHQuery>(m, "CHQuery")
        .def(py::init<const ContractionResult&>(), py::arg("ch"), py::keep_alive<1, 2>())
        .def("route", &checked_route, py::arg("source"), py::arg("target"))
        .def(
            "distance",
            [](const CHQuery& q, uint32_t source, uint32_t target) {
                check_route_ends(source, target, q.num_nodes());
                return q.distance(source, target);
            },
            py::arg("source"), py::arg("target"))
        .def("distance_matrix", &distance_matrix, py::arg("origins"), py::arg("destinations"),
             "Compute distance matrix, returns numpy array (origins x destinations)");

    m.def(
        "build_ch", [](const ArrayGraph& graph) { return build_ch(graph, CHBuildConfig{}, {}); },
        py::arg("graph"), "Build contraction hierarchy from graph");
    m.def("route", &checked_route, py::arg("ch_query"), py::arg("source"), py::arg("target"));
    m.def("validate", &validate, py::arg("graph"), py::arg("ch_query"), py::arg("mode") = "sampled",
          py::arg("pairs") = 10000);

    m.def(
        "make_grid_graph",
        [](uint32_t rows, uint32_t cols) { return to_shared(make_grid_graph(rows, cols)); }, py::arg("rows"),
        py::arg("cols"));
    m.def(
        "make_random_graph",
        [](uint32_t n, uint32_t m_edges, double min_w, double max_w, uint64_t seed) {
            return to_shared(make_random_graph(n, m_edges, min_w, max_w, seed));
        },
        py::arg("n"), py::arg("m"), py::arg("min_w") = 1.0, py::arg("max_w") = 100.0, py::arg("seed") = 42);
    m.def(
        "make_tree_with_bridges",
        [](uint32_t n, uint32_t extra_edges, uint64_t seed) {
            return to_shared(make_tree_with_bridges(n, extra_edges, seed));
        },
        py::arg("n"), py::arg("extra_edges"), py::arg("seed") = 42);
    m.def(
        "dijkstra_pair",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target) {
            check_route_ends(source, target, graph.node_count());
            return dijkstra_pair(graph, source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"));
}

}  // namespace sontix::python
