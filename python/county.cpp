// The county fragility index, and the analysis context that repeated runs
// over one area reuse.
#include "analysis/analysis_context.h"
#include "analysis/county_fragility.h"
#include "core/blocked_query.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// county_fragility_index(graph, ch, shortcut_index, config): the area is cut
// from config.boundary (no analysis context).
CountyFragilityResult county_index(const ArrayGraph& graph, const ContractionResult& ch,
                                   const ShortcutIndex& shortcut_index, CountyFragilityConfig config) {
    // Passing nullptr as the context is what makes this entry point always cut the area from
    // config.boundary, as the note above says.
    return county_fragility_index(graph, ch, shortcut_index, config, nullptr);
}

// county_fragility_with_context(graph, ch, shortcut_index, config, context):
// the area comes from the context when it is valid, else from config.boundary.
CountyFragilityResult county_index_with_context(const ArrayGraph& graph, const ContractionResult& ch,
                                                const ShortcutIndex& shortcut_index,
                                                CountyFragilityConfig config,
                                                const AnalysisContext& context) {
    // Only the context's address is forwarded. The callee decides between the context's area and
    // config.boundary by whether the context is valid, so an invalid context is not an error here.
    return county_fragility_index(graph, ch, shortcut_index, config, &context);
}

}  // namespace

// CountyFragilityWeights is registered before CountyFragilityConfig, so the config's `weights`
// property has a Python class for its type when it is bound. The note on `bridges` below shows
// what happens when that order is reversed.
void register_county(py::module_& m) {
    record_class<CountyFragilityWeights>(m, "CountyFragilityWeights")
        .def(py::init<>())
        .def_readwrite("bridge_weight", &CountyFragilityWeights::bridge_weight)
        .def_readwrite("connectivity_weight", &CountyFragilityWeights::connectivity_weight)
        .def_readwrite("accessibility_weight", &CountyFragilityWeights::accessibility_weight)
        .def_readwrite("fragility_weight", &CountyFragilityWeights::fragility_weight);

    // `boundary` is the polygon used by county_fragility_index, and by
    // county_fragility_with_context whenever its context is not valid.
    record_class<CountyFragilityConfig>(m, "CountyFragilityConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &CountyFragilityConfig::boundary)
        .def_readwrite("betweenness_samples", &CountyFragilityConfig::betweenness_samples)
        .def_readwrite("od_sample_count", &CountyFragilityConfig::od_sample_count)
        .def_readwrite("seed", &CountyFragilityConfig::seed)
        .def_readwrite("weights", &CountyFragilityConfig::weights);

    // BridgeResult is registered after this class (python/module.cpp), so the
    // getter of `bridges` shows the library type in its signature; it
    // converts all the same.
    bound_class<CountyFragilityResult>(m, "CountyFragilityResult")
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

    // This binds the wrapper county_index rather than the library function, so the Python
    // signature has four arguments and no way to pass a context pointer. Calls that need a context
    // go through county_fragility_with_context instead.
    m.def("county_fragility_index", &county_index, py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"),
          py::arg("config"), "Compute county-level fragility index within polygon");

    // build_analysis_context takes this config; its `boundary` and `simplify` fields are set here
    // before that call.
    record_class<AnalysisContextConfig>(m, "AnalysisContextConfig")
        .def(py::init<>())
        .def_readwrite("boundary", &AnalysisContextConfig::boundary)
        .def_readwrite("simplify", &AnalysisContextConfig::simplify);

    // No constructor is bound, so Python gets an AnalysisContext only from build_analysis_context.
    // Its `valid()` result tells whether county_fragility_with_context will use the context's area
    // or fall back to config.boundary.
    bound_class<AnalysisContext>(m, "AnalysisContext")
        .def("valid", &AnalysisContext::valid)
        .def_readonly("simplified", &AnalysisContext::simplified);

    // The expected order of calls is to build the context once for an area, then pass it to
    // county_fragility_with_context for each run over that area.
    m.def("build_analysis_context", copied_at_entry<&build_analysis_context>, py::arg("graph"), py::arg("ch"),
          py::arg("shortcut_index"), py::arg("config"),
          "Build cached analysis context for repeated fragility computations");
    // The context is passed as a reference to the wrapper, which forwards its address. The
    // remaining arguments match county_fragility_index, with `context` added last.
    m.def("county_fragility_with_context", &county_index_with_context, py::arg("graph"), py::arg("ch"),
          py::arg("shortcut_index"), py::arg("config"), py::arg("context"),
          "County fragility using pre-built analysis context");
}

}  // namespace sontix::python
