"""Hierarchy files against their own rules and against the graph they are used
with. A file whose shortcut map disagrees with its arcs, or whose shortcuts
nest into more edges than it has original arcs, is refused at CH.load with a
RuntimeError naming it: each construction below, once taken, would crash the
shortcut index, unpack routes of millions of nodes or route through
non-edges, so each is loaded in a child process under an address-space cap. A hierarchy read from a
file pairs only with a graph whose edges its original arcs carry, and then
only with that graph, as a hierarchy built in memory does; with its own graph
every call gives what scipy's Dijkstra gives."""

import random

import numpy as np
import pytest

import _sontix as sx
from area_graphs import polygon
from child_process import run_child
from graph_files import graph_with_coords, ranked_hierarchy, read_hierarchy, write_hierarchy
from random_graphs import leave_one_out, random_grid_edges, scipy_distances

INVALID = 0xFFFFFFFF


# ---------------------------------------------------------------- crafted files


def doubling(nested):
    """Every ordered pair (x, y) of nodes below `nested` with min(x, y) >= 1 a
    shortcut through min(x, y) - 1, below both ends: a pair of minimum j
    unpacks into 2^j edges."""
    return [(x, y, min(x, y) - 1) for x in range(nested) for y in range(nested) if x != y and min(x, y) >= 1]


def crafted(folder, n, arcs, entries):
    """A version-4 file of n nodes ranked by id holding `arcs` and the map
    `entries` (source, target, middle)."""
    halves, levels, order = ranked_hierarchy(n, arcs)
    return write_hierarchy(
        folder / "crafted.sxch", 4, n, halves, levels, order, [((a << 32) | b, m) for a, b, m in entries]
    )


def wrapping(folder):
    # 57 KB: the shortcut index's per-edge counts sum to 2^64 + 16, which
    # would size it at 16 and have its fill write far beyond (SIGSEGV).
    extra = [(70 + i, y, y - 1) for i, y in enumerate((9, 6, 2, 2))]
    return crafted(folder, 74, [], doubling(70) + extra)


def one_arc(nested):
    # N = 24 (6.5 KB): route(22, 23) would be of 4,194,305 nodes; N = 40:
    # it would grow until memory runs out.
    return lambda folder: crafted(folder, nested, [(nested - 2, nested - 1, 1.0, nested - 3)], doubling(nested))


def every_pair_an_arc(folder):
    # The map and the arcs agree, each shortcut weighing its halves (a pair
    # of minimum j weighs 2^j); only the nesting is out of bounds.
    arcs = [
        (x, y, 2.0 ** min(x, y), INVALID if min(x, y) == 0 else min(x, y) - 1)
        for x in range(24)
        for y in range(24)
        if x != y
    ]
    return crafted(folder, 24, arcs, [(a, b, m) for a, b, _, m in arcs])


def shortcut_beside_a_lighter_edge(folder):
    # Edges 1 -> 0, 0 -> 2 and 1 -> 2 (weight 1), and a shortcut 1 -> 2
    # through 0 weighing its halves (5), which the map names: route(1, 2)
    # would give [1, 0, 2], edges of weight 5, with the distance 1.
    arcs = [(1, 0, 2.0, INVALID), (0, 2, 3.0, INVALID), (1, 2, 1.0, INVALID), (1, 2, 5.0, 0)]
    return crafted(folder, 3, arcs, [(1, 0, INVALID), (0, 2, INVALID), (1, 2, 0)])


def grid_map_emptied(folder):
    # route(0, 63) would give [0, 1, 3, 5, 21, 23, 55, 63], five hops no edges.
    path = folder / "grid.sxch"
    sx.build_ch(sx.make_grid_graph(8, 8)).save(str(path))
    n, halves, levels, order, _ = read_hierarchy(path)
    return write_hierarchy(path, 4, n, halves, levels, order, [])


CHILD = r"""
import resource, sys
resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
import _sontix as sx

try:
    ch = sx.CH.load(sys.argv[1])
except RuntimeError as e:
    print("refused:", e)
    sys.exit(0)
n = ch.num_nodes
index = sx.ShortcutIndex(ch)
print("loaded; route of", len(sx.CHQuery(ch).route(n - 2, n - 1).path), "nodes")
"""


@pytest.mark.parametrize(
    "make, rule",
    [
        pytest.param(wrapping, "that is no arc", id="index counts wrapping"),
        pytest.param(one_arc(24), "that is no arc", id="one arc, 24 nodes"),
        pytest.param(one_arc(40), "that is no arc", id="one arc, 40 nodes"),
        pytest.param(every_pair_an_arc, "unpacks into more edges than the 46 original arcs", id="every pair an arc"),
        pytest.param(grid_map_emptied, "has no shortcut map entry", id="grid, map emptied"),
        pytest.param(
            shortcut_beside_a_lighter_edge,
            "shortcut 1 -> 2 through 0 weighs 1.0, its halves 5.0",
            id="heavier shortcut",
        ),
    ],
)
def test_crafted_files_are_refused_at_load_naming_the_file(tmp_path, make, rule):
    path = make(tmp_path)
    out = run_child(CHILD, path).strip()
    assert out.startswith("refused: Invalid CH file: "), out
    assert rule in out and str(path) in out


def test_every_version_routes_along_edges_and_older_files_unpack_too(tmp_path):
    """A built hierarchy written in each older layout loads with the same map
    (version 1 stores none: the arcs' middles give it), and its routes step
    along the graph's edges with scipy's distance."""
    side = 8
    edges = random_grid_edges(side, random.Random(4), (1, 10))
    n = side * side
    graph = sx.Graph.from_edges(n, edges)
    weight = {}
    for u, v, w in edges:
        weight[(u, v)] = min(w, weight.get((u, v), np.inf))
    exact = scipy_distances(n, edges)
    path = tmp_path / "grid.sxch"
    sx.build_ch(graph).save(str(path))
    n, halves, levels, order, entries = read_hierarchy(path)
    routes = {}
    for version in (1, 2, 3, 4):
        loaded = sx.CH.load(
            str(write_hierarchy(tmp_path / f"v{version}.sxch", version, n, halves, levels, order, entries))
        )
        q = sx.CHQuery(loaded)
        for s, t in [(0, n - 1), (n - 1, 0), (7, 56), (19, 44)]:
            r = q.route(s, t)
            assert r.path[0] == s and r.path[-1] == t
            assert sum(weight[(u, v)] for u, v in zip(r.path, r.path[1:])) == r.distance == exact[s, t]
            routes.setdefault((s, t), r.path)
            assert r.path == routes[(s, t)]
        assert sx.validate(graph, q, "exhaustive").passed


# ---------------------------------------------------------------- pairing with a graph

SIDE = 6
LAST = SIDE * SIDE - 1
STEP = 0.01


@pytest.fixture(scope="module")
def grids(tmp_path_factory):
    """A 6 x 6 grid of two-way streets with coordinates, its hierarchy saved
    and loaded, and a grid of the same edges with every weight doubled."""
    folder = tmp_path_factory.mktemp("pairing")
    edges = random_grid_edges(SIDE, random.Random(11), (1, 10))
    coords = [(r * STEP, c * STEP) for r in range(SIDE) for c in range(SIDE)]
    home, edges = graph_with_coords(folder, SIDE * SIDE, edges, coords, name="home.sntx")
    doubled, _ = graph_with_coords(folder, SIDE * SIDE, [(u, v, 2 * w) for u, v, w in edges], coords, "doubled.sntx")
    ch = sx.build_ch(home)
    ch.save(str(folder / "home.sxch"))
    return folder, home, doubled, edges, ch


def location_config():
    config = sx.LocationFragilityConfig()
    config.center = sx.Coord(2.5 * STEP, 2.5 * STEP)
    config.radius_meters = 1500.0
    config.removal_fraction = 0.5
    return config


def county_config():
    config = sx.CountyFragilityConfig()
    config.boundary = polygon(
        [(-STEP / 2, -STEP / 2), (-STEP / 2, 5.5 * STEP), (5.5 * STEP, 5.5 * STEP), (5.5 * STEP, -STEP / 2)]
    )
    config.od_sample_count = 30
    return config


def fragility(r):
    return (
        r.primary_distance,
        r.primary_path,
        [(e.source, e.target, e.replacement_distance) for e in r.edge_fragilities],
    )


# Calls that take a hierarchy together with a graph, each with what of its
# result to compare.
CALLS = [
    pytest.param(lambda ch, idx, g: fragility(sx.route_fragility(ch, idx, g, 0, LAST)), id="route_fragility"),
    pytest.param(
        lambda ch, idx, g: [fragility(r) for r in sx.batch_fragility(ch, idx, g, [(0, LAST), (LAST, 5)])],
        id="batch_fragility",
    ),
    pytest.param(
        lambda ch, idx, g: (lambda r: (r.isolation_risk, r.baseline_isolation_risk))(
            sx.location_fragility(g, ch, location_config())
        ),
        id="location_fragility",
    ),
    pytest.param(
        lambda ch, idx, g: (lambda r: (r.composite_index, r.subgraph_edges))(
            sx.county_fragility_index(g, ch, idx, county_config())
        ),
        id="county_fragility_index",
    ),
    pytest.param(lambda ch, idx, g: repr(sx.validate(g, sx.CHQuery(ch), "exhaustive")), id="validate"),
    pytest.param(lambda ch, idx, g: repr(sx.validate_fragility(ch, idx, g, 20)), id="validate_fragility"),
    pytest.param(lambda ch, idx, g: sx.stratified_sample(g, ch), id="stratified_sample"),
]


@pytest.mark.parametrize("call", CALLS)
def test_a_loaded_hierarchy_pairs_with_its_own_graph_only(grids, call):
    folder, home, doubled, edges, built = grids
    loaded = sx.CH.load(str(folder / "home.sxch"))
    idx = sx.ShortcutIndex(loaded)
    # Paired by node count alone, the doubled grid would get the home grid's
    # distances (route_fragility: half the true ones; location_fragility:
    # risk 0.0 against 0.194).
    with pytest.raises(ValueError, match=r"^the graph is not the one the hierarchy was built on \(its edges "):
        call(loaded, idx, doubled)
    # Refused, not remembered: with its own graph it gives what the built
    # hierarchy gives, and from then on refuses the other graph as that one
    # does.
    built_idx = sx.ShortcutIndex(built)
    assert call(loaded, idx, home) == call(built, built_idx, home)
    messages = []
    for ch, index in ((loaded, idx), (built, built_idx)):
        with pytest.raises(ValueError) as error:
            call(ch, index, doubled)
        messages.append(str(error.value))
    assert messages[0] == messages[1]


def test_route_fragility_of_a_loaded_hierarchy_matches_scipy(grids, tmp_path):
    folder, home, doubled, edges, _ = grids
    loaded = sx.CH.load(str(folder / "home.sxch"))
    idx = sx.ShortcutIndex(loaded)
    # Its own graph read back from its file has the same identity.
    home.save(str(tmp_path / "again.sntx"))
    again = sx.Graph.load(str(tmp_path / "again.sntx"))
    for graph in (home, again):
        for s, t in [(0, LAST), (LAST, 0), (5, 30)]:
            r = sx.route_fragility(loaded, idx, graph, s, t)
            assert r.primary_distance == scipy_distances(SIDE * SIDE, edges)[s, t]
            for e in r.edge_fragilities:
                assert e.replacement_distance == leave_one_out(SIDE * SIDE, edges, s, t, [(e.source, e.target)])
    with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
        sx.route_fragility(loaded, idx, doubled, 0, LAST)


def test_andorra_with_halved_speeds_is_not_paired_with_the_hierarchy_of_andorra(andorra_graph, data_dir, tmp_path):
    config = sx.CHBuildConfig()
    config.parallel = True
    path = tmp_path / "andorra.sxch"
    built = sx.build_ch_with_config(andorra_graph, config)
    built.save(str(path))
    loaded = sx.CH.load(str(path))
    idx = sx.ShortcutIndex(loaded)
    halved = sx.load_osm_graph(f"{data_dir}/andorra.osm.pbf", {k: v / 2 for k, v in sx.SpeedProfile.car().items()})
    assert (halved.node_count, halved.edge_count) == (andorra_graph.node_count, andorra_graph.edge_count)
    with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
        sx.route_fragility(loaded, idx, halved, 1261, 6555)
    r = sx.route_fragility(loaded, idx, andorra_graph, 1261, 6555)
    assert fragility(r) == fragility(sx.route_fragility(built, sx.ShortcutIndex(built), andorra_graph, 1261, 6555))
    assert r.primary_distance == pytest.approx(sx.dijkstra_pair(andorra_graph, 1261, 6555), rel=1e-12)
