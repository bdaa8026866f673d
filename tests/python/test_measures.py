"""Geometry records and network measures from Python, against numpy, networkx
and a brute-force point-in-polygon filter."""

import math
import struct

import networkx as nx
import numpy as np
import pytest

import _sontix as sx
import mt_reference
from area_graphs import inside, polygon
from graph_files import csr_of, graph_with_coords

# ---------------------------------------------------------------- helpers


def laplacian(n, edges):
    a = np.zeros((n, n))
    for u, v, _ in edges:
        if u != v:
            a[u, v] = a[v, u] = 1.0
    return np.diag(a.sum(axis=1)) - a


def both_ways(pairs, weight=1.0):
    return [e for u, v in pairs for e in ((u, v, weight), (v, u, weight))]


# ---------------------------------------------------------------- records


def test_record_fields_convert():
    c = sx.Coord(1, 2)
    assert (c.lat, c.lon) == (1.0, 2.0) and isinstance(c.lat, float)
    b = sx.BetweennessConfig()
    k = sx.KirchhoffConfig()
    b.seed = 2**64 - 1
    assert b.seed == 2**64 - 1
    for bad in (2**32, -1, 3.0):
        with pytest.raises(TypeError):
            k.num_probes = bad


def test_polygon_vertices_are_copies():
    p = polygon([(0, 0), (0, 1), (1, 1)])
    first = p.vertices[0]
    first.lat = 5.0
    assert p.vertices[0].lat == 0.0
    p.vertices.append(sx.Coord(9, 9))
    assert len(p.vertices) == 3
    p.vertices = []
    assert first.lat == 5.0  # still a valid, independent object
    p.vertices = [sx.Coord(1, 1)]
    with pytest.raises(TypeError):
        p.vertices = [sx.Coord(2, 2), None]
    assert [(v.lat, v.lon) for v in p.vertices] == [(1.0, 1.0)]


def test_none_for_a_record_is_refused():
    g = sx.make_grid_graph(2, 2)
    with pytest.raises(TypeError):
        sx.edge_betweenness(g, None)
    with pytest.raises(TypeError):
        sx.extract_subgraph(None, sx.Polygon())


# ---------------------------------------------------------------- subgraph


def test_extract_subgraph_equals_brute_force(tmp_path):
    rng = np.random.default_rng(4)
    n = 900
    coords = [(float(lat), float(lon)) for lat, lon in rng.uniform(0, 10, size=(n, 2))]
    # Put some nodes exactly on vertex latitudes to exercise ties.
    for i in range(0, n, 30):
        coords[i] = (float(round(coords[i][0])), coords[i][1])
    edges = [
        (int(u), int(v), float(w))
        for u, v, w in zip(rng.integers(0, n, 3000), rng.integers(0, n, 3000), rng.uniform(1, 5, 3000))
    ]
    g, stored = graph_with_coords(tmp_path, n, edges, coords)
    angles = np.linspace(0, 2 * np.pi, 700, endpoint=False)
    radii = rng.uniform(1, 4.5, angles.size)
    ring = [(float(round(5 + r * np.sin(a), 1)), float(5 + r * np.cos(a))) for a, r in zip(angles, radii)]
    result = sx.extract_subgraph(g, polygon(ring))

    kept = [v for v in range(n) if inside(*coords[v], ring)]
    assert result.new_to_original == kept
    o2n = result.original_to_new
    assert o2n == {v: i for i, v in enumerate(kept)}
    sub = result.graph
    assert sub.node_count == len(kept)
    expected = [(o2n[u], o2n[v], w) for u, v, w in stored if u in o2n and v in o2n]
    assert sub.edge_count == len(expected)
    # Same edges in the same order, read back through betweenness-free means:
    # a round trip of the subgraph through the file keeps it byte for byte.
    sub_path = tmp_path / "sub.sntx"
    sub.save(str(sub_path))
    data = sub_path.read_bytes()
    m = len(expected)
    off = 12 + 8 + 4 * (len(kept) + 1)
    targets = struct.unpack_from(f"<{m}I", data, off + 8)
    weights = struct.unpack_from(f"<{m}d", data, off + 8 + 4 * m + 8)
    assert list(targets) == [v for _, v, _ in expected]
    assert list(weights) == [w for _, _, w in expected]

    assert result.graph is sub  # one Python object while it lives
    del result
    assert sub.node_count == len(kept)  # the graph outlives its result


def test_extract_subgraph_without_coordinates_is_empty():
    g = sx.make_grid_graph(3, 3)
    r = sx.extract_subgraph(g, polygon([(-100, -100), (-100, 100), (100, 100), (100, -100)]))
    assert r.graph.node_count == 0 and r.new_to_original == [] and r.original_to_new == {}


# ---------------------------------------------------------------- spectral


@pytest.mark.parametrize("n,m,seed", [(40, 70, 1), (64, 100, 2), (65, 100, 3), (300, 450, 4)])
def test_algebraic_connectivity_matches_numpy(n, m, seed):
    rng = np.random.default_rng(seed)
    pairs = [(i, int(rng.integers(0, i))) for i in range(1, n)]  # spanning tree
    pairs += [(int(u), int(v)) for u, v in rng.integers(0, n, size=(m - n + 1, 2)) if u != v]
    edges = both_ways(pairs)
    g = sx.Graph.from_edges(n, edges)
    expected = np.linalg.eigvalsh(laplacian(n, edges))[1]
    assert sx.algebraic_connectivity(g) == pytest.approx(expected, rel=1e-9)


def test_algebraic_connectivity_long_chain_is_not_zero():
    n = 3000
    g = sx.Graph.from_edges(n, both_ways([(i, i + 1) for i in range(n - 1)]))
    assert sx.algebraic_connectivity(g) == pytest.approx(2 - 2 * math.cos(math.pi / n), rel=1e-6)


def pinv_stats(n, edges, probes):
    lam, vec = np.linalg.eigh(laplacian(n, edges))
    inv = np.where(lam > 1e-10, 1 / np.where(lam > 1e-10, lam, 1), 0.0)
    p = (vec * inv) @ vec.T
    off = (p * p).sum() - (np.diag(p) ** 2).sum()
    return n * inv.sum(), n * math.sqrt(2 * off / probes)


@pytest.mark.parametrize("n", [30, 64])
def test_kirchhoff_exact_up_to_64_nodes(n):
    rng = np.random.default_rng(n)
    edges = [(int(u), int(v), 1.0) for u, v in rng.integers(0, n, size=(2 * n, 2))]
    exact, _ = pinv_stats(n, edges, 1)
    assert sx.kirchhoff_index(sx.Graph.from_edges(n, edges)) == pytest.approx(exact, rel=1e-9)


def test_kirchhoff_estimate_within_stated_deviation():
    rng = np.random.default_rng(8)
    n = 250
    pairs = [(i, int(rng.integers(0, i))) for i in range(1, n)]
    pairs += [(int(u), int(v)) for u, v in rng.integers(0, n, (150, 2))]
    edges = both_ways(pairs)
    g = sx.Graph.from_edges(n, edges)
    exact, sigma = pinv_stats(n, edges, 30)
    value = sx.kirchhoff_index(g)
    assert abs(value - exact) <= 4 * sigma
    assert sx.kirchhoff_index(g) == value
    config = sx.KirchhoffConfig()
    config.seed = 7
    assert sx.kirchhoff_index(g, config) != value


def test_natural_connectivity_of_eigenvalues_past_the_largest_exponential():
    # exp(theta) overflows past 709.8, yet neither a complete graph of 711
    # nodes (top eigenvalue 710) nor a star of 504,000 leaves (top
    # eigenvalue 709.9) comes back NaN (an overflowing node beside a weight
    # of 0) or +inf.
    # With unit probes and 3 steps (the Krylov space of a unit vector has 2
    # dimensions) the clique's answer is exact: ln((e^(n-1) + (n-1)/e) / n).
    n = 711
    sources, targets = np.triu_indices(n, 1)
    offsets = np.concatenate([[0], np.cumsum(np.bincount(sources, minlength=n))]).astype(np.uint32)
    clique = sx.Graph(offsets, targets.astype(np.uint32), np.ones(len(targets)))
    exact = (n - 1) + math.log1p((n - 1) * math.exp(-n)) - math.log(n)
    assert sx.natural_connectivity(clique, n, 3) == pytest.approx(exact, rel=1e-13)
    # Random probes: each quadrature lies between e^(lowest) and e^(highest).
    assert -1.0 <= sx.natural_connectivity(clique) <= n - 1
    leaves = 504_000
    star = sx.Graph(
        np.array([0] + [leaves] * (leaves + 1), dtype=np.uint32),
        np.arange(1, leaves + 1, dtype=np.uint32),
        np.ones(leaves),
    )
    top = math.sqrt(leaves)
    assert -top <= sx.natural_connectivity(star, 2, 5) <= top


def test_natural_connectivity_exact_and_arguments():
    n = 50
    rng = np.random.default_rng(2)
    edges = both_ways([(int(u), int(v)) for u, v in rng.integers(0, n, (80, 2)) if u != v])
    a = np.zeros((n, n))
    for u, v, _ in edges:
        a[u, v] = 1.0
    expected = math.log(np.exp(np.linalg.eigvalsh(a)).sum() / n)
    g = sx.Graph.from_edges(n, edges)
    assert sx.natural_connectivity(g) == pytest.approx(expected, rel=1e-12)

    big = sx.make_random_graph(200, 400, 1.0, 2.0, 3)
    assert sx.natural_connectivity(big) == sx.natural_connectivity(big, 20, 50, 42)
    assert sx.natural_connectivity(big, seed=7) != sx.natural_connectivity(big)


def lanczos_estimate(a, probes, steps, seed):
    """natural_connectivity's estimate in numpy: the library's probes
    (mt_reference's normal draws) and Lanczos recurrence, each tridiagonal
    matrix decomposed by numpy.linalg.eigh. Products are summed by numpy
    itself, not by the BLAS, whose threads crawl on a busy machine."""

    def dot(x, y):
        return float((x * y).sum())

    n = a.shape[0]
    g, normal = mt_reference.MT19937_64(seed), mt_reference.Normal()
    total = 0.0
    for _ in range(probes):
        v = np.array([normal(g) for _ in range(n)])
        v /= math.sqrt(dot(v, v))
        v_prev = np.zeros(n)
        alpha, beta = [], [0.0]
        for j in range(min(n, steps)):
            w = a @ v - beta[j] * v_prev
            alpha.append(dot(v, w))
            w -= alpha[j] * v
            h = dot(v, w)
            w -= h * v
            alpha[j] += h
            beta.append(math.sqrt(dot(w, w)))
            if beta[j + 1] < 1e-14:
                break
            v_prev, v = v, w / beta[j + 1]
        k = len(alpha)
        theta, u = np.linalg.eigh(np.diag(alpha) + np.diag(beta[1:k], 1) + np.diag(beta[1:k], -1))
        total += np.sum(np.exp(theta) * u[0] ** 2)
    return math.log(n / probes * total / n)


@pytest.mark.parametrize(
    "graph_name,probes,steps",
    [("grid", 2, 50), ("grid", 1, 300), ("andorra", 2, 50), ("andorra", 1, 300)],
)
def test_natural_connectivity_equals_numpy_lanczos(graph_name, probes, steps, andorra_graph, tmp_path):
    """The decomposition of each Lanczos matrix agrees with numpy's dense
    one: the estimates are the same to rounding (the two Lanczos runs round
    apart, but each probe's quadrature has converged long before 50
    steps). Larger matrices are left to the C++ tests: numpy's dense
    decomposition of 2,048 steps takes a minute of CPU."""
    graph = sx.make_grid_graph(100, 100) if graph_name == "grid" else andorra_graph
    # The symmetric 0/1 adjacency: weights and directions play no part.
    a = csr_of(graph, tmp_path)[0].astype(bool)
    a = (a + a.T).astype(float)
    expected = lanczos_estimate(a, probes, steps, 11)
    assert sx.natural_connectivity(graph, probes, steps, 11) == pytest.approx(expected, rel=1e-11, abs=0)


# ---------------------------------------------------------------- betweenness


def scores_by_pair(g_edges, scores):
    """Library edge ids follow the stable grouping by source of from_edges."""
    order = sorted(range(len(g_edges)), key=lambda i: g_edges[i][0])
    by_input = [0.0] * len(g_edges)
    for pos, i in enumerate(order):
        by_input[i] = scores[pos]
    return by_input


def test_edge_betweenness_equals_networkx_on_random_digraph():
    rng = np.random.default_rng(11)
    n = 120
    edges = []
    seen = set()
    for u, v in rng.integers(0, n, (500, 2)):
        if u != v and (u, v) not in seen:
            seen.add((int(u), int(v)))
            edges.append((int(u), int(v), float(rng.integers(1, 6))))  # integer weights: many exact ties
    g = sx.Graph.from_edges(n, edges)
    result = sx.edge_betweenness(g)
    G = nx.DiGraph()
    G.add_nodes_from(range(n))
    G.add_weighted_edges_from(edges)
    ref = nx.edge_betweenness_centrality(G, normalized=False, weight="weight")
    ours = scores_by_pair(edges, result.edge_scores)
    for (u, v, _), score in zip(edges, ours):
        assert score == pytest.approx(ref[(u, v)], rel=1e-9, abs=1e-9)
    node_ref = nx.betweenness_centrality(G, normalized=False, weight="weight")
    assert result.node_scores == pytest.approx([node_ref[v] for v in range(n)], rel=1e-9, abs=1e-9)


def dag_betweenness(n, edges):
    """Brandes' counts over the whole shortest-path DAG, in plain Python:
    the lightest copy of each u -> v (the first of equal ones), the DAG edges
    d(u) + w == d(v) (exact for integer weights), path counts in a
    topological order of the DAG and dependencies in the reverse order."""
    import heapq

    lightest = {}
    for i, (u, v, w) in enumerate(edges):
        if u != v and ((u, v) not in lightest or w < edges[lightest[(u, v)]][2]):
            lightest[(u, v)] = i
    adj = [[] for _ in range(n)]
    for (u, v), i in sorted(lightest.items(), key=lambda item: item[1]):
        adj[u].append((v, edges[i][2], i))
    edge_scores, node_scores = [0.0] * len(edges), [0.0] * n
    for s in range(n):
        dist = {s: 0.0}
        heap = [(0.0, s)]
        while heap:
            d, u = heapq.heappop(heap)
            if d > dist[u]:
                continue
            for v, w, _ in adj[u]:
                if d + w < dist.get(v, math.inf):
                    dist[v] = d + w
                    heapq.heappush(heap, (d + w, v))
        preds = {v: [] for v in dist}
        indegree = dict.fromkeys(dist, 0)
        for u in dist:
            for v, w, i in adj[u]:
                if dist[u] + w == dist[v]:
                    preds[v].append((u, i))
                    indegree[v] += 1
        order = [v for v in dist if indegree[v] == 0]
        for u in order:
            for v, w, _ in adj[u]:
                if dist[u] + w == dist[v]:
                    indegree[v] -= 1
                    if indegree[v] == 0:
                        order.append(v)
        assert len(order) == len(dist)  # no zero-weight cycle
        sigma = dict.fromkeys(dist, 0)
        sigma[s] = 1
        for v in order:
            for u, _ in preds[v]:
                sigma[v] += sigma[u]
        delta = dict.fromkeys(dist, 0.0)
        for x in reversed(order):
            for u, i in preds[x]:
                c = (delta[x] + 1.0) * sigma[u] / sigma[x]
                delta[u] += c
                edge_scores[i] += c
            if x != s:
                node_scores[x] += delta[x]
    return edge_scores, node_scores


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_edge_betweenness_counts_the_whole_dag_with_zero_weight_edges(seed):
    # Weights 0..4, zero-weight edges only forward in a random order of the
    # nodes (no zero-weight cycle), some parallel copies: nodes at equal
    # distance are joined by zero-weight edges against their settle order too.
    rng = np.random.default_rng(seed)
    n = 200
    rank = rng.permutation(n)
    edges = []
    for u, v in rng.integers(0, n, (700, 2)):
        u, v = int(u), int(v)
        w = float(rng.integers(0, 5))
        if u == v or (w == 0.0 and rank[u] > rank[v]):
            continue
        edges.append((u, v, w))
        if rng.random() < 0.1:
            edges.append((u, v, w + float(rng.integers(0, 2))))
    g = sx.Graph.from_edges(n, edges)
    result = sx.edge_betweenness(g)
    ref_edges, ref_nodes = dag_betweenness(n, edges)
    assert scores_by_pair(edges, result.edge_scores) == pytest.approx(ref_edges, rel=1e-9, abs=1e-9)
    assert result.node_scores == pytest.approx(ref_nodes, rel=1e-9, abs=1e-9)


def test_edge_betweenness_cuts_zero_weight_cycles_in_settle_order():
    # 0 -> 1 (1), 0 -> 2 (1), 1 <-> 2 (0): from 0 both sit at distance 1 and
    # the zero-weight cycle is cut before node 1, settled first (smaller id):
    # 2 is reached over 0 -> 2 and 0 -> 1 -> 2, 1 only over 0 -> 1. Then a
    # zero-weight edge 3 -> 1 into the cycle from a node that settles after
    # it (0 -> 3 of weight 1, id 3) still counts.
    g = sx.Graph.from_edges(3, [(0, 1, 1.0), (0, 2, 1.0), (1, 2, 0.0), (2, 1, 0.0)])
    assert sx.edge_betweenness(g).edge_scores == pytest.approx([1.5, 0.5, 1.5, 1.0])
    edges = [(0, 1, 1.0), (0, 2, 1.0), (1, 2, 0.0), (2, 1, 0.0), (0, 3, 1.0), (3, 1, 0.0)]
    scores = scores_by_pair(edges, sx.edge_betweenness(sx.Graph.from_edges(4, edges)).edge_scores)
    # From 0: paths to 1 are 0-1 and 0-3-1; to 2: 0-2, 0-1-2, 0-3-1-2; to 3: 0-3.
    # From 3: 3-1, 3-1-2. From 1: 1-2. From 2: 2-1.
    assert scores == pytest.approx(
        [1 / 2 + 1 / 3, 1 / 3, 1 / 3 + 1 / 3 + 1 + 1, 1, 1 / 2 + 1 / 3 + 1, 1 / 2 + 1 / 3 + 2]
    )


def test_edge_betweenness_parallel_and_zero_weight_edges_equal_networkx():
    # Parallel copies with different weights (the lighter one stored second
    # in half the cases), and zero-weight edges into new nodes that are only
    # reached through them: networkx's multigraph Brandes is then exact.
    rng = np.random.default_rng(12)
    n0 = 80
    edges = []
    for u, v in rng.integers(0, n0, (300, 2)):
        if u == v:
            continue
        w = float(rng.integers(1, 6))
        edges.append((int(u), int(v), w))
        if rng.random() < 0.3:
            edges.append(
                (int(u), int(v), w + float(rng.integers(1, 3))) if rng.random() < 0.5 else (int(u), int(v), w)
            )  # heavier or equal copy
            if edges[-1][2] > w and rng.random() < 0.5:
                edges[-1], edges[-2] = edges[-2], edges[-1]
    n = n0 + 20
    for i in range(20):  # zero-weight spurs to fresh nodes, some chained further
        tail = n0 + i - 1 if i > 0 and rng.random() < 0.5 else int(rng.integers(0, n0))
        edges.append((tail, n0 + i, 0.0))
    g = sx.Graph.from_edges(n, edges)
    ours = scores_by_pair(edges, sx.edge_betweenness(g).edge_scores)

    G = nx.MultiDiGraph()
    G.add_nodes_from(range(n))
    keys = [G.add_edge(u, v, weight=w) for u, v, w in edges]
    ref = nx.edge_betweenness_centrality(G, normalized=False, weight="weight")
    # networkx splits a pair's credit evenly over equally light copies; the
    # library gives it to the first of them. Compare per pair, and check that
    # heavier copies and later equal copies get nothing.
    pair_ours, pair_ref = {}, {}
    first_light = {}
    for (u, v, w), k, score in zip(edges, keys, ours):
        pair_ours[(u, v)] = pair_ours.get((u, v), 0.0) + score
        pair_ref[(u, v)] = pair_ref.get((u, v), 0.0) + ref[(u, v, k)]
        light = min(ww for uu, vv, ww in edges if (uu, vv) == (u, v))
        if w == light and (u, v) not in first_light:
            first_light[(u, v)] = k
        elif score != 0.0:
            pytest.fail(f"copy {k} of {u}->{v} (weight {w}) scored {score}")
    for pair in pair_ours:
        assert pair_ours[pair] == pytest.approx(pair_ref[pair], rel=1e-9, abs=1e-9)
