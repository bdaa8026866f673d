"""Paths from Python: every parameter that names a file or a folder takes
what Python's own file functions take (str, bytes, os.PathLike, and a str
holding surrogate escapes, as os.fsdecode and os.listdir give an undecodable
name), and signatures show str.

Oracle: the same call with the plain str path, whose behaviour the other
test modules check; writers must write the same bytes, readers read the
same content. The files are written and read back here with Python's own
open() at os.fsencode of each form."""

import math
import os
import pathlib

import numpy as np
import pytest

import _sontix as sx
from graph_files import graph_with_coords, read_back


class StrPathLike:
    """An os.PathLike of our own, returning str."""

    def __init__(self, path):
        self.path = os.fsdecode(path)

    def __fspath__(self):
        return self.path


class BytesPathLike:
    """An os.PathLike of our own, returning bytes."""

    def __init__(self, path):
        self.path = os.fsencode(path)

    def __fspath__(self):
        return self.path


# Form name -> the form of a path given as bytes.
FORMS = {
    "str": os.fsdecode,
    "bytes": os.fsencode,
    "pathlib.Path": lambda b: pathlib.Path(os.fsdecode(b)),
    "PathLike str": StrPathLike,
    "PathLike bytes": BytesPathLike,
}
# File names: plain, and one that is not UTF-8 (a str form holds it as
# surrogate escapes, as os.fsdecode gives it).
NAMES = {"plain": b"g", "undecodable": b"g\xff\xfe"}

OSM = (
    "<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n"
    '  <node id="1" lat="42.5060000" lon="1.5200000"/>\n'
    '  <node id="2" lat="42.5060000" lon="1.5212000"/>\n'
    '  <node id="3" lat="42.5065000" lon="1.5230000"/>\n'
    '  <way id="10"><nd ref="1"/><nd ref="2"/><nd ref="3"/><tag k="highway" v="residential"/></way>\n'
    "</osm>\n"
)
SQUARE = [[[1.0, 42.0], [2.0, 42.0], [2.0, 43.0], [1.0, 43.0], [1.0, 42.0]]]


def geojson(id_key, label_key):
    props = f'{{"{id_key}": "AD-07", "{label_key}": "Andorra la Vella"}}'
    return (
        '{"type":"FeatureCollection","features":[{"type":"Feature","properties":'
        + props
        + ',"geometry":{"type":"Polygon","coordinates":'
        + str(SQUARE)
        + "}}]}"
    ).encode()


def regions_of(regions):
    return [(r.region_id, r.label, [(c.lat, c.lon) for c in r.boundary.vertices]) for r in regions]


def graph_arrays(graph, folder):
    return [a.tolist() for a in read_back(graph, folder)]


def ch_routes(ch):
    q = sx.CHQuery(ch)
    return repr(ch), [q.route(0, t).path for t in range(ch.num_nodes)]


def region_square():
    region = sx.RegionSpec()
    region.region_id, region.label = "AD-07", "Andorra la Vella"
    region.boundary = sx.Polygon()
    region.boundary.vertices = [sx.Coord(42.0, 1.0), sx.Coord(42.0, 2.0), sx.Coord(43.0, 2.0)]
    return region


def assignment_of(a):
    return list(a.region_index), [(r.region_id, r.label) for r in a.regions], list(a.region_node_counts)


# Readers: name -> (suffix, bytes of the input file, call(path), what the
# result holds). Each reads a file written at the path's bytes.
def readers(folder):
    grid = sx.make_grid_graph(3, 4)
    grid.save(str(folder / "grid.sntx"))
    ch = sx.build_ch(grid)
    ch.save(str(folder / "grid.ch"))
    a = sx.assign_nodes_to_regions(sx.make_grid_graph(2, 2), [region_square()])
    sx.save_region_assignment(a, str(folder / "a.sxqd"))
    sx.save_elevation(sx.elevation_from_array([1.5, math.nan, -3.0]), str(folder / "e.sxel"))
    table = {
        "Graph.load": (".sntx", (folder / "grid.sntx").read_bytes(), sx.Graph.load, lambda g: graph_arrays(g, folder)),
        "CH.load": (".ch", (folder / "grid.ch").read_bytes(), sx.CH.load, ch_routes),
        "Graph.from_csv": (
            ".csv",
            b"source,target,weight\na,b,1.5\nb,c,2\n",
            sx.Graph.from_csv,
            lambda g: graph_arrays(g, folder),
        ),
        "load_osm_graph": (
            ".osm",
            OSM.encode(),
            lambda p: sx.load_osm_graph(p, sx.SpeedProfile.car()),
            lambda g: graph_arrays(g, folder),
        ),
        "load_regions_geojson": (".geojson", geojson("GEOID", "NAMELSAD"), sx.load_regions_geojson, regions_of),
        "load_region_assignment": (".sxqd", (folder / "a.sxqd").read_bytes(), sx.load_region_assignment, assignment_of),
        "load_elevation": (
            ".sxel",
            (folder / "e.sxel").read_bytes(),
            sx.load_elevation,
            lambda e: np.array(e.node_elevation).tobytes(),
        ),
    }
    for name, id_key, label_key in [
        ("load_tiger_counties", "GEOID", "NAMELSAD"),
        ("load_tiger_states", "STATEFP", "NAME"),
        ("load_tiger_cbsas", "CBSAFP", "NAME"),
        ("load_tiger_places", "GEOID", "NAMELSAD"),
        ("load_tiger_urban_areas", "UACE10", "NAME10"),
    ]:
        table[name] = (".geojson", geojson(id_key, label_key), getattr(sx, name), regions_of)
    return table


READERS = [
    "Graph.load",
    "CH.load",
    "Graph.from_csv",
    "load_osm_graph",
    "load_regions_geojson",
    "load_tiger_counties",
    "load_tiger_states",
    "load_tiger_cbsas",
    "load_tiger_places",
    "load_tiger_urban_areas",
    "load_region_assignment",
    "load_elevation",
]


@pytest.mark.parametrize("name_kind", NAMES)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("reader", READERS)
def test_readers_take_every_path_form(tmp_path, reader, form, name_kind):
    suffix, content, call, held = readers(tmp_path)[reader]
    path = os.fsencode(tmp_path) + b"/" + NAMES[name_kind] + suffix.encode()
    with open(path, "wb") as f:
        f.write(content)
    plain = str(tmp_path / ("plain" + suffix))
    with open(plain, "wb") as f:
        f.write(content)
    assert held(call(FORMS[form](path))) == held(call(plain))


# Writers: name -> (call(path), the object written): the bytes must be
# those written at a plain str path, and they must read back.
def writers():
    grid = sx.make_grid_graph(3, 4)
    a = sx.assign_nodes_to_regions(sx.make_grid_graph(2, 2), [region_square()])
    return {
        "Graph.save": (grid.save, sx.Graph.load),
        "CH.save": (sx.build_ch(grid).save, sx.CH.load),
        "save_region_assignment": (lambda p: sx.save_region_assignment(a, p), sx.load_region_assignment),
        "save_elevation": (
            lambda p: sx.save_elevation(sx.elevation_from_array([2.0, 7.5]), p),
            sx.load_elevation,
        ),
    }


@pytest.mark.parametrize("name_kind", NAMES)
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("writer", ["Graph.save", "CH.save", "save_region_assignment", "save_elevation"])
def test_writers_take_every_path_form(tmp_path, writer, form, name_kind):
    write, read = writers()[writer]
    path = os.fsencode(tmp_path) + b"/" + NAMES[name_kind] + b".bin"
    plain = str(tmp_path / "plain.bin")
    write(FORMS[form](path))
    write(plain)
    with open(path, "rb") as f, open(plain, "rb") as g:
        assert f.read() == g.read()
    read(FORMS[form](path))  # and it reads back through the same form
    assert sorted(os.listdir(os.fsencode(tmp_path))) == sorted([NAMES[name_kind] + b".bin", b"plain.bin"])


@pytest.mark.parametrize("name_kind", NAMES)
@pytest.mark.parametrize("form", FORMS)
def test_srtm_folder_takes_every_path_form(tmp_path, form, name_kind):
    graph, _ = graph_with_coords(tmp_path, 3, [(0, 1, 1.0), (1, 2, 1.0)], [(46.5, 7.5), (46.25, 7.75), (45.5, 7.5)])
    folder = os.fsencode(tmp_path) + b"/srtm_" + NAMES[name_kind]
    os.mkdir(folder)
    rows = np.arange(1201, dtype=np.int64)
    tile = (rows[:, None] * 3 + rows[None, :]).astype(">i2")  # a plane: height = 3 * row + column
    tile.tofile(os.path.join(folder, b"N46E007.hgt"))
    heights = sx.load_srtm_elevation(graph, FORMS[form](folder)).node_elevation
    # Row 600 (latitude 46.5) and column 600 (longitude 7.5); row 900 and
    # column 900 (46.25, 7.75); the third node's tile (N45E007) is absent.
    assert heights[:2] == [3 * 600 + 600, 3 * 900 + 900]
    assert math.isnan(heights[2])


# Paths the OSM reader refuses, in every form: standard input and URLs
# (which the reading library would fetch).
@pytest.mark.parametrize("form", FORMS)
@pytest.mark.parametrize("refused", [b"", b"-", b"http://example.org/a.osm.pbf", b"file:///tmp/a.osm.pbf"])
def test_osm_reader_refuses_stdin_and_urls_in_every_form(form, refused):
    if form == "pathlib.Path" and refused in (b"", b"http://example.org/a.osm.pbf"):
        pytest.skip("pathlib.Path turns these into other paths")
    with pytest.raises(ValueError, match="pbf_path"):
        sx.load_osm_graph(FORMS[form](refused), sx.SpeedProfile.car())


def test_what_open_refuses_is_refused_alike(tmp_path):
    class Failing:
        def __fspath__(self):
            raise KeyError("no path today")

    class NotAPath:
        def __fspath__(self):
            return 5

    # The PathLike's own error, and open()'s errors for the others.
    for bad, error in [
        (Failing(), KeyError),
        (NotAPath(), TypeError),
        ("\ud800", UnicodeEncodeError),  # a surrogate that escapes no byte
        (None, TypeError),
        (3.5, TypeError),
    ]:
        with pytest.raises(error):
            open(bad)
        with pytest.raises(error):
            sx.Graph.load(bad)
        with pytest.raises(error):
            sx.make_grid_graph(2, 2).save(bad)
    assert os.listdir(tmp_path) == []


@pytest.mark.parametrize(
    "function, parameter",
    [
        ("Graph.load", "path"),
        ("Graph.save", "path"),
        ("Graph.from_csv", "path"),
        ("CH.load", "path"),
        ("CH.save", "path"),
        ("load_osm_graph", "pbf_path"),
        ("load_regions_geojson", "geojson_path"),
        ("load_tiger_counties", "geojson_path"),
        ("load_tiger_states", "geojson_path"),
        ("load_tiger_cbsas", "geojson_path"),
        ("load_tiger_places", "geojson_path"),
        ("load_tiger_urban_areas", "geojson_path"),
        ("save_region_assignment", "path"),
        ("load_region_assignment", "path"),
        ("load_srtm_elevation", "srtm_dir"),
        ("save_elevation", "path"),
        ("load_elevation", "path"),
    ],
)
def test_signatures_show_paths_as_str(function, parameter):
    owner = sx
    for part in function.split("."):
        owner = getattr(owner, part)
    assert f"{parameter}: str" in owner.__doc__.splitlines()[0]
