// Bridges: the bridges of a graph, and their classes under an edge filter.
#include "core/bridges.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_bridge_result(py::module_& m) {
    py::class_<BridgeResult>(m, "BridgeResult").def_readonly("bridges", &BridgeResult::bridges);
}

void register_bridge_classes(py::module_& m) {
    refuse_non_members(py::enum_<BridgeType>(m, "BridgeType")
                           .value("STRUCTURAL", BridgeType::STRUCTURAL)
                           .value("FILTER_INDUCED", BridgeType::FILTER_INDUCED));
    py::class_<BridgeClassification>(m, "BridgeClassification")
        .def_readonly("bridges", &BridgeClassification::bridges)
        .def_readonly("types", &BridgeClassification::types)
        .def_readonly("structural_count", &BridgeClassification::structural_count)
        .def_readonly("filter_induced_count", &BridgeClassification::filter_induced_count);
    // edge_filter may be a predicate returned by the library or any Python callable, whose result
    // is taken by its truth value as `if` would take it; None is refused. When a worker thread
    // calls the callable, that call first takes the interpreter lock.
    m.def("classify_bridges", &classify_bridges, py::arg("graph"), py::arg("edge_filter"),
          "Classify bridges as structural or filter-induced");
}

}  // namespace sontix::python
