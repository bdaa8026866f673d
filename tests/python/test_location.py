"""Location and tiled fragility from Python.

The study area, its counts and K are rebuilt from scratch on an OSM grid
(location_reference: heapq Dijkstra, the octagon, area_graphs.haversine),
and every curve level of GREEDY_BETWEENNESS is checked against a fresh
Dijkstra with that level's roads closed. Then the records: the 32-bit
fraction, live nested records, the repr, results kept alive by their levels
and tiles, and the option errors."""

import gc
import math

import numpy as np
import pytest

import _sontix as sx
from graph_files import graph_with_coords
from location_reference import ORIGIN, STEP, dijkstra, grid_osm, isolation_score, sector, study


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    return grid_osm(tmp_path_factory.mktemp("grid"))


def location_config(center, radius, strategy, fraction, samples=200):
    c = sx.LocationFragilityConfig()
    c.center = sx.Coord(*center)
    c.radius_meters = radius
    c.strategy = strategy
    c.removal_fraction = fraction
    c.sample_count = samples
    c.monte_carlo_runs = 4
    c.betweenness_samples = 50
    return c


CENTER = (ORIGIN[0] + 7.3 * STEP, ORIGIN[1] + 6.8 * STEP)


@pytest.mark.parametrize("radius", [350.0, 600.0])
@pytest.mark.parametrize("fraction", [0.0, 0.25, 0.99, 1.0])
def test_counts_and_k_match_the_oracle(grid, radius, fraction):
    graph, ch, arcs, coords = grid
    center_node, area, area_arcs, reachable, sp = study(arcs, coords, CENTER, radius)
    assert 3 <= len(area) < 501
    r = sx.location_fragility(graph, ch, location_config(CENTER, radius, sx.SelectionStrategy.MONTE_CARLO, fraction))
    assert (r.subgraph_nodes, r.subgraph_edges) == (len(area), len(area_arcs))
    assert r.reachable_nodes == len(reachable)
    assert r.sp_edges_total == len(sp)
    k = int(np.ceil(np.float32(len(sp)) * np.float32(fraction)))
    assert r.sp_edges_removed == min(len(sp), max(1, k))
    assert len(r.curve) == r.sp_edges_removed + 1


@pytest.mark.parametrize("radius, fraction", [(350.0, 0.8), (600.0, 0.3)])
def test_greedy_betweenness_levels_equal_fresh_dijkstra(grid, radius, fraction):
    graph, ch, arcs, coords = grid
    center_node, area, _, reachable, _ = study(arcs, coords, CENTER, radius)
    config = location_config(CENTER, radius, sx.SelectionStrategy.GREEDY_BETWEENNESS, fraction, samples=10_000)
    r = sx.location_fragility(graph, ch, config)
    samples = [v for v in reachable if v != center_node]
    sectors = [sector(CENTER, coords[v], 8) for v in samples]
    baseline = dijkstra(arcs, center_node, keep=area)
    assert len(r.removal_sequence) == r.sp_edges_removed
    for level in r.curve:
        closed = frozenset(frozenset(pair) for pair in r.removal_sequence[: level.k])
        current = dijkstra(arcs, center_node, closed, keep=area)
        assert level.mean_isolation_risk == pytest.approx(
            isolation_score(current, baseline, samples, sectors, 8), abs=1e-12
        )
        assert level.run_values == [level.mean_isolation_risk]
    assert [level.k for level in r.curve] == list(range(r.sp_edges_removed, -1, -1))
    assert r.isolation_risk == r.curve[0].mean_isolation_risk
    assert r.baseline_isolation_risk == r.curve[-1].mean_isolation_risk
    assert r.auc_normalized == pytest.approx(np.mean([lv.mean_isolation_risk for lv in r.curve]), abs=1e-12)


# ---------------------------------------------------------------- small fixtures


def tree(tmp_path):
    """A two-way tree around node 0: arms north, east, south, west, two of them two nodes long."""
    d = 0.001
    coords = [
        ORIGIN,
        (ORIGIN[0] + d, ORIGIN[1]),
        (ORIGIN[0], ORIGIN[1] + d),
        (ORIGIN[0] - d, ORIGIN[1]),
        (ORIGIN[0], ORIGIN[1] - d),
        (ORIGIN[0] + 2 * d, ORIGIN[1]),
        (ORIGIN[0], ORIGIN[1] + 2 * d),
    ]
    edges = []
    for a, b, w in [(0, 1, 1.0), (0, 2, 2.0), (0, 3, 1.0), (0, 4, 3.0), (1, 5, 1.0), (2, 6, 2.0)]:
        edges += [(a, b, w), (b, a, w)]
    graph, _ = graph_with_coords(tmp_path, 7, edges, coords)
    return graph, sx.build_ch(graph)


@pytest.mark.parametrize("strategy", list(sx.SelectionStrategy.__members__.values()))
def test_closing_all_of_a_tree_scores_seven_tenths(tmp_path, strategy):
    graph, ch = tree(tmp_path)
    r = sx.location_fragility(graph, ch, location_config(ORIGIN, 1000.0, strategy, 1.0))
    assert (r.sp_edges_total, r.sp_edges_removed) == (6, 6)
    assert r.isolation_risk == pytest.approx(0.7, abs=1e-15)
    assert r.strategy_used == strategy
    assert (len(r.removal_sequence) == 0) == (strategy == sx.SelectionStrategy.MONTE_CARLO)
    k_order = [level.k for level in r.curve]
    assert k_order == (list(range(7)) if strategy == sx.SelectionStrategy.GREEDY_FRAGILITY else list(range(6, -1, -1)))


def test_tiles_equal_direct_analyses(grid):
    graph, ch, _, _ = grid
    config = sx.TileConfig()
    config.min_lat, config.max_lat = ORIGIN[0], ORIGIN[0] + 14 * STEP
    config.min_lon, config.max_lon = ORIGIN[1], ORIGIN[1] + 14 * STEP
    config.tile_size_meters = 500.0
    config.location_config.radius_meters = 400.0
    config.location_config.removal_fraction = 0.3
    config.location_config.monte_carlo_runs = 3
    r = sx.tiled_fragility_analysis(graph, ch, config)
    assert (r.rows, r.cols) == (3, 3)
    risks = [t.fragility.isolation_risk for t in r.tiles]
    for t in r.tiles:
        direct_config = sx.LocationFragilityConfig()
        direct_config.center = t.center
        for name in ("radius_meters", "removal_fraction", "monte_carlo_runs"):
            setattr(direct_config, name, getattr(config.location_config, name))
        direct = sx.location_fragility(graph, ch, direct_config)
        f = t.fragility
        for name in (
            "isolation_risk",
            "auc_normalized",
            "baseline_isolation_risk",
            "directional_coverage",
            "directional_fragility",
            "directional_asymmetry",
            "removal_sequence",
            "strategy_used",
            "reachable_nodes",
            "sp_edges_total",
            "sp_edges_removed",
            "subgraph_nodes",
            "subgraph_edges",
        ):
            assert getattr(f, name) == getattr(direct, name), name
        assert [lv.run_values for lv in f.curve] == [lv.run_values for lv in direct.curve]
    assert r.mean_isolation_risk == pytest.approx(np.mean(risks), abs=1e-15)
    assert r.max_isolation_risk == max(risks)
    assert r.min_isolation_risk == min(risks)
    first = risks.index(max(risks))
    assert (r.max_risk_location.lat, r.max_risk_location.lon) == (r.tiles[first].center.lat, r.tiles[first].center.lon)


# ---------------------------------------------------------------- records


def test_the_32_bit_fraction_and_the_strategy_field():
    c = sx.LocationFragilityConfig()
    c.removal_fraction = 0.25
    assert c.removal_fraction == 0.25
    c.removal_fraction = 0.3
    assert c.removal_fraction == 0.30000001192092896
    with pytest.raises(TypeError):
        c.strategy = 1


def test_nested_records_are_live():
    c = sx.LocationFragilityConfig()
    center = c.center
    center.lat = 45.0
    assert c.center.lat == 45.0
    coord = sx.Coord(1.0, 2.0)
    c.center = coord
    coord.lat = 9.0
    assert (c.center.lat, c.center.lon, center.lat) == (1.0, 2.0, 1.0)
    t = sx.TileConfig()
    nested = t.location_config
    nested.radius_meters = 500.0
    assert t.location_config.radius_meters == 500.0
    del t
    gc.collect()
    assert nested.radius_meters == 500.0  # the nested record keeps its TileConfig alive
    t = sx.TileConfig()
    t.location_config = c
    c.seed = 7
    assert (t.location_config.center.lat, t.location_config.seed) == (1.0, 42)


def test_repr_and_results_kept_alive_by_their_parts(tmp_path):
    empty = sx.Graph.from_edges(0, [])
    r = sx.location_fragility(empty, sx.build_ch(empty), sx.LocationFragilityConfig())
    assert repr(r) == "LocationFragilityResult(isolation_risk=0.000000, reachable=0, sp_edges=0)"
    assert (r.curve, r.directional_fragility, r.removal_sequence) == ([], [], [])
    assert r.strategy_used == sx.SelectionStrategy.MONTE_CARLO

    graph, ch = tree(tmp_path)
    r = sx.location_fragility(graph, ch, location_config(ORIGIN, 1000.0, sx.SelectionStrategy.MONTE_CARLO, 0.5))
    assert repr(r) == f"LocationFragilityResult(isolation_risk={r.isolation_risk:.6f}, reachable=7, sp_edges=6)"
    level = r.curve[0]
    values = list(level.run_values)
    r.curve.append(None)  # a new list every read
    assert len(r.curve) == 4
    del r
    gc.collect()
    assert level.run_values == values and level.k == 3

    config = sx.TileConfig()
    config.min_lat, config.min_lon = ORIGIN[0] - 0.0001, ORIGIN[1] - 0.0001
    config.max_lat, config.max_lon = ORIGIN[0] + 0.0001, ORIGIN[1] + 0.0001
    config.tile_size_meters = 50.0
    config.location_config.radius_meters = 1000.0
    tiles = sx.tiled_fragility_analysis(graph, ch, config)
    tile = tiles.tiles[0]
    fragility = tile.fragility
    del tiles
    gc.collect()
    assert fragility.sp_edges_total == 6 and tile.center.lat > ORIGIN[0] - 0.0001


def test_location_fragility_needs_its_config():
    with pytest.raises(TypeError):
        sx.location_fragility(sx.Graph.from_edges(0, []), sx.build_ch(sx.Graph.from_edges(0, [])))


# ---------------------------------------------------------------- errors


def bad_location(**fields):
    c = sx.LocationFragilityConfig()
    for name, value in fields.items():
        setattr(c, name, value)
    return c


def bad_tiles(**fields):
    t = sx.TileConfig()
    for name, value in fields.items():
        if name.startswith("location_"):
            setattr(t.location_config, name[len("location_") :], value)
        else:
            setattr(t, name, value)
    return t


@pytest.mark.parametrize(
    "call, message",
    [
        (("location", bad_location(angular_bins=0)), "location_fragility: angular_bins must be at least 1"),
        (("location", bad_location(removal_fraction=math.nan)), "location_fragility: removal_fraction must not be NaN"),
        (("tiled", bad_tiles(location_angular_bins=0)), "location_fragility: angular_bins must be at least 1"),
        (
            ("tiled", bad_tiles(location_removal_fraction=math.nan)),
            "location_fragility: removal_fraction must not be NaN",
        ),
        (("tiled", bad_tiles(min_lat=math.nan)), "tiled_fragility_analysis: min_lat must be finite"),
        (("tiled", bad_tiles(max_lon=math.inf)), "tiled_fragility_analysis: max_lon must be finite"),
        (("tiled", bad_tiles(tile_size_meters=math.inf)), "tiled_fragility_analysis: tile_size_meters must be finite"),
        (("tiled", bad_tiles(tile_size_meters=0.0)), "tiled_fragility_analysis: tile_size_meters must be positive"),
        (("tiled", bad_tiles(min_lat=1.0)), "tiled_fragility_analysis: min_lat must not exceed max_lat"),
        (("tiled", bad_tiles(min_lon=1.0)), "tiled_fragility_analysis: min_lon must not exceed max_lon"),
        # Would cover the same ground three times over: 28 tiles with nodes instead of 9.
        (
            ("tiled", bad_tiles(min_lon=-718.6, max_lon=1.8)),
            "tiled_fragility_analysis: max_lon - min_lon must not exceed 360 degrees",
        ),
        (("tiled", bad_tiles(min_lat=-100.0)), r"tiled_fragility_analysis: min_lat must be within \[-90, 90\]"),
        (("tiled", bad_tiles(max_lat=95.0)), r"tiled_fragility_analysis: max_lat must be within \[-90, 90\]"),
        (("tiled", bad_tiles(max_lat=80.0, tile_size_meters=1e-3)), "tiled_fragility_analysis: rows must not exceed"),
        (("tiled", bad_tiles(max_lon=170.0, tile_size_meters=1e-3)), "tiled_fragility_analysis: cols must not exceed"),
    ],
)
def test_bad_options_raise_value_error(grid, call, message):
    graph, ch, _, _ = grid
    kind, config = call
    with pytest.raises(ValueError, match=message):
        if kind == "location":
            sx.location_fragility(graph, ch, config)
        else:
            sx.tiled_fragility_analysis(graph, ch, config)


def test_foreign_hierarchy_and_extreme_fractions(grid, tmp_path):
    graph, ch, _, _ = grid
    other, other_ch = tree(tmp_path)
    with pytest.raises(ValueError):
        sx.location_fragility(graph, other_ch, sx.LocationFragilityConfig())
    with pytest.raises(ValueError):
        sx.tiled_fragility_analysis(graph, other_ch, sx.TileConfig())
    low = sx.location_fragility(graph, ch, location_config(CENTER, 400.0, sx.SelectionStrategy.MONTE_CARLO, 0.0))
    high = sx.location_fragility(graph, ch, location_config(CENTER, 400.0, sx.SelectionStrategy.MONTE_CARLO, 1.0))
    assert low.sp_edges_removed == 1
    assert high.sp_edges_removed == high.sp_edges_total > 1
