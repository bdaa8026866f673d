// Registration area: scenario, ensemble and weight-sensitivity studies.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_studies(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
