// Elevation and closure risk: node elevations (from an array, SRTM tiles or
// their file), and the closure-risk tiers and seasonal weight multipliers
// drawn from them.
#include <string>

#include "geo/closure_risk.h"
#include "geo/elevation.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// Registers the elevation and closure-risk bindings on the module. A classification needs an
// ElevationData, from an array, from SRTM tiles or from its saved file, and the seasonal
// multipliers need the ClosureRiskData that classification returns.
void register_elevation(py::module_& m) {
    py::class_<ElevationData>(m, "ElevationData")
        .def_readonly("node_elevation", &ElevationData::node_elevation)
        .def("has_elevation", &ElevationData::has_elevation, py::arg("node"))
        .def("edge_max_elevation", &ElevationData::edge_max_elevation, py::arg("u"), py::arg("v"));
    // Takes one elevation per node, in node order, and wraps them as ElevationData.
    m.def("elevation_from_array", &elevation_from_array, py::arg("elevations"),
          "Create ElevationData from a vector of per-node elevations");
    m.def(
        "load_srtm_elevation",
        [](const ArrayGraph& graph, const FilePath& srtm_dir) {
            // The lambda passes only the path string held by FilePath, so the path argument must
            // convert to FilePath before any tile is read.
            return load_srtm_elevation(graph, srtm_dir.value);
        },
        py::arg("graph"), py::arg("srtm_dir"), "Load SRTM HGT elevation data for graph nodes");
    m.def(
        "save_elevation",
        [](const ElevationData& elevation, const FilePath& path) { save_elevation(elevation, path.value); },
        py::arg("elevation"), py::arg("path"));
    m.def("load_elevation", [](const FilePath& path) { return load_elevation(path.value); }, py::arg("path"));

    // Tier values reach Python as objects of their own: the caster in python/initialised.h casts
    // enumerations with the move policy, whatever policy a binding asks for.
    refuse_non_members(py::enum_<ClosureRiskTier>(m, "ClosureRiskTier")
                           .value("LOW", ClosureRiskTier::LOW)
                           .value("MODERATE", ClosureRiskTier::MODERATE)
                           .value("HIGH", ClosureRiskTier::HIGH)
                           .value("SEVERE", ClosureRiskTier::SEVERE));
    // The class-rank map has no Python field: Python reaches it only through
    // defaults().
    record_class<ClosureRiskConfig>(m, "ClosureRiskConfig")
        .def(py::init<>())
        .def_readwrite("moderate_elevation", &ClosureRiskConfig::moderate_elevation)
        .def_readwrite("high_elevation", &ClosureRiskConfig::high_elevation)
        .def_readwrite("severe_elevation", &ClosureRiskConfig::severe_elevation)
        .def_static("defaults", &ClosureRiskConfig::defaults);
    // Read-only: edge_tiers holds the classified tier of each edge, and tier_fraction reports how
    // much of the graph falls in one tier.
    py::class_<ClosureRiskData>(m, "ClosureRiskData")
        .def_readonly("edge_tiers", &ClosureRiskData::edge_tiers)
        .def("tier_fraction", &ClosureRiskData::tier_fraction, py::arg("tier"));
    // Both defaults are converted to Python objects once, when the module registers: the empty
    // list of edge labels and the config built by ClosureRiskConfig::defaults().
    m.def("classify_closure_risk", &classify_closure_risk, py::arg("graph"), py::arg("elevation"),
          py::arg("edge_labels") = std::vector<std::string>{},
          py::arg("config") = ClosureRiskConfig::defaults(), "Classify closure risk tier for every edge");
    // Each of the three tier multipliers can be overridden by keyword. The defaults are 1.0, 1.5
    // and 3.0, so a caller passing only risk gets those three factors.
    m.def("seasonal_weight_multipliers", &seasonal_weight_multipliers, py::arg("risk"),
          py::arg("tier1_multiplier") = 1.0, py::arg("tier2_multiplier") = 1.5,
          py::arg("tier3_multiplier") = 3.0, "Compute seasonal weight multipliers from closure risk tiers");
}

}  // namespace sontix::python
