// Network measures: algebraic connectivity, edge betweenness, the Kirchhoff
// index and natural connectivity.
#include "analysis/betweenness.h"
#include "analysis/kirchhoff.h"
#include "analysis/natural_connectivity.h"
#include "analysis/spectral.h"
#include "python/cast.h"
#include "python/registration.h"

namespace py = pybind11;

namespace sontix::python {

// The module body calls this after register_geometry. Each config record is registered before the
// function whose default constructs it.
void register_measures(py::module_& m) {
    m.def("algebraic_connectivity", &algebraic_connectivity, py::arg("graph"),
          "Compute Fiedler value (second smallest eigenvalue of Laplacian)");

    // Registered ahead of edge_betweenness because that def converts its default
    // BetweennessConfig() when it runs.
    record_class<BetweennessConfig>(m, "BetweennessConfig")
        .def(py::init<>())
        .def_readwrite("sample_sources", &BetweennessConfig::sample_sources)
        .def_readwrite("range_limit", &BetweennessConfig::range_limit)
        .def_readwrite("seed", &BetweennessConfig::seed);

    // Read-only; holds both edge and node scores, plus sources_used.
    bound_class<BetweennessResult>(m, "BetweennessResult")
        .def_readonly("edge_scores", &BetweennessResult::edge_scores)
        .def_readonly("node_scores", &BetweennessResult::node_scores)
        .def_readonly("sources_used", &BetweennessResult::sources_used);

    m.def("edge_betweenness", &edge_betweenness, py::arg("graph"), py::arg("config") = BetweennessConfig(),
          "Compute edge betweenness centrality via Brandes' algorithm");

    // Registered ahead of kirchhoff_index for the same reason as BetweennessConfig: that
    // function's default needs this class.
    record_class<KirchhoffConfig>(m, "KirchhoffConfig")
        .def(py::init<>())
        .def_readwrite("num_probes", &KirchhoffConfig::num_probes)
        .def_readwrite("seed", &KirchhoffConfig::seed);

    m.def("kirchhoff_index", &kirchhoff_index, py::arg("graph"), py::arg("config") = KirchhoffConfig(),
          "Compute Kirchhoff index via stochastic trace estimation");
    // Takes its settings as plain arguments with no config record. Its seed defaults to 42, like
    // precompute_landmarks.
    m.def("natural_connectivity", &natural_connectivity, py::arg("graph"), py::arg("num_probes") = 20,
          py::arg("lanczos_steps") = 50, py::arg("seed") = 42,
          "Compute natural connectivity via stochastic Lanczos quadrature");
}

}  // namespace sontix::python
