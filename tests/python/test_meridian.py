"""The 180th meridian is no edge of the world. A street grid straddling it
must give location fragility, its tiles, the dispersed and the spatially
stratified edge samples and the coarse region centroids that the same grid
moved half way round the globe (straddling the prime meridian, with the same
ids and weights) gives; a brute-force haversine scan says which nodes a
study area must hold and which member of a region lies nearest its centre,
and a centre's longitude names the same place with any whole turns added."""

import math
import random

import pytest

import _sontix as sx
from area_graphs import haversine, inside
from graph_files import graph_with_coords, read_back
from random_graphs import random_grid_edges

SIDE = 10
STEP = 0.001  # degrees, about 111 m


def grid_coords(lon0):
    """lat (i - 4.5) STEP and lon lon0 + (j - 4.5) STEP, within [-180, 180]."""
    coords = []
    for i in range(SIDE):
        for j in range(SIDE):
            lon = lon0 + (j - 4.5) * STEP
            coords.append(((i - 4.5) * STEP, lon - 360.0 if lon > 180.0 else lon))
    return coords


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    """{lon0: (graph, hierarchy, coords)} for the grid at lon0 = 180 and 0."""
    folder = tmp_path_factory.mktemp("meridian")
    made = {}
    for lon0 in (180.0, 0.0):
        coords = grid_coords(lon0)
        # The same streets and weights (drawn from one seed) for both.
        edges = random_grid_edges(SIDE, random.Random(30), (8, 14))
        g, _ = graph_with_coords(folder, SIDE * SIDE, edges, coords, name=f"grid{lon0:.0f}.sntx")
        made[lon0] = (g, sx.build_ch(g), coords)
    return made


def test_the_grid_straddles_the_meridian(grids):
    _, _, coords = grids[180.0]
    assert sum(1 for _, lon in coords if lon > 0) == sum(1 for _, lon in coords if lon < 0) == 50
    assert max(haversine((0.0, 180.0), c) for c in coords) < 790.0


def location(center, radius, strategy):
    c = sx.LocationFragilityConfig()
    c.center = sx.Coord(*center)
    c.radius_meters = radius
    c.strategy = strategy
    c.sample_count = 60
    c.monte_carlo_runs = 5
    c.removal_fraction = 0.2
    return c


def summary(r):
    return {
        "counts": (r.subgraph_nodes, r.subgraph_edges, r.reachable_nodes, r.sp_edges_total, r.sp_edges_removed),
        "removal_sequence": r.removal_sequence,
        "curve_k": [level.k for level in r.curve],
        "curve": [level.mean_isolation_risk for level in r.curve],
        "risks": (r.isolation_risk, r.baseline_isolation_risk, r.auc_normalized, r.directional_coverage),
        "directional": list(r.directional_fragility),
    }


def assert_same(a, b):
    for key in ("counts", "removal_sequence", "curve_k"):
        assert a[key] == b[key], key
    for key in ("curve", "risks", "directional"):
        assert a[key] == pytest.approx(b[key], abs=1e-12), key


# Centres as offsets (degrees) from the meridian, off the grid's lines and
# diagonals: no two nodes tie for nearest, and none lies on the border of two
# compass sectors.
OFFSETS = [(0.0002, 0.0003), (-0.0011, -0.0027), (0.0031, 0.0038)]
STRATEGIES = [sx.SelectionStrategy.MONTE_CARLO, sx.SelectionStrategy.GREEDY_FRAGILITY]


@pytest.mark.parametrize("strategy", STRATEGIES)
@pytest.mark.parametrize("radius", [400.0, 900.0, 2000.0])
@pytest.mark.parametrize("offset", OFFSETS)
def test_location_fragility_across_the_meridian_is_that_of_the_moved_grid(grids, offset, radius, strategy):
    g0, ch0, coords0 = grids[0.0]
    g180, ch180, coords180 = grids[180.0]
    dlat, dlon = offset
    moved = summary(sx.location_fragility(g0, ch0, location((dlat, dlon), radius, strategy)))
    # Every node within the radius (brute-force haversine) is in the area.
    assert moved["counts"][0] >= sum(1 for c in coords0 if haversine((dlat, dlon), c) <= radius)
    # One place, written east or west of the meridian or with whole turns added.
    for lon in (180.0 + dlon, -180.0 + dlon, 540.0 + dlon, -900.0 + dlon):
        assert_same(summary(sx.location_fragility(g180, ch180, location((dlat, lon), radius, strategy))), moved)
    if radius == 2000.0:  # every node lies within 790 m of the meridian's crossing
        assert (
            moved["counts"][0] == SIDE * SIDE == sum(1 for c in coords180 if haversine((dlat, dlon + 180), c) <= radius)
        )


def test_tiles_across_the_meridian_are_those_of_the_moved_grid(grids):
    def tiles(min_lon):
        # Centres off the diagonals of the grid's nodes: no node lies on the
        # border of two compass sectors.
        t = sx.TileConfig()
        t.min_lat, t.max_lat = -0.0041, 0.0039
        t.min_lon, t.max_lon = min_lon, min_lon + 0.008
        t.tile_size_meters = 300.0
        t.location_config = location((0.0, 0.0), 500.0, sx.SelectionStrategy.MONTE_CARLO)
        return t

    g0, ch0, _ = grids[0.0]
    g180, ch180, _ = grids[180.0]
    moved = sx.tiled_fragility_analysis(g0, ch0, tiles(-0.0037))
    across = sx.tiled_fragility_analysis(g180, ch180, tiles(179.9963))  # a box given past 180
    assert (across.rows, across.cols) == (moved.rows, moved.cols) == (3, 3)
    for a, b in zip(across.tiles, moved.tiles):
        assert a.center.lon == pytest.approx(b.center.lon + 180.0, abs=1e-9)
        assert_same(summary(a.fragility), summary(b.fragility))
    assert across.mean_isolation_risk == pytest.approx(moved.mean_isolation_risk, abs=1e-12)


def shorter_way_midpoint(a, b):
    step = (b[1] - a[1] + 180.0) % 360.0 - 180.0
    return ((a[0] + b[0]) / 2.0, a[1] + step / 2.0)


def test_dispersed_edges_are_spaced_across_the_meridian(grids):
    g, _, coords = grids[180.0]
    ends = [(u, v) for u in range(g.node_count) for v, _ in sx.outgoing_edges(g, u)]
    mid = [shorter_way_midpoint(coords[u], coords[v]) for u, v in ends]
    spacing = 250.0
    s = sx.SamplerConfig()
    s.strategy = sx.SamplingStrategy.CLUSTER_DISPERSED
    s.target_count = len(ends)
    s.min_spacing_m = spacing
    picks = sx.EdgeSampler(g).sample(s)
    # Farthest-point picks: pairwise at least the spacing apart, and every
    # edge left out lies within it of a pick.
    for i, a in enumerate(picks):
        for b in picks[i + 1 :]:
            assert haversine(mid[a], mid[b]) >= spacing, (ends[a], ends[b])
    for e in set(range(len(ends))) - set(picks):
        assert min(haversine(mid[e], mid[p]) for p in picks) < spacing, ends[e]
    assert 3 < len(picks) < 30
    assert all(math.isclose(abs(m[1]), 180.0, abs_tol=0.01) for m in mid)


# ---------------------------------------------------------------- grids and means across the meridian


def spatial(seed):
    s = sx.SamplerConfig()
    s.strategy = sx.SamplingStrategy.SPATIALLY_STRATIFIED
    s.grid_rows, s.grid_cols = 5, 7  # no midpoint within 1e-4 degrees of a cell border
    s.target_count = 30
    s.seed = seed
    return s


@pytest.mark.parametrize("seed", [1, 42, 99])
def test_spatial_cells_across_the_meridian_are_those_of_the_moved_grid(grids, seed):
    """The grid's box runs the short way across the meridian: the long way
    round the globe, the midpoints would fall into its two outer columns of
    seven."""
    g0, g180 = grids[0.0][0], grids[180.0][0]
    moved = sx.EdgeSampler(g0).sample(spatial(seed))
    assert sx.EdgeSampler(g180).sample(spatial(seed)) == moved
    assert len(moved) == 30


def band(name, south, north):
    """A region over every longitude, from -180 to 180 in plain degrees."""
    spec = sx.RegionSpec()
    spec.region_id = name
    spec.boundary.vertices = [sx.Coord(south, -180), sx.Coord(south, 180), sx.Coord(north, 180), sx.Coord(north, -180)]
    return spec


def plain_mean(values):
    """Sum in order, one rounding per addition (the built-in sum compensates
    its rounding), divided by the count."""
    total = 0.0
    for x in values:
        total += x
    return total / len(values)


def shorter_way_mean(lons):
    """Mean longitude of points within 180 degrees of the first, taken the
    shorter way round from it, within [-180, 180]."""
    first = lons[0]
    unwrapped = [first + ((lon - first + 180.0) % 360.0 - 180.0) for lon in lons]
    mean = sum(unwrapped) / len(unwrapped)
    return mean - 360.0 if mean > 180.0 else mean + 360.0 if mean < -180.0 else mean


def test_coarse_centroids_across_the_meridian(grids, tmp_path):
    """Two bands over every longitude split the grid north and south; each
    coarse node lies at its members' mean: plain means on the moved grid,
    bit for bit, and across the meridian the mean the shorter way round
    (the plain mean would put it half way round the globe)."""
    regions = [band("S", -1.0, 0.0), band("N", 0.0, 1.0)]
    centroids = {}
    for lon0 in (0.0, 180.0):
        g, _, coords = grids[lon0]
        a = sx.assign_nodes_to_regions(g, regions)
        coarse = sx.coarsen_graph(g, a, sx.summarize_border_edges(g, a)).graph
        centroids[lon0] = read_back(coarse, tmp_path)[3]
        half = SIDE * SIDE // 2  # ids below lie south
        for k, members in enumerate((coords[:half], coords[half:])):
            assert centroids[lon0][k][0] == plain_mean([c[0] for c in members])
            if lon0 == 0.0:
                assert centroids[lon0][k][1] == plain_mean([c[1] for c in members])
            else:
                lon = centroids[lon0][k][1]
                assert -180.0 <= lon <= 180.0
                step = (lon - shorter_way_mean([c[1] for c in members]) + 180.0) % 360.0 - 180.0
                assert abs(step) < 1e-9
    for moved, across in zip(centroids[0.0], centroids[180.0]):
        assert haversine(across, (moved[0], moved[1] + 180.0)) < 1e-6


def test_geometric_centroid_of_a_ring_written_across_the_meridian(grids):
    """A ring written within [-180, 180] from 179.9962 to -179.9983: in
    plain degrees (as every region is tested) it holds the grid's columns
    west of 179.9962 and east of -179.9983, on both sides of the meridian.
    Its central node is the member nearest its vertices' mean the shorter
    way round (brute-force haversine), not the one nearest their plain mean,
    half way round the globe."""
    g, ch, coords = grids[180.0]
    ring = [(-0.006, 179.9962), (-0.006, -179.9983), (0.005, -179.9983), (0.005, 179.9962)]
    spec = sx.RegionSpec()
    spec.region_id = "R"
    spec.boundary.vertices = [sx.Coord(*v) for v in ring]
    members = [v for v, (lat, lon) in enumerate(coords) if inside(lat, lon, ring)]
    assert {round(coords[v][1], 4) for v in members} == {179.9955, -179.9955, -179.9965, -179.9975}

    def nearest(centre):
        return min(members, key=lambda v: haversine(centre, coords[v]))

    lat = sum(v[0] for v in ring) / 4
    expected = nearest((lat, shorter_way_mean([v[1] for v in ring])))
    assert expected != nearest((lat, sum(v[1] for v in ring) / 4))
    a = sx.assign_nodes_to_regions(g, [spec])
    reduced = sx.build_reduced_geography_graph(g, ch, a, sx.summarize_border_edges(g, a))
    assert reduced.reduced_to_original[reduced.central_of["R"]] == expected
