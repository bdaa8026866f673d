"""Simplification and incremental shortest paths on Andorra, against their
baselines, side by side in one run (medians of interleaved rounds):

1. Degree-2 contraction (simplify_graph with only that stage, from Python)
   against osmnx's simplify_graph on the same network, handed to osmnx as a
   networkx MultiDiGraph with node x/y and the same edges; kept nodes and
   edges of both.
2. The stages of simplify_graph with a hierarchy, keep fraction 0.5 and 1,000
   samples (build/bench/bench_simplification, C++).
3. IncrementalSSSP (build/bench/bench_incremental, C++): from a random source,
   100 roads of its shortest-path tree closed, then reopened one by one,
   against scipy.sparse.csgraph.dijkstra recomputing after each reopening on
   the graph minus the roads still closed (matrices built outside the
   timing). The distance sums after every step are compared.

    cmake -S . -B build/bench -DSONTIX_BUILD_PYTHON=OFF -DSONTIX_BUILD_BENCH=ON
    cmake --build build/bench -j4
    python bench/bench_simplification.py [--osm data/andorra.osm.pbf] [--rounds 5]
"""

import argparse
import os
import random
import statistics
import subprocess
import tempfile
import time

import networkx as nx
import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_BIN = os.path.join(ROOT, "build", "bench")


def read_graph_file(path):
    """offsets, targets, weights and coordinates (lat, lon rows) of a graph file."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"SNTX"
    has_coords = int(np.frombuffer(data, np.uint32, 1, 8)[0])
    pos = 12
    arrays = []
    for dtype, width in ((np.uint32, 1), (np.uint32, 1), (np.float64, 1), (np.float64, 2))[: 3 + has_coords]:
        count = int(np.frombuffer(data, np.uint64, 1, pos)[0])
        pos += 8
        a = np.frombuffer(data, dtype, count * width, pos)
        pos += a.nbytes
        arrays.append(a.reshape(count, width) if width > 1 else a)
    return arrays if has_coords else arrays + [None]


def osmnx_simplify(nxg):
    import osmnx as ox  # only this baseline needs it; the helpers here serve other benchmarks too

    return ox.simplify_graph(nxg)


def timed(f):
    start = time.perf_counter()
    result = f()
    return time.perf_counter() - start, result


def to_networkx(offsets, targets, weights, coords):
    g = nx.MultiDiGraph(crs="epsg:4326")
    for v in range(len(offsets) - 1):
        g.add_node(v, y=float(coords[v, 0]), x=float(coords[v, 1]))
    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    g.add_edges_from((int(u), int(v), {"length": float(w)}) for u, v, w in zip(sources, targets, weights))
    return g


def bench_degree2(graph, arrays, rounds):
    config = sx.SimplificationConfig()
    config.preserve_bridges = False
    with_bridges = sx.SimplificationConfig()
    ours, ours_protected, theirs = [], [], []
    nxg = to_networkx(*arrays)
    for _ in range(rounds):
        t, result = timed(lambda: sx.simplify_graph(graph, config=config))
        ours.append(t)
        t, protected = timed(lambda: sx.simplify_graph(graph, config=with_bridges))
        ours_protected.append(t)
        t, simplified = timed(lambda: osmnx_simplify(nxg))
        theirs.append(t)
    o, p, x = statistics.median(ours), statistics.median(ours_protected), statistics.median(theirs)
    print(f"degree-2 contraction, {graph.node_count} nodes / {graph.edge_count} edges:")
    print(f"  sontix {o * 1e3:8.2f} ms -> {result.simplified_nodes} nodes, {result.simplified_edges} edges")
    print(
        f"  sontix, bridge ends protected {p * 1e3:8.2f} ms -> {protected.simplified_nodes} nodes, "
        f"{protected.simplified_edges} edges"
    )
    print(f"  osmnx  {x * 1e3:8.2f} ms -> {simplified.number_of_nodes()} nodes, {simplified.number_of_edges()} edges")
    print(f"  speed-up {x / o:7.1f}x (goal >= 100)")


def lightest_arcs(offsets, targets, weights):
    sources = np.repeat(np.arange(len(offsets) - 1, dtype=np.int64), np.diff(offsets))
    targets = targets.astype(np.int64)
    keep = sources != targets
    sources, targets, weights = sources[keep], targets[keep], weights[keep]
    order = np.lexsort((weights, targets, sources))
    sources, targets, weights = sources[order], targets[order], weights[order]
    first = np.ones(len(sources), bool)
    first[1:] = (sources[1:] != sources[:-1]) | (targets[1:] != targets[:-1])
    return sources[first], targets[first], weights[first]


def matrix(n, sources, targets, weights, mask):
    w = weights[mask].copy()
    w[w == 0.0] = 1e-300  # an explicit zero would vanish from the sparse matrix
    return scipy.sparse.csr_matrix((w, (sources[mask], targets[mask])), shape=(n, n))


def finite_sum(d):
    d = np.where(d < 1e-200, 0.0, d)
    return float(d[np.isfinite(d)].sum())


def bench_incremental(graph_path, arrays, rounds, k, seed):
    offsets, targets, weights, _ = arrays
    n = len(offsets) - 1
    sources, dests, w = lightest_arcs(offsets, targets, weights)
    rng = random.Random(seed)
    everything = matrix(n, sources, dests, w, np.ones(len(w), bool))
    while True:
        source = rng.randrange(n)
        _, pred = scipy.sparse.csgraph.dijkstra(everything, indices=source, return_predecessors=True)
        tree = [(int(p), v) for v, p in enumerate(pred) if p >= 0]
        if len(tree) > n // 2:
            break
    roads = rng.sample(tree, k)

    keys = np.minimum(sources, dests) * (1 << 32) + np.maximum(sources, dests)
    road_keys = [min(u, v) * (1 << 32) + max(u, v) for u, v in roads]
    # Step i has the first k - i roads still closed (the last listed reopens first).
    matrices = [matrix(n, sources, dests, w, ~np.isin(keys, road_keys[: k - i])) for i in range(k + 1)]

    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as f:
        f.write(f"{source}\n" + "".join(f"{u} {v}\n" for u, v in roads))
        roads_path = f.name
    ours, theirs, full, shares = [], [], [], []
    for _ in range(rounds):
        binary = os.path.join(BENCH_BIN, "bench_incremental")
        out = subprocess.run([binary, graph_path, roads_path, "1"], check=True, capture_output=True, text=True).stdout
        values = dict(line.split(" ", 1) for line in out.splitlines() if not line.startswith("sum "))
        our_sums = [float(line.split()[1]) for line in out.splitlines() if line.startswith("sum ")]
        ours.append(float(values["curve_ms"]) / 1e3)
        full.append(float(values["full_search_ms"]) / 1e3)
        shares.append(float(values["mean_repair_share"]))
        start = time.perf_counter()
        rows = [scipy.sparse.csgraph.dijkstra(m, indices=source) for m in matrices]
        theirs.append(time.perf_counter() - start)
    os.unlink(roads_path)
    their_sums = [finite_sum(r) for r in rows]
    worst = max(abs(a - b) / max(abs(b), 1.0) for a, b in zip(our_sums, their_sums))
    o, x = statistics.median(ours), statistics.median(theirs)
    print(f"IncrementalSSSP, {k} tree roads closed then reopened one by one (source {source}):")
    print(
        f"  sontix curve {o * 1e3:8.2f} ms (one full search {statistics.median(full) * 1e3:.2f} ms, "
        f"mean repair {statistics.median(shares) * 100:.3f}% of a full search)"
    )
    print(f"  scipy, {k + 1} searches {x * 1e3:8.2f} ms")
    print(f"  speed-up {x / o:7.1f}x (goal >= 10); largest relative difference of the distance sums {worst:.1e}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--roads", type=int, default=100)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    graph = sx.load_osm_graph(args.osm, sx.SpeedProfile.car())
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "graph.sntx")
        graph.save(path)
        arrays = read_graph_file(path)
        bench_degree2(graph, arrays, args.rounds)
        print(
            subprocess.run(
                [os.path.join(BENCH_BIN, "bench_simplification"), path, str(args.rounds)],
                check=True,
                capture_output=True,
                text=True,
            ).stdout,
            end="",
        )
        bench_incremental(path, arrays, args.rounds, args.roads, args.seed)


if __name__ == "__main__":
    main()
