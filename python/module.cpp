// The module's body: docstring, interrupt check, thread cap, exception
// translator, and every subject's registration in the module's fixed order.
// PYBIND11_MODULE writes the entry point around it, which checks the
// interpreter's version and creates the module before the body runs. The
// order is part of the interface (it is the order of the module's names), and
// a registration may only name classes registered by itself or before it: a
// class named earlier shows as its C++ type in signatures, and a default of
// its type cannot be converted.
#include <cstdlib>

#include "core/thread_limit.h"
#include "python/cast.h"
#include "python/registration.h"

PYBIND11_MODULE(_sontix, m) {
    m.doc() = "Sontix: Graph Routing and Vulnerability Analysis Library";
    sontix::python::install_instance_base_guard();
    sontix::python::install_interrupt_check();
    // SONTIX_NUM_THREADS caps the threads of every parallel call, read once
    // here; a value that is not a positive integer leaves the default.
    if (const char* threads = std::getenv("SONTIX_NUM_THREADS"))
        sontix::set_thread_cap(sontix::parse_thread_count(threads));
    sontix::python::install_exception_translator();
    using namespace sontix::python;
    // Graphs, hierarchies and routing.
    register_route_results(m);  // RouteResult, ValidationReport
    register_graph(m);
    register_hierarchies(m);  // CH, CHQuery, build_ch, route, validate
    register_graph_generators(m);
    register_dijkstra(m);
    // Route fragility.
    register_route_fragility_results(m);  // EdgeFragility, FragilityResult, AlternateRouteResult
    register_shortcut_index(m);
    register_route_fragility(m);
    // Geometry and network measures.
    register_geometry(m);
    register_measures(m);
    // County fragility, analysis contexts, landmarks and sampling.
    register_county(m);
    register_bridge_result(m);  // after CountyFragilityResult: `bridges` shows the C++ type
    register_landmarks(m);      // LandmarkData, precompute_landmarks
    register_filtered_fragility(m);
    register_pair_sampling(m);
    register_hierarchy_options(m);  // CHBuildConfig, build_ch_with_config
    // Location fragility, elevation, closure risk and snap quality.
    register_location_fragility(m);
    register_elevation(m);
    register_snap_quality(m);
    // Simplification, edge categories and bridge classes.
    register_simplification(m);
    register_edge_categories(m);
    register_bridge_classes(m);
    // Scenario, ensemble and weight-sensitivity studies.
    register_scenario_study(m);  // ScenarioConfig, ScenarioResult, scenario_fragility
    register_edges_in_polygon(m);
    register_ensemble_and_sensitivity(m);
    // Confidence, tiled and progressive fragility and edge sampling.
    register_confidence(m);
    register_tiled_fragility(m);
    register_progressive_fragility(m);
    register_edge_sampler(m);
    // Regions, borders and coarsening.
    register_regions(m);
    register_borders(m);
    register_coarsening(m);
    // Blocked queries, OpenStreetMap loading, reduced graphs and inter-region fragility.
    register_blocked_query(m);
    register_outgoing_edges(m);
    register_osm(m);
    register_assignment_file(m);  // save_region_assignment, load_region_assignment
    register_reduced_graphs(m);
    register_inter_region_fragility(m);
}
