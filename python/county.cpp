// Registration area: county fragility, analysis contexts, landmarks and sampling.
#include "analysis/county_fragility.h"
#include "analysis/filtered_fragility.h"
#include "analysis/stratified_sampling.h"
#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/contraction.h"
#include "core/landmarks.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// county_fragility_index(graph, ch, shortcut_index, config): the area is cut
// from config.boundary (no analysis context).
CountyFragilityResult county_index(const ArrayGraph& graph, const ContractionResult& ch,
                                   const ShortcutIndex& shortcut_index, CountyFragilityConfig config) {
    return county_fragility_index(graph, ch, shortcut_index, config, nullptr);
}

// county_fragility_with_context(graph, ch, shortcut_index, config, context):
// the area comes from the context when it is valid, else from config.boundary.
CountyFragilityResult county_index_with_context(const ArrayGraph& graph, const ContractionResult& ch,
                                                const ShortcutIndex& shortcut_index,
                                                CountyFragilityConfig config,
                                                const AnalysisContext& context) {
    return county_fragility_index(graph, ch, shortcut_index, config, &context);
}

// build_ch_with_config(graph, config): the options are copied whole, the
// members Python cannot see included; no progress is reported.
ContractionResult build_ch_with_config(const ArrayGraph& graph, CHBuildConfig config) {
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
    check_landmark_graph(landmarks, graph);
    check_route_ends(source, target, graph.node_count());
    return filtered_route_fragility(ch, shortcut_index, graph, landmarks, source, target, config);
}

}  // namespace

void register_county(py::module_& m) {
    py::class_<CountyFragilityWeights>(m, "CountyFragilityWeights")
        .def(py::init<>())
        .def_readwrite("bridge_weight", &CountyFragilityWeights::bridge_weight)
        .def_readwrite("connectivity_weight", &CountyFragilityWeights::connectivity_weight)
        .def_readwrite("accessibility_weight", &CountyFragilityWeights::accessibility_weight)
        .def_readwrite("fragility_weight", &CountyFragilityWeights::fragility_weight);

    py::class_<CountyFragilityConfig>(m, "CountyFragilityConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &CountyFragilityConfig::boundary)
        .def_readwrite("betweenness_samples", &CountyFragilityConfig::betweenness_samples)
        .def_readwrite("od_sample_count", &CountyFragilityConfig::od_sample_count)
        .def_readwrite("seed", &CountyFragilityConfig::seed)
        .def_readwrite("weights", &CountyFragilityConfig::weights);

    // BridgeResult is registered further down, so the getter of `bridges`
    // shows the library type in its signature; it converts all the same.
    py::class_<CountyFragilityResult>(m, "CountyFragilityResult")
        .def_readonly("composite_index", &CountyFragilityResult::composite_index)
        .def_readonly("bridges", &CountyFragilityResult::bridges)
        .def_readonly("betweenness", &CountyFragilityResult::betweenness)
        .def_readonly("algebraic_connectivity", &CountyFragilityResult::algebraic_connectivity)
        .def_readonly("kirchhoff_index_value", &CountyFragilityResult::kirchhoff_index_value)
        .def_readonly("sampled_fragilities", &CountyFragilityResult::sampled_fragilities)
        .def_readonly("fragility_p25", &CountyFragilityResult::fragility_p25)
        .def_readonly("fragility_p50", &CountyFragilityResult::fragility_p50)
        .def_readonly("fragility_p75", &CountyFragilityResult::fragility_p75)
        .def_readonly("fragility_p90", &CountyFragilityResult::fragility_p90)
        .def_readonly("fragility_p99", &CountyFragilityResult::fragility_p99)
        .def_readonly("subgraph_nodes", &CountyFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &CountyFragilityResult::subgraph_edges)
        .def_readonly("entry_point_count", &CountyFragilityResult::entry_point_count);

    m.def("county_fragility_index", &county_index, py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"),
          py::arg("config"), "Compute county-level fragility index within polygon");

    py::class_<AnalysisContextConfig>(m, "AnalysisContextConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &AnalysisContextConfig::boundary)
        .def_readwrite("simplify", &AnalysisContextConfig::simplify);

    py::class_<AnalysisContext>(m, "AnalysisContext")
        .def("valid", &AnalysisContext::valid)
        .def_readonly("simplified", &AnalysisContext::simplified);

    m.def("build_analysis_context", copied_at_entry<&build_analysis_context>, py::arg("graph"), py::arg("ch"),
          py::arg("shortcut_index"), py::arg("config"),
          "Build cached analysis context for repeated fragility computations");
    m.def("county_fragility_with_context", &county_index_with_context, py::arg("graph"), py::arg("ch"),
          py::arg("shortcut_index"), py::arg("config"), py::arg("context"),
          "County fragility using pre-built analysis context");

    py::class_<BridgeResult>(m, "BridgeResult").def_readonly("bridges", &BridgeResult::bridges);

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

    py::class_<SamplingConfig>(m, "SamplingConfig")
        .def(py::init<>())
        .def_readwrite("total_samples", &SamplingConfig::total_samples)
        .def_readwrite("distance_strata", &SamplingConfig::distance_strata)
        .def_readwrite("long_distance_weight", &SamplingConfig::long_distance_weight)
        .def_readwrite("long_distance_threshold", &SamplingConfig::long_distance_threshold)
        .def_readwrite("seed", &SamplingConfig::seed);
    m.def("stratified_sample", &stratified_sample, py::arg("graph"), py::arg("ch"),
          py::arg("config") = SamplingConfig(),
          "Generate stratified O-D pairs for network-level fragility analysis");

    py::class_<CHBuildConfig>(m, "CHBuildConfig")
        .def(py::init<>())
        .def_readwrite("parallel", &CHBuildConfig::parallel)
        .def_readwrite("batch_size", &CHBuildConfig::batch_size);
    m.def("build_ch_with_config", &build_ch_with_config, py::arg("graph"), py::arg("config"),
          "Build CH with custom configuration");
}

}  // namespace sontix::python
