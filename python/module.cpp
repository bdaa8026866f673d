// The module's entry point: version check, docstring, and the ten
// registration areas in their fixed order (each area may only name classes
// registered by itself or an earlier area).
#include <cstdlib>

#include "core/thread_limit.h"
#include "python/areas.h"
#include "python/cast.h"

PYBIND11_MODULE(_sontix, m) {
    m.doc() = "Sontix: Graph Routing and Vulnerability Analysis Library";
    sontix::python::install_interrupt_check();
    // SONTIX_NUM_THREADS caps the threads of every parallel call, read once
    // here; a value that is not a positive integer leaves the default.
    if (const char* threads = std::getenv("SONTIX_NUM_THREADS"))
        sontix::set_thread_cap(sontix::parse_thread_count(threads));
    sontix::python::install_exception_translator();
    sontix::python::register_graphs(m);
    sontix::python::register_fragility(m);
    sontix::python::register_measures(m);
    sontix::python::register_county(m);
    sontix::python::register_location(m);
    sontix::python::register_simplification(m);
    sontix::python::register_studies(m);
    sontix::python::register_confidence(m);
    sontix::python::register_regions(m);
    sontix::python::register_blocked(m);
}
