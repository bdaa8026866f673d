"""A border summary belongs to the graph and the region assignment it was
made from: coarsening and the reduced region graph refuse one of another
assignment of the same graph and region count (which would silently give the
other assignment's borders) or of another graph of the same size (which a
loaded assignment, paired with a graph by its node count, would let through).

The oracle is a scan of the graph file's arrays with numpy: each node's
region by a box test of its coordinate, then the count and the lightest
weight of the edges between the two regions."""

import numpy as np
import pytest

import _sontix as sx
from graph_files import read_back

SOUTH, NORTH, WEST, EAST = 42.40, 42.70, 1.40, 1.80
SPLITS = {"a1": 1.53, "a2": 1.55}  # the border between the two boxes, shifted by 0.02 degrees


def box(rid, west, east):
    spec = sx.RegionSpec()
    spec.region_id = spec.label = rid
    spec.boundary.vertices = [
        sx.Coord(SOUTH, west),
        sx.Coord(SOUTH, east),
        sx.Coord(NORTH, east),
        sx.Coord(NORTH, west),
    ]
    return spec


def expected_border(arrays, split):
    """(crossing edges, lightest crossing weight, edges with one end outside
    both boxes) by a box test of the coordinates."""
    offsets, targets, weights, coords = arrays
    lat, lon = coords[:, 0], coords[:, 1]
    inside = (lat > SOUTH) & (lat < NORTH) & (lon > WEST) & (lon < EAST)
    assert not np.any(lon == split)  # no node on the border itself
    region = np.where(inside, np.where(lon < split, 0, 1), -1)
    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    ru, rv = region[sources], region[targets]
    crossing = (ru != rv) & (ru >= 0) & (rv >= 0)
    unassigned = (ru != rv) & ((ru < 0) | (rv < 0))
    return int(crossing.sum()), float(weights[crossing].min()), int(unassigned.sum()), region


@pytest.fixture(scope="module")
def andorra(andorra_graph, tmp_path_factory):
    g = andorra_graph
    arrays = read_back(g, tmp_path_factory.mktemp("pairing"))
    assignments = {
        name: sx.assign_nodes_to_regions(g, [box("W", WEST, split), box("E", split, EAST)])
        for name, split in SPLITS.items()
    }
    borders = {name: sx.summarize_border_edges(g, a) for name, a in assignments.items()}
    return g, sx.build_ch(g), arrays, assignments, borders


def degree():
    config = sx.ReducedGraphConfig()
    config.method = sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
    return config


CALLS = [
    pytest.param(lambda g, ch, a, border: sx.coarsen_graph(g, a, border), id="coarsen_graph"),
    pytest.param(
        lambda g, ch, a, border: sx.build_reduced_geography_graph(g, ch, a, border, degree()),
        id="build_reduced_geography_graph",
    ),
]


@pytest.mark.parametrize("call", CALLS)
@pytest.mark.parametrize("own, other", [("a1", "a2"), ("a2", "a1")])
def test_a_summary_of_another_assignment_is_refused(andorra, call, own, other):
    g, ch, _, assignments, borders = andorra
    a = assignments[own]
    assert len(a.regions) == len(assignments[other].regions) == 2
    with pytest.raises(ValueError, match="^the border edges do not belong to this assignment"):
        call(g, ch, a, borders[other])
    call(g, ch, a, borders[own])


@pytest.mark.parametrize("name", sorted(SPLITS))
def test_the_own_summary_agrees_with_a_scan_of_the_graph_file(andorra, name):
    g, ch, arrays, assignments, borders = andorra
    count, lightest, unassigned, region = expected_border(arrays, SPLITS[name])
    a, border = assignments[name], borders[name]
    assert a.region_index == region.tolist()
    assert (border.total_border_edges, border.connected_pairs, border.unassigned_edges) == (count, 1, unassigned)
    coarse = sx.coarsen_graph(g, a, border)
    assert sx.outgoing_edges(coarse.graph, 0) == [(1, lightest)]
    assert sx.outgoing_edges(coarse.graph, 1) == [(0, lightest)]
    # The reduced graph keeps each crossing edge as an arc between its regions.
    reduced = sx.build_reduced_geography_graph(g, ch, a, border, degree())
    regions = reduced.node_region
    arcs = [(u, v, w) for u in range(reduced.graph.node_count) for v, w in sx.outgoing_edges(reduced.graph, u)]
    crossing = [w for u, v, w in arcs if regions[u] != regions[v]]
    assert len(crossing) == count and min(crossing) == lightest


def test_the_summary_of_a_loaded_assignment_keeps_its_graph(andorra, tmp_path):
    """A loaded assignment knows no graph and pairs with any graph of its
    node count; the summary made from it remembers the graph it scanned."""
    g, _, arrays, assignments, borders = andorra
    path = tmp_path / "a1.sxqd"
    sx.save_region_assignment(assignments["a1"], str(path))
    loaded = sx.load_region_assignment(str(path))
    offsets, targets, weights, _ = arrays
    slower = sx.Graph(offsets, targets, 2.0 * weights)  # the same roads at half the speed
    _, lightest, _, _ = expected_border(arrays, SPLITS["a1"])

    # The same region index: the summary of the assignment serves its copy.
    assert sx.outgoing_edges(sx.coarsen_graph(g, loaded, borders["a1"]).graph, 0) == [(1, lightest)]
    own = sx.summarize_border_edges(slower, loaded)
    assert sx.outgoing_edges(sx.coarsen_graph(slower, loaded, own).graph, 0) == [(1, 2.0 * lightest)]
    for graph, border in ((slower, borders["a1"]), (g, own)):
        with pytest.raises(ValueError, match="^the graph is not the one the border summary was built on"):
            sx.coarsen_graph(graph, loaded, border)
