"""Numbers that cannot describe a place or a weight, refused where they
enter with ValueError naming the field, where they used to come back as an
answer: polygons with a NaN or infinite vertex (the even-odd test then keeps
or drops nodes at random) and county weights that make the composite NaN or
infinite. Values at the edges of each range still run, with the answers the
definitions give."""

import math
import random

import pytest

import _sontix as sx
from area_graphs import inside, polygon
from graph_files import graph_with_coords
from random_graphs import random_grid_edges

STEP = 0.01
SIDE = 12  # a two-way 12 x 12 grid: 144 nodes
BOX = [(-STEP / 2, -STEP / 2), (-STEP / 2, 5.5 * STEP), (5.5 * STEP, 5.5 * STEP), (5.5 * STEP, -STEP / 2)]
NAN = math.nan
INF = math.inf


@pytest.fixture(scope="module")
def grid(tmp_path_factory):
    folder = tmp_path_factory.mktemp("nonfinite")
    coords = [(r * STEP, c * STEP) for r in range(SIDE) for c in range(SIDE)]
    g, _ = graph_with_coords(folder, SIDE * SIDE, random_grid_edges(SIDE, random.Random(30), (60, 200)), coords)
    ch = sx.build_ch(g)
    return g, ch, sx.ShortcutIndex(ch), coords


# ---------------------------------------------------------------- polygons

# (ring, index of its first vertex that is not finite)
BAD_RINGS = {
    "nan_triangle": ([(0.005, 0.005), (0.105, 0.005), (NAN, 0.09)], 2),
    "infinite_box": ([(-INF, -INF), (-INF, INF), (INF, INF), (INF, -INF)], 0),
    "nan_longitude": ([(0.0, 0.0), (0.05, 0.0), (0.05, NAN), (0.0, 0.05)], 2),
    "minus_infinite_latitude": ([(0.0, 0.0), (0.05, 0.0), (0.05, 0.05), (-INF, 0.05)], 3),
}


def record(cls, **fields):
    r = cls()
    for name, value in fields.items():
        setattr(r, name, value)
    return r


def county_config(boundary, od=10):
    return record(sx.CountyFragilityConfig, boundary=boundary, od_sample_count=od, betweenness_samples=20)


def scenario(baseline, footprint):
    return record(sx.ScenarioConfig, baseline=baseline, hazard_footprint=footprint)


def ensemble(base):
    return record(sx.EnsembleConfig, base_config=base, num_runs=2)


def sensitivity(base):
    return record(sx.WeightSensitivityConfig, base_config=base, grid_points=2)


def progressive(base):
    return record(sx.ProgressiveFragilityConfig, base_config=base, k_max=2, monte_carlo_runs=2)


def context_config(boundary):
    return record(sx.AnalysisContextConfig, boundary=boundary)


def region(name, boundary):
    return record(sx.RegionSpec, region_id=name, boundary=boundary)


# Every operation that reads a polygon from Python: (call with the polygon,
# the field its message names).
POLYGON_ENTRIES = {
    "extract_subgraph": (lambda g, ch, idx, p: sx.extract_subgraph(g, p), "boundary"),
    "edges_in_polygon": (lambda g, ch, idx, p: sx.edges_in_polygon(g, p), "polygon"),
    "county_fragility_index": (
        lambda g, ch, idx, p: sx.county_fragility_index(g, ch, idx, county_config(p)),
        "boundary",
    ),
    "build_analysis_context": (
        lambda g, ch, idx, p: sx.build_analysis_context(g, ch, idx, context_config(p)),
        "boundary",
    ),
    "scenario_fragility baseline": (
        lambda g, ch, idx, p: sx.scenario_fragility(g, ch, idx, scenario(county_config(p), polygon(BOX))),
        "boundary",
    ),
    "scenario_fragility footprint": (
        lambda g, ch, idx, p: sx.scenario_fragility(g, ch, idx, scenario(county_config(polygon(BOX)), p)),
        "hazard_footprint",
    ),
    "ensemble_fragility": (
        lambda g, ch, idx, p: sx.ensemble_fragility(g, ch, idx, ensemble(county_config(p))),
        "boundary",
    ),
    "weight_sensitivity": (
        lambda g, ch, idx, p: sx.weight_sensitivity(g, ch, idx, sensitivity(county_config(p))),
        "boundary",
    ),
    "progressive_fragility": (
        lambda g, ch, idx, p: sx.progressive_fragility(g, ch, idx, progressive(county_config(p))),
        "progressive_fragility: boundary",
    ),
    "assign_nodes_to_regions": (
        lambda g, ch, idx, p: sx.assign_nodes_to_regions(g, [region("box", polygon(BOX)), region("bad", p)]),
        r"regions\[1\]\.boundary",
    ),
}


@pytest.mark.parametrize("ring_name", BAD_RINGS)
@pytest.mark.parametrize("entry", POLYGON_ENTRIES)
def test_a_polygon_with_a_vertex_that_is_not_finite_is_refused(grid, entry, ring_name):
    g, ch, idx, _ = grid
    call, field = POLYGON_ENTRIES[entry]
    ring, bad = BAD_RINGS[ring_name]
    with pytest.raises(ValueError, match=rf"{field} vertex {bad} is \(.*\): latitude and longitude must be finite"):
        call(g, ch, idx, polygon(ring))


def test_finite_polygons_still_cut_what_the_even_odd_rule_keeps(grid):
    g, ch, idx, coords = grid
    # The triangle of the NaN case with its vertex made finite, and a box far
    # beyond the globe: both finite, both read as before.
    for ring in (
        [(0.005, 0.005), (0.105, 0.005), (0.05, 0.09)],
        [(-1e300, -1e300), (-1e300, 1e300), (1e300, 1e300), (1e300, -1e300)],
    ):
        kept = [v for v, (lat, lon) in enumerate(coords) if inside(lat, lon, ring)]
        assert sx.extract_subgraph(g, polygon(ring)).new_to_original == kept
        pairs = sx.edges_in_polygon(g, polygon(ring))
        assert {u for u, _ in pairs} <= set(kept) and {v for _, v in pairs} <= set(kept)


def test_a_geojson_ring_cannot_carry_a_number_that_is_not_finite(tmp_path):
    # JSON has no NaN or infinity; a number too large for a double is a parse
    # error, named with the file.
    path = tmp_path / "regions.geojson"
    path.write_text(
        '{"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"GEOID": "a"},'
        ' "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1e999, 1], [0, 0]]]}}]}'
    )
    with pytest.raises(RuntimeError, match="regions.geojson"):
        sx.load_regions_geojson(str(path))


# ---------------------------------------------------------------- county weights


def weighted(bridge=0.3, connectivity=0.25, accessibility=0.25, fragility=0.2):
    c = county_config(polygon(BOX), od=30)
    w = c.weights
    w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight = (
        bridge,
        connectivity,
        accessibility,
        fragility,
    )
    c.weights = w
    return c


# Every operation that runs the county index from Python, given its config.
WEIGHT_ENTRIES = {
    "county_fragility_index": lambda g, ch, idx, c: sx.county_fragility_index(g, ch, idx, c),
    "county_fragility_with_context": lambda g, ch, idx, c: sx.county_fragility_with_context(
        g, ch, idx, c, sx.build_analysis_context(g, ch, idx, context_config(polygon(BOX)))
    ),
    "scenario_fragility": lambda g, ch, idx, c: sx.scenario_fragility(g, ch, idx, scenario(c, polygon(BOX))),
    "ensemble_fragility": lambda g, ch, idx, c: sx.ensemble_fragility(g, ch, idx, ensemble(c)),
    "weight_sensitivity": lambda g, ch, idx, c: sx.weight_sensitivity(g, ch, idx, sensitivity(c)),
    "progressive_fragility": lambda g, ch, idx, c: sx.progressive_fragility(g, ch, idx, progressive(c)),
}


@pytest.mark.parametrize(
    "name, value",
    [
        ("bridge", NAN),
        ("bridge", INF),
        ("connectivity", -INF),
        ("accessibility", NAN),
        ("fragility", -INF),
    ],
)
@pytest.mark.parametrize("entry", WEIGHT_ENTRIES)
def test_a_county_weight_that_is_not_finite_is_refused(grid, entry, name, value):
    g, ch, idx, _ = grid
    with pytest.raises(ValueError, match=f"weights must be finite: {name}_weight is"):
        WEIGHT_ENTRIES[entry](g, ch, idx, weighted(**{name: value}))


def test_finite_weights_of_any_sign_are_used_as_given(grid):
    g, ch, idx, _ = grid
    # The composite is linear in the weights: negating all four negates it,
    # and scaling them scales it.
    base = sx.county_fragility_index(g, ch, idx, weighted(-0.3, 0.25, 1.5, 0.2)).composite_index
    negated = sx.county_fragility_index(g, ch, idx, weighted(0.3, -0.25, -1.5, -0.2)).composite_index
    scaled = sx.county_fragility_index(g, ch, idx, weighted(-3e299, 2.5e299, 1.5e300, 2e299)).composite_index
    assert math.isfinite(base) and base != 0.0
    assert negated == -base
    assert scaled == pytest.approx(1e300 * base, rel=1e-12)
    runs = sx.ensemble_fragility(g, ch, idx, ensemble(weighted(-0.3, 0.25, 1.5, 0.2)))
    assert [r.composite_index for r in runs.ensemble] == [base, base]
