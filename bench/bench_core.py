"""Foundation benchmarks: one-to-all Dijkstra against scipy, the NumPy graph
constructor against copying its arrays, and loading a graph file against
reading its bytes. Ratios are measured side by side in one run.

    python bench/bench_core.py [--side 1000]
"""

import argparse
import os
import tempfile
import time

import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx


def best_of(f, repeat=5):
    best = float("inf")
    for _ in range(repeat):
        t0 = time.perf_counter()
        f()
        best = min(best, time.perf_counter() - t0)
    return best


def grid_csr(side, seed=1):
    """side x side grid, both directions, random weights in [1, 100), plus one
    isolated node at the end so that a pair query to it settles everything."""
    rng = np.random.default_rng(seed)
    n = side * side
    ids = np.arange(n).reshape(side, side)
    pairs = [
        (ids[:, :-1].ravel(), ids[:, 1:].ravel()),
        (ids[:-1, :].ravel(), ids[1:, :].ravel()),
    ]
    src = np.concatenate([a for a, b in pairs] + [b for a, b in pairs])
    dst = np.concatenate([b for a, b in pairs] + [a for a, b in pairs])
    w_half = rng.uniform(1.0, 100.0, size=len(src) // 2)
    w = np.concatenate([w_half, w_half])
    order = np.argsort(src, kind="stable")
    src, dst, w = src[order], dst[order], w[order]
    offsets = np.zeros(n + 2, dtype=np.uint32)
    np.add.at(offsets, src + 1, 1)
    offsets = np.cumsum(offsets).astype(np.uint32)
    return offsets, dst.astype(np.uint32), w


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--side", type=int, default=1000)
    args = parser.parse_args()
    offsets, targets, weights = grid_csr(args.side)
    n = len(offsets) - 1
    print(f"grid {args.side}x{args.side}: {n} nodes, {len(targets)} edges")

    t_copy = best_of(lambda: (offsets.copy(), targets.copy(), weights.copy()))
    t_ctor = best_of(lambda: sx.Graph(offsets, targets, weights))
    print(
        f"Graph(offsets, targets, weights): {t_ctor * 1e3:8.1f} ms | copy of the 3 arrays "
        f"{t_copy * 1e3:6.1f} ms | ratio {t_ctor / t_copy:5.2f} (goal <= 3)"
    )

    g = sx.Graph(offsets, targets, weights)
    rows = np.repeat(np.arange(n), np.diff(offsets))
    matrix = scipy.sparse.csr_matrix((weights, (rows, targets)), shape=(n, n))
    t_scipy = best_of(lambda: scipy.sparse.csgraph.dijkstra(matrix, directed=True, indices=0), 3)
    t_ours = best_of(lambda: sx.dijkstra_pair(g, 0, n - 1), 3)  # node n-1 is isolated
    print(
        f"one-to-all Dijkstra: sontix {t_ours * 1e3:8.1f} ms | scipy {t_scipy * 1e3:8.1f} ms | "
        f"ratio {t_ours / t_scipy:5.2f} (goal <= 1)"
    )

    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "g.sntx")
        g.save(path)
        size = os.path.getsize(path)

        def read_bytes():
            with open(path, "rb") as f:
                f.read()

        t_read = best_of(read_bytes)
        t_load = best_of(lambda: sx.Graph.load(path))
        print(
            f"Graph.load ({size / 1e6:.0f} MB): {t_load * 1e3:8.1f} ms | reading the bytes once "
            f"{t_read * 1e3:6.1f} ms | ratio {t_load / t_read:5.2f}"
        )


if __name__ == "__main__":
    main()
