"""Options of location and tiled fragility that size an allocation before any
work: the compass sectors (one entry per sector in every scorer and in the
result), the Monte Carlo runs (one value per run and level) and the tile
count (one result per tile). Values beyond any use are refused by name with
ValueError before anything is allocated: each runs in a child process under
a 2 GB address-space cap, where an allocation of their size fails with
MemoryError (or a length error) instead.

Values up to the bounds keep their results: every curve level, the
directional breakdown and each Monte Carlo run against a plain Dijkstra with
that level's roads closed (the runs' orders from the reference Mersenne
Twister)."""

import json
import math

import pytest

import _sontix as sx
import mt_reference as mt
from child_process import run_child
from location_reference import ORIGIN, STEP, dijkstra, grid_osm, isolation_score, sector, study

MAX_ANGULAR_BINS = 65536
MAX_MONTE_CARLO_RUNS = 1_000_000
CAP = 2 << 30  # bytes of address space in the child

CHILD = r"""
import json, resource, sys
resource.setrlimit(resource.RLIMIT_AS, ({cap}, {cap}))
import _sontix as sx
from child_process import run_child

graph = sx.Graph.load(sys.argv[1])
ch = sx.build_ch(graph)
case = json.loads(sys.argv[2])

def apply(record, fields):
    for name, value in fields.items():
        if name == "strategy":
            value = getattr(sx.SelectionStrategy, value)
        elif name == "center":
            value = sx.Coord(*value)
        setattr(record, name, value)

try:
    if case["call"] == "location":
        config = sx.LocationFragilityConfig()
        apply(config, case["location"])
        sx.location_fragility(graph, ch, config)
    else:
        config = sx.TileConfig()
        apply(config, case["tiles"])
        location = config.location_config
        apply(location, case["location"])
        config.location_config = location
        sx.tiled_fragility_analysis(graph, ch, config)
    print(json.dumps(["finished", ""]))
except BaseException as e:
    print(json.dumps([type(e).__name__, str(e)]))
"""


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bounds")
    graph, ch, arcs, coords = grid_osm(folder)
    path = folder / "grid.sntx"
    graph.save(str(path))
    return graph, ch, arcs, coords, str(path)


CENTER = (ORIGIN[0] + 7 * STEP, ORIGIN[1] + 7 * STEP)
NEAR = {"center": CENTER, "radius_meters": 500.0}
# One tile of 1 km centred at CENTER: a box of no extent at its south-west corner.
_SOUTH = CENTER[0] - 0.5 * 1000.0 / 111320.0
_WEST = CENTER[1] - 0.5 * 1000.0 / (111320.0 * math.cos(math.radians(_SOUTH)))
ONE_TILE = {"min_lat": _SOUTH, "max_lat": _SOUTH, "min_lon": _WEST, "max_lon": _WEST, "tile_size_meters": 1000.0}
TEN_DEGREES = {"min_lat": 40.0, "max_lat": 50.0, "min_lon": 0.0, "max_lon": 10.0}


@pytest.mark.parametrize(
    "call, tiles, location, option",
    [
        # One entry per sector: 16 GB and more in the scorers alone.
        ("location", {}, {**NEAR, "strategy": "MONTE_CARLO", "angular_bins": 2**31}, "angular_bins"),
        ("location", {}, {**NEAR, "strategy": "GREEDY_BETWEENNESS", "angular_bins": 2**32 - 1}, "angular_bins"),
        ("location", {}, {**NEAR, "strategy": "GREEDY_FRAGILITY", "angular_bins": 10**8}, "angular_bins"),
        # One value per run reserved for every level: 16 GB a level.
        ("location", {}, {**NEAR, "strategy": "MONTE_CARLO", "monte_carlo_runs": 2**31}, "monte_carlo_runs"),
        ("location", {}, {**NEAR, "strategy": "MONTE_CARLO", "monte_carlo_runs": 2**32 - 1}, "monte_carlo_runs"),
        # One result per tile: past what a vector holds, 10^12 and 10^8 tiles.
        ("tiled", {**TEN_DEGREES, "tile_size_meters": 1e-3}, {}, "tile_size_meters"),
        ("tiled", {**TEN_DEGREES, "tile_size_meters": 1.0}, {}, "tile_size_meters"),
        ("tiled", {"max_lat": 1.0, "max_lon": 1.0, "tile_size_meters": 10.0}, {}, "tile_size_meters"),
        # The location options of every tile.
        ("tiled", ONE_TILE, {"radius_meters": 500.0, "angular_bins": 2**31}, "angular_bins"),
        (
            "tiled",
            ONE_TILE,
            {"radius_meters": 500.0, "strategy": "MONTE_CARLO", "monte_carlo_runs": 2**31},
            "monte_carlo_runs",
        ),
    ],
)
def test_values_beyond_use_are_refused_before_allocating(grid, call, tiles, location, option):
    path = grid[4]
    case = json.dumps({"call": call, "tiles": tiles, "location": location})
    out = run_child(CHILD.format(cap=CAP), path, case)
    kind, message = json.loads(out.strip().splitlines()[-1])
    assert kind == "ValueError", (kind, message)
    assert option in message and "at most" in message, message


def level_config(strategy, fraction, bins=8, runs=20, radius=350.0):
    c = sx.LocationFragilityConfig()
    c.center = sx.Coord(*CENTER)
    c.radius_meters = radius
    c.strategy = strategy
    c.removal_fraction = fraction
    c.sample_count = 10_000
    c.angular_bins = bins
    c.monte_carlo_runs = runs
    c.betweenness_samples = 50
    return c


@pytest.mark.parametrize("bins", [1, 8, 360, MAX_ANGULAR_BINS])
def test_sector_counts_up_to_the_bound_keep_their_results(grid, bins):
    graph, ch, arcs, coords, _ = grid
    center_node, area, _, reachable, _ = study(arcs, coords, CENTER, 350.0)
    r = sx.location_fragility(graph, ch, level_config(sx.SelectionStrategy.GREEDY_BETWEENNESS, 0.4, bins=bins))
    samples = [v for v in reachable if v != center_node]
    sectors = [sector(CENTER, coords[v], bins) for v in samples]
    baseline = dijkstra(arcs, center_node, keep=area)
    for level in r.curve:
        closed = frozenset(frozenset(pair) for pair in r.removal_sequence[: level.k])
        current = dijkstra(arcs, center_node, closed, keep=area)
        assert level.mean_isolation_risk == pytest.approx(
            isolation_score(current, baseline, samples, sectors, bins), abs=1e-12
        )
    # The breakdown after all K closures: per sector, mean stretch - 1 of its reached samples.
    closed = frozenset(frozenset(pair) for pair in r.removal_sequence)
    current = dijkstra(arcs, center_node, closed, keep=area)
    stretches = [[] for _ in range(bins)]
    for v, q in zip(samples, sectors):
        if v in current:
            stretches[q].append(min(6.0, current[v] / max(baseline[v], 1.0)))
    expected = [sum(s) / len(s) - 1.0 if s else 0.0 for s in stretches]
    assert len(r.directional_fragility) == bins
    assert r.directional_fragility == pytest.approx(expected, abs=1e-12)
    assert r.directional_coverage == pytest.approx(sum(1 for s in stretches if s) / bins, abs=1e-15)


@pytest.mark.parametrize("runs, checked", [(0, []), (1, [0]), (20, range(20)), (MAX_MONTE_CARLO_RUNS, [0, 1, 999_999])])
def test_run_counts_up_to_the_bound_keep_their_results(grid, runs, checked):
    graph, ch, arcs, coords, _ = grid
    # A small area: a million runs take seconds even there.
    center_node, area, _, reachable, sp = study(arcs, coords, CENTER, 150.0)
    config = level_config(sx.SelectionStrategy.MONTE_CARLO, 0.0, runs=runs, radius=150.0)  # K = 1
    r = sx.location_fragility(graph, ch, config)
    assert r.sp_edges_removed == 1 and [level.k for level in r.curve] == [1, 0]
    assert [len(level.run_values) for level in r.curve] == [runs, runs]
    samples = [v for v in reachable if v != center_node]
    sectors = [sector(CENTER, coords[v], 8) for v in samples]
    baseline = dijkstra(arcs, center_node, keep=area)
    for run in checked:
        order = list(sp)
        mt.shuffle(mt.MT19937_64(config.seed + run), order)
        current = dijkstra(arcs, center_node, frozenset([frozenset(order[0])]), keep=area)
        assert r.curve[0].run_values[run] == pytest.approx(
            isolation_score(current, baseline, samples, sectors, 8), abs=1e-12
        ), run
    if runs:
        values = r.curve[0].run_values
        assert r.curve[0].mean_isolation_risk == pytest.approx(math.fsum(values) / runs, abs=1e-12)
        assert set(r.curve[1].run_values) == {isolation_score(baseline, baseline, samples, sectors, 8)}
    else:
        assert r.isolation_risk == r.baseline_isolation_risk == r.auc_normalized == 0.0


@pytest.mark.parametrize("strategy", [sx.SelectionStrategy.GREEDY_BETWEENNESS, sx.SelectionStrategy.GREEDY_FRAGILITY])
def test_greedy_strategies_do_not_read_the_run_count(grid, strategy):
    graph, ch, _, _, _ = grid
    usual = sx.location_fragility(graph, ch, level_config(strategy, 0.3))
    unread = sx.location_fragility(graph, ch, level_config(strategy, 0.3, runs=2**32 - 1))
    assert unread.removal_sequence == usual.removal_sequence
    assert [lv.run_values for lv in unread.curve] == [lv.run_values for lv in usual.curve]
    assert unread.directional_fragility == usual.directional_fragility
