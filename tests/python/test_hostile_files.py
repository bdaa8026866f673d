"""Hostile files and paths: readers refuse what is not a regular file and
paths holding NUL; the CSV reader reads byte-order marks and Windows line
ends and refuses what is not a number; every reader's error names its file."""

import os
import re
import struct

import pytest

import _sontix as sx
from child_process import run_child


def test_paths_holding_nul_are_refused_by_every_reader_and_writer(tmp_path):
    g = sx.make_grid_graph(2, 2)
    ch = sx.build_ch(g)
    cut = str(tmp_path / "out") + "\0y"
    for call in (
        lambda: g.save(cut),
        lambda: sx.Graph.load(cut),
        lambda: ch.save(cut),
        lambda: sx.CH.load(cut),
        lambda: sx.Graph.from_csv(cut),
        lambda: sx.load_osm_graph(cut, sx.SpeedProfile.car()),
        lambda: sx.load_regions_geojson(cut),
    ):
        with pytest.raises(ValueError, match="NUL"):
            call()
    assert list(tmp_path.iterdir()) == []  # nothing was written to "out"


def test_readers_accept_only_regular_files(tmp_path):
    # A FIFO would block the reader until a writer came, /dev/zero would be
    # read until memory ran out: both, and a directory, fail at once. In a
    # child process, so that a reader that blocks cannot hang the test run.
    out = run_child(
        f"""
        import os
        import _sontix as sx

        fifo = {str(tmp_path / "fifo")!r}
        os.mkfifo(fifo)
        readers = {{
            "load_osm_graph": lambda p: sx.load_osm_graph(p, sx.SpeedProfile.car()),
            "Graph.load": sx.Graph.load,
            "CH.load": sx.CH.load,
            "Graph.from_csv": sx.Graph.from_csv,
        }}
        for name, read in readers.items():
            for path in (fifo, "/dev/zero", {str(tmp_path)!r}):
                try:
                    read(path)
                    print(name, path, "read")
                except RuntimeError as e:
                    print(name, "refused" if str(e).endswith(path + ": not a regular file") else str(e))
    """,
    )
    assert out.split("\n")[:-1] == [
        f"{name} refused" for name in ("load_osm_graph", "Graph.load", "CH.load", "Graph.from_csv") for _ in range(3)
    ]


def test_writers_refuse_a_fifo_no_process_reads_and_write_one_that_is_read(tmp_path):
    # Opening a FIFO for writing would wait for a reader for ever: a writer
    # refuses a FIFO no process reads. In a child process, so that a writer
    # that blocks cannot hang the test run.
    out = run_child(
        f"""
        import os
        import textwrap
        import _sontix as sx

        fifo = {str(tmp_path / "fifo")!r}
        os.mkfifo(fifo)
        g = sx.make_grid_graph(3, 3)
        writers = {{"Graph.save": g.save, "CH.save": sx.build_ch(g).save}}
        for name, write in writers.items():
            try:
                write(fifo)
                print(name, "wrote")
            except RuntimeError as e:
                print(name, "refused" if str(e).endswith(fifo + ": a FIFO without a reader") else str(e))

        # With a reader the FIFO is written as a file is. The reader, another
        # process, polls as an event loop does, and takes the first close of
        # a write end for the end of the data: in forty rounds it reads every
        # byte of the save, which neither waits for ever nor writes to no one.
        import subprocess
        import sys

        reader = '''
        import os, select, sys
        fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
        print("ready", flush=True)
        poll, count = select.poll(), 0
        poll.register(fd, select.POLLIN)
        while True:
            poll.poll()
            try:
                chunk = os.read(fd, 1 << 16)
            except BlockingIOError:
                continue
            if not chunk:
                break
            count += len(chunk)
        print(count)
        '''
        grid = sx.make_grid_graph(30, 30)
        grid.save({str(tmp_path / "file")!r})
        expected = str(os.path.getsize({str(tmp_path / "file")!r}))
        results = []
        for _ in range(40):
            child = subprocess.Popen(
                [sys.executable, "-c", textwrap.dedent(reader), fifo], stdout=subprocess.PIPE, text=True
            )
            child.stdout.readline()
            grid.save(fifo)
            results.append(child.communicate(timeout=300)[0].strip() == expected)
        print(all(results))
    """,
    )
    assert out.split("\n")[:-1] == ["Graph.save refused", "CH.save refused", "True"]


def test_csv_reads_byte_order_marks_and_windows_line_ends_and_refuses_bad_weights(tmp_path):
    path = tmp_path / "e.csv"
    path.write_bytes(b"\xef\xbb\xbffrom,to,cost\r\na,b,1.5\r\nb,c,2\r\n")
    g = sx.Graph.from_csv(str(path), "from", "to", "cost")
    assert (g.node_count, g.edge_count) == (3, 2)
    assert sx.outgoing_edges(g, 0) == [(1, 1.5)] and sx.outgoing_edges(g, 1) == [(2, 2.0)]

    for weight in ("abc", "1.5abc", '"1.5"', "1e999", "-1e999", "1e-400", "-1"):
        path.write_text(f"source,target,weight\nx,y,1\na,b,{weight}\n")
        with pytest.raises(RuntimeError, match=r"^Invalid weight in CSV line 3: "):
            sx.Graph.from_csv(str(path))
    path.write_text("source,target,weight\na,b,1e-320\n")
    assert sx.outgoing_edges(sx.Graph.from_csv(str(path)), 0) == [(1, 1e-320)]

    path.write_text("source,target,weight\na,b\nc\n")
    with pytest.raises(RuntimeError, match="all 2 rows were skipped"):
        sx.Graph.from_csv(str(path))
    path.write_text("source,target,weight\na,b,1\n" + "x" * (2 << 20) + "\n")
    with pytest.raises(RuntimeError, match=re.escape(f"CSV line 3 is longer than 1048576 bytes; in CSV file {path}")):
        sx.Graph.from_csv(str(path))


def damaged_files(folder, data_dir):
    """Name -> (reader, bytes of a damaged file, the reader's own message,
    the kind of file the message names)."""
    grid, other = folder / "grid.sntx", folder / "grid.ch"
    sx.make_grid_graph(3, 3).save(str(grid))
    sx.build_ch(sx.make_grid_graph(3, 3)).save(str(other))
    graph_bytes, ch_bytes = grid.read_bytes(), other.read_bytes()
    with open(os.path.join(data_dir, "monaco.osm.pbf"), "rb") as f:
        pbf = f.read(5000)
    way_first = (
        b"<?xml version='1.0'?>\n<osm version=\"0.6\">\n"
        b'  <way id="1"><nd ref="1"/><nd ref="2"/><tag k="highway" v="primary"/></way>\n'
        b'  <node id="1" lat="43.73" lon="7.42"/>\n  <node id="2" lat="43.73" lon="7.421"/>\n</osm>\n'
    )
    deep_id = "[" * 65 + "]" * 65
    deep = (
        '{"type":"FeatureCollection","features":[{"type":"Feature","properties":{"GEOID":%s},'
        '"geometry":{"type":"Polygon","coordinates":[[[0,0],[1,0],[1,1],[0,0]]]}}]}' % deep_id
    ).encode()

    def osm(p):
        return sx.load_osm_graph(p, sx.SpeedProfile.car())

    return {
        "hierarchy as graph": (sx.Graph.load, ch_bytes, "Invalid magic: expected SNTX", "graph file"),
        "graph cut in a count": (sx.Graph.load, graph_bytes[:15], "Failed to read vector size", "graph file"),
        "graph cut in an array": (sx.Graph.load, graph_bytes[:30], "Failed to read vector data", "graph file"),
        "graph version 3": (
            sx.Graph.load,
            b"SNTX" + struct.pack("<II", 3, 0),
            "Unsupported graph version: 3",
            "graph file",
        ),
        "graph as hierarchy": (sx.CH.load, graph_bytes, "Invalid magic: expected SXCH", "hierarchy file"),
        "hierarchy cut in an array": (sx.CH.load, ch_bytes[:30], "Failed to read vector data", "hierarchy file"),
        "graph as elevation": (sx.load_elevation, graph_bytes, "Invalid magic: expected SXEL", "elevation file"),
        "elevation cut in the version": (sx.load_elevation, b"SXEL\x01\x00", "Failed to read uint32", "elevation file"),
        "assignment version 2": (
            sx.load_region_assignment,
            b"SXQD" + struct.pack("<IIII", 2, 0, 0, 0),
            "Unsupported version 2",
            "region assignment file",
        ),
        "CSV without its source column": (
            sx.Graph.from_csv,
            b"from,target,weight\na,b,1\n",
            "Source column not found: source",
            "CSV file",
        ),
        "CSV line too long": (
            sx.Graph.from_csv,
            b"source,target,weight\na,b," + b"1" * (2 << 20) + b"\n",
            "CSV line 2 is longer than 1048576 bytes",
            "CSV file",
        ),
        "truncated PBF": (osm, pbf, "PBF error: unexpected EOF", "OSM file"),
        "way before its nodes": (
            osm,
            way_first,
            "location for one or more nodes not found in node location index",
            "OSM file",
        ),
        "region id nested too deep": (
            sx.load_regions_geojson,
            deep,
            "GeoJSON feature 0: region id nested more than 64 levels deep",
            "GeoJSON file",
        ),
    }


SUFFIXES = {"truncated PBF": ".osm.pbf", "way before its nodes": ".osm"}
DAMAGED = [
    "hierarchy as graph",
    "graph cut in a count",
    "graph cut in an array",
    "graph version 3",
    "graph as hierarchy",
    "hierarchy cut in an array",
    "graph as elevation",
    "elevation cut in the version",
    "assignment version 2",
    "CSV without its source column",
    "CSV line too long",
    "truncated PBF",
    "way before its nodes",
    "region id nested too deep",
]


@pytest.mark.parametrize("name", [b"damaged", b"damaged_\xff"], ids=["plain", "undecodable"])
@pytest.mark.parametrize("case", DAMAGED)
def test_every_reading_error_names_the_file_after_its_own_message(tmp_path, data_dir, case, name):
    read, content, message, kind = damaged_files(tmp_path, data_dir)[case]
    path = os.fsencode(tmp_path) + b"/" + name + SUFFIXES.get(case, ".dat").encode()
    with open(path, "wb") as f:
        f.write(content)
    with pytest.raises(RuntimeError) as error:
        read(path)
    # The message as it stood, then the file, once; a name that is not
    # UTF-8 is shown with \xNN escapes.
    assert str(error.value) == f"{message}; in {kind} {path.decode('utf-8', 'backslashreplace')}"
