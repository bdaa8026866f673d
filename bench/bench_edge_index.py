"""Edge index and snapper against shapely's STRtree, side by side in one run.

Graphs: the Andorra road graph and a 1000x1000 grid with jittered
coordinates (both directions of every road: about 4M segments). This script
saves each graph and 100,000 query points (half node coordinates moved by up
to 100 m, half uniform over the bounding box), then alternates rounds of
shapely (STRtree over LineStrings of the same segments, query_nearest on the
same points) with runs of the C++ benchmark (build, snap, k-nearest, scans,
file load) and reports medians and ratios. Shapely measures planar degrees,
the index great-circle metres: their nearest edges are compared, not required
to agree.

    python bench/bench_edge_index.py [--rounds 3] [--side 1000] [--osm data/andorra.osm.pbf]
        [--bench build/bench/bench_edge_index]
"""

import argparse
import os
import statistics
import struct
import subprocess
import tempfile
import time

import numpy as np
import shapely

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def save_graph(path, offsets, targets, weights, coords):
    with open(path, "wb") as f:
        f.write(b"SNTX" + struct.pack("<II", 2, 1))
        for array in (offsets.astype("<u4"), targets.astype("<u4"), weights.astype("<f8"), coords.astype("<f8")):
            f.write(struct.pack("<Q", len(array)))
            f.write(array.tobytes())


def read_graph(path):
    data = open(path, "rb").read()
    _, has_coords = struct.unpack_from("<II", data, 4)
    pos = 12
    arrays = []
    for dtype, width in ((np.uint32, 1), (np.uint32, 1), (np.float64, 1), (np.float64, 2)):
        (count,) = struct.unpack_from("<Q", data, pos)
        pos += 8
        values = np.frombuffer(data, dtype=dtype, count=count * width, offset=pos)
        pos += values.nbytes
        arrays.append(values.reshape(count, width) if width > 1 else values)
    return arrays


def jittered_grid(side, seed=1):
    rng = np.random.default_rng(seed)
    i, j = np.divmod(np.arange(side * side), side)
    coords = np.column_stack(
        [46.0 + i * 0.001 + rng.uniform(-3e-4, 3e-4, i.size), 7.0 + j * 0.0013 + rng.uniform(-3e-4, 3e-4, i.size)]
    )
    ids = np.arange(side * side).reshape(side, side)
    a = np.concatenate([ids[:, :-1].ravel(), ids[:-1, :].ravel()])
    b = np.concatenate([ids[:, 1:].ravel(), ids[1:, :].ravel()])
    w = rng.uniform(1.0, 60.0, a.size)
    src, dst, weights = np.concatenate([a, b]), np.concatenate([b, a]), np.concatenate([w, w])
    order = np.argsort(src, kind="stable")
    offsets = np.concatenate([[0], np.cumsum(np.bincount(src, minlength=side * side))])
    return offsets, dst[order], weights[order], coords


def query_points(coords, count, seed=2):
    rng = np.random.default_rng(seed)
    half = count // 2
    moved = coords[rng.integers(0, len(coords), half)] + rng.uniform(-9e-4, 9e-4, (half, 2))
    lo, hi = coords.min(axis=0), coords.max(axis=0)
    uniform = lo + rng.random((count - half, 2)) * (hi - lo)
    return np.vstack([moved, uniform])


def shapely_round(lines, point_geoms):
    t0 = time.perf_counter()
    tree = shapely.STRtree(lines)
    build = time.perf_counter() - t0
    t0 = time.perf_counter()
    nearest = tree.query_nearest(point_geoms, all_matches=False)
    query = time.perf_counter() - t0
    return build, query / len(point_geoms), nearest[1]


def cpp_round(bench, graph_path, points_path, snaps_path):
    out = subprocess.run([bench, graph_path, points_path, snaps_path], capture_output=True, text=True, check=True)
    return {name: float(value) for name, value in (line.split() for line in out.stdout.splitlines())}


def measure(name, graph_path, points, bench, rounds, folder):
    offsets, targets, _, coords = read_graph(graph_path)
    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    # LineStrings in (lon, lat), the order shapely's planar distance expects.
    lines = shapely.linestrings(np.stack([coords[sources][:, ::-1], coords[targets][:, ::-1]], axis=1))
    point_geoms = shapely.points(points[:, ::-1])
    points_path = os.path.join(folder, "points.bin")
    points.astype("<f8").tofile(points_path)
    snaps_path = os.path.join(folder, "snaps.bin")

    ours, theirs = [], []
    for _ in range(rounds):
        theirs.append(shapely_round(lines, point_geoms))
        ours.append(cpp_round(bench, graph_path, points_path, snaps_path))
    med = {key: statistics.median(r[key] for r in ours) for key in ours[0]}
    shapely_build = statistics.median(r[0] for r in theirs)
    shapely_query = statistics.median(r[1] for r in theirs)

    snapped = np.fromfile(snaps_path, dtype="<u4").reshape(-1, 2)
    chosen = theirs[-1][2]
    same = (np.minimum(snapped[:, 0], snapped[:, 1]) == np.minimum(sources[chosen], targets[chosen])) & (
        np.maximum(snapped[:, 0], snapped[:, 1]) == np.maximum(sources[chosen], targets[chosen])
    )
    print(f"{name}: {int(med['segments'])} segments, {len(points)} points, medians of {rounds} interleaved rounds")
    print(
        f"  build          {med['build_s'] * 1e3:9.1f} ms   shapely STRtree {shapely_build * 1e3:9.1f} ms"
        f"   ratio {med['build_s'] / shapely_build:.2f} (goal <= 1)"
    )
    print(
        f"  memory         {med['bytes_per_edge']:9.2f} bytes per edge + 16 per node (goal <= 46);"
        f" build peak {med['build_peak_over_index']:.2f}x the index (goal <= 2)"
    )
    print(
        f"  snap           {med['snap_us']:9.3f} us    shapely query_nearest {shapely_query * 1e6:7.3f} us"
        f"   ratio {med['snap_us'] / (shapely_query * 1e6):.2f} (goal <= 1)"
    )
    print(f"  same road as shapely (planar degrees) for {same.mean() * 100:.2f}% of the points")
    for k in (1, 16, 256):
        print(
            f"  k={k:<4} query  {med[f'knn{k}_us']:9.3f} us    scan + partial sort {med[f'scan{k}_us']:10.1f} us"
            f"   {med[f'scan{k}_us'] / med[f'knn{k}_us']:8.0f}x faster (nearest agrees on"
            f" {med[f'scan{k}_agree'] * 100:.0f}% of the scanned sample)"
        )
    print(
        f"  index file     {med['index_file_mb']:.1f} MB: load {med['index_load_s'] * 1e3:.1f} ms,"
        f" read bytes once {med['index_read_s'] * 1e3:.1f} ms, ratio"
        f" {med['index_load_s'] / med['index_read_s']:.2f} (goal <= 1.5)"
    )


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--side", type=int, default=1000)
    parser.add_argument("--points", type=int, default=100000)
    parser.add_argument("--osm", default=os.path.join(ROOT, "data", "andorra.osm.pbf"))
    parser.add_argument("--bench", default=os.path.join(ROOT, "build", "bench", "bench_edge_index"))
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        if args.osm:
            path = os.path.join(folder, "osm.sntx")
            sx.load_osm_graph(args.osm, sx.SpeedProfile.car()).save(path)
            coords = read_graph(path)[3]
            measure(
                os.path.basename(args.osm), path, query_points(coords, args.points), args.bench, args.rounds, folder
            )
        path = os.path.join(folder, "grid.sntx")
        offsets, targets, weights, coords = jittered_grid(args.side)
        save_graph(path, offsets, targets, weights, coords)
        measure(
            f"jittered grid {args.side}x{args.side}",
            path,
            query_points(coords, args.points),
            args.bench,
            args.rounds,
            folder,
        )


if __name__ == "__main__":
    main()
