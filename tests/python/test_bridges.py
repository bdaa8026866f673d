"""Bridges from Python: classify_bridges with make_category_filter and with
Python callables, against networkx.bridges of the undirected simple graph
(self-loops dropped, pairs of three or more arcs removed from its answer)."""

import random

import pytest

import _sontix as sx
from bridge_reference import arcs_of, oracle_bridges
from random_graphs import bridged_multigraph


def accept_all(_):
    return True


@pytest.fixture(scope="module")
def road_graphs(data_dir):
    return {
        name: sx.load_osm_graph(f"{data_dir}/{name}.osm.pbf", sx.SpeedProfile.car()) for name in ("andorra", "monaco")
    }


class TestWholeGraph:
    @pytest.mark.parametrize(
        "n, arcs, expected",
        [
            (2, [(0, 1), (1, 0)], [(0, 1)]),  # a two-way road
            (2, [(0, 1), (0, 1), (1, 0)], []),  # three arcs: parallel roads
            (2, [(1, 0), (1, 0)], [(0, 1)]),  # two parallel one-way arcs
            (4, [(0, 1), (1, 0), (2, 3)], [(0, 1), (2, 3)]),  # two components
            (3, [(0, 0), (0, 1), (1, 2), (2, 0)], []),  # a one-way cycle with a loop
            (0, [], []),
        ],
    )
    def test_small_cases(self, n, arcs, expected):
        graph = sx.Graph.from_edges(n, [(u, v, 1.0) for u, v in arcs])
        c = sx.classify_bridges(graph, accept_all)
        assert c.bridges == expected
        assert c.types == [sx.BridgeType.STRUCTURAL] * len(expected)
        assert (c.structural_count, c.filter_induced_count) == (len(expected), 0)

    def test_road_graphs_equal_networkx(self, road_graphs):
        for name, graph in road_graphs.items():
            expected = oracle_bridges(graph.node_count, arcs_of(graph))
            assert len(expected) > 100, name
            assert sx.classify_bridges(graph, accept_all).bridges == expected, name
            # The native predicate that keeps every rank gives the same list.
            labels = sx.EdgeCategoryLabels()
            assert sx.classify_bridges(graph, sx.make_category_filter(labels, 0)).bridges == expected

    @pytest.mark.parametrize("seed", range(8))
    def test_random_graphs_equal_networkx(self, seed):
        for graph in (bridged_multigraph(60, 45, seed), sx.make_tree_with_bridges(80, 10, seed)):
            expected = oracle_bridges(graph.node_count, arcs_of(graph))
            assert sx.classify_bridges(graph, lambda e: True).bridges == expected


class TestClassification:
    def check(self, graph, keep_mask):
        arcs = arcs_of(graph)
        whole = set(oracle_bridges(graph.node_count, arcs))
        expected = oracle_bridges(graph.node_count, arcs, lambda e: keep_mask[e])
        labels = sx.EdgeCategoryLabels()
        labels.categories = [2 if keep else 5 for keep in keep_mask]
        native = sx.classify_bridges(graph, sx.make_category_filter(labels, 3))
        seen = []

        def python_filter(e):
            seen.append(e)
            return keep_mask[e]

        called = sx.classify_bridges(graph, python_filter)
        assert seen == list(range(graph.edge_count))
        for c in (native, called):
            assert c.bridges == expected
            types = [sx.BridgeType.STRUCTURAL if b in whole else sx.BridgeType.FILTER_INDUCED for b in expected]
            assert c.types == types
            assert c.structural_count == types.count(sx.BridgeType.STRUCTURAL)
            assert c.filter_induced_count == types.count(sx.BridgeType.FILTER_INDUCED)
        return native

    def test_road_graph_with_random_ranks(self, road_graphs):
        graph = road_graphs["andorra"]
        rng = random.Random(3)
        c = self.check(graph, [rng.random() < 0.9 for _ in range(graph.edge_count)])
        assert c.structural_count > 0 and c.filter_induced_count > 0

    @pytest.mark.parametrize("seed", range(6))
    def test_random_graphs(self, seed):
        graph = bridged_multigraph(50, 60, seed)
        rng = random.Random(seed)
        self.check(graph, [rng.random() < 0.8 for _ in range(graph.edge_count)])

    def test_reject_all_filtered_cycle_and_three_arcs(self):
        graph = bridged_multigraph(30, 40, 1)
        none = sx.classify_bridges(graph, lambda e: False)
        assert (none.bridges, none.types, none.structural_count, none.filter_induced_count) == ([], [], 0, 0)
        # Two-way triangle 0-1-2 and a tail 2-3; the filter drops road 0-1
        # (edge ids 0 and 2), so 0-2 and 1-2 become bridges.
        cycle = sx.Graph.from_edges(
            4, [(0, 1, 1.0), (0, 2, 1.0), (1, 0, 1.0), (1, 2, 1.0), (2, 0, 1.0), (2, 1, 1.0), (2, 3, 1.0), (3, 2, 1.0)]
        )
        c = sx.classify_bridges(cycle, lambda e: e not in (0, 2))
        assert c.bridges == [(0, 2), (1, 2), (2, 3)]
        F, S = sx.BridgeType.FILTER_INDUCED, sx.BridgeType.STRUCTURAL
        assert c.types == [F, F, S]
        triple = sx.Graph.from_edges(2, [(0, 1, 1.0), (0, 1, 1.0), (1, 0, 1.0)])
        assert sx.classify_bridges(triple, accept_all).bridges == []
        for kept in ({0}, {1, 2}):
            c = sx.classify_bridges(triple, lambda e: e in kept)
            assert (c.bridges, c.types) == ([(0, 1)], [F])


class TestPredicate:
    def test_category_filter_as_a_callable(self):
        labels = sx.EdgeCategoryLabels()
        labels.categories = [0, 4, 3]
        keep = sx.make_category_filter(labels, 3)
        assert [keep(0), keep(1), keep(2), keep(3), keep(2**32 - 1)] == [True, False, True, True, True]
        labels.categories = [9, 9, 9]  # the predicate holds its own copy of the ranks
        assert keep(0) is True
        del labels
        assert keep(1) is False
        for bad in (-1, 2**32, 1.0, "1", None):
            with pytest.raises(TypeError):
                keep(bad)
        assert callable(keep)

    def test_errors_of_the_predicate_reach_the_caller_unchanged(self):
        graph = bridged_multigraph(10, 12, 2)
        error = KeyError("edge 3")

        def failing(e):
            if e == 3:
                raise error
            return True

        with pytest.raises(KeyError) as info:
            sx.classify_bridges(graph, failing)
        assert info.value is error
        for bad in (None, 3, "not callable"):
            with pytest.raises(TypeError, match=r"classify_bridges\(\): incompatible function arguments"):
                sx.classify_bridges(graph, bad)
        # Results count by their truth value: 0 and None are False, 2 is True.
        assert sx.classify_bridges(graph, lambda e: None).bridges == []
        assert sx.classify_bridges(graph, lambda e: 2).bridges == sx.classify_bridges(graph, accept_all).bridges
