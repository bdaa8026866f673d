// The registration functions of the module, filed by subject: each file of
// python/ registers one subject and holds that subject's glue. A subject whose
// names are not contiguous in the module's registration order has one
// function per contiguous run; python/module.cpp calls them all, in that
// order.
#pragma once

#include <pybind11/pybind11.h>

namespace sontix::python {

// python/graphs.cpp
void register_graph(pybind11::module_& m);
void register_graph_generators(pybind11::module_& m);
void register_outgoing_edges(pybind11::module_& m);

// python/routing.cpp
void register_route_results(pybind11::module_& m);
void register_hierarchies(pybind11::module_& m);
void register_dijkstra(pybind11::module_& m);
void register_shortcut_index(pybind11::module_& m);
void register_hierarchy_options(pybind11::module_& m);
void register_blocked_query(pybind11::module_& m);

// python/route_fragility.cpp
void register_route_fragility_results(pybind11::module_& m);
void register_route_fragility(pybind11::module_& m);
void register_filtered_fragility(pybind11::module_& m);

// python/geometry.cpp
void register_geometry(pybind11::module_& m);
void register_edges_in_polygon(pybind11::module_& m);

// python/measures.cpp
void register_measures(pybind11::module_& m);

// python/county.cpp
void register_county(pybind11::module_& m);

// python/landmarks.cpp
void register_landmarks(pybind11::module_& m);

// python/bridges.cpp
void register_bridge_result(pybind11::module_& m);
void register_bridge_classes(pybind11::module_& m);

// python/sampling.cpp
void register_pair_sampling(pybind11::module_& m);
void register_edge_sampler(pybind11::module_& m);

// python/location_fragility.cpp
void register_location_fragility(pybind11::module_& m);
void register_tiled_fragility(pybind11::module_& m);

// python/elevation.cpp
void register_elevation(pybind11::module_& m);

// python/snapping.cpp
void register_snap_quality(pybind11::module_& m);

// python/simplification.cpp
void register_simplification(pybind11::module_& m);

// python/categories.cpp
void register_edge_categories(pybind11::module_& m);

// python/studies.cpp
void register_scenario_study(pybind11::module_& m);
void register_ensemble_and_sensitivity(pybind11::module_& m);

// python/confidence.cpp
void register_confidence(pybind11::module_& m);

// python/progressive_fragility.cpp
void register_progressive_fragility(pybind11::module_& m);

// python/regions.cpp
void register_regions(pybind11::module_& m);
void register_assignment_file(pybind11::module_& m);

// python/borders.cpp
void register_borders(pybind11::module_& m);

// python/coarsening.cpp
void register_coarsening(pybind11::module_& m);

// python/osm.cpp
void register_osm(pybind11::module_& m);

// python/reduced_graphs.cpp
void register_reduced_graphs(pybind11::module_& m);

// python/inter_region.cpp
void register_inter_region_fragility(pybind11::module_& m);

}  // namespace sontix::python
