// Registration area: county fragility, analysis contexts, landmarks and sampling.
#include "analysis/filtered_fragility.h"
#include "core/blocked_query.h"
#include "core/contraction.h"
#include "core/landmarks.h"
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

// lower_bound from Python: 0.0 without landmarks (nothing is read), else
// both ids below the tables' length (IndexError).
double lower_bound(const LandmarkData& landmarks, uint32_t source, uint32_t target) {
    if (landmarks.num_landmarks == 0) return 0.0;
    check_route_ends(source, target, landmarks.node_count());
    return landmarks.lower_bound(source, target);
}

// The objects must belong together (ValueError) before the ids are checked
// (IndexError).
FilteredFragilityResult filtered_fragility(const ContractionResult& ch, const ShortcutIndex& shortcut_index,
                                           const ArrayGraph& graph, const LandmarkData& landmarks,
                                           uint32_t source, uint32_t target, FilterConfig config) {
    check_same_hierarchy(ch, shortcut_index, graph);
    check_landmark_tables(landmarks, graph.node_count());
    check_route_ends(source, target, graph.node_count());
    return filtered_route_fragility(ch, shortcut_index, graph, landmarks, source, target, config);
}

}  // namespace

void register_county(py::module_& m) {
    py::class_<LandmarkData>(m, "LandmarkData")
        .def_readonly("num_landmarks", &LandmarkData::num_landmarks)
        .def("lower_bound", &lower_bound, py::arg("source"), py::arg("target"));
    m.def("precompute_landmarks", &precompute_landmarks, py::arg("graph"), py::arg("num_landmarks") = 16,
          py::arg("seed") = 42, "Precompute landmark distances for ALT lower bounds");

    py::class_<FilterConfig>(m, "FilterConfig")
        .def(py::init<>())
        .def_readwrite("ch_level_percentile", &FilterConfig::ch_level_percentile)
        .def_readwrite("skip_ratio_threshold", &FilterConfig::skip_ratio_threshold)
        .def_readwrite("use_ch_level_filter", &FilterConfig::use_ch_level_filter)
        .def_readwrite("use_alt_filter", &FilterConfig::use_alt_filter);
    py::class_<FilteredFragilityResult, FragilityResult>(m, "FilteredFragilityResult")
        .def_readonly("edges_screened", &FilteredFragilityResult::edges_screened)
        .def_readonly("edges_computed", &FilteredFragilityResult::edges_computed);
    m.def("filtered_route_fragility", &filtered_fragility, py::arg("ch"), py::arg("shortcut_index"),
          py::arg("graph"), py::arg("landmarks"), py::arg("source"), py::arg("target"),
          py::arg("config") = FilterConfig(), "Route fragility with filter-then-verify pipeline");

    py::class_<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);
    m.def("build_ch_with_config", &build_ch_with_config, py::arg("graph"), py::arg("config"),
          "Build CH with custom configuration");
}

}  // namespace sontix::python
