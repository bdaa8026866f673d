"""Fixtures of the region tests.

- The administrative boundaries of the bundled Andorra extract, exported to
  GeoJSON with pyosmium: the seven parishes (admin_level 7, id ISO3166-2,
  label name), then the village of Santa Coloma (level 8) and the country
  (level 2), each a MultiPolygon as the area builder assembles it.
- A 30 x 30 grid with one-way streets, and four square regions over it.
- Region-assignment files written byte by byte, so tests can load any
  assignment (the module makes RegionAssignment objects only by assigning
  nodes or by loading such a file).
"""

import json
import struct

import numpy as np

import _sontix as sx
from graph_files import graph_with_coords

PARISHES = ["AD-02", "AD-03", "AD-04", "AD-05", "AD-06", "AD-07", "AD-08"]

SIDE = 30
STEP = 0.001  # degrees between grid nodes


def one_way_grid(tmp_path):
    """A SIDE x SIDE grid at lat = row * STEP, lon = col * STEP: rows 3, 9,
    15, ... run east only, columns 4, 10, 16, ... north only, the rest both
    ways; integer weights from 1 to 9."""
    rng = np.random.default_rng(30)
    edges = []
    node = lambda r, c: r * SIDE + c
    for r in range(SIDE):
        for c in range(SIDE):
            if c + 1 < SIDE:
                w = float(rng.integers(1, 10))
                edges.append((node(r, c), node(r, c + 1), w))
                if r % 6 != 3:
                    edges.append((node(r, c + 1), node(r, c), w))
            if r + 1 < SIDE:
                w = float(rng.integers(1, 10))
                edges.append((node(r, c), node(r + 1, c), w))
                if c % 6 != 4:
                    edges.append((node(r + 1, c), node(r, c), w))
    coords = [(r * STEP, c * STEP) for r in range(SIDE) for c in range(SIDE)]
    graph, _ = graph_with_coords(tmp_path, SIDE * SIDE, edges, coords, name="grid.sntx")
    return graph


def quadrants():
    """Four square regions meeting between rows and columns 14 and 15."""
    half, far = 14.5 * STEP, 29.5 * STEP
    boxes = [(-STEP, -STEP, half, half), (-STEP, half, half, far), (half, -STEP, far, half), (half, half, far, far)]
    out = []
    for k, (lat0, lon0, lat1, lon1) in enumerate(boxes):
        spec = sx.RegionSpec()
        spec.region_id, spec.label = f"Q{k}", f"quadrant {k}"
        spec.boundary.vertices = [
            sx.Coord(lat0, lon0),
            sx.Coord(lat0, lon1),
            sx.Coord(lat1, lon1),
            sx.Coord(lat1, lon0),
        ]
        out.append(spec)
    return out


def export_admin_boundaries(pbf_path, out_path):
    import osmium

    factory = osmium.geom.GeoJSONFactory()
    parishes, village, country = [], [], []

    class Areas(osmium.SimpleHandler):
        def area(self, area):
            tags = area.tags
            if tags.get("boundary") != "administrative":
                return
            level, name = tags.get("admin_level"), tags.get("name")
            keep = {
                "7": parishes,
                "8": village if name == "Santa Coloma" else None,
                "2": country if name == "Andorra" else None,
            }.get(level)
            if keep is None:
                return
            properties = {"name": name, "admin_level": level}
            if tags.get("ISO3166-2"):
                properties["ISO3166-2"] = tags.get("ISO3166-2")
            keep.append(
                {"type": "Feature", "properties": properties, "geometry": json.loads(factory.create_multipolygon(area))}
            )

    Areas().apply_file(str(pbf_path), locations=True)
    parishes.sort(key=lambda f: f["properties"]["ISO3166-2"])
    assert [f["properties"]["ISO3166-2"] for f in parishes] == PARISHES
    assert len(village) == 1 and len(country) == 1
    features = parishes + village + country
    out_path.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    return features


def assignment_bytes(index, ids, labels=None, unassigned=None, counts=None):
    """The bytes of a region-assignment file for these indices (-1 =
    unassigned) and region ids; counts follow the indices unless given."""
    index = np.asarray(index, dtype=np.int32)
    labels = labels if labels is not None else [""] * len(ids)
    if counts is None:
        counts = [int(np.count_nonzero(index == r)) for r in range(len(ids))]
    if unassigned is None:
        unassigned = int(np.count_nonzero(index < 0))
    blob = b"SXQD" + struct.pack("<IIII", 1, len(index), len(ids), unassigned)
    blob += index.tobytes() + np.asarray(counts, dtype=np.uint32).tobytes()
    for region_id, label in zip(ids, labels):
        for text in (region_id.encode(), label.encode()):
            blob += struct.pack("<I", len(text)) + text
    return blob


def load_assignment(tmp_path, index, ids, labels=None, name="assignment.sxqd"):
    path = tmp_path / name
    path.write_bytes(assignment_bytes(index, ids, labels))
    return sx.load_region_assignment(str(path))
