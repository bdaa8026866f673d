"""Landmarks from Python: the lower bound against exact distances (scipy) on
a road graph and on random graphs with one-way roads, the path case, the
degenerate cases and the checks of ids."""

import random

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
from random_graphs import one_way_graph


def csr_matrix(graph):
    """Lightest arc of every ordered pair, loops dropped (weights > 0 here)."""
    lightest = {}
    for u in range(graph.node_count):
        for v, w in sx.outgoing_edges(graph, u):
            if u != v:
                lightest[(u, v)] = min(w, lightest.get((u, v), np.inf))
    keys = list(lightest)
    n = graph.node_count
    return scipy.sparse.csr_matrix(
        ([lightest[k] for k in keys], ([k[0] for k in keys], [k[1] for k in keys])), shape=(n, n)
    )


def test_bound_never_exceeds_exact_distance_on_the_road_graph(data_dir):
    graph = sx.load_osm_graph(f"{data_dir}/andorra.osm.pbf", sx.SpeedProfile.car())
    lm = sx.precompute_landmarks(graph)
    assert lm.num_landmarks == 16
    rng = random.Random(5)
    n = graph.node_count
    sources = [rng.randrange(n) for _ in range(100)]
    exact = scipy.sparse.csgraph.dijkstra(csr_matrix(graph), indices=sources)
    tight = 0
    for row, s in enumerate(sources):
        for t in (rng.randrange(n) for _ in range(100)):
            bound = lm.lower_bound(s, t)
            # The tables are sums of real weights: allow their last bits.
            assert 0.0 <= bound <= exact[row, t] * (1 + 1e-12), (s, t)
            tight += bound > 0.5 * exact[row, t]
    assert tight > 1000


@pytest.mark.parametrize("seed", range(4))
def test_bound_never_exceeds_exact_distance_with_one_way_roads(seed):
    graph = one_way_graph(300, 700, seed)
    lm = sx.precompute_landmarks(graph, num_landmarks=4 + seed, seed=seed)
    exact = scipy.sparse.csgraph.dijkstra(csr_matrix(graph))
    bounds = np.array([[lm.lower_bound(s, t) for t in range(300)] for s in range(300)])
    assert (bounds >= 0).all()
    assert (bounds <= exact).all()
    assert (bounds == exact).sum() > 300


def test_two_way_path_gives_exact_distances():
    n = 30
    graph = sx.Graph.from_edges(n, [e for v in range(n - 1) for e in ((v, v + 1, 1.0), (v + 1, v, 1.0))])
    lm = sx.precompute_landmarks(graph, num_landmarks=2, seed=9)
    assert lm.num_landmarks == 2
    assert all(lm.lower_bound(s, t) == abs(s - t) for s in range(n) for t in range(n))


def test_same_seed_same_tables_and_keywords():
    graph = one_way_graph(200, 500, 7)
    a = sx.precompute_landmarks(graph, 6, 3)
    b = sx.precompute_landmarks(graph, num_landmarks=6, seed=3)
    pairs = [(s, t) for s in range(0, 200, 7) for t in range(0, 200, 5)]
    assert [a.lower_bound(s, t) for s, t in pairs] == [b.lower_bound(source=s, target=t) for s, t in pairs]
    assert sx.precompute_landmarks(graph, seed=7).num_landmarks == 16
    assert sx.precompute_landmarks(graph, num_landmarks=4).num_landmarks == 4


def test_degenerate_cases_and_ids():
    graph = sx.make_grid_graph(3, 3)
    none = sx.precompute_landmarks(graph, num_landmarks=0)
    assert none.num_landmarks == 0
    assert none.lower_bound(0, 8) == 0.0
    assert none.lower_bound(10**9, 2**32 - 1) == 0.0  # nothing is read
    empty = sx.precompute_landmarks(sx.Graph.from_edges(0, []))
    assert empty.num_landmarks == 0 and empty.lower_bound(3, 4) == 0.0
    lm = sx.precompute_landmarks(graph)
    assert lm.num_landmarks <= 9
    assert lm.lower_bound(4, 4) == 0.0
    for s, t in ((9, 0), (0, 9), (2**32 - 1, 0)):
        with pytest.raises(IndexError):
            lm.lower_bound(s, t)
    for bad in (-1, 2**32, 1.5, None):
        with pytest.raises(TypeError):
            lm.lower_bound(bad, 0)
        with pytest.raises(TypeError):
            sx.precompute_landmarks(graph, bad)
