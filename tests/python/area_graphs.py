"""Polygons for the area analyses, and an even-odd point-in-polygon test
written independently of the library."""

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


def polygon(points):
    p = sx.Polygon()
    p.vertices = [sx.Coord(lat, lon) for lat, lon in points]
    return p
