"""Options records, polygons and coordinates are copied when a call starts.
A signal handler (run by the interrupt check inside long calls, on the
calling thread while worker threads run) changes the options object the
call was given, through its setters and through the views of its nested
records, and replaces its polygons' vertex lists; the call must still return
exactly what an undisturbed call on the original options returns, and must
not read freed storage. Each case runs in a child process (a call that read
freed memory could crash it); the oracle is the same call without the handler, every
field of the results compared.

The copy is also a rule of the bindings that the compiler holds: a binding
that would hand a call the very record Python holds, or a class Python can
change that is not marked as such, does not compile. Each such mistake is
compiled on its own against the module's headers and must fail with the
message that names the cure, while the same bindings written as they should
be compile."""

import concurrent.futures
import os
import shutil
import subprocess
import sysconfig

import pytest

from child_process import HANG_GUARD, run_child

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA_DIR = os.path.join(ROOT, "data")

PREAMBLE = f"""
import _sontix as sx
from area_graphs import polygon
from child_process import during as with_alarm

g = sx.load_osm_graph({os.path.join(DATA_DIR, "monaco.osm.pbf")!r}, sx.SpeedProfile.car())
ch = sx.build_ch(g)
idx = sx.ShortcutIndex(ch)
BOX = [(43.730, 7.415), (43.730, 7.425), (43.737, 7.425), (43.737, 7.415)]
ELSEWHERE = [(43.740, 7.420), (43.740, 7.421), (43.741, 7.421)]


def county(od=20, samples=50, seed=5):
    c = sx.CountyFragilityConfig()
    c.boundary = polygon(BOX)
    c.od_sample_count = od
    c.betweenness_samples = samples
    c.seed = seed
    return c


def disturb_county(c):
    # Through the views of the nested records: they change `c` itself.
    w = c.weights
    w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight = 0.7, 0.1, 0.1, 0.1
    c.boundary.vertices = [sx.Coord(lat, lon) for lat, lon in ELSEWHERE]
    c.od_sample_count = 3
    c.seed = 99


def location(radius=1500.0, runs=100):
    c = sx.LocationFragilityConfig()
    c.center = sx.Coord(43.7335, 7.42)
    c.radius_meters = radius
    c.sample_count = 200
    c.strategy = sx.SelectionStrategy.MONTE_CARLO
    c.monte_carlo_runs = runs
    return c


def disturb_location(c):
    c.center.lat = 43.74
    c.radius_meters = 50.0
    c.sample_count = 2
    c.monte_carlo_runs = 1
    c.seed = 7


def fields(x):
    # Every field of a result, recursively, as plain Python values.
    if isinstance(x, (list, tuple)):
        return [fields(v) for v in x]
    if isinstance(x, float) and x != x:
        return "nan"
    if type(x).__module__ == "_sontix":
        if hasattr(type(x), "__members__") or isinstance(x, sx.Graph):
            return repr(x)
        return {{name: fields(getattr(x, name)) for name in dir(x)
                if not name.startswith("_") and not callable(getattr(x, name))}}
    return x


def during(call, disturb):
    # call() while a SIGALRM handler, first run after 1 ms, runs disturb();
    # the calls below check the interrupt from their first stage on. Only a
    # run inside the call counts (child_process.during): one before the
    # call started would hand it the disturbed options.
    ran = []
    def handler(signum, frame):
        if not ran:
            ran.append(True)
            disturb()
    try:
        return with_alarm(call, handler, 0.001, 0.001)
    finally:
        assert ran
"""

# name: (the options, the call on `c`, what the handler does to `c`)
CASES = {
    # Threaded: the runs copy the county options on worker threads.
    "ensemble_fragility": (
        "c = sx.EnsembleConfig(); c.base_config = county(); c.num_runs = 60; c.base_seed = 11",
        "sx.ensemble_fragility(g, ch, idx, c)",
        "disturb_county(c.base_config); c.num_runs = 2; c.base_seed = 0",
    ),
    # Takes a polygon (the hazard footprint) and reads the options after
    # each stage.
    "scenario_fragility": (
        "c = sx.ScenarioConfig(); c.baseline = county(od=60); c.hazard_footprint = polygon(BOX[:3])",
        "sx.scenario_fragility(g, ch, idx, c)",
        "disturb_county(c.baseline); c.hazard_footprint.vertices = []",
    ),
    "weight_sensitivity": (
        "c = sx.WeightSensitivityConfig(); c.base_config = county(od=60); c.grid_points = 5",
        "sx.weight_sensitivity(g, ch, idx, c)",
        "disturb_county(c.base_config); c.grid_points = 2; c.perturbation_range = 0.0",
    ),
    "county_fragility_index": (
        "c = county(od=60)",
        "sx.county_fragility_index(g, ch, idx, c)",
        "disturb_county(c)",
    ),
    # Threaded: the tiles copy the location options on worker threads.
    "tiled_fragility_analysis": (
        "c = sx.TileConfig(); c.min_lat, c.max_lat, c.min_lon, c.max_lon = 43.728, 43.738, 7.412, 7.426;"
        " c.tile_size_meters = 300.0; c.location_config = location(250.0, 4)",
        "sx.tiled_fragility_analysis(g, ch, c)",
        "disturb_location(c.location_config); c.tile_size_meters = 5000.0",
    ),
    "location_fragility": (
        "c = location()",
        "sx.location_fragility(g, ch, c)",
        "disturb_location(c)",
    ),
    "EdgeSampler.sample": (
        "c = sx.SamplerConfig(); c.strategy = sx.SamplingStrategy.CLUSTER_DISPERSED; c.target_count = 400;"
        " c.min_spacing_m = 5.0",
        "sx.EdgeSampler(g).sample(c)",
        "c.min_spacing_m = 1e9; c.target_count = 3; c.seed = 1",
    ),
}


@pytest.mark.parametrize("make, call, disturb", CASES.values(), ids=CASES.keys())
def test_a_call_works_on_the_options_it_was_given(make, call, disturb):
    out = run_child(
        PREAMBLE
        + f"""
{make}
undisturbed = fields({call})
before = fields(c)

def disturb():
    {disturb}

result = fields(during(lambda: {call}, disturb))
assert fields(c) != before  # the handler did change the options
assert result == undisturbed
print("ok")
"""
    )
    assert out.split() == ["ok"]


# ---------------------------------------------------------------- held by the compiler

COMPILER = os.environ.get("CXX") or shutil.which("c++") or shutil.which("g++") or shutil.which("clang++")
CHANGED = "Python changes objects of this class"
BY_VALUE = "a settable record enters a call by value"

# name: (a binding with the mistake, the message, the binding as it should be)
MISTAKES = {
    "writable field of an unmarked class": (
        'py::class_<RouteResult>(m, "RouteResult").def_readwrite("distance", &RouteResult::distance);',
        CHANGED,
        'py::class_<RouteResult>(m, "RouteResult").def_readonly("distance", &RouteResult::distance);',
    ),
    "settable record by const reference": (
        'm.def("lat", [](const Coord& c) { return c.lat; });',
        BY_VALUE,
        'm.def("lat", [](Coord c) { return c.lat; });',
    ),
    "settable record by const pointer": (
        'm.def("lat", [](const Coord* c) { return c->lat; });',
        BY_VALUE,
        'm.def("lat", [](Coord c) { return c.lat; });',
    ),
    "library function bound directly": (
        'm.def("extract_subgraph", &extract_subgraph);',
        BY_VALUE,
        'm.def("extract_subgraph", copied_at_entry<&extract_subgraph>);',
    ),
    "settable record's fields through py::class_": (
        'py::class_<KirchhoffConfig>(m, "KirchhoffConfig").def_readwrite("seed", &KirchhoffConfig::seed);',
        BY_VALUE,
        'record_class<KirchhoffConfig>(m, "KirchhoffConfig")'
        '.def(py::init<>()).def_readwrite("seed", &KirchhoffConfig::seed);',
    ),
}

PREFIX = """#include "analysis/kirchhoff.h"
#include "core/subgraph.h"
#include "python/cast.h"

namespace py = pybind11;
using namespace sontix;
using namespace sontix::python;

void bind(py::module_& m) {
"""
BINDING_LINE = PREFIX.count("\n") + 1


def compile_binding(folder, name, binding):
    """(exit status, diagnostics) of a syntax-only compile of `binding`."""
    import pybind11

    source = os.path.join(folder, f"{name}.cpp")
    with open(source, "w") as f:
        f.write(PREFIX + "    " + binding + "\n}\n")
    includes = [ROOT, pybind11.get_include(), sysconfig.get_paths()["include"]]
    proc = subprocess.run(
        [COMPILER, "-fsyntax-only", "-std=c++20", "-fvisibility=hidden", *(f"-I{d}" for d in includes), source],
        capture_output=True,
        text=True,
        timeout=HANG_GUARD,
    )
    return proc.returncode, proc.stderr


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    """Every binding of MISTAKES compiled, with and without its mistake."""
    if not COMPILER:
        pytest.skip("no C++ compiler to compile the bindings with")
    folder = tmp_path_factory.mktemp("bindings")
    jobs = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        for i, (mistake, _, right) in enumerate(MISTAKES.values()):
            jobs[(i, "mistake")] = pool.submit(compile_binding, folder, f"mistake{i}", mistake)
            jobs[(i, "right")] = pool.submit(compile_binding, folder, f"right{i}", right)
        return {key: job.result() for key, job in jobs.items()}


@pytest.mark.parametrize("case", range(len(MISTAKES)), ids=MISTAKES.keys())
def test_a_binding_that_skips_the_copy_does_not_compile(compiled, case):
    _, message, _ = list(MISTAKES.values())[case]
    status, diagnostics = compiled[(case, "right")]
    assert status == 0, diagnostics
    status, diagnostics = compiled[(case, "mistake")]
    assert status != 0
    assert message in diagnostics, diagnostics
    assert f"mistake{case}.cpp:{BINDING_LINE}:" in diagnostics, diagnostics
