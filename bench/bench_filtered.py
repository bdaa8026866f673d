"""Landmarks and filter-then-verify fragility side by side in one run,
medians of interleaved rounds.

    python bench/bench_filtered.py [--side 1000] [--routes 200] [--rounds 3]
                                   [--baseline-edges 300] [--binary build/bench/bench_bridges]

- precompute_landmarks(g) (16 landmarks) on the Andorra road graph and a
  SIDE x SIDE grid with random weights against scipy.sparse.csgraph.dijkstra
  doing 32 one-to-all searches (16 sources on the graph, 16 on its
  transpose; the transpose is made outside the timing); bytes per node.
- filtered_route_fragility with the defaults and with both heuristic screens
  off, on the long routes of bench_fragility.py, against route_fragility on
  the same routes and against the scipy brute force (one dijkstra per route
  edge on the graph without it, on --baseline-edges edges; a tenth on the
  grid); the share of route edges settled by the bridge screen, the cost of
  the whole-graph bridge search (build/bench/bench_bridges on the same graph),
  and how the defaults' entries differ from route_fragility's.
"""

import argparse
import collections
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _sontix as sx  # noqa: E402
import bench_fragility  # noqa: E402  (csr_arrays, grid_arrays, long_routes, brute_force)

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def landmarks(name, graph, arrays, rounds):
    offsets, targets, weights = arrays
    n = graph.node_count
    forward = scipy.sparse.csr_matrix(
        (
            np.asarray(weights, dtype=np.float64),
            np.asarray(targets, dtype=np.int32),
            np.asarray(offsets, dtype=np.int64),
        ),
        shape=(n, n),
    )
    backward = forward.T.tocsr()
    sources = random.Random(3).sample(range(n), 16)
    times = collections.defaultdict(list)
    for _ in range(rounds):
        before = rss_bytes()
        t0 = time.perf_counter()
        lm = sx.precompute_landmarks(graph)
        times["ours"].append(time.perf_counter() - t0)
        grown = rss_bytes() - before
        t0 = time.perf_counter()
        scipy.sparse.csgraph.dijkstra(forward, directed=True, indices=sources)
        scipy.sparse.csgraph.dijkstra(backward, directed=True, indices=sources)
        times["scipy"].append(time.perf_counter() - t0)
        del lm
    ours, base = statistics.median(times["ours"]), statistics.median(times["scipy"])
    print(f"== {name}: {n} nodes, {graph.edge_count} edges")
    print(
        f"precompute_landmarks (16): {ours:.3f} s | scipy 32 one-to-all dijkstra {base:.3f} s | ratio "
        f"{ours / base:.2f} (goal <= 1); tables 256 bytes per node (resident growth {grown / n:.0f} bytes per node)"
    )


def entries(result):
    return [(e.replacement_distance, e.fragility_ratio) for e in result.edge_fragilities]


def filtered(name, graph, arrays, spec, binary, routes_wanted, baseline_edges, rounds):
    n = graph.node_count
    ch = sx.build_ch(graph) if n < 100000 else sx.build_ch_with_config(graph, parallel_config())
    idx = sx.ShortcutIndex(ch)
    lm = sx.precompute_landmarks(graph)
    routes = bench_fragility.long_routes(sx.CHQuery(ch), n, routes_wanted, random.Random(7))
    exact = sx.FilterConfig()
    exact.use_ch_level_filter = False
    exact.use_alt_filter = False
    runs = {
        "route_fragility": lambda s, t: sx.route_fragility(ch, idx, graph, s, t),
        "filtered, defaults": lambda s, t: sx.filtered_route_fragility(ch, idx, graph, lm, s, t),
        "filtered, screens off": lambda s, t: sx.filtered_route_fragility(ch, idx, graph, lm, s, t, exact),
    }
    times, results = collections.defaultdict(list), {}
    for _ in range(rounds):
        for key, fn in runs.items():
            t0 = time.perf_counter()
            results[key] = [fn(s, t) for s, t in routes]
            times[key].append(time.perf_counter() - t0)
    med = {k: statistics.median(v) for k, v in times.items()}
    plain, default, off = (results[k] for k in runs)
    edges = sum(len(r.edge_fragilities) for r in plain)
    same_off = sum(a == b for r, f in zip(plain, off) for a, b in zip(entries(r), entries(f)))
    by_bridge = sum(f.edges_screened for f in off)
    differ = [(a, b) for r, f in zip(plain, default) for a, b in zip(entries(r), entries(f)) if a != b]
    screened_default = sum(f.edges_screened for f in default)
    bridge_search = float(
        subprocess.run([binary, spec, "5"], check=True, capture_output=True, text=True).stdout.split()[1]
    )

    all_edges = [(s, t, e) for (s, t), r in zip(routes, off) for e in r.edge_fragilities]
    chosen = all_edges[:: max(1, len(all_edges) // baseline_edges)][:baseline_edges]
    t_base, worst = bench_fragility.brute_force(arrays, n, chosen)
    base_per_edge = t_base / len(chosen)

    print(f"== {name}: {len(routes)} long routes, {edges} route edges")
    for key in runs:
        print(
            f"{key}: {med[key]:.3f} s ({med[key] / len(routes) * 1e3:.2f} ms per route, "
            f"{med[key] / edges * 1e6:.1f} us per route edge; ratio to route_fragility "
            f"{med[key] / med['route_fragility']:.2f}); speed-up over scipy brute force "
            f"{base_per_edge / (med[key] / edges):.0f}x"
        )
    print(
        f"scipy brute force: {base_per_edge * 1e3:.2f} ms per route edge ({len(chosen)} edges; largest "
        f"relative difference from the screens-off entries {worst:.1e}, goal >= 50x on the road graph)"
    )
    print(
        f"screens off: {same_off}/{edges} entries equal route_fragility's bit for bit; bridge screen settled "
        f"{by_bridge} route edges ({100 * by_bridge / edges:.1f}%); whole-graph bridge search "
        f"{bridge_search * 1e3:.2f} ms per call ({bridge_search * len(routes) / med['route_fragility'] * 100:.1f}% "
        f"of route_fragility's time on these routes)"
    )
    largest = max((a[1] for a, _ in differ), default=float("nan"))
    print(
        f"defaults: {screened_default} route edges screened ({100 * screened_default / edges:.1f}%), "
        f"{len(differ)} entries differ from route_fragility's (all reported as 1.0; largest true ratio "
        f"{largest:.4f}, {sum(a[1] == float('inf') for a, _ in differ)} of them without any detour)"
    )


def parallel_config():
    config = sx.CHBuildConfig()
    config.parallel = True
    return config


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--routes", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--baseline-edges", type=int, default=300)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "bench_bridges"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        road = sx.load_osm_graph(os.path.join(ROOT, "data", "andorra.osm.pbf"), sx.SpeedProfile.car())
        road_arrays = bench_fragility.csr_arrays(road)
        road.save(os.path.join(tmp, "andorra.sntx"))
        grid = grid_arrays = None
        if args.side > 0:
            grid_arrays = bench_fragility.grid_arrays(args.side)
            offsets, targets, weights = grid_arrays
            grid = sx.Graph(offsets.astype(np.uint32), targets.astype(np.uint32), weights)
            grid.save(os.path.join(tmp, "grid.sntx"))
        landmarks("Andorra road graph", road, road_arrays, args.rounds)
        if grid is not None:
            landmarks(f"{args.side}x{args.side} grid", grid, grid_arrays, args.rounds)
        filtered(
            "Andorra road graph",
            road,
            road_arrays,
            os.path.join(tmp, "andorra.sntx"),
            args.binary,
            args.routes,
            args.baseline_edges,
            args.rounds,
        )
        if grid is not None:
            filtered(
                f"{args.side}x{args.side} grid",
                grid,
                grid_arrays,
                os.path.join(tmp, "grid.sntx"),
                args.binary,
                args.routes,
                max(1, args.baseline_edges // 10),
                args.rounds,
            )


if __name__ == "__main__":
    main()
