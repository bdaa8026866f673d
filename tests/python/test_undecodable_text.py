"""Paths and file contents that are not UTF-8: every reader and writer raises
its own error (RuntimeError naming the file, with undecodable bytes written
as \\xNN) when it is called, never UnicodeDecodeError, and never a string
that fails later when Python reads it. Oracle for the assignment file's ids
and labels: Python's own strict UTF-8 decoder."""

import os
import random
import struct

import pytest

import _sontix as sx


def escaped(path):
    """A bytes path as the messages show it: UTF-8 where it decodes, \\xNN elsewhere."""
    return path.decode("utf-8", "backslashreplace")


def assignment_file(ids_and_labels, index=(0, -1)):
    """A region-assignment file: node entries `index`, one region per (id, label) pair of bytes."""
    r = len(ids_and_labels)
    counts = [sum(1 for i in index if i == k) for k in range(r)]
    blob = b"SXQD" + struct.pack("<IIII", 1, len(index), r, sum(1 for i in index if i < 0))
    blob += struct.pack(f"<{len(index)}i", *index) + struct.pack(f"<{r}I", *counts)
    for region_id, label in ids_and_labels:
        blob += struct.pack("<I", len(region_id)) + region_id + struct.pack("<I", len(label)) + label
    return blob


GEOJSON_FEATURE = (
    b'{"type":"FeatureCollection","features":[{"type":"Feature","properties":%s,'
    b'"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}}]}'
)
UTF8_GEOJSON = GEOJSON_FEATURE % '{"GEOID":"Andorra la Vella \u00e0"}'.encode()


def load_csv(path):
    return sx.Graph.from_csv(path)


@pytest.mark.parametrize(
    "name, content, load",
    [
        ("id.geojson", GEOJSON_FEATURE % b'{"GEOID":"a\xffb"}', sx.load_regions_geojson),
        ("label.geojson", GEOJSON_FEATURE % b'{"GEOID":"a","NAMELSAD":"\xc3"}', sx.load_regions_geojson),
        ("utf16.geojson", UTF8_GEOJSON.decode().encode("utf-16"), sx.load_regions_geojson),
        ("utf16le.geojson", UTF8_GEOJSON.decode().encode("utf-16-le"), sx.load_tiger_counties),
        ("weight.csv", b"source,target,weight\na,b,1\nb,c,\xff9\n", load_csv),
        ("id.sxqd", assignment_file([(b"ok", b""), (b"AD-\xff", b"")]), sx.load_region_assignment),
        ("label.sxqd", assignment_file([(b"ok", b"Sant Juli\xe0")]), sx.load_region_assignment),
        ("surrogate.sxqd", assignment_file([("\u00e0".encode(), b"\xed\xa0\x80")]), sx.load_region_assignment),
    ],
)
def test_contents_that_are_not_utf8_raise_the_readers_error_at_load(tmp_path, name, content, load):
    path = str(tmp_path / name)
    with open(path, "wb") as f:
        f.write(content)
    # UnicodeDecodeError is a ValueError, not a RuntimeError.
    with pytest.raises(RuntimeError) as error:
        load(path)
    assert path in str(error.value)


def test_the_same_files_in_utf8_load(tmp_path):
    path = tmp_path / "ok.geojson"
    path.write_bytes(UTF8_GEOJSON)
    assert [r.region_id for r in sx.load_regions_geojson(str(path))] == ["Andorra la Vella \u00e0"]
    path = tmp_path / "ok.sxqd"
    path.write_bytes(assignment_file([("Sant Juli\u00e0".encode(), "\U0001f5fa".encode())]))
    a = sx.load_region_assignment(str(path))
    assert (a.regions[0].region_id, a.regions[0].label, a.region_id_of(0)) == (
        "Sant Juli\u00e0",
        "\U0001f5fa",
        "Sant Juli\u00e0",
    )


def path_calls():
    g = sx.make_grid_graph(2, 2)
    ch = sx.build_ch(g)
    a = sx.assign_nodes_to_regions(g, [])
    return {
        "Graph.load": sx.Graph.load,
        "Graph.save": g.save,
        "CH.load": sx.CH.load,
        "CH.save": ch.save,
        "Graph.from_csv": sx.Graph.from_csv,
        "load_osm_graph": lambda p: sx.load_osm_graph(p, sx.SpeedProfile.car()),
        "load_regions_geojson": sx.load_regions_geojson,
        "load_tiger_places": sx.load_tiger_places,
        "load_region_assignment": sx.load_region_assignment,
        "save_region_assignment": lambda p: sx.save_region_assignment(a, p),
        "load_elevation": sx.load_elevation,
        "save_elevation": lambda p: sx.save_elevation(sx.elevation_from_array([1.0] * 4), p),
    }


def test_paths_that_do_not_decode_are_named_with_escapes_by_every_reader_and_writer(tmp_path):
    # A folder that does not exist: every call fails to open and names the
    # path. Then an existing file of garbage whose name does not decode:
    # writers replace it, readers fail on its content with RuntimeError,
    # naming the path with escapes.
    missing = b"/x_\xff/y\xc3.dat"
    garbage = os.path.join(os.fsencode(tmp_path), b"bad_\xff\xfe.dat")
    for name, call in path_calls().items():
        with pytest.raises(RuntimeError) as error:
            call(missing)
        assert escaped(missing) in str(error.value), name
        with open(garbage, "wb") as f:
            f.write(b"\xff\xfe garbage \x80" * 10)
        if "save" in name:
            call(garbage)
            continue
        with pytest.raises(RuntimeError) as error:
            call(garbage)
        message = str(error.value)
        assert escaped(garbage) in message, (name, message)


def test_assignment_file_text_loads_exactly_when_python_decodes_it(tmp_path):
    # Bytes around the edges of UTF-8's ranges, in random strings: the file
    # loads when every id and label decodes, and then holds exactly that text.
    rng = random.Random(8)
    whole = [
        b"a",
        b"\x00",
        b"\x7f",
        "\u00e0".encode(),
        "\u20ac".encode(),
        "\ud7ff".encode(),
        "\ue000".encode(),
        "\U0001f5fa".encode(),
        "\U0010ffff".encode(),
    ]
    edges = [
        b"\x80",
        b"\xbf",
        b"\xc0",
        b"\xc1",
        b"\xc2",
        b"\xdf",
        b"\xe0",
        b"\xed",
        b"\xef",
        b"\xf0",
        b"\xf4",
        b"\xf5",
        b"\xff",
        b"\xa0",
        b"\x9f",
        b"\x90",
        b"\x8f",
    ]

    def text():
        parts = [rng.choice(whole) for _ in range(rng.randrange(0, 4))]
        # Now and then bytes from the edges of the ranges, alone or in runs.
        if rng.random() < 0.15:
            run = b"".join(rng.choice(edges) for _ in range(rng.randrange(1, 4)))
            parts.insert(rng.randrange(0, len(parts) + 1), run)
        return b"".join(parts)

    path = str(tmp_path / "random.sxqd")
    loaded = refused = 0
    for _ in range(400):
        texts = [text() for _ in range(4)]
        while texts[2] and texts[2] == texts[0]:  # two regions may not share an id
            texts[2] = text()
        with open(path, "wb") as f:
            f.write(assignment_file([(texts[0], texts[1]), (texts[2], texts[3])], index=(1, 0, -1)))
        try:
            expected = [t.decode("utf-8") for t in texts]
        except UnicodeDecodeError:
            expected = None
        if expected is None:
            with pytest.raises(RuntimeError, match="not UTF-8"):
                sx.load_region_assignment(path)
            refused += 1
        else:
            a = sx.load_region_assignment(path)
            assert [(r.region_id, r.label) for r in a.regions] == [
                (expected[0], expected[1]),
                (expected[2], expected[3]),
            ]
            assert a.region_id_of(0) == expected[2]
            loaded += 1
    assert loaded > 40 and refused > 40


@pytest.mark.parametrize("field", ["region_id", "label"])
def test_region_text_set_from_python_must_decode(tmp_path, field):
    # What a RegionSpec holds is read back as str and saved into the
    # assignment file, whose reader refuses text that is not UTF-8.
    region = sx.RegionSpec()
    setattr(region, field, b"Escaldes-Engordany")
    with pytest.raises(ValueError, match=f"{field} must be UTF-8 text"):
        setattr(region, field, b"AD-\xff")
    assert getattr(region, field) == "Escaldes-Engordany"
    region.boundary = sx.Polygon()
    region.boundary.vertices = [sx.Coord(0, 0), sx.Coord(0, 1), sx.Coord(1, 1)]
    g = sx.make_grid_graph(2, 2)
    path = str(tmp_path / "a.sxqd")
    sx.save_region_assignment(sx.assign_nodes_to_regions(g, [region]), path)
    assert getattr(sx.load_region_assignment(path).regions[0], field) == "Escaldes-Engordany"


def settable_text_fields():
    """(class, field, is_map) of every field of the module that Python can
    set to text (str, or a dict keyed by str): found from the setters'
    signatures, so that a field added later is covered too."""
    fields = []
    for class_name in dir(sx):
        cls = getattr(sx, class_name)
        if not isinstance(cls, type):
            continue
        for name, member in vars(cls).items():
            if isinstance(member, property) and member.fset is not None:
                # "(self: Class, arg0: <type>) -> None": the type of the value set.
                value_type = member.fset.__doc__.split(") -> None")[0].rsplit(": ", 1)[1]
                if value_type == "str" or value_type.startswith("dict[str,"):
                    fields.append((class_name, name, value_type != "str"))
    return fields


TEXT_FIELDS = settable_text_fields()


def test_every_text_field_is_found():
    assert sorted((c, f) for c, f, _ in TEXT_FIELDS) == [
        ("GeoJSONLoadConfig", "label_property"),
        ("GeoJSONLoadConfig", "region_id_property"),
        ("OSMConfig", "pbf_path"),
        ("OSMConfig", "speed_profile"),
        ("RegionSpec", "label"),
        ("RegionSpec", "region_id"),
    ]


@pytest.mark.parametrize("class_name, field, is_map", TEXT_FIELDS)
@pytest.mark.parametrize("bad", [b"AD-\xff", b"\xc3", b"\xed\xa0\x80", b"\xf4\x90\x80\x80"])
def test_text_fields_take_bytes_only_when_they_decode(class_name, field, is_map, bad):
    # Oracle: Python's own strict decoder. What was set before stays, and
    # every value set reads back as the text it holds.
    record = getattr(sx, class_name)()
    good = "Sant Juli\u00e0 de L\u00f2ria"

    def value(text):
        return {text: 50.0} if is_map else text

    setattr(record, field, value(good.encode()))
    assert getattr(record, field) == value(good)
    with pytest.raises(UnicodeDecodeError):
        bad.decode("utf-8")
    message = f"{field} keys must be UTF-8 text" if is_map else f"{field} must be UTF-8 text"
    with pytest.raises(ValueError, match=f"^{message}$"):
        setattr(record, field, value(bad))
    assert getattr(record, field) == value(good)
    if is_map:
        with pytest.raises(ValueError, match=f"^{message}$"):
            setattr(record, field, {"motorway": 110.0, bad: 50.0})
        assert getattr(record, field) == value(good)
