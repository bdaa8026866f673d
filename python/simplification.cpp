// Simplification: the simplified graph and the report of what it lost.
#include "core/simplification.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// Registers the per-stage report, the degradation report that holds a list of them, the config,
// the result, and last the simplify_graph function.
void register_simplification(py::module_& m) {
    using StageReport = DegradationReport::StageReport;
    // Each stage records node and edge counts before and after it, read-only.
    bound_class<StageReport>(m, "StageReport")
        .def_readonly("stage_name", &StageReport::stage_name)
        .def_readonly("nodes_before", &StageReport::nodes_before)
        .def_readonly("nodes_after", &StageReport::nodes_after)
        .def_readonly("edges_before", &StageReport::edges_before)
        .def_readonly("edges_after", &StageReport::edges_after);

    // Every field is read-only: stretch statistics from max down to mean, connectivity counts
    // before and after with their ratio, bridge counts, and the per-stage list.
    bound_class<DegradationReport>(m, "DegradationReport")
        .def_readonly("od_pairs_sampled", &DegradationReport::od_pairs_sampled)
        .def_readonly("max_stretch", &DegradationReport::max_stretch)
        .def_readonly("p99_stretch", &DegradationReport::p99_stretch)
        .def_readonly("p95_stretch", &DegradationReport::p95_stretch)
        .def_readonly("p90_stretch", &DegradationReport::p90_stretch)
        .def_readonly("median_stretch", &DegradationReport::median_stretch)
        .def_readonly("mean_stretch", &DegradationReport::mean_stretch)
        .def_readonly("pairs_connected_before", &DegradationReport::pairs_connected_before)
        .def_readonly("pairs_connected_after", &DegradationReport::pairs_connected_after)
        .def_readonly("pairs_disconnected", &DegradationReport::pairs_disconnected)
        .def_readonly("connectivity_ratio", &DegradationReport::connectivity_ratio)
        .def_readonly("original_bridges", &DegradationReport::original_bridges)
        .def_readonly("preserved_bridges", &DegradationReport::preserved_bridges)
        .def_readonly("all_bridges_preserved", &DegradationReport::all_bridges_preserved)
        .def_readonly("stages", &DegradationReport::stages);

    // The edge predicate has no field: a config made in Python has none.
    record_class<SimplificationConfig>(m, "SimplificationConfig")
        .def(py::init<>())
        .def_readwrite("contract_degree2", &SimplificationConfig::contract_degree2)
        .def_readwrite("ch_level_keep_fraction", &SimplificationConfig::ch_level_keep_fraction)
        .def_readwrite("preserve_bridges", &SimplificationConfig::preserve_bridges)
        .def_readwrite("estimate_degradation", &SimplificationConfig::estimate_degradation)
        .def_readwrite("degradation_samples", &SimplificationConfig::degradation_samples)
        .def_readwrite("seed", &SimplificationConfig::seed);

    // The result holds the new graph, the new_to_original mapping, the before and after sizes, and
    // the degradation report.
    bound_class<SimplificationResult>(m, "SimplificationResult")
        .def_readonly("graph", &SimplificationResult::graph)
        .def_readonly("new_to_original", &SimplificationResult::new_to_original)
        .def_readonly("original_nodes", &SimplificationResult::original_nodes)
        .def_readonly("original_edges", &SimplificationResult::original_edges)
        .def_readonly("simplified_nodes", &SimplificationResult::simplified_nodes)
        .def_readonly("simplified_edges", &SimplificationResult::simplified_edges)
        .def_readonly("degradation", &SimplificationResult::degradation)
        .def("__repr__", [](const SimplificationResult& r) {
            // Prints both counts as before -> after, e.g. SimplificationResult(nodes=1000 -> 400,
            // edges=2600 -> 900).
            return "SimplificationResult(nodes=" + std::to_string(r.original_nodes) + " -> " +
                   std::to_string(r.simplified_nodes) + ", edges=" + std::to_string(r.original_edges) +
                   " -> " + std::to_string(r.simplified_edges) + ")";
        });

    // ch and shortcut_index default to nullptr, and pybind11 also turns a Python None into nullptr
    // for them. The config parameter is a by-value copy, then moved into the call.
    m.def(
        "simplify_graph",
        [](const ArrayGraph& graph, const ContractionResult* ch, const ShortcutIndex* shortcut_index,
           SimplificationConfig config) {
            // The library works on its own copy; the caller's config never changes.
            return simplify_graph(graph, ch, shortcut_index, std::move(config));
        },
        py::arg("graph"), py::arg("ch") = nullptr, py::arg("shortcut_index") = nullptr,
        py::arg("config") = SimplificationConfig(),
        "Simplify graph with configurable pruning and degradation estimation");
}

}  // namespace sontix::python
