"""The example script as a user runs it: an extract it cannot read (missing,
a folder, not OpenStreetMap data, cut short) ends the run with one line on
stderr that names the path, and status 1, before any map is drawn."""

import os
import subprocess
import sys

import pytest

from child_process import HANG_GUARD

EXAMPLE = os.path.join(os.path.dirname(__file__), os.pardir, os.pardir, "examples", "fragility_example.py")


@pytest.mark.parametrize(
    "name,content",
    [
        ("missing.osm.pbf", None),
        ("folder.osm.pbf", "a folder"),
        ("garbage.osm.pbf", b"not an OpenStreetMap file"),
        ("cut short.osm", b"<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\">\n  <node id="),
    ],
)
def test_an_extract_it_cannot_read_is_named_in_one_line(tmp_path, name, content):
    path = tmp_path / name
    if content == "a folder":
        path.mkdir()
    elif content is not None:
        path.write_bytes(content)
    map_path = tmp_path / "map.png"
    proc = subprocess.run(
        [sys.executable, EXAMPLE, str(path), "--map", str(map_path)],
        capture_output=True,
        text=True,
        cwd=tmp_path,
        timeout=HANG_GUARD,
    )
    assert proc.returncode == 1, proc.stderr
    assert len(proc.stderr.splitlines()) == 1, proc.stderr
    assert str(path) in proc.stderr
    assert not map_path.exists()
