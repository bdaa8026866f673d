// Reduced region graphs: the central node of each region and the border nodes
// between regions, with the arcs that join them.
#include "geo/reduced_graph.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_reduced_graphs(py::module_& m) {
    record_class<ReducedGraphConfig> reduced_config(m, "ReducedGraphConfig");
    bound_enum<ReducedGraphConfig::Centrality>(reduced_config, "Centrality")
        .value("GEOMETRIC_CENTROID", ReducedGraphConfig::Centrality::GEOMETRIC_CENTROID)
        .value("HIGHEST_DEGREE", ReducedGraphConfig::Centrality::HIGHEST_DEGREE)
        .value("PROVIDED", ReducedGraphConfig::Centrality::PROVIDED);
    reduced_config.def(py::init<>())
        .def_readwrite("method", &ReducedGraphConfig::method)
        .def_readwrite("precomputed_centrals", &ReducedGraphConfig::precomputed_centrals)
        .def_readwrite("seed", &ReducedGraphConfig::seed);

    // `graph` is a view of the graph the record owns; it keeps the record alive.
    bound_class<ReducedGraph>(m, "ReducedGraph")
        .def_property_readonly(
            "graph", [](const ReducedGraph& r) { return r.graph.get(); },
            py::return_value_policy::reference_internal)
        .def_readonly("node_region", &ReducedGraph::node_region)
        .def_readonly("is_central", &ReducedGraph::is_central)
        .def_readonly("central_of", &ReducedGraph::central_of)
        .def_readonly("reduced_to_original", &ReducedGraph::reduced_to_original)
        .def_readonly("original_to_reduced", &ReducedGraph::original_to_reduced)
        .def("valid", &ReducedGraph::valid);

    m.def("build_reduced_geography_graph", copied_at_entry<&build_reduced_geography_graph>, py::arg("graph"),
          py::arg("ch"), py::arg("assignment"), py::arg("border"), py::arg("config") = ReducedGraphConfig(),
          "Build a reduced graph from a RegionAssignment (adapter over build_reduced_graph)");
}

}  // namespace sontix::python
