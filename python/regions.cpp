// Registration area: regions, borders and coarsening.
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_regions(py::module_& m) {
    (void)m;
}

}  // namespace sontix::python
