// Registration area: blocked queries, OpenStreetMap loading, reduced graphs and inter-region fragility.
#include "geo/osm_loader.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Always loads with bidirectional set: ways that are not one-way get edges
// both ways. Refused paths and speeds raise ValueError before any reading.
std::shared_ptr<ArrayGraph> load_osm(const std::string& pbf_path,
                                     const std::unordered_map<std::string, double>& speed_profile) {
    OSMConfig config;
    config.pbf_path = pbf_path;
    config.speed_profile = speed_profile;
    return to_shared(load_osm_graph(config));
}

}  // namespace

void register_blocked(py::module_& m) {
    py::class_<SpeedProfile>(m, "SpeedProfile").def_static("car", &SpeedProfile::car);

    py::class_<OSMConfig>(m, "OSMConfig")
        .def(py::init<>())
        .def_readwrite("pbf_path", &OSMConfig::pbf_path)
        .def_readwrite("speed_profile", &OSMConfig::speed_profile)
        .def_readwrite("bidirectional", &OSMConfig::bidirectional);

    m.def("load_osm_graph", &load_osm, py::arg("pbf_path"), py::arg("speed_profile"),
          "Load a road network from an OSM .pbf file");
}

}  // namespace sontix::python
