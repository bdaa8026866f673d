"""Graphs through the graph file (SNTX, version 2): reading a graph's arrays
back, coordinates included, and making graphs that carry coordinates (the
Python constructors take none). The reader is the example's
(examples/graph_arrays.py), so that there is one."""

import os
import struct
import sys

import numpy as np
import scipy.sparse as sp

import _sontix as sx

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir, "examples"))
from graph_arrays import read_graph_file  # noqa: E402


def read_back(graph, folder):
    """offsets, targets, weights, coords of a graph, through its saved file
    (coords has no row when the graph has no coordinates)."""
    path = folder / "graph.sntx"
    graph.save(str(path))
    return read_graph_file(path)


def csr_of(graph, folder):
    """A graph as a scipy CSR matrix of its arrays as stored (parallel edges
    not merged), then the arrays: matrix, offsets, targets, weights, coords."""
    offsets, targets, weights, coords = read_back(graph, folder)
    n = graph.node_count
    return sp.csr_matrix((weights, targets, offsets), shape=(n, n)), offsets, targets, weights, coords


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


# ---------------------------------------------------------------- hierarchy files (SXCH)


def _counted(dtype, values):
    values = np.ascontiguousarray(values, dtype=dtype)
    return struct.pack("<Q", len(values)) + values.tobytes()


def read_hierarchy(path):
    """The arrays of a hierarchy file of version 4: (num_nodes, halves, levels,
    order, entries), each half (offsets, targets, weights, middles), entries
    the map's (key, middle) pairs in file order."""
    data = path.read_bytes()
    assert data[:4] == b"SXCH" and struct.unpack_from("<I", data, 4)[0] == 4
    (n,) = struct.unpack_from("<I", data, 8)
    pos = 12

    def array(dtype):
        nonlocal pos
        (count,) = struct.unpack_from("<Q", data, pos)
        values = np.frombuffer(data, dtype=dtype, count=count, offset=pos + 8)
        pos += 8 + values.nbytes
        return values

    halves = [tuple(array(t) for t in (np.uint32, np.uint32, np.float64, np.uint32)) for _ in range(2)]
    levels, order = array(np.uint32), array(np.uint32)
    (m,) = struct.unpack_from("<I", data, pos)
    entries = [struct.unpack_from("<QI", data, pos + 4 + 12 * i) for i in range(m)]
    return n, halves, levels, order, entries


def write_hierarchy(path, version, n, halves, levels, order, entries):
    """A hierarchy file of `version` (1 to 4) holding these arrays; versions 1
    and 2 store targets and weights as 16-byte records, 1 to 3 levels in 16
    bits, and version 1 no map."""
    blob = b"SXCH" + struct.pack("<II", version, n)
    for offsets, targets, weights, middles in halves:
        blob += _counted(np.uint32, offsets)
        if version <= 2:
            records = np.zeros(len(targets), dtype=[("target", "<u4"), ("pad", "<u4"), ("weight", "<f8")])
            records["target"], records["weight"] = targets, weights
            blob += struct.pack("<Q", len(records)) + records.tobytes()
        else:
            blob += _counted(np.uint32, targets) + _counted(np.float64, weights)
        blob += _counted(np.uint32, middles)
    blob += _counted(np.uint16 if version <= 3 else np.uint32, levels) + _counted(np.uint32, order)
    if version >= 2:
        blob += struct.pack("<I", len(entries)) + b"".join(struct.pack("<QI", k, m) for k, m in entries)
    path.write_bytes(blob)
    return path


def ranked_hierarchy(n, arcs):
    """Halves, levels and order of n nodes ranked by id that hold `arcs`
    (source, target, weight, middle), each stored at its lower end."""
    halves = []
    for up in (True, False):
        at = [[] for _ in range(n)]
        for a, b, w, m in arcs:
            if (a < b) == up:
                at[min(a, b)].append((b if up else a, w, m))
        flat = [arc for node in at for arc in node]
        offsets = np.cumsum([0] + [len(node) for node in at])
        halves.append((offsets, [t for t, _, _ in flat], [w for _, w, _ in flat], [m for _, _, m in flat]))
    return halves, range(n), range(n)
