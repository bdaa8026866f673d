"""The arrays of a road graph, read back from the graph file it saves.

`Graph` shows Python its size but not its arrays; `graph.save(path)` writes
them all. The file holds, in the machine's byte order: the magic "SNTX", the
version (2) and a flag whose lowest bit says whether coordinates follow (three
unsigned 32-bit numbers); then offsets (N + 1 unsigned 32-bit numbers),
targets (E unsigned 32-bit numbers), weights (E 64-bit floats) and, with the
flag, coords (N pairs of 64-bit floats, latitude then longitude), each array
after its count as an unsigned 64-bit number. The edges of node u are
offsets[u] to offsets[u + 1] - 1, each going to targets[e] at weights[e].
"""

import os
import struct
import tempfile

import numpy as np


def read_graph_file(path):
    """offsets, targets, weights and coords of a graph file written by
    Graph.save; coords has one (latitude, longitude) row per node, and no row
    when the graph has no coordinates."""
    with open(path, "rb") as f:
        data = f.read()
    magic, version, flags = struct.unpack_from("=4sII", data)
    if magic != b"SNTX" or version != 2:
        raise ValueError(f"{path} is not a graph file of version 2")
    pos = 12

    def array(dtype, width):
        nonlocal pos
        (count,) = struct.unpack_from("=Q", data, pos)
        pos += 8
        values = np.frombuffer(data, dtype=dtype, count=count * width, offset=pos)
        pos += values.nbytes
        return values.reshape(count, width) if width > 1 else values

    offsets, targets, weights = array(np.uint32, 1), array(np.uint32, 1), array(np.float64, 1)
    coords = array(np.float64, 2) if flags & 1 else np.zeros((0, 2))
    return offsets, targets, weights, coords


def graph_arrays(graph):
    """offsets, targets, weights and coords of a Graph, through its file."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "graph.sntx")
        graph.save(path)
        return read_graph_file(path)
