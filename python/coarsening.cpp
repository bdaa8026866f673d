// Coarsening: the graph with each region collapsed to one node.
#include "geo/coarsening.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_coarsening(py::module_& m) {
    record_class<CoarseningConfig>(m, "CoarseningConfig")
        .def(py::init<>())
        .def_readwrite("compute_centroids", &CoarseningConfig::compute_centroids)
        .def_readwrite("min_border_edges", &CoarseningConfig::min_border_edges);

    // `graph` is a view of the graph the result owns; it keeps the result alive.
    bound_class<CoarseningResult>(m, "CoarseningResult")
        .def_property_readonly(
            "graph", [](const CoarseningResult& r) { return r.graph.get(); },
            py::return_value_policy::reference_internal)
        .def_readonly("region_labels", &CoarseningResult::region_labels)
        .def_readonly("region_ids", &CoarseningResult::region_ids)
        .def_readonly("node_counts", &CoarseningResult::node_counts)
        .def_readonly("internal_edge_counts", &CoarseningResult::internal_edge_counts);

    m.def("coarsen_graph", copied_at_entry<&coarsen_graph>, py::arg("graph"), py::arg("assignment"),
          py::arg("border_edges"), py::arg("config") = CoarseningConfig(),
          "Coarsen graph by collapsing regions to single nodes");
}

}  // namespace sontix::python
