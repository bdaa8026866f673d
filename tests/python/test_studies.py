"""Scenario, ensemble and weight-sensitivity studies from Python.

Every run of a study is checked against a separate county_fragility_index
call (field by field), the sampled ratios of a scenario against scipy's
Dijkstra without the closed roads, the summaries against plain-Python
statistics, edges_in_polygon against a ray-casting filter written here, then
the refused values and the nested configs and lists of the records."""

import math

import numpy as np
import pytest

import _sontix as sx
from area_graphs import distances, inside, polygon
from graph_files import read_back
from osm_files import osm_xml, write

ORIGIN = (42.50, 1.52)
STEP = 0.001


# ---------------------------------------------------------------- fixtures


def two_grids(tmp_path):
    """Two two-way 3 x 3 residential grids 0.002 degrees apart, joined by one
    two-way road from the east middle node of the left grid to the west
    middle node of the right one. Returns the graph, its hierarchy and index,
    the arcs (u, v, w) in CSR order, the coordinates, the ids of the joining
    road's ends and a ring around everything."""
    nodes = {}
    for half in range(2):
        for r in range(3):
            for c in range(3):
                nodes[1 + 9 * half + 3 * r + c] = (ORIGIN[0] + r * STEP, ORIGIN[1] + (5 * half + c) * STEP)
    ways = []
    for half in range(2):
        base = 1 + 9 * half
        ways += [([base + 3 * r + c for c in range(3)], {"highway": "residential"}) for r in range(3)]
        ways += [([base + 3 * r + c for r in range(3)], {"highway": "residential"}) for c in range(3)]
    ways.append(([6, 13], {"highway": "residential"}))
    graph = sx.load_osm_graph(write(tmp_path, "grids.osm", osm_xml(nodes, ways)), sx.SpeedProfile.car())
    offsets, targets, weights, coords = read_back(graph, tmp_path)
    arcs = [
        (u, int(targets[e]), float(weights[e]))
        for u in range(graph.node_count)
        for e in range(offsets[u], offsets[u + 1])
    ]
    coords = [tuple(map(float, c)) for c in coords]
    by_coord = {(round(lat, 7), round(lon, 7)): i for i, (lat, lon) in enumerate(coords)}
    ends = tuple(by_coord[tuple(round(x, 7) for x in nodes[k])] for k in (6, 13))
    ch = sx.build_ch(graph)
    ring = [
        (ORIGIN[0] - STEP, ORIGIN[1] - STEP),
        (ORIGIN[0] - STEP, ORIGIN[1] + 8 * STEP),
        (ORIGIN[0] + 3 * STEP, ORIGIN[1] + 8 * STEP),
        (ORIGIN[0] + 3 * STEP, ORIGIN[1] - STEP),
    ]
    return graph, ch, sx.ShortcutIndex(ch), arcs, coords, ends, ring


def county_config(ring, od=100, seed=42, samples=0):
    config = sx.CountyFragilityConfig()
    config.boundary = polygon(ring)
    config.od_sample_count = od
    config.seed = seed
    config.betweenness_samples = samples
    return config


def same_run(a, b):
    """Every field Python sees, exactly."""
    assert a.composite_index == b.composite_index
    assert a.bridges.bridges == b.bridges.bridges
    assert a.betweenness.edge_scores == b.betweenness.edge_scores
    assert a.betweenness.node_scores == b.betweenness.node_scores
    assert (a.algebraic_connectivity, a.kirchhoff_index_value) == (b.algebraic_connectivity, b.kirchhoff_index_value)
    assert [
        (s.primary_distance, s.primary_path, [(e.replacement_distance, e.fragility_ratio) for e in s.edge_fragilities])
        for s in a.sampled_fragilities
    ] == [
        (s.primary_distance, s.primary_path, [(e.replacement_distance, e.fragility_ratio) for e in s.edge_fragilities])
        for s in b.sampled_fragilities
    ]
    fields = (
        "fragility_p25",
        "fragility_p50",
        "fragility_p75",
        "fragility_p90",
        "fragility_p99",
        "subgraph_nodes",
        "subgraph_edges",
        "entry_point_count",
    )
    assert [getattr(a, f) for f in fields] == [getattr(b, f) for f in fields]


def plain(x):
    """Every field Python sees of a result, recursively, as plain values (a
    NaN as "nan", so that equal results compare equal)."""
    if isinstance(x, (list, tuple)):
        return [plain(v) for v in x]
    if isinstance(x, float) and math.isnan(x):
        return "nan"
    if type(x).__module__ == "_sontix":
        names = [n for n in dir(x) if not n.startswith("_") and not callable(getattr(x, n))]
        assert names, type(x)
        return {n: plain(getattr(x, n)) for n in names}
    return x


def expected_fragility_score(result, n, arcs, closed):
    """The fragility score of a scenario run from its sampled pairs, with the
    closed distances from scipy: 1 - 1 / (1 + mean of the finite ratios)."""
    d = distances(n, arcs, closed)
    ratios = []
    for s in result.sampled_fragilities:
        if math.isinf(s.primary_distance):
            continue
        a, b = s.primary_path
        assert s.primary_distance == pytest.approx(d[a, b] if not closed else distances(n, arcs)[a, b], rel=1e-12)
        ratio = d[a, b] / s.primary_distance
        assert s.edge_fragilities[0].fragility_ratio == pytest.approx(ratio, rel=1e-12)
        if math.isfinite(ratio):
            ratios.append(ratio)
    return 1 - 1 / (1 + sum(ratios) / len(ratios)) if ratios else 0.5


# ---------------------------------------------------------------- scenario


def test_scenario_on_two_grids_joined_by_one_road(tmp_path):
    graph, ch, index, arcs, coords, (a, b), ring = two_grids(tmp_path)
    n = graph.node_count
    baseline = county_config(ring, od=300, seed=5)
    alone = sx.county_fragility_index(graph, ch, index, baseline)
    assert alone.subgraph_nodes == 18 and alone.bridges.bridges == [(min(a, b), max(a, b))]

    def scenario(blocked=(), footprint=()):
        config = sx.ScenarioConfig()
        config.baseline = baseline
        config.blocked_edges = list(blocked)
        if footprint:
            config.hazard_footprint = polygon(footprint)
        result = sx.scenario_fragility(graph, ch, index, config)
        same_run(result.baseline, alone)
        return result

    # A footprint around the joining road only.
    (lat_a, lon_a), (lat_b, lon_b) = coords[a], coords[b]
    road = [
        (lat_a - STEP / 2, lon_a - STEP / 2),
        (lat_a - STEP / 2, lon_b + STEP / 2),
        (lat_b + STEP / 2, lon_b + STEP / 2),
        (lat_b + STEP / 2, lon_a - STEP / 2),
    ]
    footprint = scenario(footprint=road)
    assert (footprint.edges_blocked, footprint.bridges_blocked) == (2, 1)
    assert sx.edges_in_polygon(graph, polygon(road)) == [(a, b), (b, a)]
    closed = {frozenset((a, b))}
    expected = expected_fragility_score(footprint.scenario, n, arcs, closed)
    assert expected == 0.5  # the cut pairs drop out; the others keep ratio 1
    assert footprint.delta_composite == pytest.approx(0.2 * (expected - 0.5), abs=1e-15)
    assert footprint.delta_composite == footprint.scenario.composite_index - alone.composite_index
    assert any(math.isinf(s.edge_fragilities[0].fragility_ratio) for s in footprint.scenario.sampled_fragilities)

    # The road listed once: one bridge, the same scenario.
    once = scenario(blocked=[(b, a)])
    assert (once.edges_blocked, once.bridges_blocked) == (1, 1)
    same_run(once.scenario, footprint.scenario)

    # Nothing closed: no change at all.
    for result in (scenario(), scenario(footprint=[])):
        assert (result.edges_blocked, result.bridges_blocked, result.delta_composite) == (0, 0, 0.0)
        assert result.relative_change == 0.0
        same_run(result.scenario, alone)

    # A list beats the footprint: two streets of the left grid close, the
    # joining road stays open, trips get longer.
    street = next((u, v) for u, v, _ in arcs if u != a and v != a and u < v)
    both = scenario(blocked=[street, street[::-1]], footprint=road)
    assert (both.edges_blocked, both.bridges_blocked) == (2, 0)
    expected = expected_fragility_score(both.scenario, n, arcs, {frozenset(street)})
    assert expected > 0.5
    assert both.delta_composite == pytest.approx(0.2 * (expected - 0.5), rel=1e-12)
    assert both.relative_change == both.delta_composite / alone.composite_index


def test_edges_in_polygon_equals_ray_casting(tmp_path):
    graph, ch, index, arcs, coords, ends, ring = two_grids(tmp_path)
    rng = np.random.default_rng(4)
    for _ in range(25):
        shape = [(ORIGIN[0] + rng.uniform(-2, 4) * STEP, ORIGIN[1] + rng.uniform(-2, 9) * STEP) for _ in range(6)]
        expected = [
            (u, v)
            for u in range(graph.node_count)
            if inside(*coords[u], shape)
            for v, _ in sx.outgoing_edges(graph, u)
            if inside(*coords[v], shape)
        ]
        assert sx.edges_in_polygon(graph, polygon(shape)) == expected
    everything = sx.edges_in_polygon(graph, polygon(ring))
    assert everything == [(u, v) for u, v, _ in arcs]

    # No coordinates: nothing is inside.
    bare = sx.Graph.from_edges(3, [(0, 1, 1.0), (1, 0, 1.0), (1, 2, 1.0)])
    assert sx.edges_in_polygon(bare, polygon([(-90, -180), (-90, 180), (90, 180), (90, -180)])) == []


# ---------------------------------------------------------------- ensemble and sensitivity


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    """A two-way residential grid of 12 x 12 nodes (more than 64, so the
    Kirchhoff index is estimated by seeded probes)."""
    side = 12
    nodes = {
        r * side + c + 1: (ORIGIN[0] + r * STEP, ORIGIN[1] + c * STEP * (1 + 0.1 * (r % 3)))
        for r in range(side)
        for c in range(side)
    }
    ways = [([r * side + c + 1 for c in range(side)], {"highway": "residential"}) for r in range(side)]
    ways += [([r * side + c + 1 for r in range(side)], {"highway": "tertiary"}) for c in range(side)]
    folder = tmp_path_factory.mktemp("grid")
    graph = sx.load_osm_graph(write(folder, "grid.osm", osm_xml(nodes, ways)), sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    ring = [
        (ORIGIN[0] - STEP / 2, ORIGIN[1] - STEP / 2),
        (ORIGIN[0] - STEP / 2, ORIGIN[1] + 20 * STEP),
        (ORIGIN[0] + 9.5 * STEP, ORIGIN[1] + 20 * STEP),
        (ORIGIN[0] + 9.5 * STEP, ORIGIN[1] - STEP / 2),
    ]
    return graph, ch, sx.ShortcutIndex(ch), ring


@pytest.mark.parametrize("samples, runs", [(0, 1), (15, 6), (15, 4)])
def test_ensemble_equals_separate_runs(grid, samples, runs):
    graph, ch, index, ring = grid
    config = sx.EnsembleConfig()
    config.base_config = county_config(ring, od=50, seed=123, samples=samples)
    config.num_runs = runs
    config.base_seed = 2**64 - 2
    result = sx.ensemble_fragility(graph, ch, index, config)
    assert len(result.ensemble) == runs
    composites = []
    for i, run in enumerate(result.ensemble):
        separate = county_config(ring, od=50, seed=(2**64 - 2 + i) % 2**64, samples=samples)
        same_run(run, sx.county_fragility_index(graph, ch, index, separate))
        composites.append(run.composite_index)
    if samples and runs > 1:  # the seed moves the sampled betweenness, not the composite
        assert result.ensemble[0].betweenness.edge_scores != result.ensemble[1].betweenness.edge_scores
        assert result.ensemble[0].kirchhoff_index_value != result.ensemble[1].kirchhoff_index_value

    v = sorted(composites)
    total = 0.0
    for x in v:  # in order (sum() compensates its rounding)
        total += x
    mean = total / runs
    std = math.sqrt(sum((x - mean) ** 2 for x in v) / (runs - 1)) if runs > 1 else 0.0
    assert result.mean_composite == mean
    assert result.std_composite == std == 0.0
    assert (result.min_composite, result.max_composite) == (v[0], v[-1])
    assert (result.composite_p25, result.composite_p50, result.composite_p75) == (
        v[25 * runs // 100],
        v[runs // 2],
        v[75 * runs // 100],
    )
    assert result.coefficient_of_variation == 0.0


def test_sensitivity_equals_separate_runs(grid):
    graph, ch, index, ring = grid
    config = sx.WeightSensitivityConfig()
    config.base_config = county_config(ring, od=40, seed=3)
    config.base_config.weights.connectivity_weight = 0.0
    result = sx.weight_sensitivity(graph, ch, index, config)
    names = ("bridge_weight", "connectivity_weight", "accessibility_weight", "fragility_weight")
    base = [0.3, 0.0, 0.25, 0.2]
    grid_values = [(k * 2 * 0.2) / 4 - 0.2 for k in range(5)]
    assert grid_values == [-0.2, -0.1, 0.0, 0.10000000000000003, 0.2]
    assert len(result.weight_grid) == len(result.composite_values) == 20
    swings = []
    for j in range(len(names)):
        values = []
        for k, d in enumerate(grid_values):
            w = list(base)
            w[j] = max(0.0, (d + 1) * base[j])
            s = w[0] + w[1] + w[2] + w[3]  # in this order (sum() compensates its rounding)
            w = [x / s for x in w]
            got = result.weight_grid[5 * j + k]
            assert [getattr(got, f) for f in names] == w
            separate = county_config(ring, od=40, seed=3)
            for f, x in zip(names, w):
                setattr(separate.weights, f, x)
            c = sx.county_fragility_index(graph, ch, index, separate).composite_index
            assert result.composite_values[5 * j + k] == c
            values.append(c)
        swings.append((max(values) - min(values)) / (2 * 0.2 * base[j]) if base[j] > 0 else 0.0)
    assert [
        result.sensitivity_bridge,
        result.sensitivity_connectivity,
        result.sensitivity_accessibility,
        result.sensitivity_fragility,
    ] == swings
    assert swings[1] == 0.0 and swings[0] > 0.0
    assert (result.composite_min, result.composite_max) == (min(result.composite_values), max(result.composite_values))


def test_bad_values_raise_before_any_run(tmp_path):
    graph, ch, index, arcs, coords, ends, ring = two_grids(tmp_path)
    other = sx.build_ch(sx.Graph.from_edges(2, [(0, 1, 1.0)]))
    other_index = sx.ShortcutIndex(other)

    def ensemble(runs):
        config = sx.EnsembleConfig()
        config.num_runs = runs
        return sx.ensemble_fragility, config

    def sensitivity(points, r):
        config = sx.WeightSensitivityConfig()
        config.grid_points = points
        config.perturbation_range = r
        return sx.weight_sensitivity, config

    def scenario(blocked):
        config = sx.ScenarioConfig()
        config.blocked_edges = blocked
        return sx.scenario_fragility, config

    n = graph.node_count
    table = [
        (ensemble(0), ValueError, "num_runs"),
        (sensitivity(0, 0.2), ValueError, "grid_points"),
        (sensitivity(1, 0.2), ValueError, "grid_points"),
        (sensitivity(5, math.nan), ValueError, "perturbation_range"),
        (sensitivity(5, math.inf), ValueError, "perturbation_range"),
        (sensitivity(5, -0.1), ValueError, "perturbation_range"),
        (scenario([(0, 1), (2, n)]), IndexError, r"blocked_edges\[1\]"),
        (scenario([(n, 0)]), IndexError, r"blocked_edges\[0\]"),
    ]
    # With objects that do not belong together, the value is still what is
    # reported: it is checked before anything else.
    for (function, config), error, message in table:
        for hierarchy, shortcuts in ((ch, index), (other, other_index)):
            with pytest.raises(error, match=message):
                function(graph, hierarchy, shortcuts, config)
    # The objects must belong together.
    for function, config in (ensemble(1), sensitivity(5, 0.2), scenario([])):
        with pytest.raises(ValueError):
            function(graph, other, other_index, config)
    # Allowed edges of the range: 0 (no swing) and above 1 (weights clamp at 0).
    config = sx.WeightSensitivityConfig()
    config.base_config = county_config(ring)
    config.perturbation_range = 0.0
    still = sx.weight_sensitivity(graph, ch, index, config)
    assert len(set(still.composite_values)) == 1 and still.sensitivity_bridge == 0.0
    config.perturbation_range = 1.5
    wide = sx.weight_sensitivity(graph, ch, index, config)
    assert wide.weight_grid[0].bridge_weight == 0.0


# ---------------------------------------------------------------- records


def test_nested_configs_lists_and_integer_widths():
    scenario, ensemble, sensitivity = sx.ScenarioConfig(), sx.EnsembleConfig(), sx.WeightSensitivityConfig()

    # Nested configs are live views; an assigned one is copied whole.
    view = scenario.baseline
    view.seed = 9
    assert scenario.baseline.seed == 9
    mine = sx.CountyFragilityConfig()
    scenario.baseline = mine
    mine.seed = 77
    assert scenario.baseline.seed == 42 and view.seed == 42
    with pytest.raises(TypeError):
        ensemble.base_config = None
    footprint = scenario.hazard_footprint
    footprint.vertices = [sx.Coord(0, 0), sx.Coord(0, 1), sx.Coord(1, 1)]
    assert len(scenario.hazard_footprint.vertices) == 3
    with pytest.raises(TypeError):
        scenario.hazard_footprint = None

    # blocked_edges: a new list each time; a refused element leaves the field.
    scenario.blocked_edges = [(1, 2), (2, 1)]
    assert scenario.blocked_edges == [(1, 2), (2, 1)]
    scenario.blocked_edges.append((5, 6))
    assert scenario.blocked_edges == [(1, 2), (2, 1)]
    with pytest.raises(TypeError):
        scenario.blocked_edges = [(3, 4), (-1, 2)]
    assert scenario.blocked_edges == [(1, 2), (2, 1)]

    # Integer widths.
    for obj, field, bad in (
        (ensemble, "num_runs", -1),
        (ensemble, "num_runs", 2**32),
        (ensemble, "base_seed", 2**64),
        (sensitivity, "grid_points", -1),
    ):
        before = getattr(obj, field)
        with pytest.raises(TypeError):
            setattr(obj, field, bad)
        assert getattr(obj, field) == before
    ensemble.base_seed = 2**64 - 1
    assert ensemble.base_seed == 2**64 - 1


def test_calls_need_all_four_arguments(tmp_path):
    graph, ch, index, arcs, coords, ends, ring = two_grids(tmp_path)
    calls = (
        (sx.scenario_fragility, sx.ScenarioConfig),
        (sx.ensemble_fragility, sx.EnsembleConfig),
        (sx.weight_sensitivity, sx.WeightSensitivityConfig),
    )
    for function, make in calls:
        with pytest.raises(TypeError):
            function(graph, ch, index)
        with pytest.raises(TypeError):
            function(graph, ch, index, None)
        config = make()
        setattr(config, "baseline" if hasattr(config, "baseline") else "base_config", county_config(ring, od=10))
        if hasattr(config, "num_runs"):
            config.num_runs = 2
        by_keyword = function(graph=graph, ch=ch, shortcut_index=index, config=config)
        assert plain(by_keyword) == plain(function(graph, ch, index, config))
        if function is sx.scenario_fragility:  # nothing closed: the scenario is the baseline
            assert (by_keyword.baseline.subgraph_nodes, by_keyword.edges_blocked) == (18, 0)
            assert by_keyword.delta_composite == 0.0
            same_run(by_keyword.scenario, by_keyword.baseline)
        elif function is sx.ensemble_fragility:
            assert [run.subgraph_nodes for run in by_keyword.ensemble] == [18, 18]
        else:
            assert len(by_keyword.weight_grid) == len(by_keyword.composite_values) == 4 * config.grid_points

    # Result views: nested records keep the result alive; lists are new.
    config = sx.ScenarioConfig()
    config.baseline = county_config(ring, od=20)
    result = sx.scenario_fragility(graph, ch, index, config)
    nested = result.scenario
    del result
    assert nested.subgraph_nodes == 18
    config = sx.WeightSensitivityConfig()
    config.base_config = county_config(ring, od=20)
    result = sx.weight_sensitivity(graph, ch, index, config)
    values = result.composite_values
    values[0] = -1.0
    assert result.composite_values[0] != -1.0
    weight_grid = result.weight_grid
    del result
    # Each point of the grid is a set of weights scaled to sum to 1.
    for w in weight_grid:
        total = w.bridge_weight + w.connectivity_weight + w.accessibility_weight + w.fragility_weight
        assert total == pytest.approx(1.0, rel=1e-12)
    config = sx.EnsembleConfig()
    config.base_config = county_config(ring, od=20)
    config.num_runs = 2
    runs = sx.ensemble_fragility(graph, ch, index, config).ensemble
    assert [r.subgraph_nodes for r in runs] == [18, 18]
