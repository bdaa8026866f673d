"""Hierarchy files against their own rules. A file whose shortcut map disagrees with its arcs, or whose shortcuts
nest into more edges than it has original arcs, is refused at CH.load with a
RuntimeError naming it: each construction below crashed the shortcut index,
unpacked routes of millions of nodes or routed through non-edges, so each is
loaded in a child process under an address-space cap."""

import random

import numpy as np
import pytest

import _sontix as sx
from child_process import run_child
from graph_files import ranked_hierarchy, read_hierarchy, write_hierarchy
from random_graphs import random_grid_edges, scipy_distances

INVALID = 0xFFFFFFFF


# ---------------------------------------------------------------- crafted files


def doubling(nested):
    """Every ordered pair (x, y) of nodes below `nested` with min(x, y) >= 1 a
    shortcut through min(x, y) - 1, below both ends: a pair of minimum j
    unpacks into 2^j edges."""
    return [(x, y, min(x, y) - 1) for x in range(nested) for y in range(nested) if x != y and min(x, y) >= 1]


def crafted(folder, n, arcs, entries):
    """A version-4 file of n nodes ranked by id holding `arcs` and the map
    `entries` (source, target, middle)."""
    halves, levels, order = ranked_hierarchy(n, arcs)
    return write_hierarchy(
        folder / "crafted.sxch", 4, n, halves, levels, order, [((a << 32) | b, m) for a, b, m in entries]
    )


def wrapping(folder):
    # 57 KB: the shortcut index's per-edge counts summed to 2^64 + 16, so it
    # was sized 16 and its fill wrote far beyond (SIGSEGV).
    extra = [(70 + i, y, y - 1) for i, y in enumerate((9, 6, 2, 2))]
    return crafted(folder, 74, [], doubling(70) + extra)


def one_arc(nested):
    # N = 24 (6.5 KB): route(22, 23) of 4,194,305 nodes; N = 40: until
    # memory ran out.
    return lambda folder: crafted(folder, nested, [(nested - 2, nested - 1, 1.0, nested - 3)], doubling(nested))


def every_pair_an_arc(folder):
    # The map and the arcs agree; only the nesting is out of bounds.
    arcs = [(x, y, 1.0, INVALID if min(x, y) == 0 else min(x, y) - 1) for x in range(24) for y in range(24) if x != y]
    return crafted(folder, 24, arcs, [(a, b, m) for a, b, _, m in arcs])


def grid_map_emptied(folder):
    # route(0, 63) gave [0, 1, 3, 5, 21, 23, 55, 63], five hops no edges.
    path = folder / "grid.sxch"
    sx.build_ch(sx.make_grid_graph(8, 8)).save(str(path))
    n, halves, levels, order, _ = read_hierarchy(path)
    return write_hierarchy(path, 4, n, halves, levels, order, [])


CHILD = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import _sontix as sx

try:
    ch = sx.CH.load(sys.argv[1])
except RuntimeError as e:
    print("refused:", e)
    sys.exit(0)
n = ch.num_nodes
index = sx.ShortcutIndex(ch)
print("loaded; route of", len(sx.CHQuery(ch).route(n - 2, n - 1).path), "nodes")
"""


@pytest.mark.parametrize(
    "make, rule",
    [
        pytest.param(wrapping, "that is no arc", id="index counts wrapping"),
        pytest.param(one_arc(24), "that is no arc", id="one arc, 24 nodes"),
        pytest.param(one_arc(40), "that is no arc", id="one arc, 40 nodes"),
        pytest.param(every_pair_an_arc, "unpacks into more edges than the 46 original arcs", id="every pair an arc"),
        pytest.param(grid_map_emptied, "has no shortcut map entry", id="grid, map emptied"),
    ],
)
def test_crafted_files_are_refused_at_load_naming_the_file(tmp_path, make, rule):
    path = make(tmp_path)
    out = run_child(CHILD, path, timeout=60).strip()
    assert out.startswith("refused: Invalid CH file: "), out
    assert rule in out and str(path) in out


def test_every_version_routes_along_edges_and_older_files_unpack_too(tmp_path):
    """A built hierarchy written in each older layout loads with the same map
    (version 1 stores none: the arcs' middles give it), and its routes step
    along the graph's edges with scipy's distance."""
    side = 8
    edges = random_grid_edges(side, random.Random(4), (1, 10))
    n = side * side
    graph = sx.Graph.from_edges(n, edges)
    weight = {}
    for u, v, w in edges:
        weight[(u, v)] = min(w, weight.get((u, v), np.inf))
    exact = scipy_distances(n, edges)
    path = tmp_path / "grid.sxch"
    sx.build_ch(graph).save(str(path))
    n, halves, levels, order, entries = read_hierarchy(path)
    routes = {}
    for version in (1, 2, 3, 4):
        loaded = sx.CH.load(
            str(write_hierarchy(tmp_path / f"v{version}.sxch", version, n, halves, levels, order, entries))
        )
        q = sx.CHQuery(loaded)
        for s, t in [(0, n - 1), (n - 1, 0), (7, 56), (19, 44)]:
            r = q.route(s, t)
            assert r.path[0] == s and r.path[-1] == t
            assert sum(weight[(u, v)] for u, v in zip(r.path, r.path[1:])) == r.distance == exact[s, t]
            routes.setdefault((s, t), r.path)
            assert r.path == routes[(s, t)]
        assert sx.validate(graph, q, "exhaustive").passed
