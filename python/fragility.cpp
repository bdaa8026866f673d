// Registration area: route fragility.
#include "analysis/alternative_routes.h"
#include "analysis/bernstein.h"
#include "analysis/replacement_paths.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

// Registers three ways of finding alternatives to a shortest route. Via-path search runs on a
// contraction hierarchy; Hershberger-Suri (exact) and Bernstein (approximate within epsilon) work
// on a plain graph.
void register_fragility(py::module_& m) {
    py::class_<AlternateRouteResult>(m, "AlternateRouteResult")
        .def_readonly("distance", &AlternateRouteResult::distance)
        .def_readonly("path", &AlternateRouteResult::path)
        .def_readonly("sharing", &AlternateRouteResult::sharing)
        .def_readonly("stretch", &AlternateRouteResult::stretch)
        .def("__repr__", [](const AlternateRouteResult& r) {
            // The repr shows only the three numbers and leaves out path, which can be long.
            return "AlternateRouteResult(distance=" + repr_number(r.distance) +
                   ", stretch=" + repr_number(r.stretch) + ", sharing=" + repr_number(r.sharing) + ")";
        });

    // Limits on accepted alternatives: how much longer than the best route, how much shared with
    // it, and how many to return.
    py::class_<ViaPathConfig>(m, "ViaPathConfig")
        .def(py::init<>())
        .def_readwrite("max_stretch", &ViaPathConfig::max_stretch)
        .def_readwrite("max_sharing", &ViaPathConfig::max_sharing)
        .def_readwrite("max_alternatives", &ViaPathConfig::max_alternatives);

    py::class_<BernsteinConfig>(m, "BernsteinConfig")
        .def(py::init<>())
        .def_readwrite("epsilon", &BernsteinConfig::epsilon);

    // The config is taken by value, so the search works on a copy made when the call starts. A
    // setter run during the call cannot change it.
    m.def(
        "find_alternative_routes",
        [](const ContractionResult& ch, uint32_t source, uint32_t target, ViaPathConfig config) {
            // Ids are checked against the hierarchy's own node count, ch.num_nodes, since no graph
            // is passed to this function.
            check_node(source, ch.num_nodes, "source");
            check_node(target, ch.num_nodes, "target");
            return find_alternative_routes(ch, source, target, config);
        },
        py::arg("ch"), py::arg("source"), py::arg("target"), py::arg("config") = ViaPathConfig(),
        "Find alternative routes via the via-path method (Quendar et al.)");
    m.def(
        "hershberger_suri",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target) {
            // Both ids are checked before the replacement-path computation begins.
            check_node(source, graph.node_count(), "source");
            check_node(target, graph.node_count(), "target");
            return hershberger_suri(graph, source, target);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"),
        "Exact replacement paths via Hershberger-Suri SPT sensitivity analysis");
    m.def(
        "bernstein_approx",
        [](const ArrayGraph& graph, uint32_t source, uint32_t target, BernsteinConfig config) {
            check_node(source, graph.node_count(), "source");
            check_node(target, graph.node_count(), "target");
            return bernstein_approx(graph, source, target, config);
        },
        py::arg("graph"), py::arg("source"), py::arg("target"), py::arg("config") = BernsteinConfig(),
        "(1+epsilon)-approximate replacement paths via Bernstein's method");
}

}  // namespace sontix::python
