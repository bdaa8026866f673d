// Edge categories: a road class per edge, and the edge filter made from them.
#include "core/categories.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

void register_edge_categories(py::module_& m) {
    record_class<EdgeCategoryLabels>(m, "EdgeCategoryLabels")
        .def(py::init<>())
        .def_readwrite("categories", &EdgeCategoryLabels::categories)
        .def_static("from_strings", &EdgeCategoryLabels::from_strings, py::arg("labels"), py::arg("rank_map"),
                    py::arg("default_rank") = DEFAULT_CATEGORY_RANK)
        .def_static("osm_road_ranks", &EdgeCategoryLabels::osm_road_ranks);
    m.def("make_category_filter", copied_at_entry<&make_category_filter>, py::arg("labels"),
          py::arg("max_category"), "Create edge filter predicate from category labels");
}

}  // namespace sontix::python
