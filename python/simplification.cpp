// Registration area: simplification, edge categories and bridge classes.
#include "core/categories.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_simplification(py::module_& m) {
    py::class_<EdgeCategoryLabels>(m, "EdgeCategoryLabels")
        .def(py::init<>())
        .def_readwrite("categories", &EdgeCategoryLabels::categories)
        .def_static("from_strings", &EdgeCategoryLabels::from_strings, py::arg("labels"),
                    py::arg("rank_map"), py::arg("default_rank") = DEFAULT_CATEGORY_RANK)
        .def_static("osm_road_ranks", &EdgeCategoryLabels::osm_road_ranks);
}

}  // namespace sontix::python
