// Border edges: the edges that cross between regions, summed per pair of
// regions.
#include "geo/border_edges.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_borders(py::module_& m) {
    // RegionPair has a constructor and writable fields, so Python can build one itself.
    record_class<RegionPair>(m, "RegionPair")
        .def(py::init<>())
        .def_readwrite("region_a", &RegionPair::region_a)
        .def_readwrite("region_b", &RegionPair::region_b);

    // The summaries are read-only and have no constructor; they only come back from
    // summarize_border_edges.
    bound_class<BorderEdgeSummary>(m, "BorderEdgeSummary")
        .def_readonly("regions", &BorderEdgeSummary::regions)
        .def_readonly("edge_count", &BorderEdgeSummary::edge_count)
        .def_readonly("total_weight", &BorderEdgeSummary::total_weight)
        .def_readonly("min_weight", &BorderEdgeSummary::min_weight)
        .def_readonly("max_weight", &BorderEdgeSummary::max_weight);

    bound_class<BorderEdgeResult>(m, "BorderEdgeResult")
        .def_readonly("total_border_edges", &BorderEdgeResult::total_border_edges)
        .def_readonly("connected_pairs", &BorderEdgeResult::connected_pairs)
        .def_readonly("unassigned_edges", &BorderEdgeResult::unassigned_edges);

    // Each border edge is counted under the pair of regions it crosses.
    m.def("summarize_border_edges", &summarize_border_edges, py::arg("graph"), py::arg("assignment"),
          "Summarize edges crossing region boundaries");
}

}  // namespace sontix::python
