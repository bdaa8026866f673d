// Progressive fragility: how an area degrades as its edges are removed one
// after another.
#include "analysis/progressive_fragility.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// Registers the recompute modes, the config and result records, and then progressive_fragility, in
// that order, so each class exists before anything that names it. The module body calls this after
// register_tiled_fragility.
void register_progressive_fragility(py::module_& m) {
    // The two modes are the values of ProgressiveFragilityConfig.recompute_mode, so the enum must
    // be registered before that record.
    refuse_non_members(py::enum_<RecomputeMode>(m, "RecomputeMode")
                           .value("FULL_RECOMPUTE", RecomputeMode::FULL_RECOMPUTE)
                           .value("FAST_APPROXIMATE", RecomputeMode::FAST_APPROXIMATE));
    // Members without a Python field (edge_filter, sampler_config,
    // precomputed_betweenness) keep their defaults; assigning base_config
    // copies the whole record, its hidden members included.
    record_class<ProgressiveFragilityConfig>(m, "ProgressiveFragilityConfig")
        .def(py::init<>())
        .def_readwrite("base_config", &ProgressiveFragilityConfig::base_config)
        .def_readwrite("selection_strategy", &ProgressiveFragilityConfig::selection_strategy)
        .def_readwrite("k_max", &ProgressiveFragilityConfig::k_max)
        .def_readwrite("k_max_fraction", &ProgressiveFragilityConfig::k_max_fraction)
        .def_readwrite("monte_carlo_runs", &ProgressiveFragilityConfig::monte_carlo_runs)
        .def_readwrite("base_seed", &ProgressiveFragilityConfig::base_seed)
        .def_readwrite("recompute_mode", &ProgressiveFragilityConfig::recompute_mode)
        .def_readwrite("critical_k_threshold", &ProgressiveFragilityConfig::critical_k_threshold)
        .def_readwrite("jump_detection_delta", &ProgressiveFragilityConfig::jump_detection_delta);
    // Read-only and without a constructor, so Python only meets these inside results. Each one
    // holds composite statistics for its k (mean, std, quartiles, p90, iqr),
    // fraction_disconnected, the raw run_values and removed_edge.
    py::class_<KLevelResult>(m, "KLevelResult")
        .def_readonly("k", &KLevelResult::k)
        .def_readonly("mean_composite", &KLevelResult::mean_composite)
        .def_readonly("std_composite", &KLevelResult::std_composite)
        .def_readonly("p25", &KLevelResult::p25)
        .def_readonly("p50", &KLevelResult::p50)
        .def_readonly("p75", &KLevelResult::p75)
        .def_readonly("p90", &KLevelResult::p90)
        .def_readonly("iqr", &KLevelResult::iqr)
        .def_readonly("fraction_disconnected", &KLevelResult::fraction_disconnected)
        .def_readonly("run_values", &KLevelResult::run_values)
        .def_readonly("removed_edge", &KLevelResult::removed_edge);
    // Read-only outcome with no constructor: the curve, three area-under-curve figures, the
    // critical k and jump fields, the removal sequence, the strategy used, the subgraph's size and
    // k_max_used.
    py::class_<ProgressiveFragilityResult>(m, "ProgressiveFragilityResult")
        .def_readonly("curve", &ProgressiveFragilityResult::curve)
        .def_readonly("auc_raw", &ProgressiveFragilityResult::auc_raw)
        .def_readonly("auc_normalized", &ProgressiveFragilityResult::auc_normalized)
        .def_readonly("auc_excess", &ProgressiveFragilityResult::auc_excess)
        .def_readonly("critical_k", &ProgressiveFragilityResult::critical_k)
        .def_readonly("jump_detected", &ProgressiveFragilityResult::jump_detected)
        .def_readonly("jump_at_k", &ProgressiveFragilityResult::jump_at_k)
        .def_readonly("jump_magnitude", &ProgressiveFragilityResult::jump_magnitude)
        .def_readonly("removal_sequence", &ProgressiveFragilityResult::removal_sequence)
        .def_readonly("strategy_used", &ProgressiveFragilityResult::strategy_used)
        .def_readonly("subgraph_nodes", &ProgressiveFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &ProgressiveFragilityResult::subgraph_edges)
        .def_readonly("k_max_used", &ProgressiveFragilityResult::k_max_used);
    // The hierarchy, the index and the graph must belong together
    // (ValueError). The Monte Carlo runs use every hardware thread (none
    // touches Python); the result is the same as on one.
    m.def(
        "progressive_fragility",
        [](const ArrayGraph& graph, const ContractionResult& ch, const ShortcutIndex& shortcut_index,
           ProgressiveFragilityConfig config) {
            // The lambda takes config by value, so the call works on a copy and the Python object
            // keeps its fields. The trailing 0 is the same on every call and is not exposed to
            // Python.
            return progressive_fragility(graph, ch, shortcut_index, config, 0);
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Progressive elimination fragility: degradation curve under sequential edge removal");
}

}  // namespace sontix::python
