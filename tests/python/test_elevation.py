"""Heights from SRTM tiles, the elevation file, closure-risk tiers, seasonal
multipliers and the snap-quality report, from Python.

Tiles are written here with NumPy (big-endian int16, row 0 north, -32768 for
a void); graphs with coordinates come from OpenStreetMap XML fixtures. The
heights are checked against a NumPy transcription of the interpolation rule,
the tiers against a plain-Python transcription of the classification rule."""

import math
import os
import struct

import numpy as np
import pytest

import _sontix as sx
from graph_files import read_back
from osm_files import osm_xml, write

VOID = -32768


def write_tile(folder, name, grid):
    grid.astype(">i2").tofile(folder / name)


def point_graph(folder, coords):
    """A graph with one node per coordinate (consecutive nodes joined by a
    residential road) and the coordinates it holds, by node id."""
    nodes = {i + 1: c for i, c in enumerate(coords)}
    ways = [([i, i + 1], {"highway": "residential"}) for i in range(1, len(coords))]
    graph = sx.load_osm_graph(write(folder, "points.osm", osm_xml(nodes, ways)), sx.SpeedProfile.car())
    held = read_back(graph, folder)[3]
    assert len(held) == len(coords)
    return graph, held


def bilinear(grid, lat, lon):
    """The interpolation rule, on one tile whose south-west corner is
    floor(lat), floor(lon)."""
    n = grid.shape[0]
    lat_floor, lon_floor = math.floor(lat), math.floor(lon)
    row = (lat_floor + 1 - lat) * (n - 1)
    col = (lon - lon_floor) * (n - 1)
    r0, c0 = int(row), int(col)
    r1, c1 = min(r0 + 1, n - 1), min(c0 + 1, n - 1)
    s00, s01, s10, s11 = (int(grid[r, c]) for r, c in ((r0, c0), (r0, c1), (r1, c0), (r1, c1)))
    if s00 != VOID:
        if VOID in (s01, s10, s11):
            return float(s00)
        fr, fc = row - r0, col - c0
        return (s00 * (1 - fc) + s01 * fc) * (1 - fr) + (s10 * (1 - fc) + s11 * fc) * fr
    return next((float(s) for s in (s01, s10, s11) if s != VOID), math.nan)


def random_cell_points(rng, count, lat_floor=46, lon_floor=7):
    return [(lat_floor + rng.uniform(0.0001, 0.9999), lon_floor + rng.uniform(0.0001, 0.9999)) for _ in range(count)]


@pytest.mark.parametrize("n", [1201, 3601])
def test_plane_is_reproduced_at_every_node(tmp_path, n):
    plane = np.add.outer(np.arange(n, dtype=np.int32), 2 * np.arange(n, dtype=np.int32)) + 100
    write_tile(tmp_path, "N46E007.hgt", plane)
    rng = np.random.default_rng(n)
    coords = random_cell_points(rng, 60) + [(46.0, 7.5), (46.5, 7.0)]
    graph, held = point_graph(tmp_path, coords)
    heights = sx.load_srtm_elevation(graph, str(tmp_path)).node_elevation
    for (lat, lon), h in zip(held, heights):
        assert h == pytest.approx(100 + (47 - lat) * (n - 1) + 2 * (lon - 7) * (n - 1), abs=1e-9)


def test_random_grid_with_voids_equals_the_transcription(tmp_path):
    rng = np.random.default_rng(7)
    grid = rng.integers(-400, 4500, size=(1201, 1201))
    grid[rng.random(grid.shape) < 0.5] = VOID
    write_tile(tmp_path, "N46E007.hgt", grid)
    graph, held = point_graph(tmp_path, random_cell_points(rng, 400))
    elevation = sx.load_srtm_elevation(graph, str(tmp_path))
    expected = [bilinear(grid, lat, lon) for lat, lon in held]
    assert np.allclose(elevation.node_elevation, expected, rtol=0, atol=1e-9, equal_nan=True)
    assert any(math.isnan(h) for h in expected) and not all(math.isnan(h) for h in expected)
    for node, h in enumerate(expected):
        assert elevation.has_elevation(node) == (not math.isnan(h))


def test_void_rules_around_one_cell(tmp_path):
    # Each case places its four samples (s00, s01, s10, s11) around its own
    # node; the node sits a quarter of a cell right of and below s00.
    cases = [
        ((100, 200, 300, 400), 100 * 0.75 * 0.75 + 200 * 0.25 * 0.75 + 300 * 0.75 * 0.25 + 400 * 0.25 * 0.25),
        ((100, VOID, 300, 400), 100.0),
        ((100, 200, 300, VOID), 100.0),
        ((VOID, 200, 300, 400), 200.0),
        ((VOID, VOID, 300, 400), 300.0),
        ((VOID, VOID, VOID, 400), 400.0),
        ((VOID, VOID, VOID, VOID), math.nan),
    ]
    grid = np.full((1201, 1201), 7, dtype=np.int64)
    coords = []
    for i, (samples, _) in enumerate(cases):
        r, c = 100 + 50 * i, 200 + 30 * i
        grid[r, c], grid[r, c + 1], grid[r + 1, c], grid[r + 1, c + 1] = samples
        coords.append((47 - (r + 0.25) / 1200, 7 + (c + 0.25) / 1200))
    write_tile(tmp_path, "N46E007.hgt", grid)
    graph, held = point_graph(tmp_path, coords)
    heights = sx.load_srtm_elevation(graph, str(tmp_path)).node_elevation
    for (samples, expected), (lat, lon), h in zip(cases, held, heights):
        # The fixture's coordinates carry 7 decimals, so the quarter is near.
        assert bilinear(grid, lat, lon) == pytest.approx(expected, abs=0.1, nan_ok=True), samples
        assert h == pytest.approx(bilinear(grid, lat, lon), abs=1e-9, nan_ok=True), samples


def test_tile_names_and_cell_borders(tmp_path):
    # Each tile's samples encode (tile, row, col), so a height tells which
    # sample was read.
    tiles = {"S01W071.hgt": 0, "N46W001.hgt": 1, "N46E007.hgt": 2}
    for name, k in tiles.items():
        r, c = np.mgrid[0:1201, 0:1201]
        write_tile(tmp_path, name, (k * 10000 + (r // 200) * 100 + c // 200))
    coords = [(-0.5, -70.2), (46.5, -0.5), (46.0, 7.0), (46.0, 7.9), (46.9, 7.0), (45.99, 7.5), (-1.5, -70.2)]
    graph, held = point_graph(tmp_path, coords)
    heights = sx.load_srtm_elevation(graph, str(tmp_path) + "/").node_elevation  # a doubled separator
    assert heights[0] == 0 * 10000 + (600 // 200) * 100 + 960 // 200  # row 600, col 960
    assert heights[1] == 10000 + 300 + 3
    assert heights[2] == 20000 + 600 + 0  # lat 46.0: southern row 1200, lon 7.0: western column
    assert heights[3] == 20000 + 600 + 5
    assert heights[4] == 20000 + 0 + 0
    assert math.isnan(heights[5]) and math.isnan(heights[6])  # N45E007 and S02W071 are absent


def test_unreadable_tiles_and_untouched_directories(tmp_path):
    graph, _ = point_graph(tmp_path, [(46.5, 7.5), (46.6, 7.6)])
    (tmp_path / "N46E007.hgt").write_bytes(b"\0" * 100)
    with pytest.raises(RuntimeError) as err:
        sx.load_srtm_elevation(graph, str(tmp_path))
    assert str(err.value) == f"Unexpected HGT file size: {tmp_path}/N46E007.hgt"
    os.remove(tmp_path / "N46E007.hgt")
    os.mkdir(tmp_path / "N46E007.hgt")
    with pytest.raises(RuntimeError, match="^Cannot open HGT file: "):
        sx.load_srtm_elevation(graph, str(tmp_path))
    with pytest.raises(ValueError):
        sx.load_srtm_elevation(graph, str(tmp_path) + "\0x")

    # A name too long for the file system fails the existence query, so it
    # shows whether the directory was asked at all.
    unreachable = "/tmp/" + "x" * 5000
    with pytest.raises(RuntimeError):
        sx.load_srtm_elevation(graph, unreachable)
    no_coords = sx.Graph.from_edges(3, [(0, 1, 1.0)])
    heights = sx.load_srtm_elevation(no_coords, unreachable).node_elevation
    assert len(heights) == 3 and all(math.isnan(h) for h in heights)
    assert len(sx.load_srtm_elevation(no_coords, str(tmp_path / "absent")).node_elevation) == 3


def test_tile_folder_must_be_a_directory(tmp_path):
    """A folder that is missing or is not one is refused by name; inside an
    existing one a missing tile leaves its nodes without a height."""
    graph, _ = point_graph(tmp_path, [(46.5, 7.5), (45.5, 7.5)])  # tiles N46E007 and N45E007
    (tmp_path / "empty").mkdir()
    (tmp_path / "tiles").mkdir()
    write_tile(tmp_path / "tiles", "N46E007.hgt", np.full((1201, 1201), 500))
    (tmp_path / "link").symlink_to(tmp_path / "tiles", target_is_directory=True)
    (tmp_path / "file").write_text("not a folder")
    os.mkfifo(tmp_path / "fifo")
    (tmp_path / "dangling").symlink_to(tmp_path / "gone")
    cases = [
        ("missing", ": no such directory"),
        ("missing/deeper", ": no such directory"),
        ("dangling", ": no such directory"),
        ("file", ": not a directory"),
        ("fifo", ": not a directory"),
        ("empty", [math.nan, math.nan]),
        ("tiles", [500.0, math.nan]),
        ("link", [500.0, math.nan]),
    ]
    for name, expected in cases:
        folder = str(tmp_path / name)
        if isinstance(expected, str):
            with pytest.raises(RuntimeError) as err:
                sx.load_srtm_elevation(graph, folder)
            assert str(err.value) == f"Cannot open SRTM directory: {folder}{expected}", name
        else:
            heights = sx.load_srtm_elevation(graph, folder).node_elevation
            assert np.array_equal(heights, expected, equal_nan=True), name


def test_elevation_data_queries():
    e = sx.elevation_from_array([100.0, math.nan])
    assert e.node_elevation[0] == 100.0 and math.isnan(e.node_elevation[1]) and len(e.node_elevation) == 2
    assert e.has_elevation(0) and not e.has_elevation(1) and not e.has_elevation(2)
    assert e.edge_max_elevation(0, 1) == 100.0 and e.edge_max_elevation(1, 0) == 100.0
    assert math.isnan(e.edge_max_elevation(0, 5)) and math.isnan(e.edge_max_elevation(1, 1))
    assert sx.elevation_from_array([900.0, 1250.0]).edge_max_elevation(0, 1) == 1250.0
    assert sx.elevation_from_array(np.arange(3.0)).node_elevation == [0.0, 1.0, 2.0]
    with pytest.raises(TypeError):
        e.has_elevation(-1)
    e.node_elevation.append(5.0)
    assert len(e.node_elevation) == 2


def test_elevation_file_round_trip_and_damage(tmp_path):
    heights = np.array([1250.5, math.nan, -0.0, 1e308, -430.0])
    heights.view(np.uint64)[1] = 0x7FF8000000001234  # a NaN with a payload
    path = str(tmp_path / "heights.sxel")
    assert sx.save_elevation(sx.elevation_from_array(heights), path) is None
    data = (tmp_path / "heights.sxel").read_bytes()
    assert data[:8] == b"SXEL" + struct.pack("<I", 1) and len(data) == 16 + 8 * len(heights)
    back = np.array(sx.load_elevation(path).node_elevation)
    assert back.view(np.uint64).tolist() == heights.view(np.uint64).tolist()

    sx.save_elevation(sx.elevation_from_array([]), path)
    assert sx.load_elevation(path).node_elevation == []

    damaged = tmp_path / "damaged.sxel"
    version2 = bytearray(data)
    version2[4] = 2
    huge = bytearray(data)
    huge[8:16] = struct.pack("<Q", 2**61)
    cases = [(data[:size], None) for size in range(len(data))] + [
        (bytes(version2), "Unsupported elevation version: 2"),
        (bytes(huge), "Failed to read vector data"),
        (b"SXRT" + data[4:], "Invalid magic: expected SXEL"),
    ]
    # Every message names the file it came from.
    for content, message in cases:
        damaged.write_bytes(content)
        with pytest.raises(RuntimeError) as err:
            sx.load_elevation(str(damaged))
        assert str(err.value).endswith(f"; in elevation file {damaged}")
        assert message is None or str(err.value) == f"{message}; in elevation file {damaged}"
    with pytest.raises(RuntimeError, match="Cannot open file for reading: "):
        sx.load_elevation(str(tmp_path / "absent.sxel"))
    with pytest.raises(RuntimeError, match="Cannot open file for writing: "):
        sx.save_elevation(sx.elevation_from_array([1.0]), str(tmp_path / "absent" / "x.sxel"))


def expected_tier(rank, a, b, thresholds, ranked):
    """Tier of an edge whose ends lie at heights a and b (NaN: unknown) and whose
    label has `rank` among the road ranks, when the config ranks labels
    (`ranked`); an unranked edge counts as rank 5."""
    moderate, high, severe = thresholds
    h = a if math.isnan(b) else b if math.isnan(a) else max(a, b)
    rank = rank if ranked else 5
    if math.isnan(h):
        return 1 if rank >= 5 else 0
    if h >= severe and rank > 3:
        return 3
    if h >= high and rank > 2:
        return 2
    return 1 if h >= moderate else 0


NAN = math.nan
TIER_CASES = [
    # (label, its road rank (5 when unranked), height of the source end, of the
    #  target end, tier with the defaults)
    ("motorway", 0, 2000.0, 2000.0, "MODERATE"),
    ("secondary", 3, 2000.0, 1900.0, "HIGH"),
    ("tertiary", 4, 1500.0, 1400.0, "SEVERE"),
    ("tertiary", 4, 1499.0, 1499.0, "HIGH"),
    ("residential", 5, 899.0, 100.0, "LOW"),
    ("residential", 5, 100.0, 900.0, "MODERATE"),
    ("service", 6, NAN, NAN, "MODERATE"),
    ("", 5, NAN, NAN, "MODERATE"),
    ("primary", 2, NAN, NAN, "LOW"),
    ("footway", 5, NAN, NAN, "MODERATE"),
    ("unclassified", 5, 1600.0, NAN, "SEVERE"),
    ("trunk", 1, NAN, 1250.0, "MODERATE"),
    ("secondary_link", 3, 1600.0, 0.0, "HIGH"),
    ("living_street", 6, 1200.0, 1200.0, "HIGH"),
    ("Motorway", 5, 1600.0, 1600.0, "SEVERE"),  # labels match exactly
    (None, 5, 800.0, 950.0, "MODERATE"),  # beyond the label list
]


def tier_graph():
    """Edge i runs from node 2i to node 2i + 1 (one edge per case, plus one
    whose ends lie beyond the heights)."""
    n = len(TIER_CASES)
    edges = [(2 * i, 2 * i + 1, 1.0) for i in range(n)] + [(2 * n, 2 * n + 1, 1.0)]
    heights = [h for _, _, a, b, _ in TIER_CASES for h in (a, b)]
    labels = [label for label, *_ in TIER_CASES if label is not None]
    return sx.Graph.from_edges(2 * n + 2, edges), sx.elevation_from_array(heights), labels


def test_closure_tiers_follow_the_rule():
    graph, elevation, labels = tier_graph()
    defaults = sx.classify_closure_risk(graph, elevation, labels)
    assert [t.name for t in defaults.edge_tiers[:-1]] == [tier for *_, tier in TIER_CASES]
    custom = sx.ClosureRiskConfig.defaults()
    custom.moderate_elevation, custom.high_elevation, custom.severe_elevation = 1000.0, 1700.0, 1100.0
    configs = [
        (sx.ClosureRiskConfig.defaults(), (900.0, 1200.0, 1500.0), True),
        (sx.ClosureRiskConfig(), (900.0, 1200.0, 1500.0), False),
        (custom, (1000.0, 1700.0, 1100.0), True),  # thresholds out of order
    ]
    for config, thresholds, ranked in configs:
        tiers = sx.classify_closure_risk(graph, elevation, labels, config).edge_tiers
        assert len(tiers) == graph.edge_count
        expected = [expected_tier(rank, a, b, thresholds, ranked) for _, rank, a, b, _ in TIER_CASES]
        expected.append(expected_tier(5, NAN, NAN, thresholds, ranked))  # ends beyond the heights
        assert [int(t) for t in tiers] == expected
        assert all(t == sx.ClosureRiskTier(v) for t, v in zip(tiers, expected))
    # The default-constructed config ranks nothing: a motorway at 1600 m is SEVERE.
    assert sx.classify_closure_risk(graph, elevation, labels, sx.ClosureRiskConfig()).edge_tiers[0] == (
        sx.ClosureRiskTier.SEVERE
    )
    # Without labels every edge has rank 5.
    no_labels = sx.classify_closure_risk(graph, elevation)
    assert [int(t) for t in no_labels.edge_tiers[:-1]] == [
        expected_tier(5, a, b, (900.0, 1200.0, 1500.0), True) for _, _, a, b, _ in TIER_CASES
    ]


def test_closure_config_copies():
    d = sx.ClosureRiskConfig.defaults()
    graph, elevation, labels = tier_graph()
    d.severe_elevation = 5000.0  # the class table stays
    tiers = sx.classify_closure_risk(graph, elevation, labels, d).edge_tiers
    assert tiers[0] == sx.ClosureRiskTier.MODERATE and tiers[2] == sx.ClosureRiskTier.HIGH
    assert d.severe_elevation == 5000.0
    first = sx.classify_closure_risk(graph, elevation, labels).edge_tiers
    with_defaults = sx.classify_closure_risk(graph, elevation, labels, config=sx.ClosureRiskConfig.defaults())
    assert with_defaults.edge_tiers == first
    assert sx.classify_closure_risk(graph, elevation, config=sx.ClosureRiskConfig()).edge_tiers == (
        sx.classify_closure_risk(graph, elevation).edge_tiers
    )
    with pytest.raises(TypeError):
        sx.classify_closure_risk(graph, elevation, "motorway")


def test_tier_fractions_and_seasonal_multipliers():
    graph, elevation, labels = tier_graph()
    risk = sx.classify_closure_risk(graph, elevation, labels)
    tiers = [int(t) for t in risk.edge_tiers]
    fractions = [risk.tier_fraction(t) for t in sx.ClosureRiskTier.__members__.values()]
    assert fractions == [tiers.count(v) / len(tiers) for v in range(4)]
    assert sum(fractions) == pytest.approx(1.0)
    with pytest.raises(TypeError):
        risk.tier_fraction(2)
    empty = sx.classify_closure_risk(sx.Graph.from_edges(3, []), elevation)
    assert empty.edge_tiers == []
    assert all(empty.tier_fraction(t) == 0.0 for t in sx.ClosureRiskTier.__members__.values())

    assert sx.seasonal_weight_multipliers(risk) == [(1.0, 1.0, 1.5, 3.0)[t] for t in tiers]
    assert sx.seasonal_weight_multipliers(risk, 2.0, 4.0, 8.0) == [(1.0, 2.0, 4.0, 8.0)[t] for t in tiers]
    assert sx.seasonal_weight_multipliers(risk, tier3_multiplier=5.0) == [(1.0, 1.0, 1.5, 5.0)[t] for t in tiers]
    assert sx.seasonal_weight_multipliers(empty) == []


def test_snap_quality_from_python():
    report = sx.snap_quality([])
    fields = [
        "total",
        "succeeded",
        "failed",
        "exact_node",
        "warned",
        "p50_distance_m",
        "p90_distance_m",
        "p95_distance_m",
        "p99_distance_m",
        "max_distance_m",
    ]
    assert [getattr(report, f) for f in fields] == [0] * 10
    assert sx.snap_quality(results=(), warn_threshold_m=10.0).total == 0
    for bad in ([object()], [1], None):
        with pytest.raises(TypeError):
            sx.snap_quality(bad)
