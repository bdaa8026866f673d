import os
import sys

import pytest

sys.path.insert(0, os.path.dirname(__file__))

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DATA_DIR = os.path.join(ROOT, "data")


@pytest.fixture(scope="session")
def data_dir():
    return DATA_DIR


@pytest.fixture(scope="session")
def andorra_boundaries(tmp_path_factory):
    """The Andorra extract's administrative boundaries as a GeoJSON file."""
    from region_fixtures import export_admin_boundaries

    path = tmp_path_factory.mktemp("andorra") / "boundaries.geojson"
    export_admin_boundaries(os.path.join(DATA_DIR, "andorra.osm.pbf"), path)
    return path


@pytest.fixture(scope="session")
def andorra_graph():
    import _sontix as sx

    return sx.load_osm_graph(os.path.join(DATA_DIR, "andorra.osm.pbf"), sx.SpeedProfile.car())
