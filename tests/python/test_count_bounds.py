"""Counts that size a table or the work of a call before it starts, beyond the
county studies and the area analyses: inter-region Monte Carlo runs, the
landmark tables, the Lanczos steps of natural connectivity, the pairs of the
stratified sample and the samples of the degradation estimate.

Each value beyond its bound is refused by name with ValueError before any
work, in a child process under a 2 GB address-space cap and a timeout, where
work sized by such a value (minutes of it, then MemoryError, or an n x n
table) fails. Values up to the bounds keep their results, checked against numpy and
plain Dijkstra."""

import heapq
import json
import math
import os

import networkx as nx
import numpy as np
import pytest

import _sontix as sx
from child_process import run_child
from graph_files import two_way_grid_edges, two_way_grid_file

MAX_SAMPLE_COUNT = 1_000_000  # monte_carlo_runs, total_samples, degradation_samples
MAX_TABLE_ENTRIES = 2**29  # landmarks x nodes, per table
MAX_LANCZOS_STEPS = 2048
ANDORRA_NODES = 26860
STEP = 0.01
SIDE = 12  # a two-way 12 x 12 grid: 144 nodes


@pytest.fixture(scope="module")
def grid_file(tmp_path_factory):
    return two_way_grid_file(tmp_path_factory.mktemp("count_bounds"), SIDE, STEP)


# ---------------------------------------------------------------- refused beyond the bounds

# Run in the child for each value: `graph` is the grid, or the Andorra
# extract for the cases that name it; `reduced` the grid's two halves.
CALLS = {
    "inter_region_fragility": ("grid", "sx.inter_region_fragility(reduced, inter_region(value))"),
    "precompute_landmarks": ("andorra", "sx.precompute_landmarks(graph, value)"),
    "natural_connectivity": ("andorra", "sx.natural_connectivity(graph, 1, value)"),
    "stratified_sample": ("grid", "sx.stratified_sample(graph, ch, sampling(value))"),
    "simplify_graph": ("grid", "sx.simplify_graph(graph, ch, None, simplification(value))"),
    "ensemble_fragility": ("grid", "sx.ensemble_fragility(graph, ch, sx.ShortcutIndex(ch), ensemble(value))"),
}

CHILD = """
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    import _sontix as sx
    from child_process import outcomes_of

    source, call, values = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    if source.endswith(".pbf"):
        graph = sx.load_osm_graph(source, sx.SpeedProfile.car())
    else:
        graph = sx.Graph.load(source)
        ch = sx.build_ch(graph)

        def half(rid, west, east):
            spec = sx.RegionSpec()
            spec.region_id = rid
            spec.boundary.vertices = [sx.Coord(-1, west), sx.Coord(-1, east), sx.Coord(1, east), sx.Coord(1, west)]
            return spec

        halves = sx.assign_nodes_to_regions(graph, [half("W", -1, 0.055), half("E", 0.055, 1)])
        degree = sx.ReducedGraphConfig()
        degree.method = sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
        reduced = sx.build_reduced_geography_graph(
            graph, ch, halves, sx.summarize_border_edges(graph, halves), degree)

    def inter_region(runs):
        c = sx.InterRegionFragilityConfig()
        c.monte_carlo_runs = runs
        return c

    def sampling(total):
        c = sx.SamplingConfig()
        c.total_samples = total
        return c

    def simplification(samples):
        c = sx.SimplificationConfig()
        c.degradation_samples = samples
        return c

    def ensemble(runs):
        base = sx.CountyFragilityConfig()
        base.od_sample_count = 1_000_000
        c = sx.EnsembleConfig()
        c.base_config = base
        c.num_runs = runs
        return c

    print(json.dumps(outcomes_of(call, values, globals())))
"""


def run_capped(source, call, values):
    out = run_child(CHILD, source, call, json.dumps(values))
    return json.loads(out.strip().splitlines()[-1])


@pytest.mark.parametrize(
    "function, field, values, bound_text",
    [
        # One value per run and level kept: minutes, then MemoryError.
        (
            "inter_region_fragility",
            "monte_carlo_runs",
            [2**31, 2**32 - 1, MAX_SAMPLE_COUNT + 1],
            f"monte_carlo_runs must be at most {MAX_SAMPLE_COUNT}",
        ),
        # Two tables of landmarks x nodes: capped at the node count, 11.5 GB on Andorra.
        (
            "precompute_landmarks",
            "num_landmarks",
            [2**32 - 1, MAX_TABLE_ENTRIES // ANDORRA_NODES + 1],
            f"at most {MAX_TABLE_ENTRIES // ANDORRA_NODES} landmarks",
        ),
        # A steps x steps matrix per probe: capped at the node count, 5.8 GB on Andorra.
        (
            "natural_connectivity",
            "lanczos_steps",
            [2**32 - 1, MAX_LANCZOS_STEPS + 1],
            f"at most {MAX_LANCZOS_STEPS}",
        ),
        # Up to 20 queries and one entry per pair wanted: minutes on 144 nodes.
        (
            "stratified_sample",
            "total_samples",
            [2**24, 2**32 - 1, MAX_SAMPLE_COUNT + 1],
            f"total_samples must be at most {MAX_SAMPLE_COUNT}",
        ),
        # Up to three attempts and one stretch per sample: minutes, then MemoryError.
        (
            "simplify_graph",
            "degradation_samples",
            [2**31, 2**32 - 1, MAX_SAMPLE_COUNT + 1],
            f"degradation_samples must be at most {MAX_SAMPLE_COUNT}",
        ),
        # Every run keeps its trips, each count within its own bound: a
        # million runs of a million trips would grow until memory runs out.
        (
            "ensemble_fragility",
            "num_runs x base_config.od_sample_count",
            [MAX_TABLE_ENTRIES // 16 // MAX_SAMPLE_COUNT + 1, MAX_SAMPLE_COUNT],
            f"must be at most {MAX_TABLE_ENTRIES // 16}",
        ),
    ],
)
def test_counts_beyond_the_bound_are_refused_by_name(grid_file, data_dir, function, field, values, bound_text):
    kind, call = CALLS[function]
    source = os.path.join(data_dir, "andorra.osm.pbf") if kind == "andorra" else grid_file
    for value, outcome in zip(values, run_capped(source, call, values)):
        assert outcome.startswith(f"ValueError: {function}: {field}"), (value, outcome)
        assert bound_text in outcome, (value, outcome)


def test_monte_carlo_values_kept_over_the_runs_are_bounded_by_name(tmp_path):
    # A million runs, each within its bound, keep a value per level: on a
    # 40 x 40 grid with every road of the study closable (1,600 levels) or
    # 600 levels of progressive closures, 8 to 13 GB would grow run by run
    # until memory runs out. Refused before the first run.
    source = two_way_grid_file(tmp_path, 40, STEP)
    out = run_child(
        f"""
        import json, resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        import _sontix as sx
        from area_graphs import polygon
        from child_process import outcomes_of

        graph = sx.Graph.load({str(source)!r})
        ch = sx.build_ch(graph)
        index = sx.ShortcutIndex(ch)
        location = sx.LocationFragilityConfig()
        location.center = sx.Coord(0.2, 0.2)
        location.radius_meters = 1e6
        location.removal_fraction = 1.0
        progressive = sx.ProgressiveFragilityConfig()
        progressive.base_config.boundary = polygon([(-1, -1), (-1, 1), (1, 1), (1, -1)])
        progressive.base_config.od_sample_count = 10
        progressive.k_max = 600
        progressive.selection_strategy = sx.SelectionStrategy.MONTE_CARLO

        def runs(config, value):
            config.monte_carlo_runs = value
            return config

        print(json.dumps([
            outcomes_of("sx.location_fragility(graph, ch, runs(location, value))", [{MAX_SAMPLE_COUNT}], globals()),
            outcomes_of(
                "sx.progressive_fragility(graph, ch, index, runs(progressive, value))", [{MAX_SAMPLE_COUNT}], globals()
            ),
        ]))
    """,
    )
    (location,), (progressive,) = json.loads(out.strip().splitlines()[-1])
    for outcome, function in ((location, "location_fragility"), (progressive, "progressive_fragility")):
        assert outcome.startswith(
            f"ValueError: {function}: monte_carlo_runs x levels must be at most {MAX_TABLE_ENTRIES}"
        ), outcome


def test_what_a_tile_grid_keeps_is_bounded_as_a_whole(tmp_path):
    # Each tile's study is within its own bounds, but the grid multiplies
    # what they keep: 16 tiles of a million runs over every road of a 12 x
    # 12 grid (about 170 levels each) would grow by 2.7 billion values until
    # memory runs out; 8,320 tiles of 65,536 sectors keep a value per tile
    # and sector. Each is refused by name before the first run, in a child
    # whose CPU time (a minute) is far less than one tile's runs take; a
    # grid of exactly 2^29 tile sectors (far from any road, so quick) runs.
    source = two_way_grid_file(tmp_path, SIDE, STEP)
    out = run_child(
        f"""
        import json, math, resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
        import _sontix as sx
        from child_process import outcomes_of

        graph = sx.Graph.load({str(source)!r})
        ch = sx.build_ch(graph)

        def grid(rows, cols, size, lat=0.0, lon=0.0):
            # A box of exactly rows x cols tiles of `size` metres.
            t = sx.TileConfig()
            t.tile_size_meters = size
            dlat = size / 111320.0
            t.min_lat, t.max_lat = lat, lat + (rows - 0.5) * dlat
            dlon = size / (111320.0 * math.cos(math.radians((t.min_lat + t.max_lat) / 2)))
            t.min_lon, t.max_lon = lon, lon + (cols - 0.5) * dlon
            return t

        def every_road(runs):
            t = grid(4, 4, 4000.0)
            t.location_config.radius_meters = 1e6
            t.location_config.removal_fraction = 1.0
            t.location_config.monte_carlo_runs = runs
            return t

        def far_sectors(rows, cols):
            t = grid(rows, cols, 100.0, lat=50.0)
            t.location_config.radius_meters = 100.0
            t.location_config.angular_bins = 65536
            return t

        def shape(t):
            r = sx.tiled_fragility_analysis(graph, ch, t)
            return [r.rows, r.cols, max(tile.fragility.isolation_risk for tile in r.tiles),
                    max(len(tile.fragility.directional_fragility) for tile in r.tiles)]

        print(json.dumps([
            outcomes_of("sx.tiled_fragility_analysis(graph, ch, every_road(value))", [{MAX_SAMPLE_COUNT}], globals()),
            outcomes_of("sx.tiled_fragility_analysis(graph, ch, far_sectors(*value))", [[65, 128]], globals()),
            shape(far_sectors(64, 128)),
            shape(every_road(2)),
        ]))
    """,
    )
    (runs,), (sectors,), at_bound, small = json.loads(out.strip().splitlines()[-1])
    assert runs.startswith(
        "ValueError: tiled_fragility_analysis: tiles x location_config.monte_carlo_runs x levels "
        f"must be at most {MAX_TABLE_ENTRIES}, not "
    ), runs
    assert sectors == (
        "ValueError: tiled_fragility_analysis: tiles x location_config.angular_bins "
        f"must be at most {MAX_TABLE_ENTRIES}, not {65 * 128 * 65536}"
    ), sectors
    # 64 x 128 tiles of 65,536 sectors: 2^29, with no road within reach.
    assert at_bound == [64, 128, 0.0, 0]
    # Two runs of the same grid go ahead: every study reaches a curve.
    assert small[:2] == [4, 4] and small[2] > 0.0 and small[3] == 8


def test_what_an_ensemble_keeps_is_bounded_as_a_whole(tmp_path):
    # Every run keeps a copy of the area's entry points and routes and a
    # betweenness score per arc and node, beside its trips: 100,000 runs
    # over 900 nodes of a 40 x 40 grid, their trips within the bound, would
    # grow by 7 GB. Refused by name once the area is cut, before the first run,
    # in a child whose CPU time (a minute) is far less than the runs take;
    # three runs go ahead, each equal to the index with its own seed.
    source = two_way_grid_file(tmp_path, 40, STEP)
    out = run_child(
        f"""
        import json, resource
        resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
        resource.setrlimit(resource.RLIMIT_CPU, (60, 60))
        import _sontix as sx
        from area_graphs import polygon
        from child_process import outcomes_of

        graph = sx.Graph.load({str(source)!r})
        ch = sx.build_ch(graph)
        index = sx.ShortcutIndex(ch)
        base = sx.CountyFragilityConfig()
        base.boundary = polygon([(0.045, 0.045), (0.045, 0.345), (0.345, 0.345), (0.345, 0.045)])

        def ensemble(runs):
            c = sx.EnsembleConfig()
            c.base_config = base
            c.num_runs = runs
            return c

        few = sx.ensemble_fragility(graph, ch, index, ensemble(3))
        separate = []
        for i in range(3):
            base.seed = 42 + i
            separate.append(sx.county_fragility_index(graph, ch, index, base).composite_index)
        print(json.dumps([
            outcomes_of("sx.ensemble_fragility(graph, ch, index, ensemble(value))", [100_000], globals()),
            [run.subgraph_nodes for run in few.ensemble],
            [run.composite_index for run in few.ensemble],
            separate,
        ]))
    """,
    )
    (refused,), nodes, composites, separate = json.loads(out.strip().splitlines()[-1])
    assert refused.startswith(
        f"ValueError: ensemble_fragility: num_runs x values per run must be at most {MAX_TABLE_ENTRIES}, not "
    ), refused
    assert nodes == [900] * 3
    assert composites == separate


# ---------------------------------------------------------------- the values that are read keep their results


@pytest.fixture(scope="module")
def grid(grid_file):
    graph = sx.Graph.load(str(grid_file))
    return graph, sx.build_ch(graph)


def dijkstra(adjacency, source):
    dist, heap = {source: 0.0}, [(0.0, source)]
    while heap:
        d, u = heapq.heappop(heap)
        if d > dist[u]:
            continue
        for v, w in adjacency[u]:
            if d + w < dist.get(v, math.inf):
                dist[v] = d + w
                heapq.heappush(heap, (d + w, v))
    return dist


def test_landmarks_capped_at_the_node_count_make_every_bound_exact(grid):
    """Every node a landmark: on a two-way graph the landmark at the target
    gives |d(t, s) - d(t, t)|, the exact distance."""
    graph, _ = grid
    adjacency = {v: [] for v in range(SIDE * SIDE)}
    for u, v, w in two_way_grid_edges(SIDE):
        adjacency[u].append((v, w))
    landmarks = sx.precompute_landmarks(graph, 2**32 - 1)
    assert landmarks.num_landmarks == SIDE * SIDE
    for s in range(0, SIDE * SIDE, 7):
        exact = dijkstra(adjacency, s)
        for t in range(SIDE * SIDE):
            assert landmarks.lower_bound(s, t) == pytest.approx(exact[t], abs=1e-9), (s, t)


@pytest.mark.parametrize("shape", [(10, 10), (9, 13)])
def test_lanczos_steps_capped_at_the_node_count_give_the_exact_value(shape):
    """All n unit probes and n steps: the quadrature is the trace of exp(A)."""
    graph = sx.make_grid_graph(*shape)
    g = nx.grid_2d_graph(*shape)
    exact = math.log(np.mean(np.exp(np.linalg.eigvalsh(nx.to_numpy_array(g)))))
    assert sx.natural_connectivity(graph, 2**32 - 1, 2**32 - 1) == pytest.approx(exact, abs=1e-9)
    assert sx.natural_connectivity(graph, 2**32 - 1, MAX_LANCZOS_STEPS) == pytest.approx(exact, abs=1e-9)


def test_degradation_samples_at_the_bound_and_when_not_read(grid):
    graph, ch = grid
    config = sx.SimplificationConfig()
    config.contract_degree2 = False  # every node and arc kept: every stretch is 1
    config.degradation_samples = MAX_SAMPLE_COUNT
    report = sx.simplify_graph(graph, ch, None, config).degradation
    # Every pair of distinct nodes is connected, so the samples are all taken.
    assert report.od_pairs_sampled == report.pairs_connected_after == MAX_SAMPLE_COUNT
    assert report.pairs_disconnected == 0 and report.connectivity_ratio == 1.0
    assert report.max_stretch == report.median_stretch == report.mean_stretch == 1.0
    # Without the estimate, or without a hierarchy, the count is not read.
    config.degradation_samples = 2**32 - 1
    config.estimate_degradation = False
    assert sx.simplify_graph(graph, ch, None, config).degradation.od_pairs_sampled == 0
    config.estimate_degradation = True
    assert sx.simplify_graph(graph, None, None, config).degradation.od_pairs_sampled == 0
