"""Polygons for the area analyses and what the tests check them with,
written independently of the library: an even-odd point-in-polygon test,
the great-circle distance, the nodes and arcs of an area and scipy's
distances over them with roads closed; and the comparison of two county
results that must agree."""

import math

import numpy as np
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _sontix as sx


def inside(lat, lon, ring):
    """Even-odd rule, written independently of the library."""
    pts = list(ring)
    if len(pts) < 3:
        return False
    if pts[-1] == pts[0]:
        pts = pts[:-1]
    crossings = 0
    for (alat, alon), (blat, blon) in zip(pts, pts[1:] + pts[:1]):
        if (alat > lat) != (blat > lat):
            x = alon + (lat - alat) / (blat - alat) * (blon - alon)
            if lon < x:
                crossings += 1
    return crossings % 2 == 1


def haversine(a, b):
    """Great-circle distance in metres between (lat, lon) points a and b, or
    between arrays of them (latitude and longitude along the last axis,
    broadcast against each other)."""
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    p1, p2 = np.radians(a[..., 0]), np.radians(b[..., 0])
    dlon = np.radians(b[..., 1] - a[..., 1])
    h = np.sin((p2 - p1) / 2) ** 2 + np.cos(p1) * np.cos(p2) * np.sin(dlon / 2) ** 2
    return 2 * 6371000.0 * np.arcsin(np.sqrt(h))


def area_of(edges, coords, ring):
    """(area nodes in full ids, ascending; area arcs in area ids)."""
    nodes = [v for v, (lat, lon) in enumerate(coords) if inside(lat, lon, ring)]
    local = {v: i for i, v in enumerate(nodes)}
    arcs = [(local[u], local[v], w) for u, v, w in edges if u in local and v in local]
    return nodes, arcs


def distances(n, arcs, closed=frozenset(), indices=None):
    """Distances by scipy's Dijkstra over the lightest of the arcs (u, v, w)
    from u to v, self-loops dropped and the roads in `closed` (frozensets
    {u, v}) left out both ways: all pairs, or the rows of `indices`."""
    best = {}
    for u, v, w in arcs:
        if frozenset((u, v)) not in closed and u != v:
            best[(u, v)] = min(w, best.get((u, v), math.inf))
    rows, cols = zip(*best) if best else ((), ())
    m = sp.csr_matrix((list(best.values()), (rows, cols)), shape=(n, n))
    return dijkstra(m, directed=True, indices=indices)


def polygon(points):
    p = sx.Polygon()
    p.vertices = [sx.Coord(lat, lon) for lat, lon in points]
    return p


def same_county_fields(a, b):
    """Every field but the composite (which holds the accessibility term)."""
    assert a.bridges.bridges == b.bridges.bridges
    assert a.betweenness.edge_scores == b.betweenness.edge_scores
    assert a.algebraic_connectivity == b.algebraic_connectivity
    assert a.kirchhoff_index_value == b.kirchhoff_index_value
    assert [(s.primary_distance, s.primary_path) for s in a.sampled_fragilities] == [
        (s.primary_distance, s.primary_path) for s in b.sampled_fragilities
    ]
    assert [
        (a.fragility_p25, a.fragility_p50, a.fragility_p75, a.fragility_p90, a.fragility_p99),
        (a.subgraph_nodes, a.subgraph_edges, a.entry_point_count),
    ] == [
        (b.fragility_p25, b.fragility_p50, b.fragility_p75, b.fragility_p90, b.fragility_p99),
        (b.subgraph_nodes, b.subgraph_edges, b.entry_point_count),
    ]
