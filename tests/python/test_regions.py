"""Regions from GeoJSON, node assignment, the region-assignment file, border
summaries and coarsening, from Python.

Oracles: shapely on each feature's first outer ring (the assignment), plain
loops over outgoing_edges (border summaries, boundary nodes, coarsening) and
NumPy (centroids). Real data: the parishes of the bundled Andorra extract."""

import json
import math
import struct

import numpy as np
import pytest
import shapely

import _sontix as sx
from graph_files import graph_with_coords, read_back
from region_fixtures import PARISHES, assignment_bytes, load_assignment


def write_geojson(tmp_path, features, name="regions.geojson"):
    path = tmp_path / name
    path.write_text(json.dumps({"type": "FeatureCollection", "features": features}))
    return str(path)


def feature(properties, geometry_type, coordinates):
    return {
        "type": "Feature",
        "properties": properties,
        "geometry": {"type": geometry_type, "coordinates": coordinates},
    }


def outer_ring(geometry):
    """The ring the library keeps: a Polygon's first, a MultiPolygon's first polygon's first."""
    rings = geometry["coordinates"] if geometry["type"] == "Polygon" else geometry["coordinates"][0]
    return rings[0]


def first_match(rings, lats, lons):
    """Index of the first ring (list of [lon, lat]) whose polygon contains each point, -1 for none."""
    result = np.full(len(lats), -1, dtype=np.int64)
    for r, ring in enumerate(rings):
        hit = shapely.contains_xy(shapely.Polygon(ring), lons, lats) & (result < 0)
        result[hit] = r
    return result


def specs(items):
    """RegionSpec objects from (id, label, [(lat, lon), ...])."""
    out = []
    for region_id, label, vertices in items:
        spec = sx.RegionSpec()
        spec.region_id, spec.label = region_id, label
        spec.boundary.vertices = [sx.Coord(lat, lon) for lat, lon in vertices]
        out.append(spec)
    return out


# ---------------------------------------------------------------- GeoJSON


#   lat 4 +-----------+      region "101": a square with a hole; the hole
#         |   +---+   |      does not count, so (2, 2) is in the region
#         |   | o |   |
#   lat 0 +-----------+      region "102.5": two squares, only the first
#       lon 0        4       counts, so (1, 21) is in no region
HANDWRITTEN = [
    feature(
        {"GEOID": 101, "NAMELSAD": "holed"},
        "Polygon",
        [[[0, 0], [4, 0], [4, 4], [0, 4], [0, 0]], [[1, 1], [3, 1], [3, 3], [1, 3], [1, 1]]],
    ),
    feature(
        {"GEOID": 102.5, "NAMELSAD": "two islands"},
        "MultiPolygon",
        [[[[10, 0], [12, 0], [12, 2], [10, 2], [10, 0]]], [[[20, 0], [22, 0], [22, 2], [20, 2], [20, 0]]]],
    ),
    feature({"GEOID": "short"}, "Polygon", [[[30, 0], [31, 1]]]),
    feature({"GEOID": "thin", "NAMELSAD": 7}, "Polygon", [[[40, 0], [41, 1], [40, 0]]]),
]


def test_handwritten_document_follows_the_first_outer_ring(tmp_path):
    path = write_geojson(tmp_path, HANDWRITTEN)
    regions = sx.load_regions_geojson(path)
    assert [(r.region_id, r.label) for r in regions] == [("101", "holed"), ("102.5", "two islands"), ("thin", "")]
    assert [(v.lat, v.lon) for v in regions[1].boundary.vertices] == [(0, 10), (0, 12), (2, 12), (2, 10), (0, 10)]
    assert len(regions[2].boundary.vertices) == 3

    points = [(2, 2), (0.5, 0.5), (1, 11), (1, 21), (3.5, 3.5), (50, 50), (1.5, 2.5)]
    graph, _ = graph_with_coords(tmp_path, len(points), [], points)
    a = sx.assign_nodes_to_regions(graph, regions[:2])
    rings = [outer_ring(f["geometry"]) for f in HANDWRITTEN[:2]]
    lats, lons = np.array(points, dtype=float).T
    assert a.region_index == first_match(rings, lats, lons).tolist() == [0, 0, 1, -1, 0, -1, 0]
    assert a.region_node_counts == [4, 1] and a.unassigned_count == 2
    assert [a.region_id_of(v) for v in range(len(points))] == ["101", "101", "102.5", "", "101", "", "101"]
    assert a.region_id_of(node=1) == "101"
    with pytest.raises(IndexError):
        a.region_id_of(len(points))


@pytest.mark.parametrize(
    "features, message",
    [
        ([{"properties": {}, "geometry": None}], "[json.exception.type_error.306] cannot use value() with null"),
        (
            [{"properties": {}, "geometry": {"type": 1}}],
            "[json.exception.type_error.302] type must be string, but is number",
        ),
        (
            [feature({}, "Polygon", 7)],
            "[json.exception.type_error.305] cannot use operator[] with a numeric argument with number",
        ),
        (
            [feature({}, "MultiPolygon", [True])],
            "[json.exception.type_error.305] cannot use operator[] with a numeric argument with boolean",
        ),
        (
            [feature({}, "Polygon", [[[0, 0], [1, None], [1, 1]]])],
            "[json.exception.type_error.302] type must be number, but is null",
        ),
        (
            [feature({}, "Polygon", [[[0, 0], {"a": 1, "b": 2}, [1, 1]]])],
            "[json.exception.type_error.305] cannot use operator[] with a numeric argument with object",
        ),
    ],
)
def test_library_errors_keep_their_texts(tmp_path, features, message):
    path = write_geojson(tmp_path, features)
    with pytest.raises(RuntimeError) as error:
        sx.load_regions_geojson(path)
    assert str(error.value) == message + "; in GeoJSON file " + path


def test_malformed_missing_and_trailing(tmp_path):
    bad = tmp_path / "bad.geojson"
    bad.write_text('{"features": [}')
    with pytest.raises(RuntimeError, match=r"^\[json\.exception\.parse_error\.101\] parse error at line 1, column 15"):
        sx.load_regions_geojson(str(bad))
    missing = str(tmp_path / "missing.geojson")
    for load in (sx.load_regions_geojson, sx.load_tiger_counties, sx.load_tiger_urban_areas):
        with pytest.raises(RuntimeError) as error:
            load(missing)
        assert str(error.value) == "Cannot open GeoJSON file: " + missing
    # A file is read up to the end of its first JSON value.
    trailing = tmp_path / "trailing.geojson"
    trailing.write_text(json.dumps({"features": HANDWRITTEN}) + "\n{ not json")
    assert len(sx.load_regions_geojson(str(trailing))) == 3
    # Roots that hold no feature array give no regions.
    for root in ([], {}, {"features": {}}, 5):
        path = tmp_path / "root.geojson"
        path.write_text(json.dumps(root))
        assert sx.load_regions_geojson(str(path)) == []


def test_deep_documents_raise_or_load(tmp_path):
    square = [[[0, 0], [1, 0], [1, 1], [0, 0]]]

    def load(text):
        path = tmp_path / "deep.geojson"
        path.write_text(text)
        return sx.load_regions_geojson(str(path))

    def with_id(id_text):
        return '{"features":[{"properties":{"GEOID":%s},"geometry":{"type":"Polygon","coordinates":%s}}]}' % (
            id_text,
            json.dumps(square),
        )

    assert load(with_id("[" * 64 + "]" * 64))[0].region_id == "[" * 64 + "]" * 64
    with pytest.raises(RuntimeError, match="more than 64 levels"):
        load(with_id("[" * 65 + "]" * 65))
    deep = "[" * 100_000 + "]" * 100_000
    with pytest.raises(RuntimeError):
        load(with_id(deep))
    assert load(with_id('{"a":1}').replace('"GEOID"', '"other":%s,"GEOID"' % deep))[0].region_id == '{"a":1}'
    assert load(deep) == []
    with pytest.raises(RuntimeError):
        load("[" * 100_000)


def test_tiger_presets_read_their_property_pairs(tmp_path):
    properties = {
        "GEOID": "g",
        "NAMELSAD": "gn",
        "STATEFP": "s",
        "NAME": "n",
        "CBSAFP": "c",
        "UACE10": "u",
        "NAME10": "un",
    }
    path = write_geojson(tmp_path, [feature(properties, "Polygon", [[[0, 0], [1, 0], [1, 1], [0, 0]]])])
    presets = {
        sx.load_tiger_counties: ("GEOID", "NAMELSAD"),
        sx.load_tiger_states: ("STATEFP", "NAME"),
        sx.load_tiger_cbsas: ("CBSAFP", "NAME"),
        sx.load_tiger_places: ("GEOID", "NAMELSAD"),
        sx.load_tiger_urban_areas: ("UACE10", "NAME10"),
    }
    for preset, (id_property, label_property) in presets.items():
        config = sx.GeoJSONLoadConfig()
        config.region_id_property, config.label_property = id_property, label_property
        expected = sx.load_regions_geojson(path, config)
        got = preset(geojson_path=path)
        assert [(r.region_id, r.label, [(v.lat, v.lon) for v in r.boundary.vertices]) for r in got] == [
            (r.region_id, r.label, [(v.lat, v.lon) for v in r.boundary.vertices]) for r in expected
        ]
        assert got[0].region_id == properties[id_property] and got[0].label == properties[label_property]
    assert sx.load_regions_geojson(path)[0].region_id == "g"


# ---------------------------------------------------------------- assignment


def test_assignment_arguments_and_copies(tmp_path):
    graph, _ = graph_with_coords(tmp_path, 2, [(0, 1, 1.0)], [(0.5, 0.5), (5, 5)])
    square = specs([("sq", "square", [(0, 0), (0, 1), (1, 1), (1, 0)])])
    a = sx.assign_nodes_to_regions(graph, tuple(square))
    assert a.region_index == [0, -1]
    square[0].region_id = "changed"
    square[0].boundary.vertices = []
    assert a.regions[0].region_id == "sq" and a.region_id_of(0) == "sq"
    assert len(a.regions[0].boundary.vertices) == 4
    assert a.region_index is not a.region_index and a.region_index == a.region_index
    for bad in ("abc", [sx.Polygon()], [None], None):
        with pytest.raises(TypeError):
            sx.assign_nodes_to_regions(graph, bad)
    empty = sx.assign_nodes_to_regions(graph, [])
    assert empty.region_index == [-1, -1] and empty.regions == [] and empty.unassigned_count == 2
    # A graph without coordinates: every node unassigned.
    bare = sx.assign_nodes_to_regions(sx.make_grid_graph(2, 2), square)
    assert bare.region_index == [-1] * 4 and bare.region_node_counts == [0]


# Ids name the regions in what is built from them (a reduced graph's
# central_of, the pairs of inter-region fragility, a coarse graph's
# region_ids): two regions with one id are refused where the regions enter.
# Regions without an id ("") may be many.
REPEATED_IDS = [
    (["W", "W"], (0, 1, "W")),
    (["A", "W", "B", "W", "W"], (1, 3, "W")),
    (["X", "Y", "Y", "X"], (1, 2, "Y")),
    (["Sant Julià", "Sant Julià"], (0, 1, "Sant Julià")),
    (["", "", "W", ""], None),
    (["W", "w", "W ", " W"], None),
]


@pytest.mark.parametrize(("ids", "repeated"), REPEATED_IDS)
def test_regions_sharing_an_id_are_refused_where_they_enter(tmp_path, ids, repeated):
    graph, _ = graph_with_coords(tmp_path, 3, [(0, 1, 1.0), (1, 2, 1.0)], [(0.5, 0.5), (5, 5), (0.25, 0.75)])
    regions = specs([(rid, f"region {k}", [(0, 0), (0, 1), (1, 1), (1, 0)]) for k, rid in enumerate(ids)])
    path = tmp_path / "regions.sxqd"
    path.write_bytes(assignment_bytes([0, -1, 0], ids))  # the file written here, not by the library
    if repeated is None:
        a = sx.assign_nodes_to_regions(graph, regions)
        assert a.region_index == [0, -1, 0] and [r.region_id for r in a.regions] == ids
        loaded = sx.load_region_assignment(str(path))
        assert loaded.region_index == [0, -1, 0] and [r.region_id for r in loaded.regions] == ids
        coarse = sx.coarsen_graph(graph, loaded, sx.summarize_border_edges(graph, loaded))
        assert coarse.region_ids == ids
        return
    first, second, rid = repeated
    message = f'regions {first} and {second} have the id "{rid}"; region ids must be distinct'
    with pytest.raises(ValueError) as error:
        sx.assign_nodes_to_regions(graph, regions)
    assert str(error.value) == message
    with pytest.raises(RuntimeError) as error:
        sx.load_region_assignment(str(path))
    assert str(error.value) == f"{message}; in region assignment file {path}"


def test_option_values_convert():
    config = sx.AssignmentConfig()
    config.seed = 2**64 - 1
    with pytest.raises(TypeError):
        config.seed = 2**64
    pair = sx.RegionPair()
    pair.region_a = -1
    assert pair.region_a == -1
    c = sx.CoarseningConfig()
    for bad in (-1, 2**32):
        with pytest.raises(TypeError):
            c.min_border_edges = bad
    spec = sx.RegionSpec()
    with pytest.raises(TypeError):
        spec.boundary = None


@pytest.fixture(scope="module")
def andorra(andorra_graph, andorra_boundaries, tmp_path_factory):
    features = json.loads(andorra_boundaries.read_text())["features"]
    _, _, _, coords = read_back(andorra_graph, tmp_path_factory.mktemp("andorra_graph"))
    config = sx.GeoJSONLoadConfig()
    config.region_id_property, config.label_property = "ISO3166-2", "name"
    regions = sx.load_regions_geojson(str(andorra_boundaries), config)
    return andorra_graph, features, regions, coords


def test_andorra_assignment_equals_shapely_first_match(andorra):
    graph, features, regions, coords = andorra
    assert [r.region_id for r in regions] == PARISHES + ["", ""]
    assert [r.label for r in regions[7:]] == ["Santa Coloma", "Andorra"]
    lats, lons = coords[:, 0], coords[:, 1]
    rings = [outer_ring(f["geometry"]) for f in features]
    near = np.zeros(len(lats), dtype=bool)
    for ring in rings:
        near |= shapely.dwithin(shapely.LinearRing(ring), shapely.points(lons, lats), 1e-9)

    for order in (list(range(9)), [7] + list(range(7)) + [8]):
        listed = [regions[i] for i in order]
        a = sx.assign_nodes_to_regions(graph, listed)
        expected = first_match([rings[i] for i in order], lats, lons)
        got = np.array(a.region_index)
        assert np.array_equal(got[~near], expected[~near])
        assert a.region_node_counts == [int(np.count_nonzero(got == r)) for r in range(9)]
        assert a.unassigned_count == int(np.count_nonzero(got < 0))
    # Santa Coloma listed first takes nodes that its parish takes otherwise.
    village_first = np.array(a.region_index)
    parish_first = np.array(sx.assign_nodes_to_regions(graph, regions).region_index)
    took = village_first == 0
    assert took.sum() > 10
    assert set(parish_first[took].tolist()) == {PARISHES.index("AD-07")}
    assert near.sum() < 100 and np.count_nonzero(parish_first >= 0) > 0.8 * len(lats)


# ---------------------------------------------------------------- borders, coarsening


def edges_of(graph):
    return [(u, v, w) for u in range(graph.node_count) for v, w in sx.outgoing_edges(graph, u)]


def brute_border_summary(graph, index):
    pairs, unassigned, boundary = {}, 0, set()
    for u in range(graph.node_count):
        ru = index[u]
        if ru < 0:
            boundary.add(u)
        first = True
        for v, w in sx.outgoing_edges(graph, u):
            rv = index[v]
            if ru >= 0 and rv != ru and first:
                boundary.update((u, v))
                first = False
            if ru == rv:
                continue
            if ru < 0 or rv < 0:
                unassigned += 1
            else:
                pairs.setdefault((min(ru, rv), max(ru, rv)), []).append(w)
    return pairs, unassigned, boundary


@pytest.mark.parametrize("source", ["andorra", "random"])
def test_border_summary_and_boundary_nodes_equal_brute_force(source, andorra, tmp_path):
    if source == "andorra":
        graph, _, regions, _ = andorra
        a = sx.assign_nodes_to_regions(graph, regions[:7])
    else:
        graph = sx.make_random_graph(300, 700, seed=3)
        rng = np.random.default_rng(3)
        a = load_assignment(tmp_path, rng.integers(-1, 6, graph.node_count), [f"r{i}" for i in range(6)])
    pairs, unassigned, boundary = brute_border_summary(graph, a.region_index)
    result = sx.summarize_border_edges(graph, a)
    assert result.unassigned_edges == unassigned
    assert result.connected_pairs == len(pairs)
    assert result.total_border_edges == sum(len(w) for w in pairs.values())
    assert sx.boundary_nodes(graph, a) == boundary
    assert len(pairs) >= 5

    config = sx.CoarseningConfig()
    for min_edges in (1, 3, 40):
        config.min_border_edges = min_edges
        c = sx.coarsen_graph(graph, a, result, config)
        expected = sorted(
            (ra, rb, min(w)) for (x, y), w in pairs.items() if len(w) >= min_edges for ra, rb in ((x, y), (y, x))
        )
        assert edges_of(c.graph) == expected
    index = np.array(a.region_index)
    assert c.node_counts == a.region_node_counts
    assert c.region_ids == [r.region_id for r in a.regions] and c.region_labels == [r.label for r in a.regions]
    internal = [0] * len(a.regions)
    for u, v, _ in edges_of(graph):
        if index[u] >= 0 and index[u] == index[v]:
            internal[index[u]] += 1
    assert c.internal_edge_counts == internal

    # Centroids: the NumPy mean of the members' coordinates.
    _, _, _, coarse_coords = read_back(c.graph, tmp_path)
    if source == "andorra":
        _, _, _, coords = read_back(graph, tmp_path)
        for r in range(len(a.regions)):
            assert np.allclose(coarse_coords[r], coords[index == r].mean(axis=0), rtol=0, atol=1e-12)
    else:
        assert np.all(coarse_coords == 0)
    config.compute_centroids = False
    assert read_back(sx.coarsen_graph(graph, a, result, config).graph, tmp_path)[3].shape == (0, 2)


def test_coarsening_of_no_regions_and_graph_views(tmp_path):
    graph = sx.make_grid_graph(4, 4)
    empty = load_assignment(tmp_path, [-1] * 16, [])
    c = sx.coarsen_graph(graph, empty, sx.summarize_border_edges(graph, empty))
    assert c.graph is None and c.region_ids == [] and c.node_counts == [] and c.internal_edge_counts == []

    a = load_assignment(tmp_path, [0, 0, 1, 1] * 4, ["left", "right"])
    c = sx.coarsen_graph(graph, a, sx.summarize_border_edges(graph, a))
    view = c.graph
    assert c.graph is view and view.node_count == 2 and view.edge_count == 2
    del c
    assert repr(view) == "Graph(nodes=2, edges=2)"
    ch = sx.build_ch(view)
    assert sx.outgoing_edges(view, 0) == [(1, 1.0)]
    assert sx.CHQuery(ch).distance(0, 1) == 1.0
    q = sx.BlockedCHQuery(ch, sx.ShortcutIndex(ch), view)
    assert q.distance_blocking(0, 1, [(0, 1)]) == math.inf


def test_mismatched_objects_raise_value_error(tmp_path):
    graph = sx.make_grid_graph(4, 4)
    a = load_assignment(tmp_path, [0, 0, 1, 1] * 4, ["left", "right"])
    other = sx.make_grid_graph(3, 3)
    for call in (
        lambda: sx.boundary_nodes(other, a),
        lambda: sx.summarize_border_edges(other, a),
        lambda: sx.coarsen_graph(other, a, sx.summarize_border_edges(graph, a)),
    ):
        with pytest.raises(ValueError, match="does not belong to this graph"):
            call()
    # Border edges of an assignment with more regions than this one.
    wider = load_assignment(tmp_path, [0, 1, 2, 3] * 4, ["a", "b", "c", "d"], name="wider.sxqd")
    with pytest.raises(ValueError, match="not below the region count 2"):
        sx.coarsen_graph(graph, a, sx.summarize_border_edges(graph, wider))


# ---------------------------------------------------------------- assignment file


def test_region_file_round_trip(andorra, tmp_path):
    graph, _, regions, _ = andorra
    a = sx.assign_nodes_to_regions(graph, regions)
    path = str(tmp_path / "andorra.sxqd")
    assert sx.save_region_assignment(a, path) is None
    b = sx.load_region_assignment(path=path)
    assert b.region_index == a.region_index
    assert b.region_node_counts == a.region_node_counts and b.unassigned_count == a.unassigned_count
    assert [(r.region_id, r.label) for r in b.regions] == [(r.region_id, r.label) for r in a.regions]
    assert all(r.boundary.vertices == [] for r in b.regions)
    assert "Sant Julià de Lòria" in [r.label for r in b.regions]

    # No regions and nothing assigned: a 20-byte header and N values of -1.
    path = str(tmp_path / "empty.sxqd")
    sx.save_region_assignment(sx.assign_nodes_to_regions(sx.make_grid_graph(1, 3), []), path)
    with open(path, "rb") as f:
        assert f.read() == b"SXQD" + struct.pack("<IIII", 1, 3, 0, 3) + b"\xff" * 12


def test_region_file_faults(tmp_path):
    path = tmp_path / "a.sxqd"
    good = assignment_bytes([0, -1, 1, 1], ["a", "bb"], ["x", ""])
    path.write_bytes(good)
    assert sx.load_region_assignment(str(path)).region_index == [0, -1, 1, 1]
    invalid = f"Invalid region assignment file: {path}"
    for cut in range(len(good)):
        path.write_bytes(good[:cut])
        with pytest.raises(RuntimeError):
            sx.load_region_assignment(str(path))
    crafted = [
        assignment_bytes([0, 5], ["a", "b"], counts=[1, 1]),  # index 5 with R = 2
        assignment_bytes([0, 1], ["a", "b"], counts=[2, 0]),  # counts disagree
        assignment_bytes([0, -1], ["a", "b"], counts=[1, 0], unassigned=0),  # unassigned count disagrees
        b"SXQD" + struct.pack("<IIII", 1, 2**32 - 1, 0, 0),  # N = 2^32 - 1, 20 bytes
        b"SXQD" + struct.pack("<IIII", 1, 0, 2**32 - 1, 0),  # R = 2^32 - 1
        b"SXQD" + struct.pack("<IIIII", 1, 0, 1, 0, 0) + struct.pack("<I", 2**32 - 1) + b"abc",
    ]
    for blob in crafted:
        path.write_bytes(blob)
        with pytest.raises(RuntimeError) as error:
            sx.load_region_assignment(str(path))
        assert str(error.value) == invalid
    path.write_bytes(b"SNTX" + good[4:])
    with pytest.raises(RuntimeError) as error:
        sx.load_region_assignment(str(path))
    assert str(error.value) == f"Invalid region assignment file (bad magic): {path}"
    path.write_bytes(b"SXQD" + struct.pack("<IIII", 2, 0, 0, 0))
    with pytest.raises(RuntimeError) as error:
        sx.load_region_assignment(str(path))
    assert str(error.value) == f"Unsupported version 2; in region assignment file {path}"
    missing = str(tmp_path / "no" / "a.sxqd")
    with pytest.raises(RuntimeError) as error:
        sx.load_region_assignment(missing)
    assert str(error.value) == "Cannot open for reading: " + missing
    with pytest.raises(RuntimeError) as error:
        sx.save_region_assignment(load_assignment(tmp_path, [0], ["a"], name="one.sxqd"), missing)
    assert str(error.value) == "Cannot open for writing: " + missing
    with pytest.raises(TypeError):
        sx.save_region_assignment(None, str(path))
