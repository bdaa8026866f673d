"""Sontix example: a road-like graph, saved, loaded and searched.

    scripts/run-example.sh
"""

import os
import sys
import tempfile
import time

import _sontix as sx


def main():
    t0 = time.perf_counter()
    graph = sx.make_random_graph(20000, 50000, 1.0, 100.0, seed=42)
    print(f"generated {graph!r} in {time.perf_counter() - t0:.3f} s")
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "graph.sntx")
        graph.save(path)
        loaded = sx.Graph.load(path)
        print(f"saved and loaded {loaded!r} ({os.path.getsize(path)} bytes)")
    t0 = time.perf_counter()
    for target in (1, 100, 10000, 19999):
        print(f"  distance 0 -> {target}: {sx.dijkstra_pair(loaded, 0, target):.3f}")
    print(f"4 Dijkstra queries in {time.perf_counter() - t0:.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
