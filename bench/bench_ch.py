"""Cost of calling CHQuery from Python, measured side by side in one run:

- the call overhead: q.distance(s, s) returns before any search, so its time
  is the price of crossing into the module (argument conversion, id checks,
  result conversion), minus the cost of the loop itself;
- random distance calls from Python against the same calls batched in one
  distance_matrix call (which runs the searches without Python in between);
- distance_matrix of k x k against k * k distance calls.

    python bench/bench_ch.py [--side 300] [--osm data/andorra.osm.pbf]
"""

import argparse
import os
import random
import time

import numpy as np

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def per_call(f, pairs):
    t0 = time.perf_counter()
    for s, t in pairs:
        f(s, t)
    return (time.perf_counter() - t0) / len(pairs)


def random_weight_grid(side, seed=1):
    """side x side grid, both directions, one weight in [1, 100) per road."""
    rng = np.random.default_rng(seed)
    ids = np.arange(side * side).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    w = rng.uniform(1.0, 100.0, len(a))
    src, dst, weights = np.concatenate([a, b]), np.concatenate([b, a]), np.concatenate([w, w])
    order = np.argsort(src, kind="stable")
    offsets = np.concatenate([[0], np.cumsum(np.bincount(src, minlength=side * side))])
    return sx.Graph(offsets.astype(np.uint32), dst[order].astype(np.uint32), weights[order])


def measure(name, graph, calls=200000, k=300):
    n = graph.node_count
    t0 = time.perf_counter()
    ch = sx.build_ch(graph)
    print(f"{name}: {graph!r}, build_ch {time.perf_counter() - t0:.2f} s, {ch!r}")
    q = sx.CHQuery(ch)
    rng = random.Random(42)
    same = [(v, v) for v in (rng.randrange(n) for _ in range(calls))]
    loop = per_call(lambda s, t: None, same)
    overhead = per_call(q.distance, same) - loop
    print(f"  call overhead of CHQuery.distance: {overhead * 1e6:.3f} us (loop itself {loop * 1e6:.3f} us)")

    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(min(calls, 50000))]
    python_call = per_call(q.distance, pairs) - loop
    print(f"  random CHQuery.distance from Python: {python_call * 1e6:.2f} us per call")

    origins = [rng.randrange(n) for _ in range(k)]
    destinations = [rng.randrange(n) for _ in range(k)]
    t0 = time.perf_counter()
    m = q.distance_matrix(origins, destinations)
    matrix_time = time.perf_counter() - t0
    t0 = time.perf_counter()
    calls_matrix = np.array([[q.distance(o, d) for d in destinations] for o in origins])
    calls_time = time.perf_counter() - t0
    assert np.array_equal(m, calls_matrix)
    print(
        f"  distance_matrix {k}x{k}: {matrix_time:.3f} s; {k * k} distance calls: {calls_time:.3f} s;"
        f" speed-up {calls_time / matrix_time:.1f}x (same numbers)"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=300)
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    args = parser.parse_args()
    measure(f"grid {args.side}x{args.side}, random weights", random_weight_grid(args.side))
    if args.osm:
        measure(args.osm, sx.load_osm_graph(args.osm, sx.SpeedProfile.car()))


if __name__ == "__main__":
    main()
