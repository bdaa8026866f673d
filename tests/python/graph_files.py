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
