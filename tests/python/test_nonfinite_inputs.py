"""Numbers that cannot describe a place, a weight or a share, refused where
they enter with ValueError naming the field, where they used to come back as
an answer: polygons with a NaN or infinite vertex (the even-odd test then
keeps or drops nodes at random), county weights that make the composite NaN
or infinite (not finite themselves, or finite and adding up beyond the
largest double), and location options that select nothing or an arbitrary
area.
Values at the edges of each range still run, with the answers the
definitions give."""

import math
import random
import sys

import pytest

import _sontix as sx
from area_graphs import haversine, inside, polygon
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


# ---------------------------------------------------------------- county weights too large for the composite

HUGE = 1e308
HALF_MAX = sys.float_info.max / 2  # the most a composite may reach
GF = sx.SelectionStrategy.GREEDY_FRAGILITY


def greedy(base, k):
    return record(sx.ProgressiveFragilityConfig, base_config=base, k_max=k, selection_strategy=GF)


# Every operation that forms composites from the configured weights as given.
COMPOSITE_ENTRIES = dict(
    WEIGHT_ENTRIES,
    progressive_greedy_fragility=lambda g, ch, idx, c: sx.progressive_fragility(g, ch, idx, greedy(c, 2)),
)
del COMPOSITE_ENTRIES["weight_sensitivity"]  # normalises them first: below


@pytest.mark.parametrize("entry", COMPOSITE_ENTRIES)
def test_weights_whose_composite_passes_the_largest_double_are_refused(grid, entry):
    """All four weights at 1e308 made every composite +inf."""
    g, ch, idx, _ = grid
    with pytest.raises(ValueError, match=r"weights are too large: 3 x \|bridge_weight\| \+ .* not inf"):
        COMPOSITE_ENTRIES[entry](g, ch, idx, weighted(HUGE, HUGE, HUGE, HUGE))


def one_way_path(tmp_path):
    """Four nodes joined one way, 0 -> 1 -> 2 -> 3: three arcs, all bridges,
    over floor(3 / 2) = 1 road pair: a bridge score of 3."""
    coords = [(0.0, i * STEP) for i in range(4)]
    g, _ = graph_with_coords(tmp_path, 4, [(i, i + 1, 60.0) for i in range(3)], coords, name="path.sntx")
    ch = sx.build_ch(g)
    config = weighted()
    config.boundary = polygon([(-STEP, -STEP), (-STEP, 4 * STEP), (STEP, 4 * STEP), (STEP, -STEP)])
    return g, ch, sx.ShortcutIndex(ch), config


def test_the_bridge_weight_counts_three_times(tmp_path):
    g, ch, idx, config = one_way_path(tmp_path)
    config.weights = weighted(1.0, 0.0, 0.0, 0.0).weights
    assert sx.county_fragility_index(g, ch, idx, config).composite_index == 3.0
    # 1e308 alone gave 3e308, +inf. Within half the largest double the
    # composite is the triple; above it the weights are refused (half is
    # kept for the difference of two composites).
    config.weights = weighted(HUGE, 0.0, 0.0, 0.0).weights
    with pytest.raises(ValueError, match=r"weights are too large.*\(bridge_weight 1e\+308, "):
        sx.county_fragility_index(g, ch, idx, config)
    config.weights = weighted(2.0**1021, 0.0, 0.0, 0.0).weights
    assert sx.county_fragility_index(g, ch, idx, config).composite_index == 1.5 * 2.0**1022 <= HALF_MAX
    config.weights = weighted(1.4 * 2.0**1021, 0.0, 0.0, 0.0).weights
    with pytest.raises(ValueError, match="weights are too large"):
        sx.county_fragility_index(g, ch, idx, config)


def test_an_ensemble_of_composites_near_the_bound_has_a_finite_mean(grid):
    """Nothing closed from Python: every run's fragility score is 0.5, so
    each composite is half the fragility weight; five of them summed
    beyond the largest double and the mean was +inf."""
    g, ch, idx, _ = grid
    config = ensemble(weighted(0.0, 0.0, 0.0, 8.9e307))
    config.num_runs = 5
    r = sx.ensemble_fragility(g, ch, idx, config)
    assert [run.composite_index for run in r.ensemble] == [4.45e307] * 5
    assert r.mean_composite == pytest.approx(4.45e307, rel=1e-15)
    assert (r.std_composite, r.min_composite, r.max_composite) == (0.0, 4.45e307, 4.45e307)
    assert r.coefficient_of_variation == 0.0


def test_greedy_fragility_areas_are_bounded_by_k_composites(grid):
    """The areas under the curve add k composites: with the fragility
    weight at 8.9e307 (composites from 4.45e307 up) five levels summed to
    +inf. k x the bound must stay within half the largest double."""
    g, ch, idx, _ = grid
    base = weighted(0.0, 0.0, 0.0, 8.9e307)
    with pytest.raises(ValueError, match="progressive_fragility: weights are too large for 5 levels"):
        sx.progressive_fragility(g, ch, idx, greedy(base, 5))
    one = sx.progressive_fragility(g, ch, idx, greedy(base, 1))
    assert one.k_max_used == 1 and math.isfinite(one.auc_raw) and one.auc_raw >= 4.45e307
    assert one.auc_raw == one.curve[1].mean_composite


def test_weight_sets_that_normalise_beyond_the_bound_are_refused(grid):
    """Base weights of both signs whose sum is nearly 0: grid point 1 of
    the bridge weight keeps them (d = 0) and divides them by 1e-300, which
    made its composite NaN."""
    g, ch, idx, _ = grid
    config = sensitivity(weighted(1e300, -1e300, 1e-300, 0.0))
    config.grid_points = 3
    with pytest.raises(ValueError, match="grid point 1 of bridge_weight, normalised: weights are too large"):
        sx.weight_sensitivity(g, ch, idx, config)
    # The base weights themselves are not bounded: the composites use the
    # normalised shares.
    config.base_config = weighted(HUGE, HUGE, HUGE, HUGE)
    assert all(math.isfinite(c) for c in sx.weight_sensitivity(g, ch, idx, config).composite_values)


@pytest.mark.parametrize(
    "weights",
    [
        (0.3, 0.25, 0.25, 0.2),
        (-0.3, 0.25, 1.5, 0.2),
        (-3e299, 2.5e299, 1.5e300, 2e299),
        (2.0**1020, 2.0**1020, 2.0**1020, 2.0**1020),  # three quarters of the bound
    ],
)
def test_accepted_weights_give_the_weighted_sum_of_the_scores(grid, weights):
    """The four scores come out alone with unit weights (x 1 + 0 + 0 + 0);
    any accepted weights then give their weighted sum, added in order, bit
    for bit, in the index, the scenario and every ensemble run."""
    g, ch, idx, _ = grid
    footprint = polygon(BOX[:2] + [(0.02, 0.05), (0.02, 0.0)])

    def composites(w):
        scenario_result = sx.scenario_fragility(g, ch, idx, scenario(weighted(*w), footprint))
        runs = sx.ensemble_fragility(g, ch, idx, ensemble(weighted(*w))).ensemble
        return (
            sx.county_fragility_index(g, ch, idx, weighted(*w)).composite_index,
            scenario_result.baseline.composite_index,
            scenario_result.scenario.composite_index,
            [run.composite_index for run in runs],
        )

    units = [composites(tuple(1.0 if i == j else 0.0 for i in range(4))) for j in range(4)]

    def weighted_sum(pick):
        b, c, a, f = (pick(unit) for unit in units)
        return b * weights[0] + c * weights[1] + a * weights[2] + f * weights[3]

    index, baseline, closed, runs = composites(weights)
    assert index == weighted_sum(lambda u: u[0]) and baseline == weighted_sum(lambda u: u[1])
    assert closed == weighted_sum(lambda u: u[2]) and math.isfinite(closed - baseline)
    assert runs == [weighted_sum(lambda u, i=i: u[3][i]) for i in range(2)]


# ---------------------------------------------------------------- location options


def location(center=(5.3 * STEP, 5.6 * STEP), **fields):
    fields = {"radius_meters": 2000.0, "monte_carlo_runs": 3, **fields}
    return record(sx.LocationFragilityConfig, center=sx.Coord(*center), **fields)


def tiles(**fields):
    box = {"min_lat": 0.05, "max_lat": 0.06, "min_lon": 0.05, "max_lon": 0.06}
    return record(sx.TileConfig, **box, tile_size_meters=1000.0, location_config=location(**fields))


@pytest.mark.parametrize(
    "fields, message",
    [
        ({"radius_meters": NAN}, "radius_meters must be finite and not negative"),
        ({"radius_meters": -2000.0}, "radius_meters must be finite and not negative"),
        ({"radius_meters": INF}, "radius_meters must be finite and not negative"),
        ({"radius_meters": -INF}, "radius_meters must be finite and not negative"),
        ({"removal_fraction": -1.0}, r"removal_fraction must be within \[0, 1\]"),
        ({"removal_fraction": 2.0}, r"removal_fraction must be within \[0, 1\]"),
        ({"removal_fraction": INF}, r"removal_fraction must be within \[0, 1\]"),
        ({"center": (NAN, 0.05)}, r"center latitude must be within \[-90, 90\]"),
        ({"center": (1e308, 0.05)}, r"center latitude must be within \[-90, 90\]"),
        ({"center": (90.5, 0.05)}, r"center latitude must be within \[-90, 90\]"),
        ({"center": (-INF, 0.05)}, r"center latitude must be within \[-90, 90\]"),
        ({"center": (0.05, NAN)}, "center longitude must be finite"),
        ({"center": (0.05, INF)}, "center longitude must be finite"),
    ],
)
def test_location_options_outside_their_range_are_refused(grid, fields, message):
    g, ch, _, _ = grid
    with pytest.raises(ValueError, match=f"location_fragility: {message}"):
        sx.location_fragility(g, ch, location(**fields))
    if "center" not in fields:  # a tile replaces the centre
        with pytest.raises(ValueError, match=f"location_fragility: {message}"):
            sx.tiled_fragility_analysis(g, ch, tiles(**fields))


def nodes_within(coords, center, meters):
    return sum(1 for c in coords if haversine(center, c) <= meters)


def test_location_options_at_the_edges_of_their_range(grid):
    g, ch, _, coords = grid
    center = (5.3 * STEP, 5.6 * STEP)
    # Radius 0 draws no area; a radius past the globe, however large, takes
    # every node, as one that just reaches them all does.
    empty = sx.location_fragility(g, ch, location(radius_meters=0.0))
    assert (empty.subgraph_nodes, empty.isolation_risk, empty.curve) == (0, 0.0, [])
    reach = max(haversine(center, c) for c in coords)
    assert nodes_within(coords, center, reach) == SIDE * SIDE
    everything = sx.location_fragility(g, ch, location(radius_meters=reach))
    assert everything.subgraph_nodes == SIDE * SIDE
    for radius in (1e7, 1e12, 1e308, 1.7e308, 1.7976931348623157e308):
        r = sx.location_fragility(g, ch, location(radius_meters=radius))
        assert (r.subgraph_nodes, r.isolation_risk, r.directional_coverage) == (
            everything.subgraph_nodes,
            everything.isolation_risk,
            everything.directional_coverage,
        ), radius
    # Shares 0 and 1 close one shortest-path road and all of them.
    assert sx.location_fragility(g, ch, location(removal_fraction=0.0)).sp_edges_removed == 1
    every = sx.location_fragility(g, ch, location(removal_fraction=1.0))
    assert every.sp_edges_removed == every.sp_edges_total > 1
    # The poles are places; nothing lies near them here.
    for lat in (90.0, -90.0):
        assert sx.location_fragility(g, ch, location(center=(lat, 0.05))).subgraph_nodes == 0
