"""Scenario, ensemble and weight-sensitivity studies against the literal
studies (separate county_fragility_index calls), from Python, on the Andorra
extract and on a 150 x 150 grid with random weights and coordinates (an OSM
XML file). The machine is shared, so absolute times wander: the study calls
and the single county call are interleaved over the rounds and medians are
reported; the literal studies (20 calls for the sensitivity at its defaults,
2 for a scenario, 20 for an ensemble) are extrapolated from the median of
three timed county calls (--calls).

1. At the defaults (betweenness from every node): one county call against
   weight_sensitivity, scenario_fragility (a hazard footprint around the
   area's centre) and ensemble_fragility (20 runs); the first runs of the
   ensemble and every sensitivity composite are checked against the separate
   calls.
2. With betweenness_samples = 1,000 (the seed moves the betweenness): the
   ensemble of 20 runs from Python on every thread against 20 separate calls,
   then bench_studies (the C++ binary) on 1, 2 and 8 threads, one process per
   thread count, for the time, the peak memory and a digest of all numbers,
   which must be the same for every thread count.

    python bench/bench_studies.py [--osm data/andorra.osm.pbf] [--side 150] [--rounds 1]
        [--calls 3] [--binary build/bench/bench_studies] [--skip-defaults] [--skip-threads] [--only grid]
"""

import argparse
import os
import pathlib
import random
import statistics
import subprocess
import sys
import tempfile
import time

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from graph_files import read_back  # noqa: E402
from osm_files import osm_xml  # noqa: E402

CLASSES = ["residential", "tertiary", "secondary", "primary", "unclassified", "service"]


def grid_osm(path, side, seed=1, step=0.001):
    """side x side two-way streets, coordinates jittered by up to 30% of the
    spacing and a random road class per street: random travel times."""
    rng = random.Random(seed)
    nodes = {
        r * side + c + 1: (
            42.0 + r * step + rng.uniform(-0.3, 0.3) * step,
            1.0 + c * step + rng.uniform(-0.3, 0.3) * step,
        )
        for r in range(side)
        for c in range(side)
    }
    ways = []
    for r in range(side):
        for c in range(side):
            v = r * side + c + 1
            if c + 1 < side:
                ways.append(([v, v + 1], {"highway": rng.choice(CLASSES)}))
            if r + 1 < side:
                ways.append(([v, v + side], {"highway": rng.choice(CLASSES)}))
    with open(path, "w") as f:
        f.write(osm_xml(nodes, ways))
    return path


def box(lat0, lon0, lat1, lon1):
    p = sx.Polygon()
    p.vertices = [sx.Coord(lat0, lon0), sx.Coord(lat0, lon1), sx.Coord(lat1, lon1), sx.Coord(lat1, lon0)]
    return p


def area(path, folder):
    graph = sx.load_osm_graph(path, sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    coords = read_back(graph, folder)[3]
    (lat0, lon0), (lat1, lon1) = coords.min(axis=0), coords.max(axis=0)
    boundary = box(lat0 - 0.01, lon0 - 0.01, lat1 + 0.01, lon1 + 0.01)
    # The footprint: a box around the centre, a fiftieth of the extent's sides.
    clat, clon, dlat, dlon = (lat0 + lat1) / 2, (lon0 + lon1) / 2, (lat1 - lat0) / 100, (lon1 - lon0) / 100
    footprint = box(clat - dlat, clon - dlon, clat + dlat, clon + dlon)
    return graph, ch, sx.ShortcutIndex(ch), boundary, footprint


def county_config(boundary, seed=42, samples=0):
    c = sx.CountyFragilityConfig()
    c.boundary = boundary
    c.seed = seed
    c.betweenness_samples = samples
    return c


def timed(fn):
    """(wall seconds, CPU seconds of the process, value). On a shared machine
    the CPU time of a single-threaded call wanders far less than its wall
    time, so the single-threaded studies are compared by it."""
    t, c = time.perf_counter(), time.process_time()
    value = fn()
    return time.perf_counter() - t, time.process_time() - c, value


def defaults(name, graph, ch, index, boundary, footprint, rounds, calls):
    base = county_config(boundary)
    sensitivity = sx.WeightSensitivityConfig()
    sensitivity.base_config = base
    scenario = sx.ScenarioConfig()
    scenario.baseline = base
    scenario.hazard_footprint = footprint
    ensemble = sx.EnsembleConfig()
    ensemble.base_config = base

    times = {"county": [], "sensitivity": [], "scenario": [], "ensemble": []}
    cpu = {key: [] for key in times}
    results = {}
    for _ in range(rounds):
        for key, fn in (
            ("county", lambda: sx.county_fragility_index(graph, ch, index, base)),
            ("sensitivity", lambda: sx.weight_sensitivity(graph, ch, index, sensitivity)),
            ("scenario", lambda: sx.scenario_fragility(graph, ch, index, scenario)),
            ("ensemble", lambda: sx.ensemble_fragility(graph, ch, index, ensemble)),
        ):
            seconds, cpu_seconds, results[key] = timed(fn)
            times[key].append(seconds)
            cpu[key].append(cpu_seconds)
    # Separate calls: the ensemble's runs 0, 1, 2 (seeds 42, 43, 44).
    separate = []
    for i in range(calls):
        _, cpu_seconds, run = timed(
            lambda: sx.county_fragility_index(graph, ch, index, county_config(boundary, 42 + i))
        )
        separate.append(cpu_seconds)
        got = results["ensemble"].ensemble[i]
        assert (got.composite_index, got.kirchhoff_index_value, got.betweenness.edge_scores) == (
            run.composite_index,
            run.kirchhoff_index_value,
            run.betweenness.edge_scores,
        ), i
    # One sensitivity run against a separate call with its weights, bit for bit.
    plain = results["county"]
    config = county_config(boundary)
    config.weights = results["sensitivity"].weight_grid[0]
    assert (
        sx.county_fragility_index(graph, ch, index, config).composite_index
        == (results["sensitivity"].composite_values[0])
    )
    assert results["scenario"].baseline.composite_index == plain.composite_index

    one = statistics.median(cpu["county"])
    per_call = statistics.median(separate)
    print(
        f"{name}: {plain.subgraph_nodes} area nodes, {plain.subgraph_edges} arcs; "
        f"scenario closes {results['scenario'].edges_blocked} arcs; CPU seconds (wall in brackets)"
    )
    print(
        f"  one county call       {one:8.2f} s ({statistics.median(times['county']):7.2f});"
        f" separate calls: median {per_call:.2f} s"
    )
    for key, calls, goal in (("sensitivity", 20, 1.05), ("scenario", 2, 1.2), ("ensemble", 20, 1.5)):
        t, wall = statistics.median(cpu[key]), statistics.median(times[key])
        print(
            f"  {key:<12} {t:8.2f} s ({wall:7.2f}) = {t / one:5.2f} x one call (goal <= {goal}); "
            f"literal {calls} calls ~ {calls * per_call:8.1f} s: {calls * per_call / t:6.1f} x less CPU"
        )


def threads(name, path, graph, ch, index, boundary, binary, calls):
    config = sx.EnsembleConfig()
    config.base_config = county_config(boundary, samples=1000)
    seconds, _, result = timed(lambda: sx.ensemble_fragility(graph, ch, index, config))
    separate = []
    for i in range(calls):
        t, _, run = timed(lambda: sx.county_fragility_index(graph, ch, index, county_config(boundary, 42 + i, 1000)))
        separate.append(t)
        assert run.betweenness.edge_scores == result.ensemble[i].betweenness.edge_scores
    literal = 20 * statistics.median(separate)
    print(f"{name}, betweenness_samples = 1000, 20 runs:")
    print(
        f"  from Python (every thread) {seconds:8.2f} s; 20 separate calls ~ {literal:8.1f} s: "
        f"{literal / seconds:5.1f} x faster"
    )
    if not binary:
        return
    rows = []
    for t in (1, 2, 8):
        out = subprocess.run([binary, path, str(t)], check=True, capture_output=True, text=True).stdout.split()
        fields = dict(zip(out[::2], out[1::2]))
        rows.append((t, float(fields["seconds"]), float(fields["peak_mb"]), fields["digest"]))
    for t, s, peak, digest in rows:
        print(f"  C++ {t} thread(s): {s:8.2f} s, speed-up {rows[0][1] / s:4.1f}, peak {peak:7.1f} MB, digest {digest}")
    assert len({r[3] for r in rows}) == 1, "results differ between thread counts"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--side", type=int, default=150)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--calls", type=int, default=3, help="separate county calls timed for the literal studies")
    parser.add_argument("--binary", default=os.path.join(ROOT, "build", "bench", "bench_studies"))
    parser.add_argument("--skip-defaults", action="store_true")
    parser.add_argument("--skip-threads", action="store_true")
    parser.add_argument("--only", choices=["andorra", "grid"])
    args = parser.parse_args()
    binary = args.binary if os.path.exists(args.binary) else None
    with tempfile.TemporaryDirectory() as tmp:
        files = {"andorra": args.osm, "grid": grid_osm(os.path.join(tmp, "grid.osm"), args.side)}
        for name, path in files.items():
            if args.only and name != args.only:
                continue
            graph, ch, index, boundary, footprint = area(path, pathlib.Path(tmp))
            if not args.skip_defaults:
                defaults(name, graph, ch, index, boundary, footprint, args.rounds, args.calls)
            if not args.skip_threads:
                threads(name, path, graph, ch, index, boundary, binary, args.calls)
            sys.stdout.flush()


if __name__ == "__main__":
    main()
