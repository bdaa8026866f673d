"""Via-node alternative routes from Python, checked against the graph itself
(networkx gives the shortest distances)."""

import math
import random

import networkx as nx
import pytest

import _sontix as sx


def road_graph(n, m, seed):
    """One-way and two-way roads with integer weights and some parallel edges."""
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        u, v = rng.randrange(n), rng.randrange(n)
        if u == v:
            continue
        w = float(rng.randrange(1, 20))
        edges.append((u, v, w))
        if rng.randrange(3):
            edges.append((v, u, w))
        if rng.randrange(10) == 0:
            edges.append((u, v, w + 2.0))
    return edges


def lightest(edges):
    best = {}
    for u, v, w in edges:
        best[(u, v)] = min(w, best.get((u, v), math.inf))
    return best


def test_options_defaults_and_fields():
    config = sx.ViaPathConfig()
    assert (config.max_stretch, config.max_sharing, config.max_alternatives) == (1.25, 0.8, 3)
    config.max_alternatives = 7
    config.max_stretch = 2
    assert config.max_alternatives == 7 and config.max_stretch == 2.0
    with pytest.raises(TypeError):
        config.max_alternatives = -1
    with pytest.raises(TypeError):
        sx.AlternateRouteResult()


def test_alternatives_are_real_walks_within_the_limits():
    checked = 0
    for seed in range(12):
        n = 50
        edges = road_graph(n, 130, seed)
        graph = sx.Graph.from_edges(n, edges)
        ch = sx.build_ch(graph)
        query = sx.CHQuery(ch)
        weight = lightest(edges)
        nxg = nx.DiGraph()
        nxg.add_nodes_from(range(n))
        for (u, v), w in weight.items():
            nxg.add_edge(u, v, weight=w)
        rng = random.Random(seed)
        for _ in range(12):
            s, t = rng.randrange(n), rng.randrange(n)
            config = sx.ViaPathConfig()
            config.max_stretch = rng.uniform(1.0, 2.0)
            config.max_sharing = rng.uniform(0.3, 1.0)
            config.max_alternatives = rng.randrange(0, 5)
            alternatives = sx.find_alternative_routes(ch, s, t, config)
            assert len(alternatives) <= config.max_alternatives
            if s == t or not nx.has_path(nxg, s, t):
                assert alternatives == []
                continue
            shortest = nx.shortest_path_length(nxg, s, t, weight="weight")
            primary = query.route(s, t).path
            primary_edges = set(zip(primary, primary[1:]))
            paths = []
            for alt in alternatives:
                path = alt.path
                assert path[0] == s and path[-1] == t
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
