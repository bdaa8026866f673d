// Landmarks: distance tables from a few nodes of a graph, and the lower
// bounds on route distances that they give.
#include "core/landmarks.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// lower_bound from Python: 0.0 without landmarks (nothing is read), else
// both ids below the tables' length (IndexError).
double lower_bound(const LandmarkData& landmarks, uint32_t source, uint32_t target) {
    if (landmarks.num_landmarks == 0) return 0.0;
    check_route_ends(source, target, landmarks.node_count());
    return landmarks.lower_bound(source, target);
}

}  // namespace

void register_landmarks(py::module_& m) {
    bound_class<LandmarkData>(m, "LandmarkData")
        .def_readonly("num_landmarks", &LandmarkData::num_landmarks)
        .def("lower_bound", &lower_bound, py::arg("source"), py::arg("target"));
    m.def("precompute_landmarks", &precompute_landmarks, py::arg("graph"), py::arg("num_landmarks") = 16,
          py::arg("seed") = 42, "Precompute landmark distances for ALT lower bounds");
}

}  // namespace sontix::python
