"""Reduced region graphs from Python: a 30 x 30 grid with one-way streets in
four regions and the Andorra parishes, against the crossing edges of the
road graph and scipy's Dijkstra in each direction."""

import math

import numpy as np
import pytest
from scipy.sparse.csgraph import dijkstra

import _sontix as sx
from graph_files import csr_of, read_back
from region_fixtures import PARISHES, SIDE, load_assignment, one_way_grid, quadrants


def check_reduced_graph(graph, assignment, reduced, folder):
    """Every property the reduced graph promises, against the road graph."""
    matrix, offsets, targets, weights, coords = csr_of(graph, folder)
    index = np.asarray(assignment.region_index)
    ids = [r.region_id for r in assignment.regions]
    sources = np.repeat(np.arange(graph.node_count), np.diff(offsets.astype(np.int64)))
    crossing = (index[sources] >= 0) & (index[targets] >= 0) & (index[sources] != index[targets])
    border = sorted(set(sources[crossing].tolist()) | set(targets[crossing].tolist()))

    to_orig = reduced.reduced_to_original
    central_of = reduced.central_of
    centrals = [to_orig[i] for i in sorted(central_of.values())]
    assert sorted(central_of.values()) == list(range(len(central_of)))
    assert [index[c] for c in centrals] == sorted(index[c] for c in centrals)
    rest = [u for u in border if u not in set(centrals)]
    assert to_orig == centrals + rest  # centrals, then border nodes ascending
    assert reduced.graph.node_count == len(central_of) + len(rest)
    to_red = reduced.original_to_reduced
    assert to_red == {u: i for i, u in enumerate(to_orig)}
    assert reduced.node_region == [ids[index[u]] for u in to_orig]
    assert reduced.is_central == [i < len(central_of) for i in range(len(to_orig))]
    assert {ids[index[to_orig[i]]]: i for i in central_of.values()} == central_of
    assert reduced.valid()

    r_off, r_tgt, r_w, r_coords = read_back(reduced.graph, folder)
    assert np.array_equal(r_coords, coords[to_orig])
    arcs = {}
    for u in range(reduced.graph.node_count):
        for e in range(r_off[u], r_off[u + 1]):
            arcs.setdefault((u, int(r_tgt[e])), []).append(float(r_w[e]))

    expected = {}
    for u, v, w in zip(sources[crossing], targets[crossing], weights[crossing]):
        expected.setdefault((to_red[int(u)], to_red[int(v)]), []).append(float(w))
    for p in centrals:
        members = [u for u in border if index[u] == index[p] and u != p]
        out = dijkstra(matrix, indices=p)
        back = dijkstra(matrix.T.tocsr(), indices=p)  # distances to p
        for u in members:
            if math.isfinite(out[u]):
                expected.setdefault((to_red[p], to_red[u]), []).append(out[u])
            if math.isfinite(back[u]):
                expected.setdefault((to_red[u], to_red[p]), []).append(back[u])
    assert sorted(arcs) == sorted(expected)
    for key, want in expected.items():
        assert sorted(arcs[key]) == pytest.approx(sorted(want), rel=1e-12), key
    return arcs, expected


@pytest.mark.parametrize("method", ["GEOMETRIC_CENTROID", "HIGHEST_DEGREE"])
def test_grid_with_one_way_streets(tmp_path, method):
    graph = one_way_grid(tmp_path)
    a = sx.assign_nodes_to_regions(graph, quadrants())
    assert a.region_node_counts == [225] * 4
    config = sx.ReducedGraphConfig()
    config.method = getattr(sx.ReducedGraphConfig.Centrality, method)
    reduced = sx.build_reduced_geography_graph(
        graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a), config
    )
    assert len(reduced.central_of) == 4
    arcs, _ = check_reduced_graph(graph, a, reduced, tmp_path)
    # One-way streets make some central <-> border pairs differ by direction.
    asymmetric = [k for k in arcs if k[0] < 4 and (k[1], k[0]) in arcs and arcs[k] != arcs[(k[1], k[0])]]
    assert asymmetric
    if method == "GEOMETRIC_CENTROID":
        # Nearest node to the centre of each square's corners.
        assert [reduced.reduced_to_original[reduced.central_of[f"Q{k}"]] for k in range(4)] == [
            7 * SIDE + 7,
            7 * SIDE + 22,
            22 * SIDE + 7,
            22 * SIDE + 22,
        ]


def test_provided_centrals_and_unreachable_border_nodes(tmp_path):
    #   region 0: 0 -> 1 -> 2 (one-way; nothing leads back to 0)
    #   region 1: 3, joined to 2 both ways
    graph = sx.Graph.from_edges(4, [(0, 1, 1.0), (1, 2, 1.0), (2, 3, 4.0), (3, 2, 4.0)])
    a = load_assignment(tmp_path, [0, 0, 0, 1], ["west", "east"])
    config = sx.ReducedGraphConfig()
    config.method = sx.ReducedGraphConfig.Centrality.PROVIDED
    config.precomputed_centrals = [0, 3]
    reduced = sx.build_reduced_geography_graph(
        graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a), config
    )
    assert reduced.reduced_to_original == [0, 3, 2]
    assert reduced.central_of == {"west": 0, "east": 1}
    arcs = {(u, v): w for u in range(3) for v, w in sx.outgoing_edges(reduced.graph, u)}
    assert arcs == {(0, 2): 2.0, (2, 1): 4.0, (1, 2): 4.0}  # no arc from 2 back to 0
    # 2^32 - 1 names no central: the region keeps its border node only.
    config.precomputed_centrals = [2**32 - 1, 3]
    reduced = sx.build_reduced_geography_graph(
        graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a), config
    )
    assert reduced.central_of == {"east": 0} and reduced.reduced_to_original == [3, 2]
    assert reduced.node_region == ["east", "west"]


def test_errors_and_empty_results(tmp_path):
    graph = sx.make_grid_graph(3, 3)
    ch = sx.build_ch(graph)
    a = load_assignment(tmp_path, [0, 0, 1] * 3, ["a", "b"])
    border = sx.summarize_border_edges(graph, a)
    degree = sx.ReducedGraphConfig()
    degree.method = sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
    reduced = sx.build_reduced_geography_graph(graph, ch, a, border, config=degree)
    assert reduced.valid() and reduced.graph.node_count == 6

    # A loaded assignment has no boundaries for GEOMETRIC_CENTROID.
    with pytest.raises(ValueError, match="HIGHEST_DEGREE or PROVIDED"):
        sx.build_reduced_geography_graph(graph, ch, a, border)
    # Two regions with one id: refused as the file is read; two without an
    # id load (unnamed regions), and a reduced graph, which names its
    # regions by id, refuses them.
    with pytest.raises(RuntimeError, match='^regions 0 and 1 have the id "a"; .*same.sxqd$'):
        load_assignment(tmp_path, [0, 0, 1] * 3, ["a", "a"], name="same.sxqd")
    unnamed = load_assignment(tmp_path, [0, 0, 1] * 3, ["", ""], name="unnamed.sxqd")
    with pytest.raises(ValueError, match='^regions 0 and 1 have the id ""; region ids must be distinct'):
        sx.build_reduced_geography_graph(graph, ch, unnamed, border, degree)
    other = sx.make_grid_graph(2, 2)
    with pytest.raises(ValueError, match=r"^node_region size must equal graph.node_count\(\)$"):
        sx.build_reduced_geography_graph(other, sx.build_ch(other), a, border, degree)
    with pytest.raises(ValueError):
        sx.build_reduced_geography_graph(graph, sx.build_ch(other), a, border, degree)
    provided = sx.ReducedGraphConfig()
    provided.method = sx.ReducedGraphConfig.Centrality.PROVIDED
    provided.precomputed_centrals = [0]
    with pytest.raises(ValueError) as error:
        sx.build_reduced_geography_graph(graph, ch, a, border, provided)
    assert str(error.value) == "ReducedGraphConfig::PROVIDED requires precomputed_centrals of length == regions.size()"
    # A provided central is a node id of the graph (9 nodes) or none (2**32 - 1).
    for beyond in (9, 4000, 2**32 - 2):
        provided.precomputed_centrals = [0, beyond]
        with pytest.raises(
            IndexError, match=rf"^precomputed_centrals\[1\] = {beyond} is out of range for a graph of 9"
        ):
            sx.build_reduced_geography_graph(graph, ch, a, border, provided)

    # No regions: an empty record, even when the sizes differ.
    empty = load_assignment(tmp_path, [-1] * 4, [], name="empty.sxqd")
    r = sx.build_reduced_geography_graph(graph, ch, empty, border)
    assert r.graph is None and not r.valid()
    assert (r.node_region, r.is_central, r.central_of, r.reduced_to_original, r.original_to_reduced) == (
        [],
        [],
        {},
        [],
        {},
    )
    for call in (
        lambda: sx.build_reduced_geography_graph(None, ch, a, border),
        lambda: sx.build_reduced_geography_graph(graph, ch, a, None),
    ):
        with pytest.raises(TypeError):
            call()


def test_config_method_and_graph_view(tmp_path):
    c = sx.ReducedGraphConfig()
    with pytest.raises(TypeError):
        c.method = 1
    c.method = sx.ReducedGraphConfig.Centrality(1)
    assert c.method == sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE

    graph = one_way_grid(tmp_path)
    a = sx.assign_nodes_to_regions(graph, quadrants())
    reduced = sx.build_reduced_geography_graph(graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a))
    view = reduced.graph
    assert reduced.graph is view
    n = view.node_count
    del reduced
    assert len(sx.outgoing_edges(view, 0)) > 0
    ch = sx.build_ch(view)
    q = sx.CHQuery(ch)
    assert math.isfinite(q.distance(0, n - 1))
    assert sx.BlockedCHQuery(ch, sx.ShortcutIndex(ch), view).distance_blocking(0, n - 1, []) == q.distance(0, n - 1)


def test_andorra_parishes(andorra_graph, andorra_boundaries, tmp_path):
    config = sx.GeoJSONLoadConfig()
    config.region_id_property, config.label_property = "ISO3166-2", "name"
    parishes = sx.load_regions_geojson(str(andorra_boundaries), config)[:7]
    assert [p.region_id for p in parishes] == PARISHES
    a = sx.assign_nodes_to_regions(andorra_graph, parishes)
    ch = sx.build_ch(andorra_graph)
    reduced = sx.build_reduced_geography_graph(andorra_graph, ch, a, sx.summarize_border_edges(andorra_graph, a))
    assert sorted(reduced.central_of) == PARISHES
    arcs, _ = check_reduced_graph(andorra_graph, a, reduced, tmp_path)
    assert len(arcs) > 50
