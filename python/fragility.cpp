// Registration area: route fragility.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_fragility(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
