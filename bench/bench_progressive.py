"""Progressive fragility and the edge sampler against recomputing with scipy
and NumPy, side by side in one process (medians of interleaved rounds; the
machine is shared, so absolute times wander):

1. MONTE_CARLO (one run, so one thread) and GREEDY_BETWEENNESS at k = 50,
   od_sample_count 100, against scipy.sparse.csgraph.dijkstra with the
   sample's origins as `indices` on the area graph without the closed roads,
   once per level. The O-D sample (the reference generator of the tests,
   attempt by attempt), the run's order (the library's shuffle) and the
   betweenness order (removal_sequence) are rebuilt here, and every timed
   level's score from scipy's distances is checked against the library's.
   Areas: Andorra la Vella and Escaldes, the whole country, and a 300 x 300
   grid with random weights and coordinates. On the two large areas scipy
   runs every 5th level only and its time is scaled by 5 (the searches of
   one level cost the same whatever is closed); the matrices are built
   outside the timing. GREEDY_BETWEENNESS ranks by 200 betweenness sources;
   its curve time is the call's less a separate edge_betweenness of the area.
2. GREEDY_FRAGILITY per trial (the k = 3 call less the k = 1 call, over the
   trials of steps 2 and 3) against one scipy dijkstra from the county
   sample's origins on the area (about 2,000 nodes; every edge a candidate).
3. EdgeSampler: UNIFORM_RANDOM against NumPy's Generator.permutation of the
   candidate count; CLUSTER_DISPERSED per pick against one NumPy vectorised
   haversine from a point to every edge midpoint (the module's sampler uses
   every hardware thread; bench_progressive.cpp gives the one-thread times).
   On Andorra and a 1000 x 1000 grid with coordinates (about 4M edges).

    python bench/bench_progressive.py [--osm data/andorra.osm.pbf] [--rounds 3]
"""

import argparse
import os
import statistics
import struct
import sys
import tempfile
import time

import numpy as np
import scipy.sparse.csgraph

import _sontix as sx
from bench_simplification import lightest_arcs, matrix, read_graph_file, timed

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
import mt_reference as mt  # noqa: E402

U = 8.988465674311579e307
CITY = [(42.495, 1.505), (42.495, 1.545), (42.515, 1.545), (42.515, 1.505)]
COUNTRY = [(42.40, 1.38), (42.40, 1.80), (42.68, 1.80), (42.68, 1.38)]
GREEDY_AREA = [(42.500, 1.510), (42.500, 1.532), (42.512, 1.532), (42.512, 1.510)]


def polygon(ring):
    p = sx.Polygon()
    p.vertices = [sx.Coord(lat, lon) for lat, lon in ring]
    return p


def graph_file(path, offsets, targets, weights, coords):
    """Writes a graph file with coordinates (the Python constructors take none)."""

    def array(values):
        values = np.ascontiguousarray(values)
        return struct.pack("<Q", len(values)) + values.tobytes()

    with open(path, "wb") as f:
        f.write(
            b"SNTX"
            + struct.pack("<II", 2, 1)
            + array(offsets.astype(np.uint32))
            + array(targets.astype(np.uint32))
            + array(weights.astype(np.float64))
            + struct.pack("<Q", len(coords))
            + np.ascontiguousarray(coords, np.float64).tobytes()
        )
    return sx.Graph.load(path)


def grid(side, tmp, seed=1):
    """side x side two-way grid, random weights in [1, 100), nodes 100 m apart."""
    rng = np.random.default_rng(seed)
    ids = np.arange(side * side, dtype=np.int64).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    w = rng.uniform(1.0, 100.0, len(a))
    src, dst, w = np.concatenate([a, b]), np.concatenate([b, a]), np.concatenate([w, w])
    order = np.argsort(src, kind="stable")
    offsets = np.concatenate([[0], np.cumsum(np.bincount(src, minlength=side * side))])
    dlat = 100.0 / 111320.0
    dlon = dlat / np.cos(np.radians(42.0))
    r, c = np.divmod(np.arange(side * side), side)
    coords = np.stack([42.0 + r * dlat, 1.0 + c * dlon], axis=1)
    return graph_file(os.path.join(tmp, f"grid{side}.sntx"), offsets, dst[order], w[order], coords)


class Area:
    """The extracted area as scipy sees it: its arcs, road keys and O-D sample."""

    def __init__(self, graph, ring, tmp, od, seed):
        self.sub = sx.extract_subgraph(graph, polygon(ring))
        path = os.path.join(tmp, "area.sntx")
        self.sub.graph.save(path)
        offsets, targets, weights, _ = read_graph_file(path)
        self.n = len(offsets) - 1
        self.local = {v: i for i, v in enumerate(self.sub.new_to_original)}
        sources = np.repeat(np.arange(self.n), np.diff(offsets))
        self.edges = list(zip(sources.tolist(), targets.tolist()))  # edge id order
        self.arcs = lightest_arcs(offsets, targets, weights)
        s, t, _ = self.arcs
        self.keys = np.minimum(s, t) * (1 << 32) + np.maximum(s, t)
        self.full = matrix(self.n, *self.arcs, np.ones(len(self.keys), bool))
        self.pairs = self.od_sample(od, seed)
        self.origins = np.array(sorted({o for o, _, _ in self.pairs}))

    def od_sample(self, wanted, seed):
        """The O-D sample, attempt by attempt: kept when reached at a distance above 0."""
        g = mt.MT19937_64(seed)
        rows, pairs, attempts = {}, [], 0
        while len(pairs) < wanted and attempts < 5 * wanted:
            o = mt.uniform_int(g, 0, self.n - 1, 32)
            d = mt.uniform_int(g, 0, self.n - 1, 32)
            attempts += 1
            if o == d:
                continue
            if o not in rows:
                rows[o] = scipy.sparse.csgraph.dijkstra(self.full, indices=o)
            dist = rows[o][d]
            if np.isfinite(dist) and dist > 1e-200:
                pairs.append((o, d, dist))
        return pairs

    def level_matrix(self, closed):
        keys = [min(u, v) * (1 << 32) + max(u, v) for u, v in closed]
        return matrix(self.n, *self.arcs, ~np.isin(self.keys, keys))

    def score(self, rows):
        position = {o: i for i, o in enumerate(self.origins)}
        reached, total = 0, 0.0
        for o, d, base in self.pairs:
            current = rows[position[o]][d]
            if np.isfinite(current):
                reached += 1
                total += current / base
        stretch = min(1.0, (total / reached - 1) / 5) if reached else -0.2
        return 0.6 * (1 - reached / len(self.pairs)) + 0.4 * stretch


def bench_curves(name, graph, ch, idx, ring, tmp, rounds, level_step):
    k, od = 50, 100
    for strategy in (sx.SelectionStrategy.MONTE_CARLO, sx.SelectionStrategy.GREEDY_BETWEENNESS):
        config = sx.ProgressiveFragilityConfig()
        config.base_config.boundary = polygon(ring)
        config.base_config.od_sample_count = od
        config.base_config.betweenness_samples = 200
        config.selection_strategy = strategy
        config.k_max = k
        config.monte_carlo_runs = 1
        mc = strategy == sx.SelectionStrategy.MONTE_CARLO
        area = Area(
            graph, ring, tmp, od if mc else max(20, od), config.base_seed + 999999 if mc else config.base_config.seed
        )
        result = sx.progressive_fragility(graph, ch, idx, config)
        if mc:
            order = [(area.sub.new_to_original[u], area.sub.new_to_original[v]) for u, v in area.edges]
            mt.shuffle(mt.MT19937_64(config.base_seed), order)
            order = order[:k]
        else:
            order = list(result.removal_sequence)
        order = [(area.local[u], area.local[v]) for u, v in order]
        levels = list(range(level_step, k + 1, level_step))
        matrices = [area.level_matrix(order[:j]) for j in levels]
        ranking = sx.BetweennessConfig()
        ranking.sample_sources = config.base_config.betweenness_samples
        ranking.seed = config.base_config.seed
        ours, rest, theirs = [], [], []
        worst = 0.0
        for _ in range(rounds):
            t, result = timed(lambda: sx.progressive_fragility(graph, ch, idx, config))
            ours.append(t)
            rest.append(timed(lambda: sx.edge_betweenness(area.sub.graph, ranking))[0] if not mc else 0.0)
            start = time.perf_counter()
            rows = [scipy.sparse.csgraph.dijkstra(m, indices=area.origins) for m in matrices]
            theirs.append((time.perf_counter() - start) * level_step)
            for j, r in zip(levels, rows):
                value = result.curve[j].run_values[0] if mc else result.curve[j].mean_composite
                worst = max(worst, abs(area.score(r) - value))
        o, x = statistics.median(ours), statistics.median(theirs)
        curve = o - statistics.median(rest)
        print(
            f"  {name}, {strategy.name}: {area.n} nodes, {result.subgraph_edges} edges, "
            f"{len(area.pairs)} pairs from {len(area.origins)} origins, k = {k}"
        )
        without = "" if mc else f", without the ranking {curve * 1e3:9.2f} ms"
        scaled = f" (every {level_step}th level, x {level_step})" if level_step > 1 else ""
        print(f"    sontix: whole call {o * 1e3:9.2f} ms{without}")
        print(f"    scipy, {k} levels x {len(area.origins)} origins{scaled}: {x * 1e3:9.2f} ms")
        whole = "" if mc else f", of the whole call {x / o:6.1f}x"
        print(f"    speed-up {x / curve:6.1f}x (goal >= 10){whole}; largest score difference {worst:.1e}")


def bench_greedy_trial(graph, ch, idx, tmp, rounds):
    config = sx.ProgressiveFragilityConfig()
    config.base_config.boundary = polygon(GREEDY_AREA)
    config.selection_strategy = sx.SelectionStrategy.GREEDY_FRAGILITY
    config.k_max = 3
    sampler = sx.SamplerConfig()
    sampler.target_count = 100
    one = sx.ProgressiveFragilityConfig()
    one.base_config = config.base_config
    one.selection_strategy = config.selection_strategy
    one.k_max = 1
    area = Area(graph, GREEDY_AREA, tmp, 0, 0)
    draws = mt.MT19937_64(config.base_config.seed)
    origins = set()
    for _ in range(config.base_config.od_sample_count):
        a = mt.uniform_int(draws, 0, area.n - 1, 32)
        b = mt.uniform_int(draws, 0, area.n - 1, 32)
        if a != b:
            origins.add(a)
    origins = np.array(sorted(origins))
    # A sampler configuration is C++-only: from Python every edge of the
    # area is a candidate (bench_progressive.cpp runs 100 sampled ones).
    full, short, search = [], [], []
    for _ in range(rounds):
        full.append(timed(lambda: sx.progressive_fragility(graph, ch, idx, config))[0])
        short.append(timed(lambda: sx.progressive_fragility(graph, ch, idx, one))[0])
        search.append(timed(lambda: scipy.sparse.csgraph.dijkstra(area.full, indices=origins))[0])
    result = sx.progressive_fragility(graph, ch, idx, config)
    first = result.removal_sequence[0]
    closed = {(min(first), max(first))}
    trials = 0
    for u, v in result.removal_sequence[1:]:
        trials += sum(
            1
            for a, b in area.edges
            if (
                min(area.sub.new_to_original[a], area.sub.new_to_original[b]),
                max(area.sub.new_to_original[a], area.sub.new_to_original[b]),
            )
            not in closed
        )
        closed.add((min(u, v), max(u, v)))
    per_trial = max(statistics.median(full) - statistics.median(short), 0.0) / trials
    s = statistics.median(search)
    print(f"GREEDY_FRAGILITY, Andorra area of {area.n} nodes and {len(area.edges)} candidate edges, k = 3:")
    print(
        f"  call k = 3 {statistics.median(full):.3f} s, k = 1 {statistics.median(short):.3f} s: "
        f"{per_trial * 1e6:.1f} us per trial of steps 2 and 3 ({trials} trials)"
    )
    print(
        f"  one scipy dijkstra from the sample's {len(origins)} origins {s * 1e3:.2f} ms: a trial costs "
        f"{per_trial / s:.3f} of it (goal < 2)"
    )


def midpoints(graph, tmp):
    path = os.path.join(tmp, "mid.sntx")
    graph.save(path)
    offsets, targets, _, coords = read_graph_file(path)
    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    return (coords[sources] + coords[targets.astype(np.int64)]) * 0.5


def haversine_to_all(lat, lon, mid_lat, mid_lon, cos_mid):
    s1 = np.sin(np.radians(mid_lat - lat) * 0.5)
    s2 = np.sin(np.radians(mid_lon - lon) * 0.5)
    h = s1 * s1 + np.cos(np.radians(lat)) * cos_mid * s2 * s2
    return 2 * 6371000.0 * np.arctan2(np.sqrt(h), np.sqrt(1 - h))


def bench_sampler(name, graph, tmp, rounds):
    mid = midpoints(graph, tmp)
    mid_lat, mid_lon = mid[:, 0].copy(), mid[:, 1].copy()
    cos_mid = np.cos(np.radians(mid_lat))
    m = len(mid)
    sampler = sx.EdgeSampler(graph)
    uniform = sx.SamplerConfig()
    uniform.target_count = 100
    dispersed = sx.SamplerConfig()
    dispersed.strategy = sx.SamplingStrategy.CLUSTER_DISPERSED
    dispersed.target_count = 20
    dispersed.min_spacing_m = 0.0
    rng = np.random.default_rng(1)
    best = np.full(m, np.inf)
    ours_u, theirs_u, ours_d, theirs_d = [], [], [], []
    for _ in range(rounds):
        ours_u.append(timed(lambda: sampler.sample(uniform))[0])
        theirs_u.append(timed(lambda: rng.permutation(m))[0])
        t, picks = timed(lambda: sampler.sample(dispersed))
        ours_d.append(t / len(picks))
        theirs_d.append(
            timed(
                lambda: np.minimum(best, haversine_to_all(mid_lat[7], mid_lon[7], mid_lat, mid_lon, cos_mid), out=best)
            )[0]
        )
    print(f"Edge sampler, {name} ({m} edges):")
    ou, tu = statistics.median(ours_u), statistics.median(theirs_u)
    print(
        f"  UNIFORM_RANDOM 100: {ou * 1e3:.3f} ms; NumPy permutation({m}) {tu * 1e3:.3f} ms: "
        f"{ou / tu:.2f} of it (goal <= 2)"
    )
    od, td = statistics.median(ours_d), statistics.median(theirs_d)
    print(
        f"  CLUSTER_DISPERSED per pick (every thread): {od * 1e3:.3f} ms; "
        f"NumPy haversine to every midpoint "
        f"and running minimum {td * 1e3:.3f} ms: {od / td:.2f} of it"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    graph = sx.load_osm_graph(args.osm, sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    idx = sx.ShortcutIndex(ch)
    with tempfile.TemporaryDirectory() as tmp:
        g300 = grid(300, tmp)
        ch300 = sx.build_ch(g300)
        idx300 = sx.ShortcutIndex(ch300)
        side = 300 * 100.0 / 111320.0
        east = 1.0 + side * 1.4
        ring300 = [(41.999, 0.999), (41.999, east), (42.0 + side, east), (42.0 + side, 0.999)]
        print("Curves at k = 50, 100 O-D pairs:")
        bench_curves("Andorra la Vella and Escaldes", graph, ch, idx, CITY, tmp, args.rounds, 1)
        bench_curves("Andorra", graph, ch, idx, COUNTRY, tmp, args.rounds, 5)
        bench_curves("300 x 300 grid", g300, ch300, idx300, ring300, tmp, args.rounds, 5)
        del g300, ch300, idx300
        print()
        bench_greedy_trial(graph, ch, idx, tmp, args.rounds)
        print()
        bench_sampler("Andorra", graph, tmp, args.rounds)
        bench_sampler("1000 x 1000 grid", grid(1000, tmp), tmp, args.rounds)


if __name__ == "__main__":
    main()
