// Inter-region fragility: how travel between adjacent regions of a reduced
// graph degrades as the edges crossing between them close.
#include "analysis/inter_region.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// Registers the inter-region fragility analysis on a ReducedGraph. Closures run from one up to
// k_max border edges, repeated over Monte Carlo runs from a seed, and yield one curve of levels
// for each pair of regions.
void register_inter_region_fragility(py::module_& m) {
    // A settable record registered through record_class, so its setters take it as T&.
    record_class<InterRegionFragilityConfig>(m, "InterRegionFragilityConfig")
        .def(py::init<>())
        .def_readwrite("k_max", &InterRegionFragilityConfig::k_max)
        .def_readwrite("monte_carlo_runs", &InterRegionFragilityConfig::monte_carlo_runs)
        .def_readwrite("seed", &InterRegionFragilityConfig::seed);

    // One closure count k. It holds the mean and spread of travel seconds, the share of runs that
    // disconnect, and each run's value.
    bound_class<InterRegionLevel>(m, "InterRegionLevel")
        .def_readonly("k", &InterRegionLevel::k)
        .def_readonly("mean_seconds", &InterRegionLevel::mean_seconds)
        .def_readonly("std_seconds", &InterRegionLevel::std_seconds)
        .def_readonly("disconnected_frac", &InterRegionLevel::disconnected_frac)
        .def_readonly("run_values", &InterRegionLevel::run_values);

    // baseline_seconds is the travel time before any closure. k_used may differ from the
    // configured k_max.
    bound_class<InterRegionPairResult>(m, "InterRegionPairResult")
        .def_readonly("source_region", &InterRegionPairResult::source_region)
        .def_readonly("target_region", &InterRegionPairResult::target_region)
        .def_readonly("baseline_seconds", &InterRegionPairResult::baseline_seconds)
        .def_readonly("curve", &InterRegionPairResult::curve)
        .def_readonly("auc_inflation", &InterRegionPairResult::auc_inflation)
        .def_readonly("auc_disconnection", &InterRegionPairResult::auc_disconnection)
        .def_readonly("shared_border_edges", &InterRegionPairResult::shared_border_edges)
        .def_readonly("k_used", &InterRegionPairResult::k_used);

    bound_class<InterRegionFragilityResult>(m, "InterRegionFragilityResult")
        .def_readonly("pairs", &InterRegionFragilityResult::pairs);

    // copied_at_entry gives the library copies of its arguments made when the call starts. The
    // default config is built once, at registration.
    m.def("inter_region_fragility", copied_at_entry<&inter_region_fragility>, py::arg("reduced"),
          py::arg("config") = InterRegionFragilityConfig(),
          "Progressive fragility analysis between adjacent regions on a ReducedGraph");
}

}  // namespace sontix::python
