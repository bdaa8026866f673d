"""Route fragility from Python against the brute-force baseline: one
scipy.sparse.csgraph.dijkstra from the route's source per route edge, on the
graph without that edge (the copy without the edge is made outside the
timing). Measured side by side in one run; the answers are compared too.

    python bench/bench_fragility.py [--osm data/andorra.osm.pbf] [--side 1000]
                                    [--routes 200] [--baseline-edges 300]

Routes: random pairs whose route has at least a third of the hop count of the
longest of 50 pilot routes ("long routes"). The baseline runs on
--baseline-edges route edges spread over all routes (on the grid a tenth of
that); the speed-up compares time per route edge.
"""

import argparse
import os
import random
import time

import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def csr_arrays(graph):
    offsets, targets, weights = [0], [], []
    for u in range(graph.node_count):
        for v, w in sx.outgoing_edges(graph, u):
            targets.append(v)
            weights.append(w)
        offsets.append(len(targets))
    return np.array(offsets), np.array(targets), np.array(weights)


def grid_arrays(side, seed=1):
    """side x side grid, both directions, one random weight in [1, 100) per street."""
    rng = np.random.default_rng(seed)
    n = side * side
    ids = np.arange(n).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    w_half = rng.uniform(1.0, 100.0, size=len(a))
    src, dst, w = np.concatenate([a, b]), np.concatenate([b, a]), np.concatenate([w_half, w_half])
    order = np.argsort(src, kind="stable")
    src, dst, w = src[order], dst[order], w[order]
    offsets = np.zeros(n + 1, dtype=np.int64)
    np.add.at(offsets, src + 1, 1)
    return np.cumsum(offsets), dst, w


def long_routes(query, n, count, rng):
    longest = max(len(query.route(rng.randrange(n), rng.randrange(n)).path) for _ in range(50))
    routes = []
    while len(routes) < count:
        s, t = rng.randrange(n), rng.randrange(n)
        if 3 * len(query.route(s, t).path) >= longest:
            routes.append((s, t))
    return routes


def brute_force(arrays, n, chosen):
    """One scipy dijkstra from s on the graph without e.source -> e.target per
    (s, t, e) of `chosen` (copies made outside the timing); returns the
    seconds spent in dijkstra and the largest relative difference from
    e.replacement_distance (infinite entries must agree exactly)."""
    offsets, targets, weights = arrays
    data, indices = np.asarray(weights, dtype=np.float64), np.asarray(targets, dtype=np.int32)
    indptr = np.asarray(offsets, dtype=np.int64)
    t_base, worst = 0.0, 0.0
    for s, t, e in chosen:
        row = slice(indptr[e.source], indptr[e.source + 1])
        keep = np.ones(len(data), dtype=bool)
        keep[row] = indices[row] != e.target
        counts = np.diff(indptr)
        counts[e.source] = int(keep[row].sum())
        matrix = scipy.sparse.csr_matrix(
            (data[keep], indices[keep], np.concatenate([[0], np.cumsum(counts)])), shape=(n, n)
        )
        t1 = time.perf_counter()
        dist = scipy.sparse.csgraph.dijkstra(matrix, directed=True, indices=s)
        t_base += time.perf_counter() - t1
        expected = dist[t]
        if expected == np.inf or e.replacement_distance == np.inf:
            assert expected == e.replacement_distance
        else:
            worst = max(worst, abs(expected - e.replacement_distance) / expected)
    return t_base, worst


def run(name, graph, arrays, ch, routes_wanted, baseline_edges):
    n = graph.node_count
    print(f"== {name}: {n} nodes, {graph.edge_count} edges")
    idx = sx.ShortcutIndex(ch)
    rng = random.Random(7)
    routes = long_routes(sx.CHQuery(ch), n, routes_wanted, rng)

    t0 = time.perf_counter()
    results = [sx.route_fragility(ch, idx, graph, s, t) for s, t in routes]
    t_frag = time.perf_counter() - t0
    edges = sum(len(r.edge_fragilities) for r in results)
    per_edge = t_frag / edges
    print(
        f"route_fragility on {len(routes)} long routes ({edges} route edges): {t_frag:.2f} s, "
        f"{per_edge * 1e6:.1f} us per route edge"
    )

    t0 = time.perf_counter()
    batch = sx.batch_fragility(ch, idx, graph, routes)
    t_batch = time.perf_counter() - t0
    same = all(repr(a.edge_fragilities) == repr(b.edge_fragilities) for a, b in zip(batch, results))
    print(
        f"batch_fragility on the same routes (all cores): {t_batch:.2f} s, "
        f"{t_frag / t_batch:.2f}x the single calls; same results: {same}"
    )

    all_edges = [(s, t, e) for (s, t), r in zip(routes, results) for e in r.edge_fragilities]
    chosen = all_edges[:: max(1, len(all_edges) // baseline_edges)][:baseline_edges]
    t_base, worst = brute_force(arrays, n, chosen)
    base_per_edge = t_base / len(chosen)
    print(
        f"scipy dijkstra per route edge ({len(chosen)} route edges): {base_per_edge * 1e3:.2f} ms | "
        f"route_fragility {per_edge * 1e3:.4f} ms | speed-up {base_per_edge / per_edge:.0f}x "
        f"(goal >= 50 on the road graph); largest relative difference {worst:.1e}"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--routes", type=int, default=200)
    parser.add_argument("--baseline-edges", type=int, default=300)
    args = parser.parse_args()

    road = sx.load_osm_graph(args.osm, sx.SpeedProfile.car())
    run("Andorra road graph", road, csr_arrays(road), sx.build_ch(road), args.routes, args.baseline_edges)

    if args.side > 0:
        offsets, targets, weights = grid_arrays(args.side)
        grid = sx.Graph(offsets.astype(np.uint32), targets.astype(np.uint32), weights)
        config = sx.CHBuildConfig()
        config.parallel = True
        ch = sx.build_ch_with_config(grid, config)
        run(
            f"{args.side}x{args.side} grid",
            grid,
            (offsets, targets, weights),
            ch,
            args.routes,
            max(1, args.baseline_edges // 10),
        )


if __name__ == "__main__":
    main()
