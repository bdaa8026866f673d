"""County fragility index, analysis contexts and stratified sampling against
their baselines, side by side in one run.

    .venv/bin/python bench/bench_county.py [--osm data/andorra.osm.pbf] [--rounds 3]
                                           [--skip-defaults] [--default-rounds 1] [--skip-memory]

Needs the C++ benchmark build (build/bench/bench_county, see README), which
times the stages, the origin-destination stage and its memory, and the
contexts; this script runs it and the Python baselines:

- Areas: the whole bundled Andorra extract and a 150 x 150 grid with random
  coordinates and road classes (so random travel times), written as an
  OpenStreetMap XML file (graphs made from arrays have no coordinates).
- County index against the sum of the same measures called separately from
  Python: extract_subgraph, edge_betweenness, algebraic_connectivity,
  kirchhoff_index, the accessibility routes between the same entry points, and
  scipy's csgraph.dijkstra from the sample's distinct origins (redrawn with the
  reference generator of the tests). At 1,000 betweenness sources over
  --rounds interleaved rounds, at the defaults (all sources) over
  --default-rounds (one round takes minutes).
- The origin-destination stage alone against scipy's dijkstra from the same
  origins, and its peak memory beyond the result list at 100,000 draws.
- stratified_sample at the defaults against as many CHQuery.distance calls
  (the same pairs, counted by the plain-Python run of the algorithm, which
  must give the same list).

Times are medians; the machine is shared, so rounds are interleaved.
"""

import argparse
import random
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _sontix as sx

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "python"))
from graph_files import read_back  # noqa: E402
from mt_reference import MT19937_64, uniform_int  # noqa: E402
from sampling_reference import reference_sample  # noqa: E402

BENCH = ROOT / "build" / "bench" / "bench_county"
CLASSES = ["primary", "secondary", "tertiary", "residential", "unclassified"]


def timed(fn, *args):
    t = time.perf_counter()
    value = fn(*args)
    return value, time.perf_counter() - t


def run_bench(*args):
    out = subprocess.run([str(BENCH), *map(str, args)], capture_output=True, text=True, check=True).stdout
    return out


def write_grid_osm(path, side=150, seed=7):
    """side x side junctions about 100 m apart, jittered, every street a
    two-way way of a random road class."""
    rng = random.Random(seed)
    lines = ["<?xml version='1.0' encoding='UTF-8'?>", '<osm version="0.6">']
    for r in range(side):
        for c in range(side):
            lat = 42.0 + (r + rng.uniform(-0.3, 0.3)) * 0.0009
            lon = 1.0 + (c + rng.uniform(-0.3, 0.3)) * 0.0012
            lines.append(f'  <node id="{r * side + c + 1}" lat="{lat:.7f}" lon="{lon:.7f}"/>')
    way = 1
    for r in range(side):
        for c in range(side):
            v = r * side + c + 1
            for u in ([v + 1] if c + 1 < side else []) + ([v + side] if r + 1 < side else []):
                lines.append(
                    f'  <way id="{way}"><nd ref="{v}"/><nd ref="{u}"/>'
                    f'<tag k="highway" v="{rng.choice(CLASSES)}"/></way>'
                )
                way += 1
    lines.append("</osm>")
    Path(path).write_text("\n".join(lines) + "\n")


def box_around(graph, folder):
    coords = read_back(graph, folder)[3]
    lat0, lon0 = coords.min(axis=0) - 0.01
    lat1, lon1 = coords.max(axis=0) + 0.01
    p = sx.Polygon()
    p.vertices = [sx.Coord(lat0, lon0), sx.Coord(lat0, lon1), sx.Coord(lat1, lon1), sx.Coord(lat1, lon0)]
    return p


def scipy_matrix(graph, folder):
    """CSR matrix with the lightest arc of every ordered pair."""
    offsets, targets, weights, _ = read_back(graph, folder)
    n = len(offsets) - 1
    sources = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
    order = np.lexsort((weights, targets, sources))
    s, t, w = sources[order], targets[order], weights[order]
    first = np.ones(len(s), dtype=bool)
    first[1:] = (s[1:] != s[:-1]) | (t[1:] != t[:-1])
    keep = first & (s != t)
    return sp.csr_matrix((w[keep], (s[keep], t[keep])), shape=(n, n))


def sample_origins(n, draws, seed):
    """Distinct origins of the county sample, redrawn with the reference generator."""
    mt = MT19937_64(seed)
    origins = set()
    for _ in range(draws):
        a = uniform_int(mt, 0, n - 1, 32)
        b = uniform_int(mt, 0, n - 1, 32)
        if a != b:
            origins.add(a)
    return np.array(sorted(origins))


def entry_pairs_work(graph, ch, idx, sub):
    """The accessibility routes as separate calls: entry points by the full
    graph's edges, then route_fragility (small areas) or CHQuery.distance."""
    inside = set(sub.new_to_original)
    entries = [o for o in sub.new_to_original if any(v not in inside for v, _ in sx.outgoing_edges(graph, o))]
    pairs = [(a, b) for i, a in enumerate(entries) for b in entries[i + 1 :]]
    if sub.graph.node_count <= 5000:

        def work():
            routed = 0
            for a, b in pairs:
                if routed == 10:
                    break
                routed += sx.route_fragility(ch, idx, graph, a, b).valid()
    else:
        q = sx.CHQuery(ch)
        chosen = entries[:10]
        few = [(a, b) for i, a in enumerate(chosen) for b in chosen[i + 1 :]][:5]

        def work():
            for a, b in few:
                q.distance(a, b)

    return len(entries), work


def compare_with_separate_calls(name, graph, folder, samples, rounds):
    ch = sx.build_ch(graph)
    idx = sx.ShortcutIndex(ch)
    boundary = box_around(graph, folder)
    config = sx.CountyFragilityConfig()
    config.boundary = boundary
    config.betweenness_samples = samples
    sub = sx.extract_subgraph(graph, boundary)
    matrix = scipy_matrix(sub.graph, folder)
    origins = sample_origins(sub.graph.node_count, config.od_sample_count, config.seed)
    entries, routes = entry_pairs_work(graph, ch, idx, sub)
    betweenness = sx.BetweennessConfig()
    betweenness.sample_sources = samples

    county, parts = [], {k: [] for k in ("cut", "betweenness", "lambda", "kirchhoff", "routes", "scipy")}

    def separate():
        s, t = timed(sx.extract_subgraph, graph, boundary)
        parts["cut"].append(t)
        parts["betweenness"].append(timed(sx.edge_betweenness, s.graph, betweenness)[1])
        parts["lambda"].append(timed(sx.algebraic_connectivity, s.graph)[1])
        parts["kirchhoff"].append(timed(sx.kirchhoff_index, s.graph, sx.KirchhoffConfig())[1])
        parts["routes"].append(timed(routes)[1])
        parts["scipy"].append(timed(lambda: dijkstra(matrix, directed=True, indices=origins))[1])

    # The side that runs first alternates: a round from all sources takes
    # minutes, over which the load of a shared machine drifts.
    for r in range(rounds):
        if r % 2:
            separate()
        result, t = timed(sx.county_fragility_index, graph, ch, idx, config)
        county.append(t)
        if r % 2 == 0:
            separate()
    med = {k: statistics.median(v) for k, v in parts.items()}
    total = sum(med.values())
    ours = statistics.median(county)
    print(
        f"{name}, betweenness_samples = {samples or 'all'} ({rounds} rounds): {sub.graph.node_count} nodes, "
        f"{entries} entry points, {len(origins)} sampled origins, composite {result.composite_index:.6f}"
    )
    print("  separate calls: " + ", ".join(f"{k} {v:.4f} s" for k, v in med.items()) + f"; sum {total:.3f} s")
    print(f"  county_fragility_index {ours:.3f} s = {ours / total:.3f} x the sum")


def od_against_scipy(osm, folder, rounds, memory):
    graph = sx.load_osm_graph(osm, sx.SpeedProfile.car())
    matrix = scipy_matrix(graph, folder)  # the whole extract: area ids are graph ids
    for draws in (100, 1000):
        line = run_bench("od", osm, draws, 42, rounds)
        ours = float(re.search(r"median=([\d.]+)", line).group(1))
        origins = sample_origins(graph.node_count, draws, 42)
        times = [timed(lambda: dijkstra(matrix, directed=True, indices=origins))[1] for _ in range(rounds)]
        theirs = statistics.median(times)
        print(
            f"origin-destination stage, {draws} draws ({len(origins)} origins): {ours:.4f} s, "
            f"scipy dijkstra from the same origins {theirs:.4f} s: {ours / theirs:.3f} x"
        )
    if memory:
        print("  100,000 draws: " + run_bench("od", osm, 100000, 42, 1).strip())


def stratified_against_queries(osm, rounds):
    graph = sx.load_osm_graph(osm, sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    q = sx.CHQuery(ch)
    pairs, quotas, queries = reference_sample(graph.node_count, q.distance)
    assert sx.stratified_sample(graph, ch) == pairs, "the plain-Python run gives another list"
    ours, theirs = [], []
    for _ in range(rounds):
        ours.append(timed(sx.stratified_sample, graph, ch)[1])
        t = time.perf_counter()
        for a, b in queries:
            q.distance(a, b)
        theirs.append(time.perf_counter() - t)
    a, b = statistics.median(ours), statistics.median(theirs)
    print(
        f"stratified_sample on {osm}: {len(pairs)} pairs, quotas {quotas}, {len(queries)} queries: "
        f"{a:.4f} s, as many CHQuery.distance calls {b:.4f} s: {a / b:.3f} x"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=str(ROOT / "data" / "andorra.osm.pbf"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--skip-defaults", action="store_true", help="no run from all betweenness sources")
    parser.add_argument(
        "--default-rounds",
        type=int,
        default=1,
        help="interleaved rounds of the Python comparison from all betweenness sources",
    )
    parser.add_argument("--skip-memory", action="store_true", help="no 100,000-draw memory run")
    args = parser.parse_args()
    if not BENCH.exists():
        sys.exit(f"{BENCH} is missing: build the C++ benchmarks first")
    with tempfile.TemporaryDirectory() as tmp:
        folder = Path(tmp)
        grid_osm = folder / "grid150.osm"
        write_grid_osm(grid_osm)
        areas = [("Andorra", args.osm), ("150 x 150 grid", str(grid_osm))]

        print("== stages of the county index (C++)")
        print(run_bench("stages", args.rounds, *[path for _, path in areas]), end="")
        print("== county index against the separate calls")
        for name, path in areas:
            graph = sx.load_osm_graph(path, sx.SpeedProfile.car())
            compare_with_separate_calls(name, graph, folder, 1000, args.rounds)
            if not args.skip_defaults:
                compare_with_separate_calls(name, graph, folder, 0, args.default_rounds)
        print("== origin-destination stage")
        od_against_scipy(args.osm, folder, args.rounds + 2, not args.skip_memory)
        print("== analysis context (C++)")
        print(run_bench("context", args.osm, args.rounds), end="")
        print("== stratified sampling")
        stratified_against_queries(args.osm, args.rounds + 2)


if __name__ == "__main__":
    main()
