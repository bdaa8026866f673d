"""Via-node alternative routes from Python, checked against the graph itself
(networkx gives the shortest distances)."""

import math
import random

import pytest

import _sontix as sx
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
