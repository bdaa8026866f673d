// Edge confidence: per-edge confidence scores and the weight multipliers drawn
// from them.
#include "geo/confidence.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_confidence(py::module_& m) {
    bound_class<EdgeConfidence>(m, "EdgeConfidence")
        .def_readonly("scores", &EdgeConfidence::scores)
        .def("weight_multiplier", &EdgeConfidence::weight_multiplier, py::arg("edge_index"));
    // EdgeMetadata has no Python class, so no Python value converts to
    // `metadata`: the call is registered but raises TypeError.
    m.def("estimate_osm_confidence", &estimate_osm_confidence, py::arg("graph"), py::arg("metadata"),
          "Estimate per-edge confidence from OSM metadata heuristics");
    m.def("confidence_from_array", &confidence_from_array, py::arg("values"),
          "Create EdgeConfidence from a flat array");
}

}  // namespace sontix::python
