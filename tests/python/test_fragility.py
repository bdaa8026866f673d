"""Route fragility, the shortcut index, blocked queries and the fragility
validators from Python, checked against scipy's Dijkstra on the graph without
the blocked edge."""

import gc
import math
import random
import weakref

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
from random_graphs import leave_one_out, random_edges


def expected_ratio(replacement, primary):
    """replacement / primary, 1 when they are equal (also 0 / 0), x / 0 = inf."""
    if replacement == math.inf:
        return math.inf
    if replacement == primary:
        return 1.0
    if primary == 0:
        return math.inf
    return float(replacement) / primary


def same_float(a, b):
    return a == b or (math.isnan(a) and math.isnan(b))


def built(n, edges):
    graph = sx.Graph.from_edges(n, edges)
    ch = sx.build_ch(graph)
    return graph, ch, sx.ShortcutIndex(ch)


# 0 --2--> 1 --2--> 2 --1--> 3     0 -> 2 directly weighs 5; 2 -> 3 is the
#  \_______5_______/                 only way into 3
DRAWN = [(0, 1, 2.0), (1, 2, 2.0), (0, 2, 5.0), (2, 3, 1.0)]


class TestResults:
    def test_reprs_ratios_and_bottleneck(self):
        graph, ch, idx = built(4, DRAWN)
        r = sx.route_fragility(ch, idx, graph, 0, 2)
        assert r.primary_path == [0, 1, 2]
        assert [e.fragility_ratio for e in r.edge_fragilities] == [1.25, 1.25]
        assert repr(r) == "FragilityResult(distance=4.000000, path_len=3, edges=2)"
        assert repr(r.edge_fragilities[0]) == "EdgeFragility(edge=(0,1), ratio=1.250000)"
        assert r.bottleneck_index() == 0  # equal maxima: the first wins
        assert r.valid()

        r = sx.route_fragility(ch, idx, graph, 0, 3)
        last = r.edge_fragilities[-1]
        assert (last.source, last.target) == (2, 3)
        assert last.replacement_distance == math.inf and last.fragility_ratio == math.inf
        assert repr(last) == "EdgeFragility(edge=(2,3), ratio=inf)"
        assert r.bottleneck_index() == 2
        assert repr(r.bottleneck()) == repr(last)

        one = sx.route_fragility(ch, idx, graph, 2, 3)
        assert one.bottleneck_index() == 0 and len(one.edge_fragilities) == 1

        same = sx.route_fragility(ch, idx, graph, 1, 1)
        assert repr(same) == "FragilityResult(distance=0.000000, path_len=1, edges=0)"
        assert same.valid() and same.bottleneck_index() == 0 and same.bottleneck() is None

        none = sx.route_fragility(ch, idx, graph, 3, 0)
        assert repr(none) == "FragilityResult(no path)"
        assert not none.valid()
        assert none.primary_distance == math.inf and none.primary_path == []
        assert none.edge_fragilities == [] and none.bottleneck_index() == 0 and none.bottleneck() is None

    def test_zero_length_detour_of_a_zero_length_route_has_ratio_one(self):
        # 0 -0-> 1 -0-> 2 -0-> 3 beside 0 -0-> 4 -0-> 2: a zero-length route
        # whose first edges have zero-length detours (ratio 1, not 0 / 0) and
        # whose last edge is a bridge.
        graph, ch, idx = built(5, [(0, 1, 0.0), (1, 2, 0.0), (0, 4, 0.0), (4, 2, 0.0), (2, 3, 0.0)])
        r = sx.route_fragility(ch, idx, graph, 0, 3)
        ratios = [e.fragility_ratio for e in r.edge_fragilities]
        assert ratios[0] == 1.0 and ratios[-1] == math.inf
        assert r.bottleneck_index() == len(ratios) - 1
        assert repr(r.edge_fragilities[0]).endswith("ratio=1.000000)")
        assert r.valid()

    def test_paths_are_copies(self):
        graph, ch, idx = built(4, DRAWN)
        r = sx.route_fragility(ch, idx, graph, 0, 3)
        path = r.primary_path
        path.append(99)
        assert r.primary_path == [0, 1, 2, 3]

    def test_shortcut_index_size_and_repr(self):
        # A path contracted from the middle: one shortcut over two edges.
        graph, ch, idx = built(3, [(0, 1, 1.0), (1, 2, 1.0)])
        assert repr(idx) == f"ShortcutIndex(original_edges={idx.size()})"
        graph, ch, idx = built(2, [(0, 1, 1.0), (1, 0, 1.0)])
        assert idx.size() == 0
        assert repr(idx) == "ShortcutIndex(original_edges=0)"


class TestAgainstLeaveOneOut:
    @pytest.mark.parametrize("seed", [1, 2, 3, 4])
    def test_every_entry_equals_dijkstra_without_the_edge(self, seed):
        n = 60
        edges = random_edges(n, 130, seed)
        graph, ch, idx = built(n, edges)
        rng = random.Random(seed)
        checked = 0
        for _ in range(15):
            s, t = rng.randrange(n), rng.randrange(n)
            r = sx.route_fragility(ch, idx, graph, s, t)
            assert r.primary_distance == leave_one_out(n, edges, s, t)
            for e in r.edge_fragilities:
                expected = leave_one_out(n, edges, s, t, [(e.source, e.target)])
                assert e.replacement_distance == expected
                assert same_float(e.fragility_ratio, expected_ratio(expected, r.primary_distance))
                checked += 1
        assert checked > 20

    def test_batch_equals_single_calls_in_input_order(self):
        n = 80
        edges = random_edges(n, 180, 9)
        graph, ch, idx = built(n, edges)
        rng = random.Random(5)
        pairs = [(rng.randrange(n), rng.randrange(n)) for _ in range(40)]
        pairs += [(3, 3), pairs[0], pairs[7]]
        batch = sx.batch_fragility(ch, idx, graph, pairs)
        assert len(batch) == len(pairs)
        for (s, t), got in zip(pairs, batch):
            single = sx.route_fragility(ch, idx, graph, s, t)
            assert got.primary_path == single.primary_path
            assert repr(got) == repr(single)
            assert [(e.source, e.target, e.replacement_distance) for e in got.edge_fragilities] == [
                (e.source, e.target, e.replacement_distance) for e in single.edge_fragilities
            ]
        assert sx.batch_fragility(ch, idx, graph, []) == []
        assert len(sx.batch_fragility(ch, idx, graph, ((1, 2), [2, 1]))) == 2
        with pytest.raises(TypeError):
            sx.batch_fragility(ch, idx, graph, [(1, 2, 3)])
        with pytest.raises(TypeError):
            sx.batch_fragility(ch, idx, graph, [(1, -2)])

    def test_real_road_graph(self, data_dir):
        graph = sx.load_osm_graph(f"{data_dir}/monaco.osm.pbf", sx.SpeedProfile.car())
        n = graph.node_count
        rows, cols, weights = [], [], []
        for u in range(n):
            for v, w in sx.outgoing_edges(graph, u):
                rows.append(u)
                cols.append(v)
                weights.append(w)
        assert min(weights) > 0  # so that a sparse matrix keeps every edge
        lightest = {}
        for u, v, w in zip(rows, cols, weights):
            lightest[(u, v)] = min(w, lightest.get((u, v), np.inf))
        keys = list(lightest)

        def distance_without(s, t, tail, head):
            data = [0.0 if k == (tail, head) else lightest[k] for k in keys]
            m = scipy.sparse.csr_matrix((data, ([k[0] for k in keys], [k[1] for k in keys])), shape=(n, n))
            m.eliminate_zeros()
            return scipy.sparse.csgraph.dijkstra(m, indices=s)[t]

        ch = sx.build_ch(graph)
        idx = sx.ShortcutIndex(ch)
        rng = random.Random(11)
        pairs, checked = [], 0
        while checked < 40:
            s, t = rng.randrange(n), rng.randrange(n)
            r = sx.route_fragility(ch, idx, graph, s, t)
            pairs.append((s, t))
            for e in r.edge_fragilities[:: max(1, len(r.edge_fragilities) // 8)]:
                expected = distance_without(s, t, e.source, e.target)
                assert e.replacement_distance == pytest.approx(expected, rel=1e-9, abs=0)
                checked += 1
        batch = sx.batch_fragility(ch, idx, graph, pairs)
        for (s, t), got in zip(pairs, batch):
            single = sx.route_fragility(ch, idx, graph, s, t)
            assert [e.replacement_distance for e in got.edge_fragilities] == [
                e.replacement_distance for e in single.edge_fragilities
            ]


class TestBlockedQuery:
    def test_blocked_pairs_remove_every_parallel_edge_and_keep_the_reverse(self):
        #  0 ==2 (twice)==> 1 --1--> 3, 1 --1--> 0, 3 --1--> 1, 0 --5--> 2 --5--> 3
        edges = [(0, 1, 2.0), (0, 1, 2.0), (1, 3, 1.0), (0, 2, 5.0), (2, 3, 5.0), (1, 0, 1.0), (3, 1, 1.0)]
        graph, ch, idx = built(4, edges)
        q = sx.BlockedCHQuery(ch=ch, idx=idx, graph=graph)
        assert q.distance_blocking(0, 0, [(0, 1)]) == 0.0
        assert q.distance_blocking(0, 3, []) == 3.0
        assert q.distance_blocking(0, 3, [(0, 1)]) == 10.0
        assert q.distance_blocking(1, 0, [(0, 1)]) == 1.0
        assert q.distance_blocking(0, 3, ([0, 1], (0, 2))) == math.inf
        assert q.distance_blocking(0, 3, []) == 3.0  # nothing carries over
        with pytest.raises(TypeError):
            sx.BlockedCHQuery()
        with pytest.raises(TypeError):
            q.distance_blocking(0, 3, "01")
        with pytest.raises(TypeError):
            q.distance_blocking(0, 3, [(0, 1, 2)])

    @pytest.mark.parametrize("seed", [21, 22])
    def test_distances_equal_dijkstra_without_the_edges(self, seed):
        n = 50
        edges = random_edges(n, 110, seed)
        graph, ch, idx = built(n, edges)
        q = sx.BlockedCHQuery(ch, idx, graph)
        rng = random.Random(seed)
        for _ in range(60):
            s, t = rng.randrange(n), rng.randrange(n)
            blocked = [tuple(rng.choice(edges)[:2]) for _ in range(rng.randrange(1, 3))]
            assert q.distance_blocking(s, t, blocked) == leave_one_out(n, edges, s, t, blocked)

    def test_outgoing_edges(self):
        graph = sx.Graph.from_edges(3, [(1, 2, 0.5), (0, 2, 1.0), (0, 1, 2.0), (0, 2, 3.0)])
        assert sx.outgoing_edges(graph, 0) == [(2, 1.0), (1, 2.0), (2, 3.0)]
        assert sx.outgoing_edges(graph, 2) == []
        assert all(type(t) is int and type(w) is float for t, w in sx.outgoing_edges(graph, 1))


class TestChecks:
    def test_ids_out_of_range_raise_index_error(self):
        graph, ch, idx = built(4, DRAWN)
        q = sx.BlockedCHQuery(ch, idx, graph)
        calls = [
            lambda: sx.route_fragility(ch, idx, graph, 4, 0),
            lambda: sx.route_fragility(ch, idx, graph, 0, 2**32 - 1),
            lambda: sx.batch_fragility(ch, idx, graph, [(0, 1), (1, 4)]),
            lambda: q.distance_blocking(4, 0, []),
            lambda: q.distance_blocking(0, 7, []),
            lambda: q.distance_blocking(0, 3, [(0, 1), (4, 0)]),
            lambda: sx.outgoing_edges(graph, 4),
        ]
        for call in calls:
            with pytest.raises(IndexError):
                call()

    def test_objects_that_do_not_belong_together_raise_value_error(self):
        graph, ch, idx = built(4, DRAWN)
        other_graph, other_ch, other_idx = built(4, DRAWN)
        bigger = sx.Graph.from_edges(9, DRAWN)
        calls = [
            lambda: sx.BlockedCHQuery(ch, idx, bigger),
            lambda: sx.BlockedCHQuery(ch, other_idx, graph),
            lambda: sx.route_fragility(ch, idx, bigger, 0, 8),
            lambda: sx.route_fragility(ch, other_idx, graph, 0, 3),
            lambda: sx.batch_fragility(ch, other_idx, graph, []),
            lambda: sx.validate_fragility(ch, idx, bigger),
            lambda: sx.validate_shortcut_interaction(other_ch, idx, graph),
        ]
        for call in calls:
            with pytest.raises(ValueError):
                call()

    def test_views_keep_their_objects_alive(self):
        graph, ch, idx = built(4, DRAWN)
        q = sx.BlockedCHQuery(ch, idx, graph)
        r = sx.route_fragility(ch, idx, graph, 0, 3)
        worst = r.bottleneck()
        entries = r.edge_fragilities
        # A two-way chain of 5 nodes, whose hierarchy has shortcuts: an index
        # kept on its own keeps its hierarchy, and lets it go when it goes.
        chain = sx.Graph.from_edges(5, [(i, i + 1, 1.0) for i in range(4)] + [(i + 1, i, 1.0) for i in range(4)])
        chain_ch = sx.build_ch(chain)
        index_only = sx.ShortcutIndex(chain_ch)
        known_size = sx.ShortcutIndex(sx.build_ch(chain)).size()  # of an equal hierarchy
        chain_ch_alive = weakref.ref(chain_ch)
        del graph, ch, idx, r, chain_ch
        gc.collect()
        for _ in range(3):
            junk = [sx.Graph.from_edges(4, [(0, 1, 7.0)]) for _ in range(50)]  # reuse freed memory
        assert q.distance_blocking(0, 3, [(1, 2)]) == 6.0
        assert index_only.size() == known_size > 0
        assert chain_ch_alive() is not None
        chain_route = sx.route_fragility(chain_ch_alive(), index_only, chain, 0, 4)
        assert chain_route.primary_distance == sx.dijkstra_pair(chain, 0, 4) == 4.0
        assert [e.fragility_ratio for e in chain_route.edge_fragilities] == [math.inf] * 4  # no detour
        assert worst.fragility_ratio == math.inf and (worst.source, worst.target) == (2, 3)
        assert [(e.source, e.target) for e in entries] == [(0, 1), (1, 2), (2, 3)]
        del junk, chain_route, index_only
        gc.collect()
        assert chain_ch_alive() is None


class TestValidators:
    @pytest.mark.parametrize("validate", [sx.validate_fragility, sx.validate_shortcut_interaction])
    def test_pass_and_count(self, validate):
        n = 60
        graph, ch, idx = built(n, random_edges(n, 140, 31))
        report = validate(ch, idx, graph)
        assert report.passed and report.mismatches == 0
        assert report.pairs_tested > 30 and report.edges_tested > report.pairs_tested
        assert report.max_absolute_error == 0.0
        assert repr(report).startswith(f"FragilityValidationReport(passed=True, pairs={report.pairs_tested},")
        assert repr(validate(ch, idx, graph, 100, 1e-06)) == repr(report)

    @pytest.mark.parametrize("validate", [sx.validate_fragility, sx.validate_shortcut_interaction])
    def test_degenerate_inputs(self, validate):
        graph, ch, idx = built(4, DRAWN)
        empty = validate(ch, idx, graph, 0)
        assert (empty.passed, empty.pairs_tested, empty.edges_tested, empty.mismatches) == (True, 0, 0, 0)
        assert repr(empty) == "FragilityValidationReport(passed=True, pairs=0, edges=0, mismatches=0)"
        no_nodes = sx.Graph.from_edges(0, [])
        ch0 = sx.build_ch(no_nodes)
        report = validate(ch0, sx.ShortcutIndex(ch0), no_nodes, 100)
        assert (report.passed, report.pairs_tested, report.edges_tested) == (True, 0, 0)
        assert report.max_absolute_error == 0.0
        with pytest.raises(TypeError):
            validate(ch, idx, graph, -1)
