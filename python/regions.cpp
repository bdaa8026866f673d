// Registration area: regions, borders and coarsening.
#include "geo/regions.h"
#include "core/binary_io.h"
#include "geo/border_edges.h"
#include "geo/coarsening.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// The TIGER presets differ only in the two property names they read.
template <const char* Id, const char* Label>
std::vector<RegionSpec> load_tiger(const FilePath& geojson_path) {
    GeoJSONLoadConfig config;
    config.region_id_property = Id;
    config.label_property = Label;
    return load_regions_geojson(geojson_path.value, config);
}

constexpr char GEOID[] = "GEOID";
constexpr char NAMELSAD[] = "NAMELSAD";
constexpr char STATEFP[] = "STATEFP";
constexpr char CBSAFP[] = "CBSAFP";
constexpr char NAME[] = "NAME";
constexpr char UACE10[] = "UACE10";
constexpr char NAME10[] = "NAME10";

}  // namespace

void register_regions(py::module_& m) {
    py::class_<AssignmentConfig>(m, "AssignmentConfig")
        .def(py::init<>())
        .def_readwrite("seed", &AssignmentConfig::seed);

    py::class_<RegionSpec> region_spec(m, "RegionSpec");
    region_spec.def(py::init<>());
    // A region's id and label also go into the assignment file, whose reader
    // refuses text that is not UTF-8.
    def_text(region_spec, "region_id", &RegionSpec::region_id);
    def_text(region_spec, "label", &RegionSpec::label);
    region_spec.def_readwrite("boundary", &RegionSpec::boundary);

    py::class_<RegionAssignment>(m, "RegionAssignment")
        .def_readonly("region_index", &RegionAssignment::region_index)
        .def_readonly("regions", &RegionAssignment::regions)
        .def_readonly("region_node_counts", &RegionAssignment::region_node_counts)
        .def_readonly("unassigned_count", &RegionAssignment::unassigned_count)
        .def("region_id_of", &RegionAssignment::region_id_of, py::arg("node"));

    py::class_<GeoJSONLoadConfig> geojson_config(m, "GeoJSONLoadConfig");
    geojson_config.def(py::init<>());
    def_text(geojson_config, "region_id_property", &GeoJSONLoadConfig::region_id_property);
    def_text(geojson_config, "label_property", &GeoJSONLoadConfig::label_property);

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
    m.def("load_tiger_counties", &load_tiger<GEOID, NAMELSAD>, py::arg("geojson_path"),
          "Load TIGER county boundaries (GEOID/NAMELSAD)");
    m.def("load_tiger_states", &load_tiger<STATEFP, NAME>, py::arg("geojson_path"),
          "Load TIGER state boundaries (STATEFP/NAME)");
    m.def("load_tiger_cbsas", &load_tiger<CBSAFP, NAME>, py::arg("geojson_path"),
          "Load TIGER CBSA boundaries (CBSAFP/NAME)");
    m.def("load_tiger_places", &load_tiger<GEOID, NAMELSAD>, py::arg("geojson_path"),
          "Load TIGER place boundaries (GEOID/NAMELSAD)");
    m.def("load_tiger_urban_areas", &load_tiger<UACE10, NAME10>, py::arg("geojson_path"),
          "Load TIGER urban area boundaries (UACE10/NAME10)");

    py::class_<RegionPair>(m, "RegionPair")
        .def(py::init<>())
        .def_readwrite("region_a", &RegionPair::region_a)
        .def_readwrite("region_b", &RegionPair::region_b);

    py::class_<BorderEdgeSummary>(m, "BorderEdgeSummary")
        .def_readonly("regions", &BorderEdgeSummary::regions)
        .def_readonly("edge_count", &BorderEdgeSummary::edge_count)
        .def_readonly("total_weight", &BorderEdgeSummary::total_weight)
        .def_readonly("min_weight", &BorderEdgeSummary::min_weight)
        .def_readonly("max_weight", &BorderEdgeSummary::max_weight);

    py::class_<BorderEdgeResult>(m, "BorderEdgeResult")
        .def_readonly("total_border_edges", &BorderEdgeResult::total_border_edges)
        .def_readonly("connected_pairs", &BorderEdgeResult::connected_pairs)
        .def_readonly("unassigned_edges", &BorderEdgeResult::unassigned_edges);

    m.def("summarize_border_edges", &summarize_border_edges, py::arg("graph"), py::arg("assignment"),
          "Summarize edges crossing region boundaries");

    py::class_<CoarseningConfig>(m, "CoarseningConfig")
        .def(py::init<>())
        .def_readwrite("compute_centroids", &CoarseningConfig::compute_centroids)
        .def_readwrite("min_border_edges", &CoarseningConfig::min_border_edges);

    // `graph` is a view of the graph the result owns; it keeps the result alive.
    py::class_<CoarseningResult>(m, "CoarseningResult")
        .def_property_readonly(
            "graph", [](const CoarseningResult& r) { return r.graph.get(); },
            py::return_value_policy::reference_internal)
        .def_readonly("region_labels", &CoarseningResult::region_labels)
        .def_readonly("region_ids", &CoarseningResult::region_ids)
        .def_readonly("node_counts", &CoarseningResult::node_counts)
        .def_readonly("internal_edge_counts", &CoarseningResult::internal_edge_counts);

    m.def("coarsen_graph", copied_at_entry<&coarsen_graph>, py::arg("graph"), py::arg("assignment"),
          py::arg("border_edges"), py::arg("config") = CoarseningConfig(),
          "Coarsen graph by collapsing regions to single nodes");
}

}  // namespace sontix::python
