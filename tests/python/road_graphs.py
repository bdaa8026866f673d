"""Random road graphs for the replacement-path and alternative-route tests:
one-way and two-way roads with integer weights (so every sum is exact),
some parallel edges, and their networkx form for the reference answers."""

import math
import random

import networkx as nx

import _sontix as sx


def road_edges(n, m, seed, min_weight):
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
    try:
        return nx.shortest_path_length(g, s, t, weight="weight")
    except nx.NetworkXNoPath:
        return math.inf
