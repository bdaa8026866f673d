// Geometry: polygons, coordinates, the subgraph inside a polygon and the
// edges inside one.
#include "core/geometry.h"
#include "analysis/county_studies.h"
#include "core/subgraph.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_geometry(py::module_& m) {
    // Vertices read back as independent copies, so that replacing the list
    // can never leave a Coord pointing into released storage.
    record_class<Polygon>(m, "Polygon")
        .def(py::init<>())
        .def_property(
            "vertices", [](Polygon& p) { return p.vertices; },
            [](Polygon& p, std::vector<Coord> vertices) { p.vertices = std::move(vertices); });

    record_class<Coord>(m, "Coord")
        .def(py::init<>())
        .def(py::init([](double lat, double lon) { return Coord{lat, lon}; }))
        .def_readwrite("lat", &Coord::lat)
        .def_readwrite("lon", &Coord::lon);

    bound_class<SubgraphResult>(m, "SubgraphResult")
        .def_readonly("graph", &SubgraphResult::graph)
        .def_readonly("new_to_original", &SubgraphResult::new_to_original)
        .def_readonly("original_to_new", &SubgraphResult::original_to_new);

    m.def("extract_subgraph", copied_at_entry<&extract_subgraph>, py::arg("graph"), py::arg("boundary"),
          "Extract subgraph within polygon boundary");
}

void register_edges_in_polygon(py::module_& m) {
    m.def("edges_in_polygon", copied_at_entry<&edges_in_polygon>, py::arg("graph"), py::arg("polygon"),
          "Find graph edges within a polygon (for hazard footprint conversion)");
}

}  // namespace sontix::python
