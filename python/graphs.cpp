// Graphs: the Graph class (from arrays, edge lists, CSV and its own file), the
// generated graphs, and one node's outgoing edges.
#include "core/csv_loader.h"
#include "core/generators.h"
#include "core/graph_file.h"
#include "core/interrupt.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

void check_one_dimensional(py::ssize_t ndim) {
    if (ndim != 1)
        throw std::domain_error("array has incorrect number of dimensions: " + std::to_string(ndim) +
                                "; expected 1");
}

// Graph(offsets, targets, weights): checked copy of caller arrays into CSR.
std::shared_ptr<ArrayGraph> graph_from_arrays(const NodeIdArray& offsets, const NodeIdArray& targets,
                                              const WeightArray& weights) {
    check_one_dimensional(offsets.ndim());
    check_one_dimensional(targets.ndim());
    check_one_dimensional(weights.ndim());
    if (targets.size() != weights.size())
        throw std::runtime_error("targets and weights must have same length");
    std::vector<uint32_t> offset_values, target_values;
    std::vector<double> weight_values;
    offsets.to_ids("offsets", offset_values);
    targets.to_ids("targets", target_values);
    weights.to_weights("weights", weight_values);
    return std::make_shared<ArrayGraph>(
        make_checked_graph(std::move(offset_values), std::move(target_values), std::move(weight_values)));
}

// Element `k` of the `i`-th item of Graph.from_edges, `t` its tuple, as T:
// a missing element raises IndexError as indexing the tuple does, one that
// does not convert TypeError naming the item and the element.
template <class T>
T edge_element(const py::tuple& t, size_t k, size_t i, py::handle item) {
    static constexpr const char* NAMES[] = {"source", "target", "weight"};
    if (t.size() <= k) throw py::index_error("tuple index out of range");
    try {
        return t[k].cast<T>();
    } catch (const py::cast_error&) {
        throw py::type_error(
            "edges[" + std::to_string(i) + "] = " + short_repr(item) + ": " + NAMES[k] + " " +
            short_repr(t[k]) + " is not " +
            (std::is_same_v<T, double> ? "a number" : "a node id (an int from 0 to 4294967295)"));
    }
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
    for (size_t i = 0; i < snapshot.size(); ++i) {
        const py::handle item = snapshot[i];
        check_interrupt_at(i);
        const py::tuple t = py::isinstance<py::tuple>(item)
                                ? py::reinterpret_borrow<py::tuple>(item)
                                : py::tuple(py::reinterpret_borrow<py::object>(item));
        uint32_t source = edge_element<uint32_t>(t, 0, i, item);
        uint32_t target = edge_element<uint32_t>(t, 1, i, item);
        double weight = edge_element<double>(t, 2, i, item);
        list.push_back(Edge{source, target, weight, 0.0, {}});
    }
    return std::make_shared<ArrayGraph>(num_nodes, std::move(list));
}

std::shared_ptr<ArrayGraph> graph_from_csv(const FilePath& path, const std::string& source_col,
                                           const std::string& target_col, const std::string& weight_col,
                                           bool bidirectional) {
    CSVConfig config;
    config.path = path.value;
    config.source_col = source_col;
    config.target_col = target_col;
    config.weight_col = weight_col;
    config.bidirectional = bidirectional;
    return to_shared(load_csv_graph(config));
}

std::vector<std::pair<uint32_t, double>> outgoing_edges(const ArrayGraph& graph, uint32_t node) {
    check_node(node, graph.node_count(), "node");
    auto targets = graph.outgoing_targets(node);
    auto weights = graph.outgoing_weights(node);
    std::vector<std::pair<uint32_t, double>> edges;
    edges.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) edges.emplace_back(targets[i], weights[i]);
    return edges;
}

}  // namespace

void register_graph(py::module_& m) {
    bound_class<ArrayGraph, std::shared_ptr<ArrayGraph>>(m, "Graph")
        .def(py::init(&graph_from_arrays), py::arg("offsets"), py::arg("targets"), py::arg("weights"),
             "Create graph from CSR arrays (offsets, targets, weights)")
        .def_static("from_csv", &graph_from_csv, py::arg("path"), py::arg("source_col") = "source",
                    py::arg("target_col") = "target", py::arg("weight_col") = "weight",
                    py::arg("bidirectional") = false)
        .def_static("from_edges", &graph_from_edges, py::arg("num_nodes"), py::arg("edges"),
                    "Create from list of (source, target, weight) tuples")
        .def_static(
            "load", [](const FilePath& path) { return to_shared(load_graph(path.value)); }, py::arg("path"))
        .def(
            "save", [](const ArrayGraph& g, const FilePath& path) { save_graph(g, path.value); },
            py::arg("path"))
        .def_property_readonly("node_count", &ArrayGraph::node_count)
        .def_property_readonly("edge_count", &ArrayGraph::edge_count)
        .def("__repr__", [](const ArrayGraph& g) {
            return "Graph(nodes=" + std::to_string(g.node_count()) +
                   ", edges=" + std::to_string(g.edge_count()) + ")";
        });
}

void register_graph_generators(py::module_& m) {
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
}

void register_outgoing_edges(py::module_& m) {
    m.def("outgoing_edges", &outgoing_edges, py::arg("graph"), py::arg("node"),
          "Get outgoing edges as (target, weight) pairs");
}

}  // namespace sontix::python
