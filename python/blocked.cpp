// Registration area: blocked queries, OpenStreetMap loading, reduced graphs and inter-region fragility.
#include "analysis/inter_region.h"
#include "core/blocked_query.h"
#include "geo/osm_loader.h"
#include "geo/reduced_graph.h"
#include "geo/region_file.h"
#include "python/areas.h"
#include "python/cast.h"

namespace py = pybind11;

namespace sontix::python {

namespace {

// Pairs the i-th outgoing target with the i-th outgoing weight, in the node's CSR order, so
// parallel edges appear once each.
std::vector<std::pair<uint32_t, double>> outgoing_edges(const ArrayGraph& graph, uint32_t node) {
    // The node is checked against node_count before the outgoing spans are read.
    check_node(node, graph.node_count(), "node");
    auto targets = graph.outgoing_targets(node);
    auto weights = graph.outgoing_weights(node);
    std::vector<std::pair<uint32_t, double>> edges;
    edges.reserve(targets.size());
    for (size_t i = 0; i < targets.size(); ++i) edges.emplace_back(targets[i], weights[i]);
    return edges;
}

// Always loads with bidirectional set: ways that are not one-way get edges
// both ways. Refused paths and speeds raise ValueError before any reading.
std::shared_ptr<ArrayGraph> load_osm(const FilePath& pbf_path,
                                     const std::unordered_map<std::string, double>& speed_profile) {
    // Only the path and the speed profile are set; every other OSMConfig field keeps its default.
    OSMConfig config;
    config.pbf_path = pbf_path.value;
    config.speed_profile = speed_profile;
    return to_shared(load_osm_graph(config));
}

}  // namespace

void register_blocked(py::module_& m) {
    // Each keep_alive ties the query's life to one constructor argument (ch, idx, graph), because
    // the query is built from references to them and they must outlive it.
    py::class_<BlockedCHQuery>(m, "BlockedCHQuery")
        .def(py::init<const ContractionResult&, const ShortcutIndex&, const ArrayGraph&>(), py::arg("ch"),
             py::arg("idx"), py::arg("graph"), py::keep_alive<1, 2>(), py::keep_alive<1, 3>(),
             py::keep_alive<1, 4>())
        .def(
            "distance_blocking",
            [](const BlockedCHQuery& q, uint32_t source, uint32_t target,
               const std::vector<BlockedCHQuery::EdgePair>& blocked_edges) {
                // Both route ends and every blocked pair are checked against the node count of the
                // graph the query runs on, before the query sees them.
                const uint32_t n = q.graph().node_count();
                check_route_ends(source, target, n);
                check_node_pairs(blocked_edges, n, "blocked_edges");
                return q.distance_blocking(source, target, blocked_edges);
            },
            py::arg("source"), py::arg("target"), py::arg("blocked_edges"),
            "Distance query with blocked edges");

    m.def("outgoing_edges", &outgoing_edges, py::arg("graph"), py::arg("node"),
          "Get outgoing edges as (target, weight) pairs");

    // Only the car profile is exposed, as a static factory.
    py::class_<SpeedProfile>(m, "SpeedProfile").def_static("car", &SpeedProfile::car);

    py::class_<OSMConfig> osm_config(m, "OSMConfig");
    osm_config.def(py::init<>());
    def_text(osm_config, "pbf_path", &OSMConfig::pbf_path);
    def_text(osm_config, "speed_profile", &OSMConfig::speed_profile);
    osm_config.def_readwrite("bidirectional", &OSMConfig::bidirectional);

    // This takes a path and a speed profile rather than an OSMConfig, so a bidirectional value set
    // on a Python OSMConfig never reaches this loader.
    m.def("load_osm_graph", &load_osm, py::arg("pbf_path"), py::arg("speed_profile"),
          "Load a road network from an OSM .pbf file");
    m.def(
        "save_region_assignment",
        [](const RegionAssignment& assignment, const FilePath& path) {
            // The path may be a str, bytes, bytearray or any os.PathLike; it is encoded as
            // os.fsencode would encode it.
            save_region_assignment(assignment, path.value);
        },
        py::arg("assignment"), py::arg("path"), "Save a RegionAssignment to a binary file");
    m.def(
        "load_region_assignment", [](const FilePath& path) { return load_region_assignment(path.value); },
        py::arg("path"), "Load a RegionAssignment from a binary file");

    py::class_<ReducedGraphConfig> reduced_config(m, "ReducedGraphConfig");
    // Because the enum is registered inside the config's class, Python reaches it as
    // ReducedGraphConfig.Centrality.
    py::enum_<ReducedGraphConfig::Centrality>(reduced_config, "Centrality")
        .value("GEOMETRIC_CENTROID", ReducedGraphConfig::GEOMETRIC_CENTROID)
        .value("HIGHEST_DEGREE", ReducedGraphConfig::HIGHEST_DEGREE)
        .value("PROVIDED", ReducedGraphConfig::PROVIDED);
    reduced_config.def(py::init<>())
        .def_readwrite("method", &ReducedGraphConfig::method)
        .def_readwrite("precomputed_centrals", &ReducedGraphConfig::precomputed_centrals)
        .def_readwrite("seed", &ReducedGraphConfig::seed);

    // `graph` is a view of the graph the record owns; it keeps the record alive.
    py::class_<ReducedGraph>(m, "ReducedGraph")
        .def_property_readonly(
            "graph", [](const ReducedGraph& r) { return r.graph.get(); },
            py::return_value_policy::reference_internal)
        .def_readonly("node_region", &ReducedGraph::node_region)
        .def_readonly("is_central", &ReducedGraph::is_central)
        .def_readonly("central_of", &ReducedGraph::central_of)
        .def_readonly("reduced_to_original", &ReducedGraph::reduced_to_original)
        .def_readonly("original_to_reduced", &ReducedGraph::original_to_reduced)
        .def("valid", &ReducedGraph::valid);

    m.def("build_reduced_geography_graph", copied_at_entry<&build_reduced_geography_graph>, py::arg("graph"),
          py::arg("ch"), py::arg("assignment"), py::arg("border"), py::arg("config") = ReducedGraphConfig(),
          "Build a reduced graph from a RegionAssignment (adapter over build_reduced_graph)");

    py::class_<InterRegionFragilityConfig>(m, "InterRegionFragilityConfig")
        .def(py::init<>())
        .def_readwrite("k_max", &InterRegionFragilityConfig::k_max)
        .def_readwrite("monte_carlo_runs", &InterRegionFragilityConfig::monte_carlo_runs)
        .def_readwrite("seed", &InterRegionFragilityConfig::seed);

    // This class and the result classes after it have no constructor, so Python only gets them
    // back from inter_region_fragility and can only read their fields.
    py::class_<InterRegionLevel>(m, "InterRegionLevel")
        .def_readonly("k", &InterRegionLevel::k)
        .def_readonly("mean_seconds", &InterRegionLevel::mean_seconds)
        .def_readonly("std_seconds", &InterRegionLevel::std_seconds)
        .def_readonly("disconnected_frac", &InterRegionLevel::disconnected_frac)
        .def_readonly("run_values", &InterRegionLevel::run_values);

    py::class_<InterRegionPairResult>(m, "InterRegionPairResult")
        .def_readonly("source_region", &InterRegionPairResult::source_region)
        .def_readonly("target_region", &InterRegionPairResult::target_region)
        .def_readonly("baseline_seconds", &InterRegionPairResult::baseline_seconds)
        .def_readonly("curve", &InterRegionPairResult::curve)
        .def_readonly("auc_inflation", &InterRegionPairResult::auc_inflation)
        .def_readonly("auc_disconnection", &InterRegionPairResult::auc_disconnection)
        .def_readonly("shared_border_edges", &InterRegionPairResult::shared_border_edges)
        .def_readonly("k_used", &InterRegionPairResult::k_used);

    py::class_<InterRegionFragilityResult>(m, "InterRegionFragilityResult")
        .def_readonly("pairs", &InterRegionFragilityResult::pairs);

    m.def("inter_region_fragility", copied_at_entry<&inter_region_fragility>, py::arg("reduced"),
          py::arg("config") = InterRegionFragilityConfig(),
          "Progressive fragility analysis between adjacent regions on a ReducedGraph");
}

}  // namespace sontix::python
