"""County fragility index and stratified sampling from Python: the composite
against a hand sum of independently computed parts, the sampled pairs against
the reference Mersenne Twister and scipy's Dijkstra, the sampler against a
plain-Python run of its algorithm, and the integer widths and nested
records of the options."""

import gc
import math

import numpy as np
import pytest

import _sontix as sx
from area_graphs import area_of, distances, inside, polygon, same_county_fields
from graph_files import graph_with_coords
from mt_reference import MT19937_64, uniform_int
from random_graphs import county_area, grid_with_distinct_weights
from sampling_reference import reference_sample

STEP = 0.01


# ---------------------------------------------------------------- fixtures


def county_config(ring, od=100, seed=42):
    config = sx.CountyFragilityConfig()
    config.boundary = polygon(ring)
    config.od_sample_count = od
    config.seed = seed
    return config


def bridges_by_brute_force(n, arcs):
    """Pairs {u, v} joined by one or two arcs (any directions) whose removal
    leaves u and v apart in the undirected graph."""
    count = {}
    for u, v, _ in arcs:
        if u != v:
            key = (min(u, v), max(u, v))
            count[key] = count.get(key, 0) + 1
    adjacency = {v: set() for v in range(n)}
    for a, b in count:
        adjacency[a].add(b)
        adjacency[b].add(a)
    found = []
    for (a, b), k in sorted(count.items()):
        if k > 2:
            continue
        seen, stack = {a}, [a]
        while stack:
            x = stack.pop()
            for y in adjacency[x]:
                if {x, y} != {a, b} and y not in seen:
                    seen.add(y)
                    stack.append(y)
        if b not in seen:
            found.append((a, b))
    return found


def algebraic_connectivity(n, arcs):
    """Second-smallest Laplacian eigenvalue by NumPy; 0 when some node cannot
    be reached from node 0 along the arcs (the library's documented rule)."""
    out = {v: [] for v in range(n)}
    for u, v, _ in arcs:
        out[u].append(v)
    seen, stack = {0}, [0]
    while stack:
        for y in out[stack.pop()]:
            if y not in seen:
                seen.add(y)
                stack.append(y)
    if n < 2 or len(seen) < n:
        return 0.0
    a = np.zeros((n, n))
    for u, v, _ in arcs:
        if u != v:
            a[u, v] = a[v, u] = 1.0
    return float(np.linalg.eigvalsh(np.diag(a.sum(axis=1)) - a)[1])


# ---------------------------------------------------------------- county index


def test_composite_equals_hand_sum_of_independent_parts(tmp_path):
    g, edges, coords, ring = county_area(tmp_path, 5, 6, 3, connected=True)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    config = county_config(ring, od=200)
    r = sx.county_fragility_index(g, ch, idx, config)

    nodes, arcs = area_of(edges, coords, ring)
    n = len(nodes)
    assert (r.subgraph_nodes, r.subgraph_edges) == (n, len(arcs))
    bridges = bridges_by_brute_force(n, arcs)
    assert r.bridges.bridges == bridges and len(bridges) == 2  # the pendant's road and the double arc
    lam = algebraic_connectivity(n, arcs)
    assert lam > 0 and r.algebraic_connectivity == pytest.approx(lam, rel=1e-9)

    # Entry points over the full graph's edges; routes between them in
    # lexicographic order, the first ten with a route.
    in_area = set(nodes)
    entries = sorted({u for u, v, _ in edges if u in in_area and v not in in_area})
    assert r.entry_point_count == len(entries)
    routes = []
    for i, a in enumerate(entries):
        for b in entries[i + 1 :]:
            if len(routes) < 10:
                route = sx.route_fragility(ch, idx, g, a, b)
                if route.valid():
                    routes.append(route)
    worst = [max(e.fragility_ratio for e in route.edge_fragilities) for route in routes]
    finite = [x for x in worst if math.isfinite(x)]
    assert len(finite) < len(worst)  # routes through the pendant's bridge are left out
    access = 1.0 / (sum(finite) / len(finite) + 1.0) if finite else 0.0

    ratios = [s.edge_fragilities[0].fragility_ratio for s in r.sampled_fragilities if s.valid()]
    assert ratios and set(ratios) == {1.0}  # nothing closed from Python
    by_hand = len(bridges) / max(1, len(arcs) // 2) * 0.3 + 1.0 / (1.0 + lam) * 0.25 + (1.0 - access) * 0.25 + 0.5 * 0.2
    assert r.composite_index == pytest.approx(by_hand, rel=1e-12)
    assert (r.fragility_p25, r.fragility_p50, r.fragility_p99) == (1.0, 1.0, 1.0)

    # Doubling the weights doubles it; a second call is bit-identical.
    for name in ("bridge_weight", "connectivity_weight", "accessibility_weight", "fragility_weight"):
        setattr(config.weights, name, 2 * getattr(config.weights, name))
    doubled = sx.county_fragility_index(g, ch, idx, config)
    assert doubled.composite_index == 2 * r.composite_index
    again = sx.county_fragility_index(g, ch, idx, config)
    assert again.composite_index == doubled.composite_index
    assert again.betweenness.edge_scores == doubled.betweenness.edge_scores
    assert again.kirchhoff_index_value == doubled.kirchhoff_index_value


@pytest.mark.parametrize("seed", [42, 7, 2**64 - 1])
def test_sampled_pairs_follow_the_reference_generator(tmp_path, seed):
    g, edges, coords, ring = county_area(tmp_path, 6, 4, 11)
    ch = sx.build_ch(g)
    r = sx.county_fragility_index(g, ch, sx.ShortcutIndex(ch), county_config(ring, od=400, seed=seed))
    nodes, arcs = area_of(edges, coords, ring)
    dist = distances(len(nodes), arcs)
    mt = MT19937_64(seed)
    pairs = []
    for _ in range(400):
        a = uniform_int(mt, 0, len(nodes) - 1, 32)
        b = uniform_int(mt, 0, len(nodes) - 1, 32)
        if a != b:
            pairs.append((a, b))
    assert len(r.sampled_fragilities) == len(pairs)
    unreachable = 0
    for (a, b), entry in zip(pairs, r.sampled_fragilities):
        d = dist[a, b]
        if math.isinf(d):
            unreachable += 1
            assert not entry.valid() and entry.primary_path == [] and entry.edge_fragilities == []
            continue
        assert entry.primary_distance == d
        assert entry.primary_path == [nodes[a], nodes[b]]
        (edge,) = entry.edge_fragilities
        assert (edge.source, edge.target, edge.replacement_distance, edge.fragility_ratio) == (
            nodes[a],
            nodes[b],
            d,
            1.0,
        )
    assert unreachable > 0  # the isolated node and one-way streets


def test_empty_areas_and_refused_objects(tmp_path):
    g, edges, coords, ring = county_area(tmp_path, 4, 2, 5)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    for config in (sx.CountyFragilityConfig(), county_config([(5, 5), (5, 6), (6, 6)])):
        r = sx.county_fragility_index(g, ch, idx, config)
        assert (r.composite_index, r.algebraic_connectivity, r.kirchhoff_index_value) == (0.0, 0.0, 0.0)
        assert (r.subgraph_nodes, r.subgraph_edges, r.entry_point_count) == (0, 0, 0)
        assert r.sampled_fragilities == [] and r.bridges.bridges == [] and r.betweenness.edge_scores == []
        assert r.fragility_p50 == 0.0

    other = sx.make_grid_graph(3, 3)
    other_ch = sx.build_ch(other)
    config = county_config(ring)
    with pytest.raises(ValueError):
        sx.county_fragility_index(g, other_ch, sx.ShortcutIndex(other_ch), config)
    with pytest.raises(ValueError):
        sx.county_fragility_index(g, ch, sx.ShortcutIndex(other_ch), config)
    with pytest.raises(TypeError):
        sx.county_fragility_index(g, ch, idx, None)
    with pytest.raises(TypeError):
        sx.county_fragility_index(g, ch, idx, config, None)


def test_result_views_keep_the_result_alive(tmp_path):
    g, edges, coords, ring = county_area(tmp_path, 4, 3, 8)
    ch = sx.build_ch(g)
    r = sx.county_fragility_index(g, ch, sx.ShortcutIndex(ch), county_config(ring, od=30))
    first, second = r.sampled_fragilities, r.sampled_fragilities
    assert first is not second and len(first) == len(second) > 0
    routes = [(s.primary_distance, s.primary_path) for s in first]
    bridges = r.bridges
    assert r.bridges.bridges is not r.bridges.bridges
    known_bridges = list(r.bridges.bridges)
    del r, second
    gc.collect()
    junk = [sx.Graph.from_edges(4, [(0, 1, 7.0)]) for _ in range(50)]  # reuse freed memory
    assert bridges.bridges == known_bridges
    assert [(s.primary_distance, s.primary_path) for s in first] == routes
    area = sx.extract_subgraph(g, polygon(ring)).graph  # the routes' node ids are the area's
    found = [(d, path) for d, path in routes if path]
    assert found and all(d == sx.dijkstra_pair(area, path[0], path[-1]) for d, path in found)
    del junk


# ---------------------------------------------------------------- analysis contexts


def tail_area(tmp_path, tail):
    """A 5 x 5 two-way grid with a path of `tail` nodes off node 0, all inside
    the returned ring, and one road out of the area at grid node 6."""
    coords = [(r * STEP, c * STEP) for r in range(5) for c in range(5)]
    edges = []
    for v in range(25):
        for u in ([v + 1] if v % 5 < 4 else []) + ([v + 5] if v < 20 else []):
            edges += [(v, u, 1.0 + (u * v) % 7), (u, v, 1.0 + (u * v) % 7)]
    for i in range(tail):
        v, prev = 25 + i, (0 if i == 0 else 24 + i)
        coords.append((0.0, -(i + 1) * STEP / 40))
        edges += [(prev, v, 1.0), (v, prev, 1.0)]
    out = 25 + tail
    coords.append((-1.0, 0.0))
    edges += [(6, out, 2.0), (out, 6, 2.0)]
    g, edges = graph_with_coords(tmp_path, len(coords), edges, coords)
    return g, coords, [(-STEP / 2, -0.5), (-STEP / 2, 0.045), (0.045, 0.045), (0.045, -0.5)]


def context_config(ring, simplify=True):
    config = sx.AnalysisContextConfig()
    config.boundary = polygon(ring)
    config.simplify = simplify
    return config


def test_context_runs(tmp_path):
    g, edges, coords, ring = county_area(tmp_path, 6, 5, 21, connected=True)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    config = county_config(ring, od=300)
    plain = sx.county_fragility_index(g, ch, idx, config)

    # Without simplification: every field but the accessibility term.
    context = sx.build_analysis_context(g, ch, idx, context_config(ring, simplify=False))
    assert context.valid() and not context.simplified
    with_context = sx.county_fragility_with_context(g, ch, idx, config, context)
    same_county_fields(with_context, plain)
    assert with_context.entry_point_count >= 2
    assert with_context.composite_index != plain.composite_index

    # An empty area gives an invalid context, which counts as none.
    empty = sx.build_analysis_context(g, ch, idx, context_config([(5, 5), (5, 6), (6, 6)]))
    assert not empty.valid() and not empty.simplified
    again = sx.county_fragility_with_context(g, ch, idx, config, empty)
    same_county_fields(again, plain)
    assert again.composite_index == plain.composite_index

    # A context belongs with its graph; None is no context.
    other = sx.make_grid_graph(3, 3)
    other_ch = sx.build_ch(other)
    other_idx = sx.ShortcutIndex(other_ch)
    with pytest.raises(ValueError, match="another graph"):
        sx.county_fragility_with_context(other, other_ch, other_idx, config, context)
    with pytest.raises(TypeError):
        sx.county_fragility_with_context(g, ch, idx, config, None)
    # The build reads neither the hierarchy nor the index, but takes them only
    # with their own graph, as the calls that use the context do.
    for hierarchy, index in ((other_ch, other_idx), (ch, other_idx)):
        with pytest.raises(ValueError, match="the hierarchy has 9|different hierarchy"):
            sx.build_analysis_context(g, hierarchy, index, context_config(ring))


def test_simplified_context_contracts_above_100_nodes(tmp_path):
    for tail, simplified in ((75, False), (76, True)):
        g, coords, ring = tail_area(tmp_path, tail)
        ch = sx.build_ch(g)
        idx = sx.ShortcutIndex(ch)
        context = sx.build_analysis_context(g, ch, idx, context_config(ring))
        assert context.valid() and context.simplified == simplified
        assert not sx.build_analysis_context(g, ch, idx, context_config(ring, simplify=False)).simplified
    config = county_config(ring, od=500)
    r = sx.county_fragility_with_context(g, ch, idx, config, context)
    full = sx.county_fragility_index(g, ch, idx, config)
    assert full.subgraph_nodes == 101 and r.subgraph_nodes < full.subgraph_nodes
    ends = {v for s in r.sampled_fragilities for v in s.primary_path}
    assert ends and all(inside(*coords[v], ring) for v in ends)


# ---------------------------------------------------------------- stratified sampling


def test_stratified_sample_equals_plain_run_of_the_algorithm():
    n, edges = grid_with_distinct_weights(40, 1)
    g = sx.Graph.from_edges(n, edges)
    ch = sx.build_ch(g)
    dist = distances(n, edges)
    expected, quotas, _ = reference_sample(n, lambda a, b: dist[a][b])
    assert quotas == [63] * 5 + [62] * 2 + [187] * 3
    assert sx.stratified_sample(g, ch) == expected

    config = sx.SamplingConfig()
    config.total_samples, config.distance_strata, config.seed = 120, 4, 9
    config.long_distance_weight, config.long_distance_threshold = 0.0, 500.0
    expected, _, _ = reference_sample(n, lambda a, b: dist[a][b], 120, 4, 0.0, 500.0, 9)
    assert sx.stratified_sample(g, ch, config) == expected


def test_stratified_sample_small_graphs_and_refused_options():
    g = sx.make_grid_graph(1, 1)
    assert sx.stratified_sample(g, sx.build_ch(g)) == []
    g = sx.Graph.from_edges(2, [(0, 1, 3.0), (1, 0, 3.0)])
    dist = distances(2, [(0, 1, 3.0), (1, 0, 3.0)])
    for seed in range(6):  # one pilot draw each: kept or wasted
        config = sx.SamplingConfig()
        config.seed, config.total_samples = seed, 5
        expected = reference_sample(2, lambda a, b: dist[a][b], 5, seed=seed)[0]
        assert sx.stratified_sample(g, sx.build_ch(g), config) == expected

    g = sx.make_grid_graph(5, 5)
    ch = sx.build_ch(g)
    config = sx.SamplingConfig()
    config.distance_strata = 0
    assert sx.stratified_sample(g, ch, config) == []
    for bad in (-1.0, math.nan, math.inf, -math.inf):
        config = sx.SamplingConfig()
        config.long_distance_weight = bad
        with pytest.raises(ValueError, match="long_distance_weight"):
            sx.stratified_sample(g, ch, config)
    config.long_distance_weight = 0.0
    assert len(sx.stratified_sample(g, ch, config)) > 0
    with pytest.raises(ValueError):
        sx.stratified_sample(sx.make_grid_graph(2, 2), ch)


# ---------------------------------------------------------------- records


def test_integer_widths_and_nested_records():
    c = sx.CountyFragilityConfig()
    s = sx.SamplingConfig()

    # Integer widths: refused values leave the field as it was.
    for obj, field, bad in (
        (c, "od_sample_count", -1),
        (c, "od_sample_count", 2**32),
        (c, "seed", 2**64),
        (s, "total_samples", 1.0),
        (c, "betweenness_samples", None),
    ):
        before = getattr(obj, field)
        with pytest.raises(TypeError):
            setattr(obj, field, bad)
        assert getattr(obj, field) == before
    c.seed = 2**64 - 1
    assert c.seed == 2**64 - 1

    # Nested records are live views that keep their config alive.
    weights = sx.CountyFragilityConfig().weights
    weights.bridge_weight = 0.9
    assert weights.bridge_weight == 0.9
    config = sx.CountyFragilityConfig()
    view = config.weights
    view.fragility_weight = 0.7
    assert config.weights.fragility_weight == 0.7
    mine = sx.CountyFragilityWeights()
    config.weights = mine
    mine.bridge_weight = 0.1
    assert config.weights.bridge_weight == 0.3 and view.fragility_weight == 0.2
    config.boundary.vertices = [sx.Coord(0, 0), sx.Coord(0, 1), sx.Coord(1, 1)]
    assert len(config.boundary.vertices) == 3
    config.boundary = config.boundary
    assert len(config.boundary.vertices) == 3
    with pytest.raises(TypeError):
        config.weights = None
