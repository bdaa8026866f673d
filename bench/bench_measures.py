"""Network measures against established baselines, side by side in one run.

    PYTHONPATH=build/py python bench/bench_measures.py [betweenness|threads|spectral|all]
    PYTHONPATH=build/py python bench/bench_measures.py natural OTHER_BUILD [ROUNDS]

- edge betweenness, all sources, on a 150 x 150 grid with random weights
  (22,500 nodes, both directions of every street) and on the Andorra road
  graph (data/andorra.osm.pbf, car travel times, about 27,000 nodes): against
  igraph's weighted edge betweenness (single thread) and networkx (timed on a
  sample of sources and scaled to all sources, since a full run takes most of
  an hour).
- the same two graphs, the library on every hardware thread against NetworKit's
  parallel Betweenness on 8 threads (`threads`), rounds interleaved.
- algebraic connectivity and Kirchhoff index on road-like graphs of about
  5,000 and 50,000 nodes (grids thinned to 70 % of their streets, their largest
  connected part kept): against scipy's eigsh in shift-invert
  mode and a sparse LU solve of the grounded Laplacian with the same number
  of probes.
- natural connectivity at 50, 512 and 2,048 Lanczos steps (20, 20 and 2
  probes) on the Andorra road graph and a 100 x 100 grid (`natural`): this
  build against the module built in OTHER_BUILD (an earlier commit, say), each
  in a worker process of its own, calls interleaved over ROUNDS rounds
  (default 3), median wall times and the values side by side. Not part of
  `all`: it needs the other build.
"""

import sys
import time

import numpy as np
import scipy.sparse as sp
import scipy.sparse.linalg as sla

import _sontix as sx


def timed(fn, *args, **kwargs):
    t = time.perf_counter()
    value = fn(*args, **kwargs)
    return value, time.perf_counter() - t


def grid_edges(rows, cols, rng, keep=1.0):
    """Undirected streets of a grid with weights in [1, 100), each kept with
    probability `keep`."""
    edges = []
    for r in range(rows):
        for c in range(cols):
            u = r * cols + c
            if c + 1 < cols and rng.random() < keep:
                edges.append((u, u + 1, float(rng.uniform(1.0, 100.0))))
            if r + 1 < rows and rng.random() < keep:
                edges.append((u, u + cols, float(rng.uniform(1.0, 100.0))))
    return edges


def largest_part(n, edges):
    """Relabels the largest connected component densely; returns (n, edges)."""
    from scipy.sparse.csgraph import connected_components

    a = sp.coo_matrix((np.ones(len(edges)), ([u for u, _, _ in edges], [v for _, v, _ in edges])), shape=(n, n))
    _, label = connected_components(a, directed=False)
    big = np.bincount(label).argmax()
    keep = np.flatnonzero(label == big)
    new_id = {int(v): i for i, v in enumerate(keep)}
    return len(keep), [(new_id[u], new_id[v], w) for u, v, w in edges if u in new_id]


def both_ways(edges):
    return [e for u, v, w in edges for e in ((u, v, w), (v, u, w))]


def read_graph_file(graph):
    """(n, [(u, v, w)] in edge-id order) of a Graph, through its file."""
    import os
    import struct
    import tempfile

    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "g.sntx")
        graph.save(path)
        data = open(path, "rb").read()
    pos = 12

    def array(fmt, size):
        nonlocal pos
        (count,) = struct.unpack_from("<Q", data, pos)
        values = np.frombuffer(data, dtype=fmt, count=count, offset=pos + 8)
        pos += 8 + count * size
        return values

    offsets, targets, weights = array("<u4", 4), array("<u4", 4), array("<f8", 8)
    n = len(offsets) - 1
    sources = np.repeat(np.arange(n), np.diff(offsets))
    return n, list(zip(sources.tolist(), targets.tolist(), weights.tolist()))


def betweenness_side_by_side(title, g, n, edges, nx_sources=100):
    """`edges` in the library's edge-id order."""
    import igraph
    import networkx as nx

    print(f"edge betweenness, all sources: {title}, {n} nodes, {len(edges)} directed edges")
    ours, t_ours = timed(sx.edge_betweenness, g)
    ig = igraph.Graph(n=n, edges=[(u, v) for u, v, _ in edges], directed=True)
    ig_scores, t_ig = timed(ig.edge_betweenness, directed=True, weights=[w for _, _, w in edges])
    # Parallel copies: igraph splits a pair's credit over equal copies, the
    # library gives it to the lightest (first of equal ones); compare per pair.
    pair_ours, pair_ig = {}, {}
    for (u, v, _), a, b in zip(edges, ours.edge_scores, ig_scores):
        pair_ours[(u, v)] = pair_ours.get((u, v), 0.0) + a
        pair_ig[(u, v)] = pair_ig.get((u, v), 0.0) + b
    diff = max(abs(pair_ours[k] - pair_ig[k]) / max(1.0, abs(pair_ig[k])) for k in pair_ig)

    G = nx.MultiDiGraph()
    G.add_nodes_from(range(n))
    G.add_weighted_edges_from(edges)
    _, t_nx_k = timed(nx.edge_betweenness_centrality, G, k=nx_sources, normalized=False, weight="weight", seed=1)
    t_nx = t_nx_k * n / nx_sources

    print(f"  sontix   {t_ours:8.2f} s")
    print(f"  igraph   {t_ig:8.2f} s   (sontix / igraph = {t_ours / t_ig:.2f})")
    print(f"  networkx {t_nx:8.1f} s   (scaled from {nx_sources} sources; sontix / networkx = {t_ours / t_nx:.3f})")
    print(f"  largest relative difference to igraph, per node pair: {diff:.2e}")


def bench_betweenness():
    import os

    rng = np.random.default_rng(7)
    rows = cols = 150
    n = rows * cols
    directed = both_ways(grid_edges(rows, cols, rng))
    g = sx.Graph.from_edges(n, directed)
    betweenness_side_by_side(f"{rows}x{cols} grid with random weights", g, *read_graph_file(g))

    andorra = os.path.join(os.path.dirname(__file__), "..", "data", "andorra.osm.pbf")
    if os.path.exists(andorra):
        g = sx.load_osm_graph(andorra, sx.SpeedProfile.car())
        betweenness_side_by_side("Andorra road graph (travel time)", g, *read_graph_file(g))


def laplacian(n, edges):
    rows = [u for u, v, _ in edges] + [v for u, v, _ in edges]
    cols = [v for u, v, _ in edges] + [u for u, v, _ in edges]
    a = sp.csr_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n))
    a.data[:] = 1.0
    return (sp.diags(np.asarray(a.sum(axis=1)).ravel()) - a).tocsc()


def bench_spectral():
    for side in (71, 224):
        rng = np.random.default_rng(side)
        n, edges = largest_part(side * side, grid_edges(side, side, rng, keep=0.7))
        g = sx.Graph.from_edges(n, both_ways(edges))
        lap = laplacian(n, edges)
        print(f"road-like graph: {n} nodes, {len(edges)} streets")

        ac, t_ac = timed(sx.algebraic_connectivity, g)
        (vals, _), t_eigsh = timed(sla.eigsh, lap, k=2, sigma=-1e-6, which="LM")
        print(f"  algebraic connectivity  sontix {t_ac:7.3f} s  = {ac:.6e}")
        print(
            f"                          eigsh  {t_eigsh:7.3f} s  = {sorted(vals)[1]:.6e}"
            f"   (sontix / eigsh = {t_ac / t_eigsh:.2f})"
        )

        kf, t_kf = timed(sx.kirchhoff_index, g)

        def scipy_kirchhoff(probes=30):
            grounded = lap[1:, 1:]
            solve = sla.factorized(grounded.tocsc())
            prng = np.random.default_rng(42)
            acc = 0.0
            for _ in range(probes):
                z = prng.choice([-1.0, 1.0], size=n)
                z -= z.mean()
                x = np.concatenate(([0.0], solve(z[1:])))
                acc += z @ x
            return acc / probes * n

        kf_ref, t_ref = timed(scipy_kirchhoff)
        print(f"  Kirchhoff index         sontix {t_kf:7.3f} s  = {kf:.6e}")
        print(f"                          LU     {t_ref:7.3f} s  = {kf_ref:.6e}   (sontix / LU = {t_kf / t_ref:.2f})")
        if n <= 10000:
            # Exact: n * trace(L+) = n * (trace(G) - 1'G1 / n), G the inverse
            # of the grounded Laplacian padded with a zero row and column.
            solve = sla.factorized(lap[1:, 1:].tocsc())
            trace, total = 0.0, 0.0
            for start in range(0, n - 1, 512):
                block = np.zeros((n - 1, min(512, n - 1 - start)))
                block[start + np.arange(block.shape[1]), np.arange(block.shape[1])] = 1.0
                cols = solve(block)
                trace += np.trace(cols[start : start + block.shape[1]])
                total += cols.sum()
            exact = n * (trace - total / n)
            # The estimator solving with L + I/n instead of the pseudo-inverse.
            shifted = sla.factorized((lap + sp.identity(n) / n).tocsc())
            prng = np.random.default_rng(42)
            biased = 0.0
            for _ in range(30):
                z = prng.choice([-1.0, 1.0], size=n)
                z -= z.mean()
                biased += z @ shifted(z)
            biased = biased / 30 * n
            print(
                f"                          exact          = {exact:.6e}   (sontix off by "
                f"{100 * (kf - exact) / exact:+.1f} %; an L + I/n estimator gives {biased:.6e})"
            )


def networkit_graph(n, edges):
    import networkit as nk

    G = nk.Graph(n, weighted=True, directed=True)
    for u, v, w in edges:
        G.addEdge(u, v, w)
    G.indexEdges()
    return G


def per_pair(edges, scores):
    """Scores summed over the parallel copies of each (u, v)."""
    out = {}
    for (u, v), x in zip(edges, scores):
        out[(u, v)] = out.get((u, v), 0.0) + x
    return out


def betweenness_threads_side_by_side(title, g, n, edges, rounds=3, threads=8):
    """The library (every hardware thread) against NetworKit's parallel
    Betweenness on `threads` threads, rounds interleaved, medians."""
    import os

    import networkit as nk

    nk.setNumberOfThreads(threads)
    G = networkit_graph(n, edges)
    ours_t, nk_t = [], []
    for r in range(rounds):
        ours, t = timed(sx.edge_betweenness, g)
        ours_t.append(t)
        b = nk.centrality.Betweenness(G, normalized=False, computeEdgeCentrality=True)
        _, t = timed(b.run)
        nk_t.append(t)
        print(f"  round {r}: sontix {ours_t[-1]:.2f} s, NetworKit {nk_t[-1]:.2f} s", flush=True)
    nk_edges = [(u, v) for u, v in G.iterEdges()]
    mine = per_pair([(u, v) for u, v, _ in edges], ours.edge_scores)
    theirs = per_pair(nk_edges, b.edgeScores())
    diff = max(abs(mine[k] - theirs.get(k, 0.0)) / max(1.0, abs(mine[k])) for k in mine)
    a, b_ = float(np.median(ours_t)), float(np.median(nk_t))
    print(
        f"edge betweenness, all sources: {title}, {n} nodes, {len(edges)} directed edges; "
        f"{os.cpu_count()} hardware threads, load average {os.getloadavg()[0]:.1f}"
    )
    print(f"  sontix (all threads)         {a:8.2f} s")
    print(f"  NetworKit ({threads} threads)        {b_:8.2f} s   (sontix / NetworKit = {a / b_:.2f})")
    print(f"  largest relative difference to NetworKit, per node pair: {diff:.2e}")


def bench_betweenness_threads():
    import os

    rng = np.random.default_rng(7)
    rows = cols = 150
    directed = both_ways(grid_edges(rows, cols, rng))
    g = sx.Graph.from_edges(rows * cols, directed)
    betweenness_threads_side_by_side(f"{rows}x{cols} grid with random weights", g, *read_graph_file(g))
    andorra = os.path.join(os.path.dirname(__file__), "..", "data", "andorra.osm.pbf")
    if os.path.exists(andorra):
        g = sx.load_osm_graph(andorra, sx.SpeedProfile.car())
        betweenness_threads_side_by_side("Andorra road graph (travel time)", g, *read_graph_file(g))


# A worker of `natural`: loads the graphs with the module on its PYTHONPATH,
# then times natural_connectivity for each "graph probes steps" line it reads.
NATURAL_WORKER = r"""
import sys
import time

import _sontix as sx

graphs = {
    "Andorra": sx.load_osm_graph(sys.argv[1], sx.SpeedProfile.car()),
    "grid 100x100": sx.make_grid_graph(100, 100),
}
print("ready", flush=True)
for line in sys.stdin:
    name, probes, steps = line.rsplit(" ", 2)
    t = time.perf_counter()
    value = sx.natural_connectivity(graphs[name], int(probes), int(steps))
    print(time.perf_counter() - t, repr(value), flush=True)
"""


def bench_natural(other_build, rounds=3):
    import os
    import statistics
    import subprocess

    andorra = os.path.join(os.path.dirname(__file__), "..", "data", "andorra.osm.pbf")
    builds = {"this": os.path.dirname(os.path.abspath(sx.__file__)), "other": os.path.abspath(other_build)}
    workers = {}
    for label, folder in builds.items():
        workers[label] = subprocess.Popen(
            [sys.executable, "-c", NATURAL_WORKER, andorra],
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
            env=dict(os.environ, PYTHONPATH=folder),
        )
        assert workers[label].stdout.readline() == "ready\n", label

    def call(label, name, probes, steps):
        workers[label].stdin.write(f"{name} {probes} {steps}\n")
        workers[label].stdin.flush()
        seconds, value = workers[label].stdout.readline().split()
        return float(seconds), float(value)

    step_counts = ((50, 20), (512, 20), (2048, 2))  # (steps, probes)
    runs = [(name, probes, steps) for name in ("Andorra", "grid 100x100") for steps, probes in step_counts]
    times = {(run, label): [] for run in runs for label in builds}
    values = {}
    for r in range(rounds):
        for run in runs:
            for label in builds if r % 2 == 0 else reversed(builds):
                seconds, values[run, label] = call(label, *run)
                times[run, label].append(seconds)
        print(f"  round {r} done", flush=True)
    for worker in workers.values():
        worker.stdin.close()
        worker.wait()
    print(f"natural connectivity, this build ({builds['this']}) against {builds['other']}, medians of {rounds} rounds")
    header = f"{'graph':14s} {'steps':>5s} {'probes':>6s} {'this s':>9s} {'other s':>9s} {'ratio':>7s}"
    print(f"  {header}  values (this, other)")
    for run in runs:
        name, probes, steps = run
        this, other = statistics.median(times[run, "this"]), statistics.median(times[run, "other"])
        a, b = values[run, "this"], values[run, "other"]
        print(
            f"  {name:14s} {steps:5d} {probes:6d} {this:9.4f} {other:9.4f} {this / other:7.4f}"
            f"  {a!r}, {b!r} (relative difference {abs(a - b) / abs(b):.1e})"
        )


if __name__ == "__main__":
    what = sys.argv[1] if len(sys.argv) > 1 else "all"
    if what in ("betweenness", "all"):
        bench_betweenness()
    if what in ("threads", "all"):
        bench_betweenness_threads()
    if what in ("spectral", "all"):
        bench_spectral()
    if what == "natural":
        bench_natural(sys.argv[2], *map(int, sys.argv[3:4]))
