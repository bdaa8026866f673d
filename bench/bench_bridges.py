"""Bridges side by side in one run, medians of interleaved rounds.

    python bench/bench_bridges.py [--rounds 5] [--side 1000] [--binary build/bench/bench_bridges]

- find_bridges (C++, timed by build/bench/bench_bridges, which this script
  starts once per round so that the rounds interleave with the baselines')
  against igraph's Graph.bridges() and networkx.bridges on the same
  undirected simple graph (their graph construction not timed), on the
  Andorra and Monaco road graphs and a SIDE x SIDE grid; networkx runs one
  round on the grid. The answers are compared (pairs of three or more arcs
  removed from the baselines' answer). Also a two-way path of 300,000 nodes.
- classify_bridges(g, make_category_filter(labels, 3)) from Python on
  Andorra against the same call in C++, and with a Python lambda as the
  predicate (its cost per edge). Ranks: rank(e) = (e * 2654435761 >> 7) % 7.

Build the C++ side first: cmake -S . -B build/bench -DSONTIX_BUILD_PYTHON=OFF
-DSONTIX_BUILD_BENCH=ON && cmake --build build/bench --target bench_bridges
"""

import argparse
import collections
import os
import statistics
import subprocess
import tempfile
import time

import igraph
import networkx as nx

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def timed(fn, *args):
    t = time.perf_counter()
    value = fn(*args)
    return value, time.perf_counter() - t


def native(binary, spec):
    """{operation: (seconds, result size)} of one run of the C++ program."""
    out = subprocess.run([binary, spec], check=True, capture_output=True, text=True).stdout
    return {name: (float(t), int(k)) for name, t, k in (line.split() for line in out.splitlines())}


def simple_pairs(graph):
    """Arc count of every pair {u, v} (u < v, loops dropped)."""
    count = collections.Counter()
    for u in range(graph.node_count):
        for v, _ in sx.outgoing_edges(graph, u):
            if u != v:
                count[(min(u, v), max(u, v))] += 1
    return count


def ranks(m):
    return [(e * 2654435761 >> 7) % 7 for e in range(m)]


def grid_pairs(side):
    """The grid's streets, two arcs each (node id r * side + c)."""
    count = {}
    for r in range(side):
        for c in range(side):
            u = r * side + c
            if c + 1 < side:
                count[(u, u + 1)] = 2
            if r + 1 < side:
                count[(u, u + side)] = 2
    return count


def compare(name, graph, count, spec, binary, rounds, nx_rounds):
    pairs = list(count)
    ig = igraph.Graph(n=graph.node_count, edges=pairs)
    g_nx = nx.Graph()
    g_nx.add_nodes_from(range(graph.node_count))
    g_nx.add_edges_from(pairs)
    times = collections.defaultdict(list)
    ours = None
    for r in range(rounds):
        ids, t = timed(ig.bridges)
        times["igraph"].append(t)
        result = native(binary, spec)
        times["ours"].append(result["find_bridges"][0])
        ours = result["find_bridges"][1]
        if r < nx_rounds:
            found, t = timed(lambda: list(nx.bridges(g_nx)))
            times["networkx"].append(t)
    kept = [pairs[i] for i in ids if count[pairs[i]] <= 2]
    nx_kept = sorted(tuple(sorted(b)) for b in found if count[tuple(sorted(b))] <= 2)
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"== {name}: {graph.node_count} nodes, {graph.edge_count} arcs, {len(pairs)} undirected pairs")
    print(
        f"find_bridges {med['ours'] * 1e3:.2f} ms | igraph {med['igraph'] * 1e3:.2f} ms "
        f"(ratio ours/igraph {med['ours'] / med['igraph']:.2f}, goal <= 2) | networkx {med['networkx'] * 1e3:.1f} ms "
        f"({med['networkx'] / med['ours']:.0f}x ours); bridges {ours}, igraph {len(kept)}, networkx {len(nx_kept)}"
    )
    assert ours == len(kept) == len(nx_kept)


def classify_from_python(graph, path, binary, rounds):
    m = graph.edge_count
    table = ranks(m)
    labels = sx.EdgeCategoryLabels()
    labels.categories = table
    keep = sx.make_category_filter(labels, 3)
    times = collections.defaultdict(list)
    for _ in range(rounds):
        native_result, t = timed(sx.classify_bridges, graph, keep)
        times["python, native filter"].append(t)
        times["C++"].append(native(binary, path)["classify_bridges"][0])
        lambda_result, t = timed(sx.classify_bridges, graph, lambda e: table[e] <= 3)
        times["python, lambda"].append(t)
        assert native_result.bridges == lambda_result.bridges
    med = {k: statistics.median(v) for k, v in times.items()}
    print(
        f"classify_bridges on Andorra: from Python {med['python, native filter'] * 1e3:.2f} ms, from C++ "
        f"{med['C++'] * 1e3:.2f} ms (ratio {med['python, native filter'] / med['C++']:.2f}, goal <= 1.5); "
        f"with a Python lambda {med['python, lambda'] * 1e3:.1f} ms "
        f"({(med['python, lambda'] - med['python, native filter']) / m * 1e9:.0f} ns per edge more)"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "bench_bridges"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        for name in ("andorra", "monaco"):
            graph = sx.load_osm_graph(os.path.join(ROOT, "data", f"{name}.osm.pbf"), sx.SpeedProfile.car())
            path = os.path.join(tmp, f"{name}.sntx")
            graph.save(path)
            compare(name.capitalize(), graph, simple_pairs(graph), path, args.binary, args.rounds, args.rounds)
            if name == "andorra":
                classify_from_python(graph, path, args.binary, args.rounds)
        if args.side > 0:
            grid = sx.make_grid_graph(args.side, args.side)
            compare(
                f"{args.side}x{args.side} grid",
                grid,
                grid_pairs(args.side),
                f"grid:{args.side}",
                args.binary,
                args.rounds,
                1,
            )
    seconds, count = native(args.binary, "path:300000")["find_bridges"]
    print(f"two-way path of 300,000 nodes: {count} bridges in {seconds * 1e3:.2f} ms")


if __name__ == "__main__":
    main()
