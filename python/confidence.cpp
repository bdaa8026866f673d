// Registration area: confidence scores, tiled and progressive fragility and edge sampling.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_confidence(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
