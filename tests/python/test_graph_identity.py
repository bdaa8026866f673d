"""Objects derived from a graph (landmarks, analysis contexts, region
assignments) belong to that graph: one of another graph of the same size is
refused with ValueError by every call that takes it together with a graph,
while with its own graph every call still gives what networkx and plain
scans over the edge list give. A region assignment read from a file carries
no record of its graph and is paired by its counts alone."""

import random

import networkx as nx
import pytest

import _sontix as sx
from area_graphs import inside, polygon, same_county_fields
from graph_files import graph_with_coords
from random_graphs import random_grid_edges

SIDE = 12
STEP = 0.01
LAST = SIDE * SIDE - 1

# The west and east halves of the home grid (columns 0-5 and 6-11).
HALVES = [
    ("W", [(-STEP / 2, -STEP / 2), (-STEP / 2, 5.5 * STEP), (11.5 * STEP, 5.5 * STEP), (11.5 * STEP, -STEP / 2)]),
    ("E", [(-STEP / 2, 5.5 * STEP), (-STEP / 2, 11.5 * STEP), (11.5 * STEP, 11.5 * STEP), (11.5 * STEP, 5.5 * STEP)]),
]
# Columns 0-7 of the home grid: 96 nodes, below the size from which a
# context contracts degree-2 chains.
AREA = [(-STEP / 2, -STEP / 2), (-STEP / 2, 7.5 * STEP), (11.5 * STEP, 7.5 * STEP), (11.5 * STEP, -STEP / 2)]


# ---------------------------------------------------------------- fixtures


def grid(folder, seed, shift, name):
    """SIDE x SIDE grid of two-way streets, integer weights 1..9 drawn from
    `seed`; node r * SIDE + c at (r * STEP, (c + shift) * STEP)."""
    edges = random_grid_edges(SIDE, random.Random(seed), (1, 10))
    coords = [(r * STEP, (c + shift) * STEP) for r in range(SIDE) for c in range(SIDE)]
    graph, edges = graph_with_coords(folder, SIDE * SIDE, edges, coords, name=name)
    return graph, edges, coords


def regions():
    out = []
    for region_id, ring in HALVES:
        spec = sx.RegionSpec()
        spec.region_id, spec.label = region_id, "half " + region_id
        spec.boundary = polygon(ring)
        out.append(spec)
    return out


def context_config():
    config = sx.AnalysisContextConfig()
    config.boundary = polygon(AREA)
    config.simplify = False
    return config


def county_config():
    config = sx.CountyFragilityConfig()
    config.boundary = polygon(AREA)
    config.od_sample_count = 40
    return config


def highest_degree():
    config = sx.ReducedGraphConfig()
    config.method = sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
    return config


class World:
    """A graph and everything derived from it."""

    def __init__(self, folder, seed, shift):
        self.graph, self.edges, self.coords = grid(folder, seed, shift, f"grid{seed}.sntx")
        self.ch = sx.build_ch(self.graph)
        self.idx = sx.ShortcutIndex(self.ch)
        self.landmarks = sx.precompute_landmarks(self.graph, 4, 7)
        self.context = sx.build_analysis_context(self.graph, self.ch, self.idx, context_config())
        self.assignment = sx.assign_nodes_to_regions(self.graph, regions())
        self.border = sx.summarize_border_edges(self.graph, self.assignment)
        self.nx = nx.DiGraph()
        self.nx.add_weighted_edges_from(self.edges)
        # Region of each node by an even-odd test written apart from the library.
        self.region = [
            next((k for k, (_, ring) in enumerate(HALVES) if inside(lat, lon, ring)), -1) for lat, lon in self.coords
        ]


def on_graph(graph, world, **fields):
    """`world` with another graph in place of its own (and any other of
    `fields`): the calls then see that graph with the world's hierarchy and
    border summary."""
    other = World.__new__(World)
    other.__dict__.update(world.__dict__, graph=graph, **fields)
    return other


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    """The home grid, and a foreign one of the same node and edge counts with
    other weights and its coordinates three columns further east (so its
    assignment and its area differ too)."""
    folder = tmp_path_factory.mktemp("twins")
    home, foreign = World(folder, 3, 0), World(folder, 5, 3)
    assert (home.graph.node_count, home.graph.edge_count) == (foreign.graph.node_count, foreign.graph.edge_count)
    assert home.region != foreign.region
    return home, foreign


# ---------------------------------------------------------------- oracles


def check_filtered(world, result):
    """Primary route by networkx; each entry is a screened 1.0 or the
    networkx distance without that one directed edge."""
    assert result.primary_distance == nx.dijkstra_path_length(world.nx, 0, LAST)
    path = result.primary_path
    assert path[0] == 0 and path[-1] == LAST
    assert sum(world.nx[u][v]["weight"] for u, v in zip(path, path[1:])) == result.primary_distance
    assert result.edges_screened + result.edges_computed == len(path) - 1
    verified = 0
    for e in result.edge_fragilities:
        if e.fragility_ratio == 1.0 and e.replacement_distance == result.primary_distance:
            continue  # screened (or a detour of equal length)
        cut = world.nx.copy()
        cut.remove_edge(e.source, e.target)
        assert e.replacement_distance == nx.dijkstra_path_length(cut, 0, LAST)
        verified += 1
    assert verified <= result.edges_computed


def check_with_context(world, result):
    """Equal to the run that cuts the same area itself (but for the
    composite, which holds the accessibility term); the area's size by the
    even-odd test."""
    plain = sx.county_fragility_index(world.graph, world.ch, world.idx, county_config())
    area = {v for v, (lat, lon) in enumerate(world.coords) if inside(lat, lon, AREA)}
    assert result.subgraph_nodes == plain.subgraph_nodes == len(area)
    assert result.subgraph_edges == plain.subgraph_edges == sum(u in area and v in area for u, v, _ in world.edges)
    same_county_fields(result, plain)


def crossing(world):
    """(u, v, w) of every edge between two different regions."""
    reg = world.region
    return [(u, v, w) for u, v, w in world.edges if reg[u] >= 0 and reg[v] >= 0 and reg[u] != reg[v]]


def check_boundary_nodes(world, nodes):
    reg, expected = world.region, set()
    for u in range(SIDE * SIDE):
        if reg[u] < 0:
            expected.add(u)
            continue
        for v, _ in sx.outgoing_edges(world.graph, u):
            if reg[v] != reg[u]:
                expected |= {u, v}
                break
    assert set(nodes) == expected


def check_summary(world, summary):
    reg = world.region
    pairs = {(min(reg[u], reg[v]), max(reg[u], reg[v])) for u, v, _ in crossing(world)}
    assert summary.total_border_edges == len(crossing(world))
    assert summary.connected_pairs == len(pairs)
    assert summary.unassigned_edges == sum((reg[u] < 0) != (reg[v] < 0) for u, v, _ in world.edges)


def check_coarsened(world, coarse):
    reg = world.region
    assert coarse.region_ids == [region_id for region_id, _ in HALVES]
    assert coarse.node_counts == [reg.count(k) for k in range(len(HALVES))]
    assert coarse.internal_edge_counts == [
        sum(reg[u] == reg[v] == k for u, v, _ in world.edges) for k in range(len(HALVES))
    ]
    lightest = min(w for _, _, w in crossing(world))
    assert [sx.outgoing_edges(coarse.graph, k) for k in range(len(HALVES))] == [[(1, lightest)], [(0, lightest)]]


def check_reduced(world, reduced):
    """Central node of each region: the member of largest out-degree, first
    of equals; then every node that ends a crossing edge."""
    reg = world.region
    degree = [len(sx.outgoing_edges(world.graph, v)) for v in range(SIDE * SIDE)]
    centrals = [
        max((v for v in range(SIDE * SIDE) if reg[v] == k), key=lambda v: (degree[v], -v)) for k in range(len(HALVES))
    ]
    border = {x for u, v, _ in crossing(world) for x in (u, v)}
    assert reduced.reduced_to_original[: len(HALVES)] == centrals
    assert reduced.reduced_to_original[len(HALVES) :] == sorted(border - set(centrals))


# The calls that take a derived object together with a graph: (attribute of
# World holding the object, the name it has in messages, the call on a
# world's graph and hierarchy with the object given, the oracle of its result).
CALLS = [
    pytest.param(
        "landmarks",
        "landmark data",
        lambda w, lm: sx.filtered_route_fragility(w.ch, w.idx, w.graph, lm, 0, LAST),
        check_filtered,
        id="filtered_route_fragility",
    ),
    pytest.param(
        "context",
        "analysis context",
        lambda w, c: sx.county_fragility_with_context(w.graph, w.ch, w.idx, county_config(), c),
        check_with_context,
        id="county_fragility_with_context",
    ),
    pytest.param(
        "assignment",
        "region assignment",
        lambda w, a: sx.boundary_nodes(w.graph, a),
        check_boundary_nodes,
        id="boundary_nodes",
    ),
    pytest.param(
        "assignment",
        "region assignment",
        lambda w, a: sx.summarize_border_edges(w.graph, a),
        check_summary,
        id="summarize_border_edges",
    ),
    pytest.param(
        "assignment",
        "region assignment",
        lambda w, a: sx.coarsen_graph(w.graph, a, w.border),
        check_coarsened,
        id="coarsen_graph",
    ),
    pytest.param(
        "assignment",
        "region assignment",
        lambda w, a: sx.build_reduced_geography_graph(w.graph, w.ch, a, w.border, highest_degree()),
        check_reduced,
        id="build_reduced_geography_graph",
    ),
]
ASSIGNMENT_CALLS = [p for p in CALLS if p.values[0] == "assignment"]


# ---------------------------------------------------------------- tests


@pytest.mark.parametrize("kind, what, call, check", CALLS)
def test_an_object_of_another_graph_of_the_same_size_is_refused(twins, kind, what, call, check):
    home, foreign = twins
    with pytest.raises(ValueError, match=f"^the graph is not the one the {what} was built on"):
        call(home, getattr(foreign, kind))
    with pytest.raises(ValueError, match=f"^the graph is not the one the {what} was built on"):
        call(foreign, getattr(home, kind))


@pytest.mark.parametrize("kind, what, call, check", CALLS)
def test_with_its_own_graph_the_result_matches_the_oracle(twins, kind, what, call, check):
    for world in twins:
        check(world, call(world, getattr(world, kind)))


def test_landmarks_of_another_grid_bound_above_the_distance_and_are_refused(twins):
    home, foreign = twins
    exact = dict(nx.all_pairs_dijkstra_path_length(home.nx))
    # Tables of the other grid read for this one: a "lower bound" above the
    # true distance, which would let the landmark screen pass route edges
    # without verifying them.
    assert foreign.landmarks.lower_bound(0, LAST) > exact[0][LAST]
    # Its own tables never overestimate.
    assert all(home.landmarks.lower_bound(s, t) <= exact[s][t] for s in range(SIDE * SIDE) for t in range(SIDE * SIDE))
    with pytest.raises(ValueError, match="landmark data"):
        sx.filtered_route_fragility(home.ch, home.idx, home.graph, foreign.landmarks, 0, LAST)
    # The pairing is checked before the ids (ValueError before IndexError).
    with pytest.raises(ValueError, match="landmark data"):
        sx.filtered_route_fragility(home.ch, home.idx, home.graph, foreign.landmarks, 0, LAST + 1)
    # Landmarks of another node count keep their own message.
    small = sx.precompute_landmarks(sx.make_grid_graph(3, 3), 2)
    with pytest.raises(ValueError, match="do not match the graph's 144 nodes"):
        sx.filtered_route_fragility(home.ch, home.idx, home.graph, small, 0, LAST)
    # Without landmarks nothing is read, so any graph's empty data serve.
    empty = sx.precompute_landmarks(foreign.graph, 0)
    assert empty.num_landmarks == 0
    check_filtered(home, sx.filtered_route_fragility(home.ch, home.idx, home.graph, empty, 0, LAST))


def test_an_invalid_context_of_another_graph_still_counts_as_none(twins):
    home, foreign = twins
    config = sx.AnalysisContextConfig()
    config.boundary = polygon([(5.0, 5.0), (5.0, 6.0), (6.0, 6.0)])  # holds no node
    empty = sx.build_analysis_context(foreign.graph, foreign.ch, foreign.idx, config)
    assert not empty.valid()
    check_with_context(home, sx.county_fragility_with_context(home.graph, home.ch, home.idx, county_config(), empty))


@pytest.mark.parametrize("kind, what, call, check", ASSIGNMENT_CALLS)
def test_a_loaded_assignment_is_paired_by_its_counts(twins, tmp_path, kind, what, call, check):
    home, foreign = twins
    path = tmp_path / "home.sxqd"
    sx.save_region_assignment(home.assignment, str(path))
    loaded = sx.load_region_assignment(str(path))
    assert loaded.region_index == home.assignment.region_index
    check(home, call(home, loaded))
    # The file keeps no record of the graph: another graph of the same size
    # is accepted, one of another size is not. A border summary does record
    # its graph and region index: the one of this graph and assignment serves.
    call(on_graph(foreign.graph, foreign, border=sx.summarize_border_edges(foreign.graph, loaded)), loaded)
    small = sx.make_grid_graph(3, 3)
    with pytest.raises(ValueError):
        call(on_graph(small, home), loaded)
