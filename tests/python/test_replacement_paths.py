"""Exact and approximate replacement paths from Python, against networkx on
the graph with the blocked route edge removed."""

import math

import pytest

import _sontix as sx
from random_graphs import distance, road_cases


def blocked_distance(g, s, t, u, v):
    data = g[u][v]
    g.remove_edge(u, v)
    try:
        return distance(g, s, t)
    finally:
        g.add_edge(u, v, **data)


def test_exact_and_approximate_against_networkx():
    compared = 0
    for graph, g, pairs in road_cases(range(25), 30, 60, 4):
        for s, t in pairs:
            exact = sx.hershberger_suri(graph, s, t)
            if distance(g, s, t) == math.inf:
                assert not exact.valid() and exact.primary_path == [] and exact.edge_fragilities == []
                continue
            assert exact.primary_distance == distance(g, s, t)
            truth = []
            for i, f in enumerate(exact.edge_fragilities):
                assert (f.source, f.target) == tuple(exact.primary_path[i : i + 2])
                truth.append(blocked_distance(g, s, t, f.source, f.target))
                assert f.replacement_distance == truth[-1]
                compared += 1
            for epsilon in (1e-9, 0.1, 3.0):
                config = sx.BernsteinConfig()
                config.epsilon = epsilon
                approx = sx.bernstein_approx(graph, s, t, config)
                assert approx.primary_path == exact.primary_path
                for f, d in zip(approx.edge_fragilities, truth):
                    if d == math.inf:
                        assert f.replacement_distance == math.inf
                    else:
                        assert d <= f.replacement_distance <= (1 + epsilon) * d * (1 + 1e-12)
    assert compared > 100


def test_one_way_detour_behind_the_blocked_edge():
    edges = [(0, 1, 1.0), (1, 2, 1.0), (1, 3, 1.0), (3, 0, 1.0), (0, 3, 10.0), (3, 2, 10.0)]
    result = sx.hershberger_suri(sx.Graph.from_edges(4, edges), 0, 2)
    assert [f.replacement_distance for f in result.edge_fragilities] == [20.0, 12.0]
    assert [f.fragility_ratio for f in result.edge_fragilities] == [10.0, 6.0]


def test_epsilon_is_checked_and_tiny_epsilon_ends():
    line = sx.Graph.from_edges(2001, [(v, v + 1, 1.0) for v in range(2000)] + [(0, 2000, 5000.0)])
    for bad in (0.0, -1.0, math.inf, math.nan):
        config = sx.BernsteinConfig()
        config.epsilon = bad
        with pytest.raises(ValueError):
            sx.bernstein_approx(line, 0, 2000, config)
    config = sx.BernsteinConfig()
    config.epsilon = 1e-300
    result = sx.bernstein_approx(line, 0, 2000, config)
    assert [f.replacement_distance for f in result.edge_fragilities] == [5000.0] * 2000


def test_bad_arguments():
    graph = sx.Graph.from_edges(3, [(0, 1, 1.0)])
    for call in (
        lambda: sx.hershberger_suri(graph, 0, 3),
        lambda: sx.hershberger_suri(graph, 3, 0),
        lambda: sx.bernstein_approx(graph, 0, 7),
    ):
        with pytest.raises(IndexError):
            call()
    with pytest.raises(TypeError):
        sx.bernstein_approx(graph, 0, 1, None)
    with pytest.raises(TypeError):
        sx.hershberger_suri(None, 0, 1)
    same = sx.hershberger_suri(graph, 1, 1)
    assert same.primary_distance == 0.0 and same.primary_path == [1] and same.edge_fragilities == []


def test_exact_equals_route_fragility():
    compared = 0
    for graph, _, pairs in road_cases(range(10), 40, 90, 5):
        ch = sx.build_ch(graph)
        index = sx.ShortcutIndex(ch)
        for s, t in pairs:
            exact = sx.hershberger_suri(graph, s, t)
            blocked = sx.route_fragility(ch, index, graph, s, t)
            assert exact.primary_distance == blocked.primary_distance
            # Equal routes give entry-by-entry equal answers; of several
            # equally short routes the two methods may pick different ones.
            if exact.primary_path == blocked.primary_path:
                assert [f.replacement_distance for f in exact.edge_fragilities] == [
                    f.replacement_distance for f in blocked.edge_fragilities
                ]
                compared += len(exact.edge_fragilities)
    assert compared > 50
