// Regions: boundary regions (GeoJSON and the TIGER presets), the assignment of
// nodes to them with its boundary nodes, and the assignment's file.
#include "geo/regions.h"
#include "core/binary_io.h"
#include "geo/region_file.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// The TIGER presets differ only in the two property names they read.
template <const char* Id, const char* Label>
std::vector<RegionSpec> load_tiger(const FilePath& geojson_path) {
    // Starts from a default GeoJSONLoadConfig and changes only the two property names, then loads
    // just as load_regions_geojson does.
    GeoJSONLoadConfig config;
    config.region_id_property = Id;
    config.label_property = Label;
    return load_regions_geojson(geojson_path.value, config);
}

// These are named arrays rather than string literals because a literal cannot be a template
// argument. These arrays have static storage, which a const char* template argument requires.
constexpr char GEOID[] = "GEOID";
constexpr char NAMELSAD[] = "NAMELSAD";
constexpr char STATEFP[] = "STATEFP";
constexpr char CBSAFP[] = "CBSAFP";
constexpr char NAME[] = "NAME";
constexpr char UACE10[] = "UACE10";
constexpr char NAME10[] = "NAME10";

}  // namespace

// Registers the assignment and GeoJSON records before the functions whose defaults or signatures
// use them. The assignment file functions live in register_assignment_file, which the module body
// calls later.
void register_regions(py::module_& m) {
    record_class<AssignmentConfig>(m, "AssignmentConfig")
        .def(py::init<>())
        .def_readwrite("seed", &AssignmentConfig::seed);

    // Kept in a variable because def_text is applied to it field by field instead of being
    // chained.
    record_class<RegionSpec> region_spec(m, "RegionSpec");
    region_spec.def(py::init<>());
    // A region's id and label also go into the assignment file, whose reader
    // refuses text that is not UTF-8.
    def_text(region_spec, "region_id", &RegionSpec::region_id);
    def_text(region_spec, "label", &RegionSpec::label);
    region_spec.def_readwrite("boundary", &RegionSpec::boundary);

    // Read-only, with no constructor bound here. region_id_of answers for a single node through
    // the C++ method.
    bound_class<RegionAssignment>(m, "RegionAssignment")
        .def_readonly("region_index", &RegionAssignment::region_index)
        .def_readonly("regions", &RegionAssignment::regions)
        .def_readonly("region_node_counts", &RegionAssignment::region_node_counts)
        .def_readonly("unassigned_count", &RegionAssignment::unassigned_count)
        .def("region_id_of", &RegionAssignment::region_id_of, py::arg("node"));

    // Its two text fields go through def_text, like RegionSpec's. load_tiger fills the same two
    // fields from its template arguments.
    record_class<GeoJSONLoadConfig> geojson_config(m, "GeoJSONLoadConfig");
    geojson_config.def(py::init<>());
    def_text(geojson_config, "region_id_property", &GeoJSONLoadConfig::region_id_property);
    def_text(geojson_config, "label_property", &GeoJSONLoadConfig::label_property);

    // The default AssignmentConfig() converts only because the record is registered at the top of
    // this function.
    m.def("assign_nodes_to_regions", copied_at_entry<&assign_nodes_to_regions>, py::arg("graph"),
          py::arg("regions"), py::arg("config") = AssignmentConfig(),
          "Assign graph nodes to geographic boundary regions");
    // The config is taken by value: the call works on a copy.
    m.def(
        "load_regions_geojson",
        [](const FilePath& geojson_path, GeoJSONLoadConfig config) {
            return load_regions_geojson(geojson_path.value, config);
        },
        py::arg("geojson_path"), py::arg("config") = GeoJSONLoadConfig(),
        "Load boundary regions from a GeoJSON file");
    m.def("boundary_nodes", &boundary_nodes, py::arg("graph"), py::arg("assignment"),
          "Find nodes at region boundaries");
    // Counties and places both read GEOID/NAMELSAD, so they bind the same template instance.
    // States and CBSAs likewise share NAME for the label.
    m.def("load_tiger_counties", &load_tiger<GEOID, NAMELSAD>, py::arg("geojson_path"),
          "Load TIGER county boundaries (GEOID/NAMELSAD)");
    m.def("load_tiger_states", &load_tiger<STATEFP, NAME>, py::arg("geojson_path"),
          "Load TIGER state boundaries (STATEFP/NAME)");
    m.def("load_tiger_cbsas", &load_tiger<CBSAFP, NAME>, py::arg("geojson_path"),
          "Load TIGER CBSA boundaries (CBSAFP/NAME)");
    m.def("load_tiger_places", &load_tiger<GEOID, NAMELSAD>, py::arg("geojson_path"),
          "Load TIGER place boundaries (GEOID/NAMELSAD)");
    // Urban areas use their own pair of property names, which makes a fourth template instance.
    m.def("load_tiger_urban_areas", &load_tiger<UACE10, NAME10>, py::arg("geojson_path"),
          "Load TIGER urban area boundaries (UACE10/NAME10)");
}

// Kept separate from register_regions because these two names come later in the module's
// registration order, after register_osm.
void register_assignment_file(py::module_& m) {
    m.def(
        "save_region_assignment",
        [](const RegionAssignment& assignment, const FilePath& path) {
            save_region_assignment(assignment, path.value);
        },
        py::arg("assignment"), py::arg("path"), "Save a RegionAssignment to a binary file");
    // The counterpart of save_region_assignment. Both unwrap the FilePath to its value before
    // calling the C++ file functions.
    m.def(
        "load_region_assignment", [](const FilePath& path) { return load_region_assignment(path.value); },
        py::arg("path"), "Load a RegionAssignment from a binary file");
}

}  // namespace sontix::python
