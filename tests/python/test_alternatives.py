"""Via-node alternative routes from Python, checked against the graph itself
(networkx and scipy give the shortest distances), and on Andorra against the
via-node walk run from outside on the hierarchy's stored halves."""

import math
import random

import numpy as np
import pytest

import _sontix as sx
from area_graphs import distances
from graph_files import read_back, read_hierarchy
from random_graphs import distance, road_cases


def test_options_convert():
    config = sx.ViaPathConfig()
    config.max_alternatives = 7
    config.max_stretch = 2
    assert config.max_alternatives == 7 and config.max_stretch == 2.0
    with pytest.raises(TypeError):
        config.max_alternatives = -1


def test_alternatives_are_real_walks_within_the_limits():
    checked = 0
    rng = random.Random(5)
    for graph, nxg, pairs in road_cases(range(12), 50, 130, 12, min_weight=1):
        ch = sx.build_ch(graph)
        query = sx.CHQuery(ch)
        weight = {(u, v): w for u, v, w in nxg.edges(data="weight")}
        for s, t in pairs:
            config = sx.ViaPathConfig()
            config.max_stretch = rng.uniform(1.0, 2.0)
            config.max_sharing = rng.uniform(0.3, 1.0)
            config.max_alternatives = rng.randrange(0, 5)
            alternatives = sx.find_alternative_routes(ch, s, t, config)
            assert len(alternatives) <= config.max_alternatives
            shortest = distance(nxg, s, t)
            if s == t or shortest == math.inf:
                assert alternatives == []
                continue
            primary = query.route(s, t).path
            primary_edges = set(zip(primary, primary[1:]))
            paths = []
            for alt in alternatives:
                path = alt.path
                assert path[0] == s and path[-1] == t and len(set(path)) == len(path)
                steps = list(zip(path, path[1:]))
                assert all(step in weight for step in steps)
                assert sum(weight[step] for step in steps) == alt.distance
                assert alt.stretch == alt.distance / shortest <= config.max_stretch
                shared = sum(step in primary_edges for step in steps)
                assert alt.sharing == shared / len(steps) < config.max_sharing
                assert path != primary and set(path) - set(primary)
                assert path not in paths
                assert repr(alt) == (
                    f"AlternateRouteResult(distance={alt.distance:.6f}, "
                    f"stretch={alt.stretch:.6f}, sharing={alt.sharing:.6f})"
                )
                paths.append(path)
                checked += 1
    assert checked > 10


def test_no_stretch_limit_holds_on_a_route_of_length_zero():
    # Zero weights are legal, so the shortest route can have length 0. An
    # infinite max_stretch sets no limit there either (inf x 0 is NaN, which
    # no candidate would pass); a finite one admits the other route of length 0
    # only. Oracle: networkx's simple paths, each one via node long.
    import networkx as nx

    edges = [(0, 1, 0.0), (1, 3, 0.0), (0, 2, 0.0), (2, 3, 0.0), (0, 4, 1.0), (4, 3, 1.0)]
    ch = sx.build_ch(sx.Graph.from_edges(5, edges))
    primary = sx.CHQuery(ch).route(0, 3).path
    nxg = nx.DiGraph([(u, v, {"weight": w}) for u, v, w in edges])
    others = {tuple(p): nx.path_weight(nxg, p, "weight") for p in nx.all_simple_paths(nxg, 0, 3) if p != primary}
    for stretch, expected in (
        (math.inf, set(others)),
        (1.25, {p for p, w in others.items() if w == 0}),
        (1e300, {p for p, w in others.items() if w == 0}),
    ):
        config = sx.ViaPathConfig()
        config.max_stretch = stretch
        config.max_alternatives = 10
        found = sx.find_alternative_routes(ch, 0, 3, config)
        assert {tuple(a.path) for a in found} == expected, stretch
        assert all(a.stretch == (1.0 if a.distance == 0 else math.inf) for a in found)


def test_two_way_line_has_no_alternative():
    edges = [(v, v + 1, 1.0) for v in range(9)] + [(v + 1, v, 1.0) for v in range(9)]
    ch = sx.build_ch(sx.Graph.from_edges(10, edges))
    assert all(sx.find_alternative_routes(ch, s, t) == [] for s in range(10) for t in range(10))


def test_bad_arguments():
    ch = sx.build_ch(sx.Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 1.0)]))
    with pytest.raises(IndexError):
        sx.find_alternative_routes(ch, 0, 3)
    with pytest.raises(IndexError):
        sx.find_alternative_routes(ch, 5, 0)
    with pytest.raises(TypeError):
        sx.find_alternative_routes(ch, 0, 2, None)
    with pytest.raises(TypeError):
        sx.find_alternative_routes(ch, -1, 2)
    assert sx.find_alternative_routes(ch, 0, 2, config=sx.ViaPathConfig()) == []


# ---------------------------------------------------------------- Andorra: no alternative passes a node twice


def via_walk(query, source_rows, target_rows, s, t, config):
    """The via-node walk from outside, on the hierarchy's halves as stored in
    its file: candidates from scipy's searches of the upward half (from s) and
    of the downward half (from t), in order of cost (ties by node), each joined
    from two of the query's routes. Returns the alternatives of the walk that
    takes every candidate within the limits (`literal`) and of the one that
    also skips a path passing a node twice (`loop_free`)."""
    primary = query.route(s, t)
    shortest = primary.distance
    if s == t or shortest == math.inf:
        return [], []
    forward, backward = source_rows[s], target_rows[t]
    on_route = set(primary.path)
    route_steps = set(zip(primary.path, primary.path[1:]))
    both = np.flatnonzero(np.isfinite(forward) & np.isfinite(backward))
    candidates = sorted(
        (forward[v] + backward[v], int(v))
        for v in both
        if forward[v] + backward[v] <= config.max_stretch * shortest and int(v) not in on_route
    )
    literal, loop_free = [], []
    for _, v in candidates:
        if len(literal) >= config.max_alternatives and len(loop_free) >= config.max_alternatives:
            break
        to_via, from_via = query.route(s, v), query.route(v, t)
        if math.inf in (to_via.distance, from_via.distance):
            continue
        path = list(to_via.path) + list(from_via.path)[1:]
        length = to_via.distance + from_via.distance
        if (1.0 if length == shortest else length / shortest) > config.max_stretch:
            continue
        steps = list(zip(path, path[1:]))
        if sum(step in route_steps for step in steps) / len(steps) >= config.max_sharing:
            continue
        if len(literal) < config.max_alternatives and path not in literal:
            literal.append(path)
        if len(loop_free) < config.max_alternatives and len(set(path)) == len(path) and path not in loop_free:
            loop_free.append(path)
    return literal, loop_free


@pytest.mark.parametrize("parallel", [False, True])
def test_andorra_alternatives_pass_no_node_twice(andorra_graph, tmp_path, parallel):
    g = andorra_graph
    n = g.node_count
    build = sx.CHBuildConfig()
    build.parallel = parallel
    ch = sx.build_ch_with_config(g, build)
    query = sx.CHQuery(ch)
    ch.save(str(tmp_path / "ch.sxch"))
    _, halves, *_ = read_hierarchy(tmp_path / "ch.sxch")

    def half_arcs(offsets, targets, weights, _middles):
        tails = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
        return list(zip(tails.tolist(), targets.tolist(), weights.tolist()))

    offsets, targets, weights, _ = read_back(g, tmp_path)
    road = {}
    for u in range(n):
        for v, w in zip(targets[offsets[u] : offsets[u + 1]], weights[offsets[u] : offsets[u + 1]]):
            road[(u, int(v))] = min(float(w), road.get((u, int(v)), math.inf))

    rng = random.Random(400)
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(400)]
    sources, targets_ = sorted({s for s, _ in pairs}), sorted({t for _, t in pairs})
    up = distances(n, half_arcs(*halves[0]), indices=sources)
    down = distances(n, half_arcs(*halves[1]), indices=targets_)
    on_roads = distances(n, [(u, v, w) for (u, v), w in road.items()], indices=sources)
    source_rows = {s: up[i] for i, s in enumerate(sources)}
    target_rows = {t: down[i] for i, t in enumerate(targets_)}
    road_rows = {s: on_roads[i] for i, s in enumerate(sources)}

    config = sx.ViaPathConfig()
    found = looping = kept = 0
    for s, t in pairs:
        alternatives = sx.find_alternative_routes(ch, s, t, config)
        literal, loop_free = via_walk(query, source_rows, target_rows, s, t, config)
        paths = [alt.path for alt in alternatives]
        assert paths == loop_free, (s, t)
        # A loop-free alternative of the walk that keeps loops is still found.
        assert all(p in paths for p in literal if len(set(p)) == len(p)), (s, t)
        looping += sum(len(set(p)) != len(p) for p in literal)
        kept += sum(len(set(p)) == len(p) for p in literal)
        if not alternatives:
            continue
        shortest = road_rows[s][t]
        primary = query.route(s, t).path
        primary_steps = set(zip(primary, primary[1:]))
        for alt in alternatives:
            path = alt.path
            steps = list(zip(path, path[1:]))
            assert path[0] == s and path[-1] == t and len(set(path)) == len(path)
            assert math.isclose(sum(road[step] for step in steps), alt.distance, rel_tol=1e-12)
            assert math.isclose(alt.stretch, alt.distance / shortest, rel_tol=1e-12)
            assert alt.stretch <= config.max_stretch
            assert alt.sharing == sum(step in primary_steps for step in steps) / len(steps)
            assert alt.sharing < config.max_sharing
            found += 1
    # The walk that keeps loops met some here, so the comparison above showed
    # them skipped; and every alternative it found without a loop is kept.
    assert looping > 0 and found >= kept > 0
