// Registration area: graphs, contraction hierarchies and routing.
#include <cstring>

#include "core/csv_loader.h"
#include "core/dijkstra.h"
#include "core/generators.h"
#include "core/graph_file.h"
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
        if (!weight_values.empty())
            std::memcpy(weight_values.data(), weights.data(), weight_values.size() * sizeof(double));
    } else {
        auto w = weights.unchecked<1>();
        for (py::ssize_t i = 0; i < w.shape(0); ++i) weight_values[static_cast<size_t>(i)] = w(i);
    }
    return std::make_shared<ArrayGraph>(make_checked_graph(
        std::move(offset_values), std::move(target_values), std::move(weight_values)));
}

// Graph.from_edges(num_nodes, edges): a list of (source, target, weight).
std::shared_ptr<ArrayGraph> graph_from_edges(uint32_t num_nodes, const py::list& edges) {
    std::vector<Edge> list;
    list.reserve(edges.size());
    for (py::handle item : edges) {
        py::tuple t = py::isinstance<py::tuple>(item) ? py::reinterpret_borrow<py::tuple>(item)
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

}  // namespace

void register_graphs(py::module_& m) {
    py::class_<ArrayGraph, std::shared_ptr<ArrayGraph>>(m, "Graph")
        .def(py::init(&graph_from_arrays), py::arg("offsets"), py::arg("targets"), py::arg("weights"),
             "Create graph from CSR arrays (offsets, targets, weights)")
        .def_static("from_csv", &graph_from_csv, py::arg("path"), py::arg("source_col") = "source",
                    py::arg("target_col") = "target", py::arg("weight_col") = "weight",
                    py::arg("bidirectional") = false)
        .def_static("from_edges", &graph_from_edges, py::arg("num_nodes"), py::arg("edges"),
                    "Create from list of (source, target, weight) tuples")
        .def_static("load", [](const std::string& path) { return to_shared(load_graph(path)); },
                    py::arg("path"))
        .def("save", [](const ArrayGraph& g, const std::string& path) { save_graph(g, path); },
             py::arg("path"))
        .def_property_readonly("node_count", &ArrayGraph::node_count)
        .def_property_readonly("edge_count", &ArrayGraph::edge_count)
        .def("__repr__", [](const ArrayGraph& g) {
            return "Graph(nodes=" + std::to_string(g.node_count()) +
                   ", edges=" + std::to_string(g.edge_count()) + ")";
        });

    m.def("make_grid_graph",
          [](uint32_t rows, uint32_t cols) { return to_shared(make_grid_graph(rows, cols)); },
          py::arg("rows"), py::arg("cols"));
    m.def("make_random_graph",
          [](uint32_t n, uint32_t m_edges, double min_w, double max_w, uint64_t seed) {
              return to_shared(make_random_graph(n, m_edges, min_w, max_w, seed));
          },
          py::arg("n"), py::arg("m"), py::arg("min_w") = 1.0, py::arg("max_w") = 100.0,
          py::arg("seed") = 42);
    m.def("make_tree_with_bridges",
          [](uint32_t n, uint32_t extra_edges, uint64_t seed) {
              return to_shared(make_tree_with_bridges(n, extra_edges, seed));
          },
          py::arg("n"), py::arg("extra_edges"), py::arg("seed") = 42);
    m.def("dijkstra_pair",
          [](const ArrayGraph& graph, uint32_t source, uint32_t target) {
              check_node(source, graph.node_count(), "source");
              check_node(target, graph.node_count(), "target");
              return dijkstra_pair(graph, source, target);
          },
          py::arg("graph"), py::arg("source"), py::arg("target"));
}

}  // namespace sontix::python
