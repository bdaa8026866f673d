// Registration area: geometry and network measures.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_measures(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
