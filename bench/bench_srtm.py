"""load_srtm_elevation against NumPy and scipy, side by side in one run.

A 1M-node graph spread over 16 tiles of 3601 samples (4 x 4 degrees, no
voids) is given heights by load_srtm_elevation and by the baseline: per tile,
numpy.fromfile(dtype='>i2') and scipy's RegularGridInterpolator (linear) on
the nodes of that tile. Rounds are interleaved and medians reported, with the
rise of the peak resident memory during each call, each call in a fresh
process so that no memory freed earlier is reused (the tiles are read once
before, so both read from the page cache).

    python bench/bench_srtm.py [--rounds 3] [--nodes 1000000]
"""

import argparse
import json
import math
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np
from scipy.interpolate import RegularGridInterpolator

import _sontix as sx

N = 3601
LATS = range(46, 50)
LONS = range(6, 10)


def status_kb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field):
                return int(line.split()[1])
    return 0


def peak_rise_mb(call):
    """Runs call(); returns its result, seconds and the rise of peak RSS (MB)."""
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    before = status_kb("VmRSS:")
    t0 = time.perf_counter()
    result = call()
    seconds = time.perf_counter() - t0
    return result, seconds, (status_kb("VmHWM:") - before) / 1024


def tile_name(lat, lon):
    return f"N{lat:02d}E{lon:03d}.hgt"


def write_tiles(folder, seed=3):
    rng = np.random.default_rng(seed)
    base = np.add.outer(np.arange(N, dtype=np.int32), np.arange(N, dtype=np.int32)) // 4
    for lat in LATS:
        for lon in LONS:
            grid = base + rng.integers(0, 200, size=(N, N), dtype=np.int32) + 100 * (lat - 46) + 10 * lon
            grid.astype(">i2").tofile(os.path.join(folder, tile_name(lat, lon)))


def point_graph(folder, count, seed=4, write=True):
    rng = np.random.default_rng(seed)
    coords = np.column_stack([rng.uniform(46.0, 50.0, count), rng.uniform(6.0, 10.0, count)])
    path = os.path.join(folder, "points.sntx")
    if not write:
        return sx.Graph.load(path), coords
    with open(path, "wb") as f:
        f.write(b"SNTX" + struct.pack("<II", 2, 1))
        for array in (np.zeros(count + 1, "<u4"), np.zeros(0, "<u4"), np.zeros(0, "<f8"), coords.astype("<f8")):
            f.write(struct.pack("<Q", len(array)))
            f.write(array.tobytes())
    return sx.Graph.load(path), coords


def baseline(folder, coords):
    heights = np.full(len(coords), math.nan)
    cell_lat, cell_lon = np.floor(coords[:, 0]).astype(int), np.floor(coords[:, 1]).astype(int)
    axis = np.linspace(0.0, 1.0, N)
    for lat in LATS:
        for lon in LONS:
            mask = (cell_lat == lat) & (cell_lon == lon)
            grid = np.fromfile(os.path.join(folder, tile_name(lat, lon)), dtype=">i2").reshape(N, N)
            # Row 0 is the northern edge: flip so that latitude ascends.
            interp = RegularGridInterpolator((lat + axis, lon + axis), grid[::-1], method="linear")
            heights[mask] = interp(coords[mask])
            del grid, interp
    return heights


def measure(folder, which):
    """One call in this (fresh) process: seconds and peak memory rise."""
    graph, coords = point_graph(folder, int(os.environ["NODES"]), write=False)
    if which == "ours":
        result, seconds, rise = peak_rise_mb(lambda: sx.load_srtm_elevation(graph, folder))
        np.save(os.path.join(folder, "ours.npy"), np.array(result.node_elevation))
    else:
        result, seconds, rise = peak_rise_mb(lambda: baseline(folder, coords))
        np.save(os.path.join(folder, "numpy.npy"), result)
    print(json.dumps({"seconds": seconds, "rise": rise}))


def run(folder, which, nodes):
    out = subprocess.run(
        [sys.executable, __file__, "--measure", which, "--folder", folder],
        check=True,
        capture_output=True,
        text=True,
        env=dict(os.environ, NODES=str(nodes)),
    )
    figures = json.loads(out.stdout)
    return figures["seconds"], figures["rise"]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--nodes", type=int, default=1000000)
    parser.add_argument("--measure")
    parser.add_argument("--folder")
    args = parser.parse_args()
    if args.measure:
        measure(args.folder, args.measure)
        return
    with tempfile.TemporaryDirectory() as folder:
        write_tiles(folder)
        graph, coords = point_graph(folder, args.nodes)
        baseline(folder, coords[:1000])  # warm the page cache
        ours, theirs = [], []
        for _ in range(args.rounds):
            ours.append(run(folder, "ours", args.nodes))
            theirs.append(run(folder, "numpy", args.nodes))
        heights, expected = np.load(os.path.join(folder, "ours.npy")), np.load(os.path.join(folder, "numpy.npy"))
        t_ours, m_ours = statistics.median(s for s, _ in ours), statistics.median(m for _, m in ours)
        t_base, m_base = statistics.median(s for s, _ in theirs), statistics.median(m for _, m in theirs)
        print(
            f"load_srtm_elevation: {args.nodes} nodes over 16 tiles of {N} samples,"
            f" medians of {args.rounds} interleaved rounds"
        )
        print(f"  load_srtm_elevation  {t_ours:7.3f} s   peak memory rise {m_ours:7.1f} MB (goal <= 52 MB)")
        print(f"  numpy + scipy        {t_base:7.3f} s   peak memory rise {m_base:7.1f} MB")
        print(
            f"  time ratio {t_ours / t_base:.2f} (goal <= 1); every tile kept at once would take"
            f" {16 * N * N * 2 / 1e6:.0f} MB; largest difference {np.max(np.abs(heights - expected)):.2e} m"
        )


if __name__ == "__main__":
    main()
