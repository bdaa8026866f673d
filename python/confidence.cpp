// Registration area: confidence scores, tiled and progressive fragility and edge sampling.
#include "analysis/tiled_fragility.h"
#include "geo/confidence.h"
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
        [](const ArrayGraph& graph, const ContractionResult& ch, const TileConfig& config) {
            return tiled_fragility_analysis(graph, ch, config, 0);
        },
        py::arg("graph"), py::arg("ch"), py::arg("config"),
        "Run location_fragility across a spatial grid for fragility field mapping");
}

}  // namespace sontix::python
