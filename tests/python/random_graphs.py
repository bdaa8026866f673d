"""Random graphs of the Python tests, each a function of its seed, with the
reference answers computed on them:
- random directed multigraphs as edge lists, all drawn by random_edges: one
  edge u -> v at a time, followed by what the mix of the test draws for it
  (its reverse, of the same or another weight; a parallel edge, equal or
  heavier; a self-loop; nothing); integer weights, so sums are exact;
  distances by scipy's Dijkstra over the lightest edge of every ordered pair,
  optionally without some edges;
- random road graphs: one-way and two-way roads with integer weights and some
  parallel edges, with their networkx form and random query pairs;
- grids of streets with drawn weights, the county test area built on one,
  and scattered road networks with coordinates, through the graph file."""

import math
import random

import networkx as nx
import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
from area_graphs import haversine
from graph_files import graph_with_coords

# ---------------------------------------------------------------- multigraphs as edge lists


def _two_way(rng, u, v, w, weights):
    return [(v, u, w)]


def _two_way_other_weight(rng, u, v, w, weights):
    return [(v, u, float(rng.randrange(*weights)))]


def _parallel(extra):
    """A second edge u -> v, `extra` heavier."""
    return lambda rng, u, v, w, weights: [(u, v, w + extra)]


def _self_loop(weight=None):
    """A loop at u, of `weight` (None: the drawn edge's weight)."""
    return lambda rng, u, v, w, weights: [(u, u, w if weight is None else weight)]


# A mix is the sequence of draws made after each edge u -> v: each draw picks
# one entry of its tuple uniformly, None adding nothing.
#   MULTIGRAPH: two-way 4/10; an equal parallel, a heavier one (+1) and a
#     self-loop of weight 1, 1/10 each; one-way 3/10.
#   ROADS: two-way 2/3, then independently a heavier parallel (+1) 1/8.
#   STREETS: two-way 2/3, nothing else.
#   BRIDGED: two-way 1/2; a heavier parallel (+1) and a self-loop 1/8 each;
#     sparse graphs of it have many bridges.
#   LOOPLESS: two-way 1/2, a parallel 2 heavier 1/6, no self-loops.
#   ONE_WAY: one-way 1/3, two-way 1/3, two-way with another weight back 1/3.
MULTIGRAPH = ((_two_way,) * 4 + (_parallel(0.0), _parallel(1.0), _self_loop(1.0), None, None, None),)
ROADS = ((None, _two_way, _two_way), (_parallel(1.0),) + (None,) * 7)
STREETS = ((None, _two_way, _two_way),)
BRIDGED = ((_two_way,) * 4 + (_parallel(1.0), _self_loop(), None, None),)
LOOPLESS = ((_two_way,) * 3 + (_parallel(2.0), None, None),)
ONE_WAY = ((None, _two_way, _two_way_other_weight),)


def random_edges(n, m, seed, weights=(0, 20), mix=MULTIGRAPH):
    """m edge draws over n nodes, each an edge u -> v of an integer weight in
    range(*weights) followed by what `mix` draws for it."""
    rng = random.Random(seed)
    edges = []
    for _ in range(m):
        u, v = rng.randrange(n), rng.randrange(n)
        w = float(rng.randrange(*weights))
        edges.append((u, v, w))
        for draw in mix:
            follow = draw[rng.randrange(len(draw))]
            if follow is not None:
                edges += follow(rng, u, v, w, weights)
    return edges


def bridged_multigraph(n, m, seed):
    """Graph of BRIDGED edges, weights 1 to 9."""
    return sx.Graph.from_edges(n, random_edges(n, m, seed, (1, 10), BRIDGED))


def loopless_multigraph(n, m, seed):
    """Graph of LOOPLESS edges, weights 1 to 29 (no zero, so a sparse matrix
    of the edges keeps every one)."""
    return sx.Graph.from_edges(n, random_edges(n, m, seed, (1, 30), LOOPLESS))


def one_way_graph(n, m, seed):
    """Graph of ONE_WAY edges, weights 1 to 19."""
    return sx.Graph.from_edges(n, random_edges(n, m, seed, (1, 20), ONE_WAY))


def multigraph_with_path(n, m, seed):
    """MULTIGRAPH edges plus a long path through every node, one-way or
    two-way by the seed, so that chains of degree 2 are common."""
    edges = random_edges(n, m, seed)
    for v in range(n - 1):
        if seed % 3:
            edges.append((v, v + 1, float(v % 4)))
        if seed % 3 != 1:
            edges.append((v + 1, v, float(v % 3)))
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


# ---------------------------------------------------------------- road graphs with networkx


def lightest_digraph(n, edges):
    """networkx graph with the lightest weight of every ordered pair, no loops."""
    g = nx.DiGraph()
    g.add_nodes_from(range(n))
    for u, v, w in edges:
        if u != v and (not g.has_edge(u, v) or g[u][v]["weight"] > w):
            g.add_edge(u, v, weight=w)
    return g


def road_cases(seeds, n, m, queries, min_weight=0):
    """Per seed: the module's graph of m ROADS draws over n nodes (weights
    integers in [min_weight, min_weight + 10)), its networkx form and
    `queries` random pairs."""
    for seed in seeds:
        edges = random_edges(n, m, seed, (min_weight, min_weight + 10), ROADS)
        rng = random.Random(1000 + seed)
        pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(queries)]
        yield sx.Graph.from_edges(n, edges), lightest_digraph(n, edges), pairs


def distance(g, s, t):
    """networkx shortest distance s -> t, inf when there is no path."""
    try:
        return nx.shortest_path_length(g, s, t, weight="weight")
    except nx.NetworkXNoPath:
        return math.inf


# ---------------------------------------------------------------- grids and areas with coordinates


def random_grid_edges(side, rng, weights, one_way=False):
    """Streets of a side x side grid (node r * side + c), from each node in id
    order to its east then its north neighbour, each of a weight drawn from
    range(*weights) by `rng` (a random.Random) and stored as v -> u then
    u -> v. With `one_way`, each street then draws its kind: a tenth run only
    u -> v, a tenth only v -> u."""
    edges = []
    for v in range(side * side):
        r, c = divmod(v, side)
        for u in ([v + 1] if c + 1 < side else []) + ([v + side] if r + 1 < side else []):
            w = float(rng.randrange(*weights))
            kind = rng.randrange(10) if one_way else 2
            if kind != 0:
                edges.append((v, u, w))
            if kind != 1:
                edges.append((u, v, w))
    return edges


def grid_with_distinct_weights(side, seed):
    """Two-way streets of a side x side grid weighted by a shuffled
    1 .. streets (distinct integers); returns (node count, edges)."""
    rng = random.Random(seed)
    streets = [(r * side + c, r * side + c + 1) for r in range(side) for c in range(side - 1)]
    streets += [(r * side + c, (r + 1) * side + c) for r in range(side - 1) for c in range(side)]
    weights = list(range(1, len(streets) + 1))
    rng.shuffle(weights)
    edges = [e for (u, v), w in zip(streets, weights) for e in ((u, v, float(w)), (v, u, float(w)))]
    return side * side, edges


def county_area(folder, side, outside, seed, connected=False, step=0.01):
    """A side x side grid (weights 1 to 19, some one-way streets: see
    random_grid_edges) at lat = r * step, lon = c * step, with, inside the box
    around it: a pendant node tied two-way to the last grid node and to an
    outside leaf (a bridge of the whole network), a node joined to the grid
    by three arcs (never a bridge), one joined by two parallel one-way arcs (a
    bridge) and an isolated node; outside: `outside` nodes tied to random grid
    nodes and to each other. With `connected`, every street is two-way, the
    two arcs of the bridge run in opposite directions and the isolated node
    lies outside the box, so every area node is reachable from every other.
    Returns (graph, edges in id order, coords, boundary ring)."""
    rng = random.Random(seed)
    inner = side * side
    coords = [(r * step, c * step) for r in range(side) for c in range(side)]
    edges = random_grid_edges(side, rng, (1, 20), one_way=not connected)
    top = (side - 1) * step + step / 4
    pendant, triple, double, leaf = inner, inner + 1, inner + 2, inner + 4  # inner + 3: isolated, no arcs
    isolated_lat = top + step if connected else top
    coords += [(top, (side - 1) * step), (top, 0.0), (top, step), (isolated_lat, 2 * step), (top + step, 0.5)]
    edges += [(pendant, inner - 1, 3.0), (inner - 1, pendant, 3.0)]
    edges += [(pendant, leaf, 2.0), (leaf, pendant, 2.0)]
    edges += [(triple, 0, 4.0), (triple, 0, 5.0), (0, triple, 4.0), (double, 1, 2.0)]
    edges += [(1, double, 7.0) if connected else (double, 1, 7.0)]
    for i in range(outside):
        o = inner + 5 + i
        coords.append((-2 * step, i * step))
        v, w = rng.randrange(inner), float(rng.randrange(1, 30))
        kind = rng.randrange(3)
        if kind != 1:
            edges.append((v, o, w))
        if kind != 2:
            edges.append((o, v, w))
        if i + 1 < outside:
            edges += [(o, o + 1, 5.0), (o + 1, o, 5.0)]
    far = (side - 1) * step + step / 2
    ring = [(-step / 2, -step / 2), (-step / 2, far), (far, far), (far, -step / 2)]
    g, edges = graph_with_coords(folder, len(coords), edges, coords)
    return g, edges, coords, ring


def scattered_multigraph(folder, n, seed, center):
    """Two-way roads over n random nodes within about 1 km of `center` (node
    0): a spanning tree plus chords, each road's weight its length / 10 times
    a random 0.8 to 1.6; a third of them get a second, parallel pair of arcs,
    lighter or heavier at random, stored after the first. Returns (graph, arcs
    as stored, coords)."""
    rng = np.random.default_rng(seed)
    coords = [(center[0] + rng.uniform(-0.006, 0.006), center[1] + rng.uniform(-0.008, 0.008)) for _ in range(n)]
    coords[0] = center
    pairs = {(int(rng.integers(0, v)), v) for v in range(1, n)}
    while len(pairs) < 2 * n:
        a, b = sorted(int(x) for x in rng.choice(n, 2, replace=False))
        pairs.add((a, b))
    edges = []
    for a, b in sorted(pairs):
        w = haversine(coords[a], coords[b]) / 10.0 * rng.uniform(0.8, 1.6)
        edges += [(a, b, w), (b, a, w)]
        if rng.random() < 1 / 3:
            w2 = w * rng.choice([rng.uniform(0.3, 0.9), rng.uniform(1.1, 2.0)])
            edges += [(a, b, w2), (b, a, w2)]
    graph, stored = graph_with_coords(folder, n, edges, coords, name=f"multi{seed}.sntx")
    return graph, stored, coords
