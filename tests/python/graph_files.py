"""Graphs through the graph file (SNTX, version 2): reading a graph's arrays
back, coordinates included, and making graphs that carry coordinates (the
Python constructors take none)."""

import struct

import numpy as np

import _sontix as sx


def read_back(graph, folder):
    """offsets, targets, weights, coords of a graph, through its saved file."""
    path = folder / "graph.sntx"
    graph.save(str(path))
    data = path.read_bytes()
    assert data[:4] == b"SNTX"
    version, has_coords = struct.unpack_from("<II", data, 4)
    pos = 12

    def array(dtype, width):
        nonlocal pos
        (count,) = struct.unpack_from("<Q", data, pos)
        pos += 8
        values = np.frombuffer(data, dtype=dtype, count=count * width, offset=pos)
        pos += values.nbytes
        return values.reshape(count, width) if width > 1 else values

    offsets, targets, weights = array(np.uint32, 1), array(np.uint32, 1), array(np.float64, 1)
    coords = array(np.float64, 2) if has_coords & 1 else np.zeros((0, 2))
    return offsets, targets, weights, coords


def graph_with_coords(tmp_path, n, edges, coords, name="g.sntx"):
    """A Graph carrying coordinates (lat, lon per node), through the graph
    file; returns it with its edges as stored (grouped by source)."""
    edges = sorted(edges, key=lambda e: e[0])  # stable: keeps each source's order
    offsets = np.zeros(n + 1, dtype=np.uint32)
    np.add.at(offsets, np.asarray([u for u, _, _ in edges], dtype=np.int64) + 1, 1)
    offsets = np.cumsum(offsets, dtype=np.uint32)

    def array(dtype, values):
        values = np.ascontiguousarray(values, dtype=dtype)
        return struct.pack("<Q", len(values)) + values.tobytes()

    flat = np.asarray(coords, dtype=np.float64).reshape(-1)
    blob = (
        b"SNTX"
        + struct.pack("<II", 2, 1)
        + array(np.uint32, offsets)
        + array(np.uint32, [v for _, v, _ in edges])
        + array(np.float64, [w for _, _, w in edges])
        + struct.pack("<Q", n)
        + flat.tobytes()
    )
    path = tmp_path / name
    path.write_bytes(blob)
    return sx.Graph.load(str(path)), edges


def two_way_grid_edges(side):
    """The edges of a side x side grid of two-way streets, node r * side + c:
    each street weighs 1 to 5, the same both ways."""
    one_way = [
        (v, u, 1.0 + (v * 7 + u) % 5)
        for v in range(side * side)
        for u in ([v + 1] if (v + 1) % side else []) + ([v + side] if v + side < side * side else [])
    ]
    return one_way + [(u, v, w) for v, u, w in one_way]


def two_way_grid_file(folder, side, step):
    """The grid of two_way_grid_edges at lat = r * step, lon = c * step, as
    the graph file folder / "grid.sntx"; returns its path."""
    coords = [(r * step, c * step) for r in range(side) for c in range(side)]
    graph_with_coords(folder, side * side, two_way_grid_edges(side), coords, name="grid.sntx")
    return folder / "grid.sntx"
