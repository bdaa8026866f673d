"""Filter-then-verify fragility from Python: with both heuristic screens off
it equals route_fragility bit for bit; bridge entries are +inf (scipy brute
force agrees); the level screen at percentile 0 reads 1.0 for every edge
that is no bridge; pairing checks, ids, option conversions and the class of
the results."""

import math
import random

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
from random_graphs import loopless_multigraph


def edges_of(graph):
    return [(u, v, w) for u in range(graph.node_count) for v, w in sx.outgoing_edges(graph, u)]


class LeaveOneOut:
    """source -> target distances without every edge a -> b, by scipy."""

    def __init__(self, graph):
        edges = [(u, v, w) for u, v, w in edges_of(graph) if u != v]
        assert all(w > 0 for _, _, w in edges)  # a sparse matrix keeps every edge
        self.n = graph.node_count
        self.rows, self.cols, self.data = (np.array(x) for x in zip(*edges))

    def __call__(self, source, target, blocked):
        keep = ~((self.rows == blocked[0]) & (self.cols == blocked[1]))
        m = scipy.sparse.csr_matrix((self.data[keep], (self.rows[keep], self.cols[keep])), shape=(self.n, self.n))
        return scipy.sparse.csgraph.dijkstra(m, indices=source)[target]


def entries(result):
    return [(e.source, e.target, e.replacement_distance, e.fragility_ratio) for e in result.edge_fragilities]


def same(a, b):
    return all(x == y or (isinstance(x, float) and math.isnan(x) and math.isnan(y)) for x, y in zip(a, b))


def exact_only():
    config = sx.FilterConfig()
    config.use_ch_level_filter = False
    config.use_alt_filter = False
    return config


def bridge_set(graph):
    return set(sx.classify_bridges(graph, lambda e: True).bridges)


@pytest.fixture(scope="module")
def andorra(data_dir):
    graph = sx.load_osm_graph(f"{data_dir}/andorra.osm.pbf", sx.SpeedProfile.car())
    ch = sx.build_ch(graph)
    return graph, ch, sx.ShortcutIndex(ch), sx.precompute_landmarks(graph)


def check_exact(graph, ch, idx, lm, pairs, brute_force=30):
    bridges = bridge_set(graph)
    leave_one_out = LeaveOneOut(graph)
    on_bridges = 0
    for s, t in pairs:
        expected = sx.route_fragility(ch, idx, graph, s, t)
        got = sx.filtered_route_fragility(ch, idx, graph, lm, s, t, exact_only())
        assert got.primary_path == expected.primary_path
        assert got.primary_distance == expected.primary_distance
        assert len(got.edge_fragilities) == len(expected.edge_fragilities)
        for a, b in zip(entries(got), entries(expected)):
            assert same(a, b), (s, t, a, b)
        screened = [e for e in got.edge_fragilities if (min(e.source, e.target), max(e.source, e.target)) in bridges]
        assert got.edges_screened == len(screened)
        assert got.edges_screened + got.edges_computed == len(got.edge_fragilities)
        for e in screened:
            assert e.replacement_distance == math.inf and e.fragility_ratio == math.inf
            if on_bridges < brute_force:
                assert leave_one_out(s, t, (e.source, e.target)) == math.inf
            on_bridges += 1
    return on_bridges


@pytest.mark.parametrize("seed", range(4))
def test_exact_screen_equals_route_fragility_on_random_graphs(seed):
    graph = loopless_multigraph(150, 200, seed)
    ch = sx.build_ch(graph)
    rng = random.Random(seed)
    pairs = [(rng.randrange(150), rng.randrange(150)) for _ in range(60)]
    assert check_exact(graph, ch, sx.ShortcutIndex(ch), sx.precompute_landmarks(graph), pairs) > 0


def test_exact_screen_equals_route_fragility_on_grids():
    for graph in (sx.make_grid_graph(15, 15), sx.make_tree_with_bridges(300, 60, 4)):
        ch = sx.build_ch(graph)
        rng = random.Random(2)
        n = graph.node_count
        pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(40)]
        check_exact(graph, ch, sx.ShortcutIndex(ch), sx.precompute_landmarks(graph), pairs)


def test_exact_screen_equals_route_fragility_on_the_road_graph(andorra):
    graph, ch, idx, lm = andorra
    rng = random.Random(8)
    n = graph.node_count
    pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(40)]
    assert check_exact(graph, ch, idx, lm, pairs) > 0


def test_defaults_verify_or_report_one(andorra):
    """With the defaults every entry is route_fragility's or a screened 1.0."""
    graph, ch, idx, lm = andorra
    rng = random.Random(4)
    n = graph.node_count
    screened = 0
    for _ in range(30):
        s, t = rng.randrange(n), rng.randrange(n)
        expected = sx.route_fragility(ch, idx, graph, s, t)
        got = sx.filtered_route_fragility(ch, idx, graph, lm, s, t)
        for a, b in zip(entries(got), entries(expected)):
            assert same(a, b) or (a[3] == 1.0 and a[2] == got.primary_distance)
        screened += got.edges_screened
        assert got.edges_screened + got.edges_computed == len(got.edge_fragilities)
    assert screened > 0


def test_level_screen_at_percentile_zero_reads_one_for_every_non_bridge():
    graph = loopless_multigraph(120, 170, 6)
    ch = sx.build_ch(graph)
    idx = sx.ShortcutIndex(ch)
    lm = sx.precompute_landmarks(graph)
    bridges = bridge_set(graph)
    config = sx.FilterConfig()
    config.use_alt_filter = False
    config.ch_level_percentile = 0.0
    rng = random.Random(1)
    for _ in range(40):
        r = sx.filtered_route_fragility(ch, idx, graph, lm, rng.randrange(120), rng.randrange(120), config)
        assert r.edges_computed == 0
        for e in r.edge_fragilities:
            bridge = (min(e.source, e.target), max(e.source, e.target)) in bridges
            assert e.fragility_ratio == (math.inf if bridge else 1.0)
    config.ch_level_percentile = math.nan
    with pytest.raises(ValueError, match="ch_level_percentile"):
        sx.filtered_route_fragility(ch, idx, graph, lm, 0, 1, config)
    config.use_ch_level_filter = False
    sx.filtered_route_fragility(ch, idx, graph, lm, 0, 1, config)  # not read with the screen off


def test_degenerate_routes():
    graph = sx.Graph.from_edges(3, [(0, 1, 2.0), (1, 2, 3.0)])
    ch = sx.build_ch(graph)
    idx = sx.ShortcutIndex(ch)
    lm = sx.precompute_landmarks(graph)
    same_node = sx.filtered_route_fragility(ch, idx, graph, lm, 1, 1)
    assert (same_node.primary_distance, same_node.primary_path, same_node.edge_fragilities) == (0.0, [1], [])
    assert (same_node.edges_screened, same_node.edges_computed) == (0, 0)
    none = sx.filtered_route_fragility(ch, idx, graph, lm, 2, 0)
    assert (none.primary_distance, none.primary_path, none.edges_screened, none.edges_computed) == (math.inf, [], 0, 0)
    assert repr(none) == "FragilityResult(no path)"
    r = sx.filtered_route_fragility(ch, idx, graph, lm, 0, 2)
    assert repr(r) == "FragilityResult(distance=5.000000, path_len=3, edges=2)"
    assert (r.edges_screened, r.edges_computed) == (2, 0)  # both edges are bridges
    assert r.valid() and r.bottleneck_index() == 0 and r.bottleneck().fragility_ratio == math.inf


def test_objects_that_do_not_belong_together_and_ids():
    graph = loopless_multigraph(40, 60, 3)
    ch = sx.build_ch(graph)
    idx = sx.ShortcutIndex(ch)
    lm = sx.precompute_landmarks(graph)
    other = loopless_multigraph(30, 50, 4)
    other_ch = sx.build_ch(other)
    with pytest.raises(ValueError):
        sx.filtered_route_fragility(ch, idx, other, lm, 0, 1)
    with pytest.raises(ValueError):
        sx.filtered_route_fragility(ch, sx.ShortcutIndex(other_ch), graph, lm, 0, 1)
    with pytest.raises(ValueError):
        sx.filtered_route_fragility(ch, idx, graph, sx.precompute_landmarks(other), 0, 1)
    # No landmarks fit every graph.
    sx.filtered_route_fragility(ch, idx, graph, sx.precompute_landmarks(other, 0), 0, 1)
    for s, t in ((40, 0), (0, 40), (2**32 - 1, 0)):
        with pytest.raises(IndexError):
            sx.filtered_route_fragility(ch, idx, graph, lm, s, t)
    for bad in ((-1, 0), (0, 2**32), (0.0, 1)):
        with pytest.raises(TypeError):
            sx.filtered_route_fragility(ch, idx, graph, lm, *bad)
    with pytest.raises(TypeError):
        sx.filtered_route_fragility(ch, idx, graph, lm, 0, 1, None)
    with pytest.raises(TypeError):
        sx.filtered_route_fragility(ch, idx, graph, None, 0, 1)


def test_options_convert_and_results_are_the_subclass():
    config = sx.FilterConfig()
    config.ch_level_percentile = 1
    assert config.ch_level_percentile == 1.0
    with pytest.raises(TypeError):
        config.skip_ratio_threshold = "1.0"
    graph = sx.make_grid_graph(3, 3)
    ch = sx.build_ch(graph)
    r = sx.filtered_route_fragility(ch, sx.ShortcutIndex(ch), graph, sx.precompute_landmarks(graph), 0, 8)
    assert isinstance(r, sx.FilteredFragilityResult) and isinstance(r, sx.FragilityResult)
