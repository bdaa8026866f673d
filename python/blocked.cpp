// Registration area: blocked queries, OpenStreetMap loading, reduced graphs and inter-region fragility.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_blocked(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
