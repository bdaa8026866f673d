// Studies of the county index: scenarios with closed roads, ensembles over
// seeds, and the sensitivity to its weights.
#include "analysis/county_studies.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Closed roads name full-graph nodes: an id at or above the node count is
// refused (IndexError naming the entry) before any run.
ScenarioResult scenario(const ArrayGraph& graph, const ContractionResult& ch,
                        const ShortcutIndex& shortcut_index, ScenarioConfig config) {
    // The check uses the graph's node count, not the hierarchy's. It runs on this function's own
    // copy of the config.
    check_node_pairs(config.blocked_edges, graph.node_count(), "blocked_edges");
    // Only the config's blocked_edges list is checked here; the baseline and hazard_footprint
    // fields go to the study as set.
    return scenario_fragility(graph, ch, shortcut_index, config);
}

// The runs go one per hardware thread; the result is the same for any count.
UncertaintyResult ensemble(const ArrayGraph& graph, const ContractionResult& ch,
                           const ShortcutIndex& shortcut_index, EnsembleConfig config) {
    // The config is this function's own copy, taken by value.
    return ensemble_fragility(graph, ch, shortcut_index, config, 0);
}

}  // namespace

// Scenario settings: a baseline config, the blocked edges as node pairs, and a hazard footprint,
// all writable from Python.
void register_scenario_study(py::module_& m) {
    record_class<ScenarioConfig>(m, "ScenarioConfig")
        .def(py::init<>())
        .def_readwrite("baseline", &ScenarioConfig::baseline)
        .def_readwrite("blocked_edges", &ScenarioConfig::blocked_edges)
        .def_readwrite("hazard_footprint", &ScenarioConfig::hazard_footprint);

    // Read-only comparison: the baseline and scenario results, the change in the composite score
    // as a difference and as a relative value, and how many edges and bridges the closures hit.
    bound_class<ScenarioResult>(m, "ScenarioResult")
        .def_readonly("baseline", &ScenarioResult::baseline)
        .def_readonly("scenario", &ScenarioResult::scenario)
        .def_readonly("delta_composite", &ScenarioResult::delta_composite)
        .def_readonly("relative_change", &ScenarioResult::relative_change)
        .def_readonly("edges_blocked", &ScenarioResult::edges_blocked)
        .def_readonly("bridges_blocked", &ScenarioResult::bridges_blocked);

    // The Python name goes to the local wrapper rather than straight to the study, so the
    // blocked-edge check runs on every call.
    m.def("scenario_fragility", &scenario, py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"),
          py::arg("config"), "Compare baseline vs scenario fragility with blocked edges");
}

void register_ensemble_and_sensitivity(py::module_& m) {
    // An ensemble repeats a base config num_runs times, with seeds derived from base_seed.
    record_class<EnsembleConfig>(m, "EnsembleConfig")
        .def(py::init<>())
        .def_readwrite("base_config", &EnsembleConfig::base_config)
        .def_readwrite("num_runs", &EnsembleConfig::num_runs)
        .def_readwrite("base_seed", &EnsembleConfig::base_seed);

    // Read-only: the per-run results and summary statistics of the composite (mean, spread, range,
    // quartiles and coefficient of variation).
    bound_class<UncertaintyResult>(m, "UncertaintyResult")
        .def_readonly("ensemble", &UncertaintyResult::ensemble)
        .def_readonly("mean_composite", &UncertaintyResult::mean_composite)
        .def_readonly("std_composite", &UncertaintyResult::std_composite)
        .def_readonly("min_composite", &UncertaintyResult::min_composite)
        .def_readonly("max_composite", &UncertaintyResult::max_composite)
        .def_readonly("composite_p25", &UncertaintyResult::composite_p25)
        .def_readonly("composite_p50", &UncertaintyResult::composite_p50)
        .def_readonly("composite_p75", &UncertaintyResult::composite_p75)
        .def_readonly("coefficient_of_variation", &UncertaintyResult::coefficient_of_variation);

    // Also bound through a local wrapper, which passes the thread count of 0.
    m.def("ensemble_fragility", &ensemble, py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"),
          py::arg("config"),
          "Run county_fragility_index N times with different seeds for variance estimation");

    // Sensitivity settings: the base config, how far each weight is perturbed, and how many grid
    // points are tried.
    record_class<WeightSensitivityConfig>(m, "WeightSensitivityConfig")
        .def(py::init<>())
        .def_readwrite("base_config", &WeightSensitivityConfig::base_config)
        .def_readwrite("perturbation_range", &WeightSensitivityConfig::perturbation_range)
        .def_readwrite("grid_points", &WeightSensitivityConfig::grid_points);

    // Read-only: one sensitivity per weight, the composite range seen, and the grid of weights
    // with the composite value at each point.
    bound_class<WeightSensitivityResult>(m, "WeightSensitivityResult")
        .def_readonly("sensitivity_bridge", &WeightSensitivityResult::sensitivity_bridge)
        .def_readonly("sensitivity_connectivity", &WeightSensitivityResult::sensitivity_connectivity)
        .def_readonly("sensitivity_accessibility", &WeightSensitivityResult::sensitivity_accessibility)
        .def_readonly("sensitivity_fragility", &WeightSensitivityResult::sensitivity_fragility)
        .def_readonly("composite_min", &WeightSensitivityResult::composite_min)
        .def_readonly("composite_max", &WeightSensitivityResult::composite_max)
        .def_readonly("weight_grid", &WeightSensitivityResult::weight_grid)
        .def_readonly("composite_values", &WeightSensitivityResult::composite_values);

    // Bound through copied_at_entry, the same wrapper the edge sampler's methods use. It has no
    // node check and passes no thread count.
    m.def("weight_sensitivity", copied_at_entry<&weight_sensitivity>, py::arg("graph"), py::arg("ch"),
          py::arg("shortcut_index"), py::arg("config"),
          "One-at-a-time weight perturbation analysis for composite index stability");
}

}  // namespace sontix::python
