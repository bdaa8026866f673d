// Registration area: county fragility, analysis contexts, landmarks and sampling.
#include "core/contraction.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// build_ch_with_config(graph, config): the options are copied whole, the
// members Python cannot see included; no progress is reported.
ContractionResult build_ch_with_config(const ArrayGraph& graph, const CHBuildConfig& config) {
    return build_ch(graph, config, {});
}

}  // namespace

void register_county(py::module_& m) {
    py::class_<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);
    m.def("build_ch_with_config", &build_ch_with_config, py::arg("graph"), py::arg("config"),
          "Build CH with custom configuration");
}

}  // namespace sontix::python
