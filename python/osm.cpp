// OpenStreetMap loading: the road network of a .pbf extract, with its speed
// profile and options.
#include "geo/osm_loader.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Always loads with bidirectional set: ways that are not one-way get edges
// both ways. Refused paths and speeds raise ValueError before any reading.
std::shared_ptr<ArrayGraph> load_osm(const FilePath& pbf_path,
                                     const std::unordered_map<std::string, double>& speed_profile) {
    OSMConfig config;
    config.pbf_path = pbf_path.value;
    config.speed_profile = speed_profile;
    return to_shared(load_osm_graph(config));
}

}  // namespace

void register_osm(py::module_& m) {
    bound_class<SpeedProfile>(m, "SpeedProfile").def_static("car", &SpeedProfile::car);

    record_class<OSMConfig> osm_config(m, "OSMConfig");
    osm_config.def(py::init<>());
    def_text(osm_config, "pbf_path", &OSMConfig::pbf_path);
    def_text(osm_config, "speed_profile", &OSMConfig::speed_profile);
    osm_config.def_readwrite("bidirectional", &OSMConfig::bidirectional);

    m.def("load_osm_graph", &load_osm, py::arg("pbf_path"), py::arg("speed_profile"),
          "Load a road network from an OSM .pbf file");
}

}  // namespace sontix::python
