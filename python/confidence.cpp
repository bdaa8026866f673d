// Registration area: confidence scores, tiled and progressive fragility and edge sampling.
#include "geo/confidence.h"
#include "analysis/edge_sampler.h"
#include "analysis/progressive_fragility.h"
#include "analysis/tiled_fragility.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_confidence(py::module_& m) {
    py::class_<EdgeConfidence>(m, "EdgeConfidence")
        .def_readonly("scores", &EdgeConfidence::scores)
        .def("weight_multiplier", &EdgeConfidence::weight_multiplier, py::arg("edge_index"));
    // EdgeMetadata has no Python class, so no Python value converts to
    // `metadata`: the call is registered but raises TypeError.
    m.def("estimate_osm_confidence", &estimate_osm_confidence, py::arg("graph"), py::arg("metadata"),
          "Estimate per-edge confidence from OSM metadata heuristics");
    m.def("confidence_from_array", &confidence_from_array, py::arg("values"),
          "Create EdgeConfidence from a flat array");

    py::class_<TileConfig>(m, "TileConfig")
        .def(py::init<>())
        .def_readwrite("min_lat", &TileConfig::min_lat)
        .def_readwrite("max_lat", &TileConfig::max_lat)
        .def_readwrite("min_lon", &TileConfig::min_lon)
        .def_readwrite("max_lon", &TileConfig::max_lon)
        .def_readwrite("tile_size_meters", &TileConfig::tile_size_meters)
        .def_readwrite("location_config", &TileConfig::location_config);
    py::class_<TileResult>(m, "TileResult")
        .def_readonly("center", &TileResult::center)
        .def_readonly("fragility", &TileResult::fragility);
    py::class_<TiledFragilityResult>(m, "TiledFragilityResult")
        .def_readonly("tiles", &TiledFragilityResult::tiles)
        .def_readonly("rows", &TiledFragilityResult::rows)
        .def_readonly("cols", &TiledFragilityResult::cols)
        .def_readonly("mean_isolation_risk", &TiledFragilityResult::mean_isolation_risk)
        .def_readonly("max_isolation_risk", &TiledFragilityResult::max_isolation_risk)
        .def_readonly("min_isolation_risk", &TiledFragilityResult::min_isolation_risk)
        .def_readonly("max_risk_location", &TiledFragilityResult::max_risk_location);
    // The tiles run on every hardware thread (none touches Python); the
    // result is the same as on one.
    m.def(
        "tiled_fragility_analysis",
        [](const ArrayGraph& graph, const ContractionResult& ch, TileConfig config) {
            return tiled_fragility_analysis(graph, ch, config, 0);
        },
        py::arg("graph"), py::arg("ch"), py::arg("config"),
        "Run location_fragility across a spatial grid for fragility field mapping");

    py::enum_<RecomputeMode>(m, "RecomputeMode")
        .value("FULL_RECOMPUTE", RecomputeMode::FULL_RECOMPUTE)
        .value("FAST_APPROXIMATE", RecomputeMode::FAST_APPROXIMATE);
    // Members without a Python field (edge_filter, sampler_config,
    // precomputed_betweenness) keep their defaults; assigning base_config
    // copies the whole record, its hidden members included.
    py::class_<ProgressiveFragilityConfig>(m, "ProgressiveFragilityConfig")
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
            return progressive_fragility(graph, ch, shortcut_index, config, 0);
        },
        py::arg("graph"), py::arg("ch"), py::arg("shortcut_index"), py::arg("config"),
        "Progressive elimination fragility: degradation curve under sequential edge removal");

    py::enum_<SamplingStrategy>(m, "SamplingStrategy")
        .value("UNIFORM_RANDOM", SamplingStrategy::UNIFORM_RANDOM)
        .value("STRATIFIED_BY_CLASS", SamplingStrategy::STRATIFIED_BY_CLASS)
        .value("IMPORTANCE_WEIGHTED", SamplingStrategy::IMPORTANCE_WEIGHTED)
        .value("SPATIALLY_STRATIFIED", SamplingStrategy::SPATIALLY_STRATIFIED)
        .value("CLUSTER_DISPERSED", SamplingStrategy::CLUSTER_DISPERSED);
    // category_labels and edge_filter have no Python field.
    py::class_<SamplerConfig>(m, "SamplerConfig")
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
