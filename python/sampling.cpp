// Sampling: stratified origin-destination pairs, and the edge sampler with its
// strategies.
#include "analysis/edge_sampler.h"
#include "analysis/stratified_sampling.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// Pair sampling settings are plain writable fields on a default-constructed config; the sampling
// function itself is bound directly, with no extra checks here.
void register_pair_sampling(py::module_& m) {
    // Python sets the total sample count, distance strata, long-distance weight and threshold, and
    // seed on an object made with the C++ defaults.
    record_class<SamplingConfig>(m, "SamplingConfig")
        .def(py::init<>())
        .def_readwrite("total_samples", &SamplingConfig::total_samples)
        .def_readwrite("distance_strata", &SamplingConfig::distance_strata)
        .def_readwrite("long_distance_weight", &SamplingConfig::long_distance_weight)
        .def_readwrite("long_distance_threshold", &SamplingConfig::long_distance_threshold)
        .def_readwrite("seed", &SamplingConfig::seed);
    // Leaving out config uses a default-constructed SamplingConfig.
    m.def("stratified_sample", &stratified_sample, py::arg("graph"), py::arg("ch"),
          py::arg("config") = SamplingConfig(),
          "Generate stratified O-D pairs for network-level fragility analysis");
}

// Binds the strategy enum, the sampler's config and the sampler. The sampler is built through a
// lambda that passes 0 as its second argument. keep_alive<1, 2> ties the graph to the sampler.
// Both sampling methods go through copied_at_entry.
void register_edge_sampler(py::module_& m) {
    // Five strategies are exposed; the enum object is passed through refuse_non_members before it
    // is used.
    refuse_non_members(py::enum_<SamplingStrategy>(m, "SamplingStrategy")
                           .value("UNIFORM_RANDOM", SamplingStrategy::UNIFORM_RANDOM)
                           .value("STRATIFIED_BY_CLASS", SamplingStrategy::STRATIFIED_BY_CLASS)
                           .value("IMPORTANCE_WEIGHTED", SamplingStrategy::IMPORTANCE_WEIGHTED)
                           .value("SPATIALLY_STRATIFIED", SamplingStrategy::SPATIALLY_STRATIFIED)
                           .value("CLUSTER_DISPERSED", SamplingStrategy::CLUSTER_DISPERSED));
    // category_labels and edge_filter have no Python field.
    record_class<SamplerConfig>(m, "SamplerConfig")
        .def(py::init<>())
        .def_readwrite("strategy", &SamplerConfig::strategy)
        .def_readwrite("target_count", &SamplerConfig::target_count)
        .def_readwrite("weights", &SamplerConfig::weights)
        .def_readwrite("proportional", &SamplerConfig::proportional)
        .def_readwrite("grid_rows", &SamplerConfig::grid_rows)
        .def_readwrite("grid_cols", &SamplerConfig::grid_cols)
        .def_readwrite("min_spacing_m", &SamplerConfig::min_spacing_m)
        .def_readwrite("seed", &SamplerConfig::seed);
    // The sampler keeps its graph alive; its dispersed passes use every
    // hardware thread, with the picks of one.
    py::class_<EdgeSampler>(m, "EdgeSampler")
        .def(py::init([](const ArrayGraph& graph) { return EdgeSampler(graph, 0); }), py::arg("graph"),
             py::keep_alive<1, 2>())
        .def("sample", copied_at_entry<&EdgeSampler::sample>, py::arg("config"))
        .def("sample_pairs", copied_at_entry<&EdgeSampler::sample_pairs>, py::arg("config"));
}

}  // namespace sontix::python
