// Registration area: county fragility, analysis contexts, landmarks and sampling.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_county(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
