"""Numbers that cannot describe a place, a weight or a share, refused where
they enter with ValueError naming the field, rather than coming back as an
answer: polygons with a NaN or infinite vertex (the even-odd test then
keeps or drops nodes at random), county weights that make the composite NaN
or infinite (not finite themselves, or finite and adding up beyond the
largest double), location options that select nothing or an arbitrary
area, and float options whose NaN compares false with everything and would
read as "no limit", "never" or "nothing" (limits of the alternatives, the
betweenness range, thresholds of the landmark screen, of progressive
fragility and of the closure tiers, sampler weights, seasonal multipliers,
confidence scores, the snap warning distance).
Values at the edges of each range still run, with the answers the
definitions give; an infinity keeps the meaning its comparison gives it."""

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
    # beyond the globe: both finite, both cut by the even-odd rule.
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
    """All four weights at 1e308 would make every composite +inf."""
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
    # 1e308 alone would give 3e308, +inf. Within half the largest double the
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
    each composite is half the fragility weight; five of them sum beyond
    the largest double, and the mean is finite all the same."""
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
    weight at 8.9e307 (composites from 4.45e307 up) five levels sum to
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
    would make its composite NaN."""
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


# ---------------------------------------------------------------- float options

LAST = SIDE * SIDE - 1  # the grid's far corner


@pytest.fixture(scope="module")
def landmarks(grid):
    return sx.precompute_landmarks(grid[0], 4)


def alternatives(grid, **fields):
    _, ch, _, _ = grid
    return sx.find_alternative_routes(ch, 0, LAST, record(sx.ViaPathConfig, max_alternatives=5, **fields))


def betweenness(grid, **fields):
    return sx.edge_betweenness(grid[0], record(sx.BetweennessConfig, **fields)).edge_scores


def screened(grid, landmarks, **fields):
    g, ch, idx, _ = grid
    return sx.filtered_route_fragility(ch, idx, g, landmarks, 0, LAST, record(sx.FilterConfig, **fields))


def progressive_run(grid, **fields):
    g, ch, idx, _ = grid
    c = record(sx.ProgressiveFragilityConfig, k_max=4, monte_carlo_runs=3, **fields)
    c.base_config = county_config(polygon(BOX), od=20)
    return sx.progressive_fragility(g, ch, idx, c)


def importance(weights):
    return record(sx.SamplerConfig, strategy=sx.SamplingStrategy.IMPORTANCE_WEIGHTED, target_count=10, weights=weights)


# Heights and labels of the closure-risk cases: edge i joins node 2i to 2i + 1.
HEIGHTS = [(2000.0, 0.0), (1300.0, NAN), (950.0, 100.0), (NAN, NAN), (1600.0, 1600.0), (-50.0, -20.0)]
LABELS = ["residential", "secondary", "motorway", "service", "primary", "tertiary"]
RANKS = [5, 3, 0, 6, 2, 4]


def closure_graph():
    n = 2 * len(HEIGHTS)
    graph = sx.Graph.from_edges(n, [(2 * i, 2 * i + 1, 1.0) for i in range(len(HEIGHTS))])
    return graph, sx.elevation_from_array([h for pair in HEIGHTS for h in pair])


def closure(**thresholds):
    graph, elevation = closure_graph()
    config = sx.ClosureRiskConfig.defaults()
    for name, value in thresholds.items():
        setattr(config, name, value)
    return sx.classify_closure_risk(graph, elevation, LABELS, config)


def expected_tiers(moderate, high, severe):
    """The tier rules written out: the higher known end, its road rank."""
    tiers = []
    for (a, b), rank in zip(HEIGHTS, RANKS):
        known = [h for h in (a, b) if not math.isnan(h)]
        if not known:
            tiers.append(1 if rank >= 5 else 0)
        elif max(known) >= severe and rank > 3:
            tiers.append(3)
        elif max(known) >= high and rank > 2:
            tiers.append(2)
        else:
            tiers.append(1 if max(known) >= moderate else 0)
    return tiers


def seasonal(**multipliers):
    return sx.seasonal_weight_multipliers(closure(), **multipliers)


def option_cases():
    """(option, call of it with the value, the message naming it)."""
    cases = {
        "ViaPathConfig.max_stretch": (
            lambda grid, lm, v: alternatives(grid, max_stretch=v),
            "find_alternative_routes: max_stretch must not be NaN",
        ),
        "ViaPathConfig.max_sharing": (
            lambda grid, lm, v: alternatives(grid, max_sharing=v),
            "find_alternative_routes: max_sharing must not be NaN",
        ),
        "BetweennessConfig.range_limit": (
            lambda grid, lm, v: betweenness(grid, range_limit=v),
            "edge_betweenness: range_limit must not be NaN",
        ),
        "FilterConfig.skip_ratio_threshold": (
            lambda grid, lm, v: screened(grid, lm, skip_ratio_threshold=v),
            "skip_ratio_threshold must not be NaN",
        ),
        "FilterConfig.ch_level_percentile": (
            lambda grid, lm, v: screened(grid, lm, ch_level_percentile=v),
            "ch_level_percentile must not be NaN",
        ),
        "ProgressiveFragilityConfig.critical_k_threshold": (
            lambda grid, lm, v: progressive_run(grid, critical_k_threshold=v),
            "progressive_fragility: critical_k_threshold must not be NaN",
        ),
        "ProgressiveFragilityConfig.k_max_fraction": (
            lambda grid, lm, v: progressive_run(grid, k_max_fraction=v),
            "progressive_fragility: k_max_fraction must not be NaN",
        ),
        "ProgressiveFragilityConfig.jump_detection_delta": (
            lambda grid, lm, v: progressive_run(grid, jump_detection_delta=v),
            "progressive_fragility: jump_detection_delta must not be NaN",
        ),
        "SamplerConfig.weights": (
            lambda grid, lm, v: sx.EdgeSampler(grid[0]).sample(importance([1.0, 2.0, 0.5, v])),
            r"weights must not be NaN: weights\[3\] is nan",
        ),
        "SamplerConfig.weights (pairs)": (
            lambda grid, lm, v: sx.EdgeSampler(grid[0]).sample_pairs(importance([v])),
            r"weights must not be NaN: weights\[0\] is nan",
        ),
        "SamplerConfig.min_spacing_m": (
            lambda grid, lm, v: sx.EdgeSampler(grid[0]).sample(
                record(sx.SamplerConfig, strategy=sx.SamplingStrategy.CLUSTER_DISPERSED, min_spacing_m=v)
            ),
            "min_spacing_m must not be NaN",
        ),
        "seasonal_weight_multipliers tier1_multiplier": (
            lambda grid, lm, v: seasonal(tier1_multiplier=v),
            "seasonal_weight_multipliers: tier1_multiplier must not be NaN",
        ),
        "seasonal_weight_multipliers tier2_multiplier": (
            lambda grid, lm, v: seasonal(tier2_multiplier=v),
            "seasonal_weight_multipliers: tier2_multiplier must not be NaN",
        ),
        "seasonal_weight_multipliers tier3_multiplier": (
            lambda grid, lm, v: seasonal(tier3_multiplier=v),
            "seasonal_weight_multipliers: tier3_multiplier must not be NaN",
        ),
        "confidence_from_array values": (
            lambda grid, lm, v: sx.confidence_from_array([0.5, 1.0, v]),
            r"confidence_from_array: values\[2\] must be finite, not nan",
        ),
        "snap_quality warn_threshold_m": (
            lambda grid, lm, v: sx.snap_quality([], v),
            "snap_quality: warn_threshold_m must not be NaN",
        ),
        "validate_fragility tolerance": (
            lambda grid, lm, v: sx.validate_fragility(grid[1], grid[2], grid[0], 5, v),
            "tolerance must be >= 0, got -?nan",
        ),
    }
    for name in ("moderate_elevation", "high_elevation", "severe_elevation"):
        cases[f"ClosureRiskConfig.{name}"] = (
            lambda grid, lm, v, name=name: closure(**{name: v}),
            f"classify_closure_risk: {name} must not be NaN",
        )
    return cases


OPTION_CASES = option_cases()


@pytest.mark.parametrize("value", [NAN, -NAN], ids=["nan", "nan with its sign bit set"])
@pytest.mark.parametrize("option", OPTION_CASES)
def test_a_nan_option_is_refused_by_name(grid, landmarks, option, value):
    """Each compares false with everything and would read as "no limit",
    "never" or "nothing": no alternative or no sharing limit, no betweenness range,
    no landmark screen, no critical level or jump, an edge never sampled,
    a tier never reached, a multiplier or score of NaN."""
    call, message = OPTION_CASES[option]
    with pytest.raises(ValueError, match=f"^{message}"):
        call(grid, landmarks, value)


@pytest.mark.parametrize("value", [INF, -INF])
def test_an_infinite_confidence_score_is_refused(value):
    shown = "inf" if value > 0 else "-inf"
    with pytest.raises(ValueError, match=rf"^confidence_from_array: values\[1\] must be finite, not {shown}$"):
        sx.confidence_from_array([0.25, value])
    # Finite scores outside 0 .. 1 are kept as given.
    kept = sx.confidence_from_array([3.0, -1e300, 0.25])
    assert kept.scores == [3.0, -1e300, 0.25]
    assert [kept.weight_multiplier(e) for e in range(4)] == [-1.0, 2.0 + 1e300, 1.75, 1.0]


def test_infinite_limits_of_the_alternatives_are_no_limits(grid):
    g, ch, _, _ = grid
    shortest = sx.route(sx.CHQuery(ch), 0, LAST)
    on_route = set(zip(shortest.path, shortest.path[1:]))
    weight = {}
    for u in range(g.node_count):
        for v, w in sx.outgoing_edges(g, u):
            weight[u, v] = min(w, weight.get((u, v), INF))
    loose = alternatives(grid, max_stretch=INF, max_sharing=INF)
    # Sharing is at most 1 and this grid's stretch stays far below 1e300.
    assert [a.path for a in loose] == [a.path for a in alternatives(grid, max_stretch=1e300, max_sharing=1.5)]
    assert len(loose) == 5
    for a in loose:
        steps = list(zip(a.path, a.path[1:]))
        assert a.path[0] == 0 and a.path[-1] == LAST and a.path != shortest.path
        assert a.distance == pytest.approx(sum(weight[s] for s in steps), rel=1e-12)
        assert a.stretch == pytest.approx(a.distance / shortest.distance, rel=1e-12)
        assert a.sharing == sum(s in on_route for s in steps) / len(steps)
    # Limits of -inf accept nothing.
    assert alternatives(grid, max_stretch=-INF) == [] and alternatives(grid, max_sharing=-INF) == []


def test_a_betweenness_range_of_any_infinity_is_no_range(grid):
    unlimited = betweenness(grid)
    assert betweenness(grid, range_limit=INF) == unlimited == betweenness(grid, range_limit=-INF)
    assert betweenness(grid, range_limit=1e-9) != unlimited


def test_landmark_thresholds_at_either_infinity(grid, landmarks):
    g, ch, idx, _ = grid
    plain = sx.route_fragility(ch, idx, g, 0, LAST)
    # -inf never screens: every edge is verified, as route_fragility does.
    never = screened(grid, landmarks, skip_ratio_threshold=-INF, use_ch_level_filter=False)
    assert never.edges_screened == 0
    assert [(e.source, e.target, e.replacement_distance) for e in never.edge_fragilities] == [
        (e.source, e.target, e.replacement_distance) for e in plain.edge_fragilities
    ]
    # +inf always screens (the bound here is positive): ratio 1 for every edge.
    always = screened(grid, landmarks, skip_ratio_threshold=INF, use_ch_level_filter=False)
    assert always.edges_screened == len(always.edge_fragilities) == len(plain.primary_path) - 1
    assert all(e.fragility_ratio == 1.0 for e in always.edge_fragilities)
    # Screens that are off do not read their thresholds.
    off = screened(
        grid,
        landmarks,
        skip_ratio_threshold=NAN,
        ch_level_percentile=NAN,
        use_alt_filter=False,
        use_ch_level_filter=False,
    )
    assert [e.replacement_distance for e in off.edge_fragilities] == [
        e.replacement_distance for e in never.edge_fragilities
    ]


def test_progressive_thresholds_at_either_infinity(grid):
    usual = progressive_run(grid)
    never = progressive_run(grid, critical_k_threshold=INF, jump_detection_delta=INF)
    assert [lv.mean_composite for lv in never.curve] == [lv.mean_composite for lv in usual.curve]
    assert (never.critical_k, never.jump_detected, never.jump_at_k) == (-1, False, -1)
    always = progressive_run(grid, critical_k_threshold=-INF, jump_detection_delta=-INF)
    means = [lv.mean_composite for lv in usual.curve]
    rises = [means[i] - means[i - 1] for i in range(1, len(means))]
    assert always.critical_k == 1
    assert always.jump_detected == (max(rises) > 0)


def test_sampler_weights_of_minus_infinity_weigh_nothing(grid):
    g = grid[0]
    sampler = sx.EdgeSampler(g)
    weights = [-INF] * g.edge_count
    heavy = list(range(0, g.edge_count, 7))
    for e in heavy:
        weights[e] = 1.0
    picks = sampler.sample(importance(weights))
    assert len(picks) == 10 and set(picks) <= set(heavy)
    uniform = sampler.sample(record(sx.SamplerConfig, target_count=10))
    assert sampler.sample(importance([-INF] * g.edge_count)) == uniform
    # Weights are read by this strategy alone.
    assert sampler.sample(record(sx.SamplerConfig, target_count=10, weights=[NAN])) == uniform


@pytest.mark.parametrize(
    "thresholds",
    [(900.0, 1200.0, 1500.0), (INF, INF, INF), (-INF, -INF, -INF), (-INF, INF, 1000.0), (1000.0, -INF, INF)],
    ids=str,
)
def test_closure_thresholds_at_either_infinity_follow_the_rules(thresholds):
    moderate, high, severe = thresholds
    tiers = closure(moderate_elevation=moderate, high_elevation=high, severe_elevation=severe).edge_tiers
    assert [int(t) for t in tiers] == expected_tiers(moderate, high, severe)


def test_an_infinite_multiplier_closes_its_tier():
    tiers = [int(t) for t in closure().edge_tiers]
    factors = {0: 1.0, 1: 2.0, 2: INF, 3: -INF}
    assert seasonal(tier1_multiplier=2.0, tier2_multiplier=INF, tier3_multiplier=-INF) == [factors[t] for t in tiers]
    assert sorted(set(tiers)) == [0, 1, 2, 3]  # every tier is met


def test_a_snap_quality_threshold_of_any_infinity_is_taken():
    for value in (INF, -INF, 0.0):
        report = sx.snap_quality([], value)
        assert (report.total, report.warned, report.max_distance_m) == (0, 0, 0.0)
