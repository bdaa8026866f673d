// Registration area: location fragility, elevation, closure risk and snap quality.
#include "geo/closure_risk.h"
#include "geo/elevation.h"
#include "geo/snapper.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

void register_location(py::module_& m) {
    py::class_<ElevationData>(m, "ElevationData")
        .def_readonly("node_elevation", &ElevationData::node_elevation)
        .def("has_elevation", &ElevationData::has_elevation, py::arg("node"))
        .def("edge_max_elevation", &ElevationData::edge_max_elevation, py::arg("u"), py::arg("v"));
    m.def("elevation_from_array", &elevation_from_array, py::arg("elevations"),
          "Create ElevationData from a vector of per-node elevations");
    m.def("load_srtm_elevation", &load_srtm_elevation, py::arg("graph"), py::arg("srtm_dir"),
          "Load SRTM HGT elevation data for graph nodes");
    m.def("save_elevation", &save_elevation, py::arg("elevation"), py::arg("path"));
    m.def("load_elevation", &load_elevation, py::arg("path"));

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
    py::class_<ClosureRiskData>(m, "ClosureRiskData")
        .def_readonly("edge_tiers", &ClosureRiskData::edge_tiers)
        .def("tier_fraction", &ClosureRiskData::tier_fraction, py::arg("tier"));
    m.def("classify_closure_risk", &classify_closure_risk, py::arg("graph"), py::arg("elevation"),
          py::arg("edge_labels") = std::vector<std::string>{}, py::arg("config") = ClosureRiskConfig::defaults(),
          "Classify closure risk tier for every edge");
    m.def("seasonal_weight_multipliers", &seasonal_weight_multipliers, py::arg("risk"),
          py::arg("tier1_multiplier") = 1.0, py::arg("tier2_multiplier") = 1.5, py::arg("tier3_multiplier") = 3.0,
          "Compute seasonal weight multipliers from closure risk tiers");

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
