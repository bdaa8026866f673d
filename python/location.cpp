// Registration area: location fragility, elevation, closure risk and snap quality.
#include <string>

#include "analysis/location_fragility.h"
#include "analysis/selection_strategy.h"
#include "geo/closure_risk.h"
#include "geo/elevation.h"
#include "geo/snapper.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

// Registers the selection strategies, the location-fragility records, elevation data, closure-risk
// tiers and the snap-quality report on m. Each class is registered before any def whose default or
// signature names it, so a default such as ClosureRiskConfig::defaults() can be converted when its
// def runs.
void register_location(py::module_& m) {
    // The three strategies are the values Python assigns to LocationFragilityConfig.strategy. The
    // enum is registered first because that config's field has this type.
    py::enum_<SelectionStrategy>(m, "SelectionStrategy")
        .value("GREEDY_FRAGILITY", SelectionStrategy::GREEDY_FRAGILITY)
        .value("GREEDY_BETWEENNESS", SelectionStrategy::GREEDY_BETWEENNESS)
        .value("MONTE_CARLO", SelectionStrategy::MONTE_CARLO);

    // Default-constructible with every field writable, so Python builds a config with
    // LocationFragilityConfig() and sets only the fields it needs. Fields it leaves alone keep
    // their C++ defaults.
    py::class_<LocationFragilityConfig>(m, "LocationFragilityConfig")
        .def(py::init<>())
        .def_readwrite("center", &LocationFragilityConfig::center)
        .def_readwrite("radius_meters", &LocationFragilityConfig::radius_meters)
        .def_readwrite("angular_bins", &LocationFragilityConfig::angular_bins)
        .def_readwrite("removal_fraction", &LocationFragilityConfig::removal_fraction)
        .def_readwrite("sample_count", &LocationFragilityConfig::sample_count)
        .def_readwrite("strategy", &LocationFragilityConfig::strategy)
        .def_readwrite("monte_carlo_runs", &LocationFragilityConfig::monte_carlo_runs)
        .def_readwrite("betweenness_samples", &LocationFragilityConfig::betweenness_samples)
        .def_readwrite("seed", &LocationFragilityConfig::seed);

    // No constructor is bound, so Python cannot create one, and every field is read-only.
    // Instances only come back from C++ calls.
    py::class_<LocationKLevel>(m, "LocationKLevel")
        .def_readonly("k", &LocationKLevel::k)
        .def_readonly("mean_isolation_risk", &LocationKLevel::mean_isolation_risk)
        .def_readonly("std_isolation_risk", &LocationKLevel::std_isolation_risk)
        .def_readonly("p50", &LocationKLevel::p50)
        .def_readonly("p90", &LocationKLevel::p90)
        .def_readonly("mean_disconnected_frac", &LocationKLevel::mean_disconnected_frac)
        .def_readonly("mean_distance_inflation", &LocationKLevel::mean_distance_inflation)
        .def_readonly("run_values", &LocationKLevel::run_values);

    // Like LocationKLevel, it is read-only and has no constructor. It is registered before
    // location_fragility so that function's signature can show the Python name.
    py::class_<LocationFragilityResult>(m, "LocationFragilityResult")
        .def_readonly("isolation_risk", &LocationFragilityResult::isolation_risk)
        .def_readonly("curve", &LocationFragilityResult::curve)
        .def_readonly("auc_normalized", &LocationFragilityResult::auc_normalized)
        .def_readonly("baseline_isolation_risk", &LocationFragilityResult::baseline_isolation_risk)
        .def_readonly("directional_coverage", &LocationFragilityResult::directional_coverage)
        .def_readonly("directional_fragility", &LocationFragilityResult::directional_fragility)
        .def_readonly("directional_asymmetry", &LocationFragilityResult::directional_asymmetry)
        .def_readonly("removal_sequence", &LocationFragilityResult::removal_sequence)
        .def_readonly("strategy_used", &LocationFragilityResult::strategy_used)
        .def_readonly("reachable_nodes", &LocationFragilityResult::reachable_nodes)
        .def_readonly("sp_edges_total", &LocationFragilityResult::sp_edges_total)
        .def_readonly("sp_edges_removed", &LocationFragilityResult::sp_edges_removed)
        .def_readonly("subgraph_nodes", &LocationFragilityResult::subgraph_nodes)
        .def_readonly("subgraph_edges", &LocationFragilityResult::subgraph_edges)
        .def("__repr__", [](const LocationFragilityResult& r) {
            // Shows only three fields: the risk through repr_number and the two counts through
            // std::to_string. For example, reachable_nodes 120 and sp_edges_total 45 print as
            // "reachable=120, sp_edges=45".
            return "LocationFragilityResult(isolation_risk=" + repr_number(r.isolation_risk) +
                   ", reachable=" + std::to_string(r.reachable_nodes) +
                   ", sp_edges=" + std::to_string(r.sp_edges_total) + ")";
        });

    // The hierarchy must be the graph's (ValueError otherwise).
    m.def("location_fragility", copied_at_entry<&location_fragility>, py::arg("graph"), py::arg("ch"),
          py::arg("config"), "Compute isolation risk for a location using Dijkstra + incremental SSSP");

    // A read-only view of per-node elevations. has_elevation asks about one node and
    // edge_max_elevation about the edge between u and v; both are answered by the C++ methods.
    py::class_<ElevationData>(m, "ElevationData")
        .def_readonly("node_elevation", &ElevationData::node_elevation)
        .def("has_elevation", &ElevationData::has_elevation, py::arg("node"))
        .def("edge_max_elevation", &ElevationData::edge_max_elevation, py::arg("u"), py::arg("v"));
    // Lets Python supply elevations directly instead of reading SRTM tiles through
    // load_srtm_elevation below.
    m.def("elevation_from_array", &elevation_from_array, py::arg("elevations"),
          "Create ElevationData from a vector of per-node elevations");
    // The lambda takes the directory as a FilePath and hands only its value to
    // load_srtm_elevation, together with the graph whose nodes get elevations.
    m.def(
        "load_srtm_elevation",
        [](const ArrayGraph& graph, const FilePath& srtm_dir) {
            return load_srtm_elevation(graph, srtm_dir.value);
        },
        py::arg("graph"), py::arg("srtm_dir"), "Load SRTM HGT elevation data for graph nodes");
    // save_elevation returns nothing, so the Python call returns None. load_elevation below is its
    // counterpart for reading a saved file.
    m.def(
        "save_elevation",
        [](const ElevationData& elevation, const FilePath& path) { save_elevation(elevation, path.value); },
        py::arg("elevation"), py::arg("path"));
    m.def("load_elevation", [](const FilePath& path) { return load_elevation(path.value); }, py::arg("path"));

    // The tiers are listed from LOW to SEVERE. edge_tiers and tier_fraction below use these
    // values.
    py::enum_<ClosureRiskTier>(m, "ClosureRiskTier")
        .value("LOW", ClosureRiskTier::LOW)
        .value("MODERATE", ClosureRiskTier::MODERATE)
        .value("HIGH", ClosureRiskTier::HIGH)
        .value("SEVERE", ClosureRiskTier::SEVERE);
    // The class-rank map has no Python field: Python reaches it only through
    // defaults().
    py::class_<ClosureRiskConfig>(m, "ClosureRiskConfig")
        .def(py::init<>())
        .def_readwrite("moderate_elevation", &ClosureRiskConfig::moderate_elevation)
        .def_readwrite("high_elevation", &ClosureRiskConfig::high_elevation)
        .def_readwrite("severe_elevation", &ClosureRiskConfig::severe_elevation)
        .def_static("defaults", &ClosureRiskConfig::defaults);
    // Read-only; edge_tiers holds one tier per edge, and tier_fraction is asked about a single
    // tier through the C++ method.
    py::class_<ClosureRiskData>(m, "ClosureRiskData")
        .def_readonly("edge_tiers", &ClosureRiskData::edge_tiers)
        .def("tier_fraction", &ClosureRiskData::tier_fraction, py::arg("tier"));
    // Both defaults are converted once, when this def runs: the empty label list, and the value of
    // ClosureRiskConfig::defaults(). That conversion works only because ClosureRiskConfig is
    // registered above, and later calls reuse the stored default.
    m.def("classify_closure_risk", &classify_closure_risk, py::arg("graph"), py::arg("elevation"),
          py::arg("edge_labels") = std::vector<std::string>{},
          py::arg("config") = ClosureRiskConfig::defaults(), "Classify closure risk tier for every edge");
    // The multipliers are plain doubles rather than a config record, so no class has to be
    // registered for their defaults.
    m.def("seasonal_weight_multipliers", &seasonal_weight_multipliers, py::arg("risk"),
          py::arg("tier1_multiplier") = 1.0, py::arg("tier2_multiplier") = 1.5,
          py::arg("tier3_multiplier") = 3.0, "Compute seasonal weight multipliers from closure risk tiers");

    // A read-only summary of a snap batch: counts of total, succeeded, failed, exact-node and
    // warned results, plus distance percentiles and the maximum in metres. Python sets only
    // warn_threshold_m on the call below.
    py::class_<SnapQualityReport>(m, "SnapQualityReport")
        .def_readonly("total", &SnapQualityReport::total)
        .def_readonly("succeeded", &SnapQualityReport::succeeded)
        .def_readonly("failed", &SnapQualityReport::failed)
        .def_readonly("exact_node", &SnapQualityReport::exact_node)
        .def_readonly("warned", &SnapQualityReport::warned)
        .def_readonly("p50_distance_m", &SnapQualityReport::p50_distance_m)
        .def_readonly("p90_distance_m", &SnapQualityReport::p90_distance_m)
        .def_readonly("p95_distance_m", &SnapQualityReport::p95_distance_m)
        .def_readonly("p99_distance_m", &SnapQualityReport::p99_distance_m)
        .def_readonly("max_distance_m", &SnapQualityReport::max_distance_m);
    // SnapResult has no Python class, so only an empty list converts.
    m.def("snap_quality", &snap_quality, py::arg("results"), py::arg("warn_threshold_m") = 200.0,
          "Generate snap quality report from batch results");
}

}  // namespace sontix::python
