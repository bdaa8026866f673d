// Registration area: location fragility, elevation, closure risk and snap quality.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_location(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
