"""Hostile files and paths: readers refuse what is not a regular file and
paths holding NUL; the CSV reader reads byte-order marks and Windows line
ends and refuses what is not a number."""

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
    # child process, so that a regression cannot hang the test run.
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
        timeout=60,
    )
    assert out.split("\n")[:-1] == [
        f"{name} refused" for name in ("load_osm_graph", "Graph.load", "CH.load", "Graph.from_csv") for _ in range(3)
    ]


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
    with pytest.raises(RuntimeError, match="^CSV line 3 is longer than 1048576 bytes$"):
        sx.Graph.from_csv(str(path))
