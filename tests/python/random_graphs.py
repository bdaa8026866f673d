"""Random graphs of the Python tests, each a function of its seed, with the
reference answers computed on them:
- random directed multigraphs as edge lists: one-way and two-way edges,
  parallel edges of equal and of different weight, zero weights, self-loops
  and integer weights (exact sums); distances by scipy's Dijkstra over the
  lightest edge of every ordered pair, optionally without some edges;
- random road graphs: one-way and two-way roads with integer weights and some
  parallel edges, with their networkx form and random query pairs."""

import math
import random

import networkx as nx
import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx


def random_edges(n, m, seed, max_w=20):
    """About m edge draws over n nodes, weights integers in [0, max_w)."""
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        u, v = rng.randrange(n), rng.randrange(n)
        w = float(rng.randrange(0, max_w))
        edges.append((u, v, w))
        kind = rng.randrange(10)
        if kind < 4:
            edges.append((v, u, w))
        elif kind == 4:
            edges.append((u, v, w))
        elif kind == 5:
            edges.append((u, v, w + 1.0))
        elif kind == 6:
            edges.append((u, u, 1.0))
    return edges


def lightest_csgraph(n, edges, blocked=()):
    """scipy graph of the lightest edge of every ordered pair, without loops and
    without every edge u -> v of `blocked`."""
    blocked = set(blocked)
    lightest = {}
    for u, v, w in edges:
        if u != v and (u, v) not in blocked:
            lightest[(u, v)] = min(w, lightest.get((u, v), np.inf))
    # Dense input with inf for "no edge", so that zero-weight edges stay edges.
    dense = np.full((n, n), np.inf)
    for (u, v), w in lightest.items():
        dense[u, v] = w
    return scipy.sparse.csgraph.csgraph_from_dense(dense, null_value=np.inf)


def scipy_distances(n, edges):
    """n x n matrix of shortest distances, inf where there is no path."""
    return scipy.sparse.csgraph.dijkstra(lightest_csgraph(n, edges))


def leave_one_out(n, edges, source, target, blocked=()):
    """Shortest source -> target distance without every edge u -> v of `blocked`."""
    return scipy.sparse.csgraph.dijkstra(lightest_csgraph(n, edges, blocked), indices=source)[target]


def road_edges(n, m, seed, min_weight):
    """About m roads over n nodes, weights integers in [min_weight, min_weight + 10)."""
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        u, v = rng.randrange(n), rng.randrange(n)
        w = float(rng.randrange(min_weight, min_weight + 10))
        edges.append((u, v, w))
        if rng.randrange(3):
            edges.append((v, u, w))
        if rng.randrange(8) == 0:
            edges.append((u, v, w + 1.0))
    return edges


def lightest_digraph(n, edges):
    """networkx graph with the lightest weight of every ordered pair, no loops."""
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for u, v, w in edges:
        if u != v and (not g.has_edge(u, v) or g[u][v]["weight"] > w):
            g.add_edge(u, v, weight=w)
    return g


def road_cases(seeds, n, m, queries, min_weight=0):
    """Per seed: the module's graph, its networkx form and `queries` random pairs."""
    for seed in seeds:
        edges = road_edges(n, m, seed, min_weight)
        rng = random.Random(1000 + seed)
        pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(queries)]
        yield sx.Graph.from_edges(n, edges), lightest_digraph(n, edges), pairs


def distance(g, s, t):
    """networkx shortest distance s -> t, inf when there is no path."""
    try:
        return nx.shortest_path_length(g, s, t, weight="weight")
    except nx.NetworkXNoPath:
        return math.inf
