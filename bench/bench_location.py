"""Location fragility on Andorra against recomputing from scratch with scipy,
side by side in one process (medians of interleaved rounds; the machine is
shared, so absolute times wander):

1. MONTE_CARLO and GREEDY_BETWEENNESS (one incremental search plus K repairs
   per run) at radius 10 km, removal_fraction 0.1, against one
   scipy.sparse.csgraph.dijkstra per curve level on the local graph without
   that level's roads, for the same runs (GREEDY_BETWEENNESS ranks from one
   betweenness source, so that the curve is not lost in the ranking's time).
   The study area and the directional breakdown are timed apart, as the same
   call with no Monte Carlo run, and taken out of the call's time. The study
   area, the candidates, the samples and every run's order are rebuilt here
   (the octagon, extract_subgraph, simplify_graph with only the degree-2
   stage, the hierarchy distances, the library's shuffle from
   tests/python/mt_reference.py), and every level's score from scipy's
   distances is checked against the library's run values. The scipy time
   counts the searches only, not building the matrices.
2. GREEDY_FRAGILITY at radius 5 km, removal_fraction 0.05: the time per trial
   (the call's time less that of the same call under MONTE_CARLO with no runs,
   divided by the trials, sum over the K steps of the candidates left)
   against one scipy search of the same local graph.

    python bench/bench_location.py [--osm data/andorra.osm.pbf] [--rounds 5]
"""

import argparse
import math
import os
import statistics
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
CENTER = (42.507, 1.522)


def arrays_of(graph, tmp):
    path = os.path.join(tmp, "g.sntx")
    graph.save(path)
    return read_graph_file(path)


def haversine(a, b):
    p1, p2 = math.radians(a[0]), math.radians(b[0])
    h = math.sin((p2 - p1) / 2) ** 2 + math.cos(p1) * math.cos(p2) * math.sin(math.radians(b[1] - a[1]) / 2) ** 2
    return 2 * 6371000.0 * math.asin(math.sqrt(min(h, 1.0)))


def sector(center, point, bins):
    lat1, lon1, lat2, lon2 = map(math.radians, (*center, *point))
    y = math.sin(lon2 - lon1) * math.cos(lat2)
    x = math.cos(lat1) * math.sin(lat2) - math.sin(lat1) * math.cos(lat2) * math.cos(lon2 - lon1)
    return int((math.atan2(y, x) % (2 * math.pi)) / (2 * math.pi / bins)) % bins


def score(current, baseline, samples, sectors, bins):
    considered = unreachable = reached = 0
    total, covered = 0.0, set()
    for s, q in zip(samples, sectors):
        if not baseline[s] < U:
            continue
        considered += 1
        if not current[s] < U:
            unreachable += 1
            continue
        reached += 1
        total += min(6.0, current[s] / max(baseline[s], 1.0))
        covered.add(q)
    if considered == 0:
        return 0.0
    stretch = min(1.0, (total / reached - 1) / 5) if reached else 0.0
    return min(1.0, max(0.0, 0.5 * unreachable / considered + 0.3 * stretch + 0.2 * (1 - len(covered) / bins)))


class Study:
    """The local graph, source, samples, sectors and candidates of one location."""

    def __init__(self, graph, ch, coords, config, tmp):
        center = (config.center.lat, config.center.lon)
        center_node = min(range(len(coords)), key=lambda v: (haversine(tuple(coords[v]), center), v))
        r = config.radius_meters * 1.1
        dlat, dlon = r / 111320.0, r / (111320.0 * math.cos(math.radians(center[0])))
        polygon = sx.Polygon()
        ring = [
            sx.Coord(
                center[0] + math.cos(i * 2 * math.pi * 0.125) * dlat,
                center[1] + math.sin(i * 2 * math.pi * 0.125) * dlon,
            )
            for i in range(8)
        ]
        polygon.vertices = ring + [ring[0]]
        area = sx.extract_subgraph(graph, polygon)
        working, to_area = area.graph, None
        if working.node_count >= 501:
            degree2 = sx.SimplificationConfig()
            degree2.preserve_bridges = False
            degree2.estimate_degradation = False
            contracted = sx.simplify_graph(working, config=degree2)
            if contracted.graph.node_count >= 10:
                working, to_area = contracted.graph, contracted.new_to_original
        self.working = working
        offsets, targets, weights, _ = arrays_of(working, tmp)
        n = len(offsets) - 1
        area_ids = area.new_to_original
        self.node_ids = [area_ids[i if to_area is None else to_area[i]] for i in range(n)]
        if center_node in self.node_ids:
            self.source = self.node_ids.index(center_node)
        else:  # contracted away: the local node nearest to it
            here = tuple(coords[center_node])
            self.source = min(range(n), key=lambda i: (haversine(tuple(coords[self.node_ids[i]]), here), i))
        reach = np.asarray(sx.CHQuery(ch).distance_matrix([center_node], self.node_ids))[0]
        candidates = [i for i in range(n) if reach[i] < U and i != self.source]
        if len(candidates) > 1:
            mt.shuffle(mt.MT19937_64(config.seed), candidates)
        self.samples = candidates[: config.sample_count]
        self.bins = config.angular_bins
        self.sectors = [sector(center, tuple(coords[self.node_ids[s]]), self.bins) for s in self.samples]
        self.sp = []
        for u in range(n):
            for e in range(offsets[u], offsets[u + 1]):
                v, w = int(targets[e]), float(weights[e])
                if reach[u] < U and reach[v] < U and abs(reach[u] + w - reach[v]) < 1e-6 * max(reach[u], reach[v], 1.0):
                    self.sp.append((u, v, w))
        k = math.ceil(np.float32(len(self.sp)) * np.float32(config.removal_fraction))
        self.k = min(len(self.sp), max(1, int(k)))
        self.n = n
        self.arcs = lightest_arcs(offsets, targets, weights)
        sources, dests, _ = self.arcs
        self.keys = np.minimum(sources, dests) * (1 << 32) + np.maximum(sources, dests)
        self.full = matrix(n, *self.arcs, np.ones(len(self.keys), bool))
        self.baseline = scipy.sparse.csgraph.dijkstra(self.full, indices=self.source)
        self.local_of = {v: i for i, v in enumerate(self.node_ids)}

    def level_matrices(self, closed_pairs):
        """The matrix of every level: k = K down to 0 roads of the list closed."""
        keys = [min(u, v) * (1 << 32) + max(u, v) for u, v in closed_pairs]
        return [matrix(self.n, *self.arcs, ~np.isin(self.keys, keys[:k])) for k in range(self.k, -1, -1)]

    def run_levels(self, matrices):
        start = time.perf_counter()
        rows = [scipy.sparse.csgraph.dijkstra(m, indices=self.source) for m in matrices]
        return time.perf_counter() - start, [
            score(r, self.baseline, self.samples, self.sectors, self.bins) for r in rows
        ]


def bench_curves(graph, ch, coords, tmp, rounds):
    print("Curves at radius 10 km, removal_fraction 0.1 (Andorra la Vella):")
    for strategy in (sx.SelectionStrategy.MONTE_CARLO, sx.SelectionStrategy.GREEDY_BETWEENNESS):
        config = sx.LocationFragilityConfig()
        config.center = sx.Coord(*CENTER)
        config.radius_meters = 10000.0
        config.removal_fraction = 0.1
        config.strategy = strategy
        # The ranking is the same work either way; from one source it costs
        # one search and leaves the curve to compare.
        config.betweenness_samples = 1
        study = Study(graph, ch, coords, config, tmp)
        result = sx.location_fragility(graph, ch, config)
        assert (result.sp_edges_total, result.sp_edges_removed) == (len(study.sp), study.k)
        if strategy == sx.SelectionStrategy.MONTE_CARLO:
            orders = []
            for r in range(config.monte_carlo_runs):
                order = list(study.sp)
                mt.shuffle(mt.MT19937_64(config.seed + r), order)
                orders.append([(u, v) for u, v, _ in order])
        else:
            orders = [[(study.local_of[a], study.local_of[b]) for a, b in result.removal_sequence]]
        level_sets = [study.level_matrices(order) for order in orders]
        # What the curve does not need: the study area and the directional
        # breakdown (the same call with no Monte Carlo run), and the ranking.
        setup = sx.LocationFragilityConfig()
        for name in ("center", "radius_meters", "removal_fraction"):
            setattr(setup, name, getattr(config, name))
        setup.monte_carlo_runs = 0
        ours, rest, theirs = [], [], []
        worst = 0.0
        for _ in range(rounds):
            t, result = timed(lambda: sx.location_fragility(graph, ch, config))
            ours.append(t)
            rest.append(timed(lambda: sx.location_fragility(graph, ch, setup))[0])
            total = 0.0
            for r, matrices in enumerate(level_sets):
                t, scores = study.run_levels(matrices)
                total += t
                values = [level.run_values[r] for level in result.curve]
                worst = max(worst, max(abs(a - b) for a, b in zip(scores, values)))
            theirs.append(total)
        o, x = statistics.median(ours), statistics.median(theirs)
        curve = o - statistics.median(rest)
        searches = len(level_sets) * (study.k + 1)
        print(
            f"  {strategy.name}: {study.n} local nodes, {len(study.sp)} candidates, K = {study.k}, "
            f"{len(level_sets)} run(s)"
        )
        what = "the ranking and the curve" if strategy == sx.SelectionStrategy.GREEDY_BETWEENNESS else "the curves"
        print(f"    sontix: whole call {o * 1e3:8.2f} ms, of which {what} {curve * 1e3:8.2f} ms")
        print(f"    scipy, {searches} searches {x * 1e3:8.2f} ms")
        print(
            f"    speed-up of {what} {x / curve:6.1f}x (goal >= 20), of the whole call {x / o:5.1f}x; "
            f"largest score difference {worst:.1e}"
        )


def bench_greedy_trial(graph, ch, coords, tmp, rounds):
    config = sx.LocationFragilityConfig()
    config.center = sx.Coord(*CENTER)
    config.radius_meters = 5000.0
    config.removal_fraction = 0.05
    config.strategy = sx.SelectionStrategy.GREEDY_FRAGILITY
    setup = sx.LocationFragilityConfig()
    for name in ("center", "radius_meters", "removal_fraction"):
        setattr(setup, name, getattr(config, name))
    setup.monte_carlo_runs = 0
    study = Study(graph, ch, coords, config, tmp)
    total = len(study.sp)
    trials = sum(total - s for s in range(study.k))
    greedy, base, search = [], [], []
    for _ in range(rounds):
        greedy.append(timed(lambda: sx.location_fragility(graph, ch, config))[0])
        base.append(timed(lambda: sx.location_fragility(graph, ch, setup))[0])
        search.append(timed(lambda: scipy.sparse.csgraph.dijkstra(study.full, indices=study.source))[0])
    per_trial = max(statistics.median(greedy) - statistics.median(base), 0.0) / trials
    one = statistics.median(search)
    print(
        f"GREEDY_FRAGILITY at radius 5 km, removal_fraction 0.05: {study.n} local nodes, {total} candidates, "
        f"K = {study.k}, {trials} trials"
    )
    print(
        f"  call {statistics.median(greedy) * 1e3:.2f} ms, of which the strategy "
        f"{(statistics.median(greedy) - statistics.median(base)) * 1e3:.2f} ms: {per_trial * 1e6:.2f} us per trial"
    )
    print(
        f"  one scipy search of the local graph {one * 1e6:.1f} us: a trial costs {per_trial / one:.4f} of it "
        f"(goal < 0.25)"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    graph = sx.load_osm_graph(args.osm, sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    with tempfile.TemporaryDirectory() as tmp:
        coords = arrays_of(graph, tmp)[3]
        bench_curves(graph, ch, coords, tmp, args.rounds)
        bench_greedy_trial(graph, ch, coords, tmp, args.rounds)


if __name__ == "__main__":
    main()
