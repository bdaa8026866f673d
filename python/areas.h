// Registration functions of the module's ten areas, called in this order by
// python/module.cpp. Each lives in its own file with that area's glue.
#pragma once

#include <pybind11/pybind11.h>

namespace sontix::python {

void register_graphs(pybind11::module_& m);          // graphs, hierarchies, routing
void register_fragility(pybind11::module_& m);       // route fragility
void register_measures(pybind11::module_& m);        // geometry and network measures
void register_county(pybind11::module_& m);          // county index, contexts, landmarks, sampling
void register_location(pybind11::module_& m);        // location fragility, elevation, closure risk
void register_simplification(pybind11::module_& m);  // simplification, categories, bridges
void register_studies(pybind11::module_& m);         // scenario, ensemble, sensitivity
void register_confidence(pybind11::module_& m);      // confidence, tiled and progressive fragility
void register_regions(pybind11::module_& m);         // regions, borders, coarsening
void register_blocked(pybind11::module_& m);         // blocked queries, OSM loading, reduced graphs

}  // namespace sontix::python
