"""Road graphs from OpenStreetMap files, speed profiles, edge categories and
confidence scores, from Python.

Fixtures are OSM XML written into a temporary folder (plain, gzip, bzip2).
Loaded graphs are read back through Graph.save and compared, by node
coordinates, with edges and travel times computed here independently."""

import math

import numpy as np
import pytest

import _sontix as sx
from area_graphs import haversine
from graph_files import read_back
from osm_files import osm_xml, write

CAR = {
    "motorway": 110.0,
    "motorway_link": 60.0,
    "trunk": 90.0,
    "trunk_link": 50.0,
    "primary": 70.0,
    "primary_link": 45.0,
    "secondary": 60.0,
    "secondary_link": 40.0,
    "tertiary": 50.0,
    "tertiary_link": 35.0,
    "residential": 30.0,
    "unclassified": 40.0,
    "service": 20.0,
    "living_street": 10.0,
}

#   1 ==== 2 ==== 3        residential, two-way
#          |
#          v 4             primary, oneway=yes
#          v 5             motorway, oneway=no (one-way all the same)
#          ‖ 6             residential, oneway=-1 (two-way)
#          v 7             service, oneway=true
#          v 8             tertiary, oneway=1
#          : 9             track (not in the car table)
NODES = {
    1: (42.5060, 1.5200),
    2: (42.5060, 1.5212),
    3: (42.5065, 1.5230),
    4: (42.5050, 1.5212),
    5: (42.5040, 1.5215),
    6: (42.5031, 1.5215),
    7: (42.5020, 1.5209),
    8: (42.5011, 1.5201),
    9: (42.5000, 1.5200),
}
WAYS = [
    ([1, 2, 3], {"highway": "residential", "name": "Carrer Major"}),
    ([2, 4], {"highway": "primary", "oneway": "yes"}),
    ([4, 5], {"highway": "motorway", "oneway": "no"}),
    ([5, 6], {"highway": "residential", "oneway": "-1"}),
    ([6, 7], {"highway": "service", "oneway": "true"}),
    ([7, 8], {"highway": "tertiary", "oneway": "1"}),
    ([8, 9], {"highway": "track"}),
]
ONE_WAY = {"yes", "true", "1"}


def expected_edges(nodes, ways, speeds, bidirectional=True):
    """Sorted (from id, to id, seconds), straight from the one-way rules."""
    edges = []
    for refs, tags in ways:
        highway = tags.get("highway")
        if highway not in speeds:
            continue
        one_way = tags.get("oneway") in ONE_WAY or highway in ("motorway", "motorway_link")
        for a, b in zip(refs, refs[1:]):
            seconds = haversine(nodes[a], nodes[b]) / (speeds[highway] / 3.6)
            edges.append((a, b, seconds))
            if bidirectional and not one_way:
                edges.append((b, a, seconds))
    return sorted(edges)


def edges_by_id(graph, folder, nodes):
    offsets, targets, weights, coords = read_back(graph, folder)
    by_coord = {(round(lat, 7), round(lon, 7)): i for i, (lat, lon) in nodes.items()}
    ids = [by_coord[(round(lat, 7), round(lon, 7))] for lat, lon in coords]
    assert len(ids) == graph.node_count
    edges = []
    for u in range(graph.node_count):
        for e in range(offsets[u], offsets[u + 1]):
            edges.append((ids[u], ids[targets[e]], float(weights[e])))
    return sorted(edges)


def assert_same_edges(actual, expected):
    assert [(a, b) for a, b, _ in actual] == [(a, b) for a, b, _ in expected]
    for (a, b, got), (_, _, want) in zip(actual, expected):
        assert got == pytest.approx(want, rel=1e-9), (a, b)


@pytest.mark.parametrize("name", ["roads.osm", "roads.osm.gz", "roads.osm.bz2"])
def test_edges_weights_and_one_way_rules(tmp_path, name):
    path = write(tmp_path, name, osm_xml(NODES, WAYS))
    graph = sx.load_osm_graph(path, sx.SpeedProfile.car())
    assert graph.node_count == 8  # node 9 ends only the track
    assert_same_edges(edges_by_id(graph, tmp_path, NODES), expected_edges(NODES, WAYS, CAR))


def test_speed_table_decides_what_loads(tmp_path):
    path = write(tmp_path, "roads.osm", osm_xml(NODES, WAYS))
    assert sx.load_osm_graph(path, {}).edge_count == 0
    # An int speed is taken as a float; a class outside the car table loads
    # when the table has it.
    speeds = {"primary": 50, "track": 15.5}
    graph = sx.load_osm_graph(path, speeds)
    assert_same_edges(edges_by_id(graph, tmp_path, NODES), expected_edges(NODES, WAYS, speeds))


@pytest.mark.parametrize(
    "path",
    [
        "",
        "-",
        "http://example.org/a.osm.pbf",
        "https://example.org/a.osm.pbf",
        "ftp://example.org/a.osm.pbf",
        "file:///tmp/a.osm.pbf",
        "roads.osm\0.pbf",
    ],
)
def test_stdin_and_urls_are_refused(path):
    with pytest.raises(ValueError, match="pbf_path"):
        sx.load_osm_graph(path, sx.SpeedProfile.car())


# 5e-324 km/h is 0 m/s, and below about 4e-301 km/h half the globe takes an
# infinite time: both would give weights that are not finite.
@pytest.mark.parametrize("speed", [0, 0.0, -30.0, math.nan, math.inf, -math.inf, 5e-324, 1e-310, 3e-301])
def test_speeds_must_give_finite_weights(tmp_path, speed):
    path = write(tmp_path, "roads.osm", osm_xml(NODES, WAYS))
    speeds = dict(CAR, track=speed)
    with pytest.raises(ValueError, match="'track'"):
        sx.load_osm_graph(path, speeds)


def test_the_slowest_speeds_give_finite_weights_that_load_back(tmp_path):
    # A segment a quarter of the way round the globe takes a finite time at
    # 5e-301 km/h (half the globe would too); a way that repeats its node
    # gives a zero-length segment, which takes 0 s.
    nodes = {**NODES, 10: (-20.0, 120.0)}
    ways = WAYS + [([1, 1, 10], {"highway": "residential"})]
    speeds = dict(CAR, residential=5e-301, primary=1e-300)
    graph = sx.load_osm_graph(write(tmp_path, "slow.osm", osm_xml(nodes, ways)), speeds)
    assert_same_edges(edges_by_id(graph, tmp_path, nodes), expected_edges(nodes, ways, speeds))
    weights = read_back(graph, tmp_path)[2]
    assert np.all(np.isfinite(weights)) and weights.max() > 1e300 and weights.min() == 0.0
    graph.save(str(tmp_path / "slow.sntx"))
    assert sx.Graph.load(str(tmp_path / "slow.sntx")).edge_count == graph.edge_count


def test_reading_errors_are_runtime_errors(tmp_path):
    missing = dict(NODES)
    del missing[9]  # the track still references it
    cases = {
        "missing.osm": (osm_xml(missing, WAYS), "location for one or more nodes not found"),
        "way_first.osm": (osm_xml(NODES, WAYS, nodes_first=False), "location for one or more nodes not found"),
        "roads.unknown": ("x", "Could not detect file format"),
        "bad.osm.pbf": ("not a pbf", None),
    }
    for name, (text, message) in cases.items():
        with pytest.raises(RuntimeError, match=message):
            sx.load_osm_graph(write(tmp_path, name, text), CAR)
    with pytest.raises(RuntimeError, match="Open failed for"):
        sx.load_osm_graph(str(tmp_path / "absent.osm.pbf"), CAR)


def test_wrong_argument_types(tmp_path):
    path = write(tmp_path, "roads.osm", osm_xml(NODES, WAYS))
    for speeds in ([("primary", 50.0)], {"primary": "50"}, {1: 50.0}, None):
        with pytest.raises(TypeError):
            sx.load_osm_graph(path, speeds)


def test_bundled_extract_loads_the_same_every_time(tmp_path, data_dir):
    path = f"{data_dir}/monaco.osm.pbf"
    first = sx.load_osm_graph(path, sx.SpeedProfile.car())
    second = sx.load_osm_graph(path, sx.SpeedProfile.car())
    assert first.node_count > 1000 and first.edge_count > first.node_count
    a, b = read_back(first, tmp_path), read_back(second, tmp_path)
    for x, y in zip(a, b):
        assert np.array_equal(x, y)
    offsets, targets, weights, coords = a
    assert np.all(np.isfinite(weights)) and np.all(weights >= 0)
    assert coords.shape == (first.node_count, 2)


def test_speed_profile_car():
    car = sx.SpeedProfile.car()
    assert car == CAR
    assert all(type(v) is float for v in car.values())
    del car["motorway"]
    assert sx.SpeedProfile.car() == CAR


def test_osm_config_fields():
    config = sx.OSMConfig()
    config.pbf_path = "roads.osm.pbf"
    config.speed_profile = {"primary": 50}
    config.bidirectional = False
    config.speed_profile["trunk"] = 80.0  # a copy: the record keeps its table
    assert (config.pbf_path, config.speed_profile, config.bidirectional) == ("roads.osm.pbf", {"primary": 50.0}, False)
    with pytest.raises(TypeError):
        config.speed_profile = [("primary", 50.0)]


def test_edge_category_labels():
    labels = sx.EdgeCategoryLabels()
    with pytest.raises(TypeError):
        labels.categories = [0, 300]
    assert labels.categories == []
    labels.categories = [6, 0, 255]
    labels.categories.append(1)  # a new list on every read
    assert labels.categories == [6, 0, 255]

    from_strings = sx.EdgeCategoryLabels.from_strings
    assert from_strings(["motorway", "primary"], {"primary": 2}).categories == [255, 2]
    assert from_strings(["motorway", "primary"], {"primary": 2}, 7).categories == [7, 2]
    assert from_strings(labels=[], rank_map={}, default_rank=0).categories == []
    ranks = sx.EdgeCategoryLabels.osm_road_ranks()
    assert from_strings(["primary_link", "Primary", ""], ranks).categories == [2, 255, 255]
    for bad in (256, -1):
        with pytest.raises(TypeError):
            from_strings(["primary"], {"primary": bad})


def test_osm_road_ranks():
    assert sx.EdgeCategoryLabels.osm_road_ranks() == {
        "motorway": 0,
        "motorway_link": 0,
        "trunk": 1,
        "trunk_link": 1,
        "primary": 2,
        "primary_link": 2,
        "secondary": 3,
        "secondary_link": 3,
        "tertiary": 4,
        "tertiary_link": 4,
        "residential": 5,
        "unclassified": 5,
        "service": 6,
        "living_street": 6,
    }


def test_confidence_from_array_and_weight_multiplier():
    conf = sx.confidence_from_array([0.25, 1.0])
    assert conf.scores == [0.25, 1.0]
    assert [conf.weight_multiplier(i) for i in range(3)] == [1.75, 1.0, 1.0]
    with pytest.raises(TypeError):
        conf.weight_multiplier(-1)
    assert sx.confidence_from_array([]).scores == []
    assert sx.confidence_from_array([]).weight_multiplier(0) == 1.0
    assert sx.confidence_from_array([3.0]).weight_multiplier(0) == -1.0
    assert sx.confidence_from_array(values=np.array([0.5, 2])).scores == [0.5, 2.0]
    with pytest.raises(TypeError):
        sx.confidence_from_array("0.5")


def test_estimate_osm_confidence_takes_no_python_metadata(tmp_path):
    graph = sx.load_osm_graph(write(tmp_path, "roads.osm", osm_xml(NODES, WAYS)), CAR)
    for metadata in (None, {}, [["highway"]]):
        with pytest.raises(TypeError):
            sx.estimate_osm_confidence(graph, metadata)
