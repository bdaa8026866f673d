// Registration area: simplification, edge categories and bridge classes.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_simplification(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
