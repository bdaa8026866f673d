"""Graphs from arrays, edge lists, CSV files and generators; graph files; Dijkstra."""

import decimal
import errno
import fractions
import operator
import re
import struct

import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
import mt_reference
from graph_files import read_back


def to_scipy(offsets, targets, weights):
    n = len(offsets) - 1
    rows = np.repeat(np.arange(n), np.diff(offsets))
    # Parallel edges: keep the lightest (scipy would sum duplicates).
    m = scipy.sparse.coo_matrix((weights, (rows, targets)), shape=(n, n))
    dense = {}
    for r, c, w in zip(rows, targets, weights):
        dense[(r, c)] = min(w, dense.get((r, c), np.inf))
    r, c = zip(*dense) if dense else ((), ())
    return scipy.sparse.csr_matrix((list(dense.values()), (r, c)), shape=(n, n)), m


class TestConstructors:
    def test_numpy_constructor(self):
        g = sx.Graph([0, 1, 2], [1, 0], [1.5, 2.5])
        assert (g.node_count, g.edge_count, repr(g)) == (2, 2, "Graph(nodes=2, edges=2)")
        same = sx.Graph(np.array([0.0, 1.0, 2.0]), np.array([1, 0], dtype=np.int64), [1.5, 2.5])
        assert repr(same) == repr(g)
        strided = np.array([0, 9, 1, 9, 2])[::2]
        assert sx.Graph(strided, [1, 0], [1.0, 1.0]).edge_count == 2

    def test_dimension_and_length_errors(self):
        with pytest.raises(ValueError, match=r"^array has incorrect number of dimensions: 2; expected 1$"):
            sx.Graph(np.zeros((2, 2)), [1], [1.0])
        with pytest.raises(RuntimeError, match="^targets and weights must have same length$"):
            sx.Graph([0, 1, 2, 3], [1, 0, 1], [1.0, 2.0])
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            sx.Graph("abc", [1], [1.0])

    @pytest.mark.parametrize(
        "offsets,targets,weights,message",
        [
            ([0, -1, 2], [1, 0], [1.0, 1.0], r"offsets\[1\] = -1"),
            ([0, 1, 2], [1, 2**32], [1.0, 1.0], r"targets\[1\] = 4294967296"),
            ([0, 1.5, 2], [1, 0], [1.0, 1.0], r"offsets\[1\]"),
            ([0, np.nan, 2], [1, 0], [1.0, 1.0], r"offsets\[1\] = nan"),
            ([], [], [], "offsets must not be empty"),
            ([1, 2], [0], [1.0], r"offsets\[0\]"),
            ([0, 2, 1, 2], [0, 0], [1.0, 1.0], "decrease"),
            ([0, 1, 1], [0, 0], [1.0, 1.0], "last offset"),
            ([0, 1, 2], [1, 2], [1.0, 1.0], "not below the node count"),
            ([0, 1, 2], [1, 0], [1.0, -3.0], "negative or NaN"),
            ([0, 1, 2], [1, 0], [1.0, np.nan], "negative or NaN"),
        ],
    )
    def test_arrays_that_would_change_or_break_csr_raise_valueerror(self, offsets, targets, weights, message):
        with pytest.raises(ValueError, match=message):
            sx.Graph(offsets, targets, weights)

    def test_infinite_weights_are_allowed(self):
        g = sx.Graph([0, 1, 1], [1], [np.inf])
        assert sx.dijkstra_pair(g, 0, 1) == np.inf

    def test_from_edges(self):
        g = sx.Graph.from_edges(3, [(0, 1, 2.0), [1, 2, 3]])
        assert repr(g) == "Graph(nodes=3, edges=2)"
        assert sx.dijkstra_pair(g, 0, 2) == 5.0
        with pytest.raises(IndexError):
            sx.Graph.from_edges(3, [(0, 1)])
        with pytest.raises(TypeError):
            sx.Graph.from_edges(3, ((0, 1, 1.0),))
        with pytest.raises(TypeError):
            sx.Graph.from_edges(3, [5])
        with pytest.raises(TypeError, match="^edges\\[0\\] = \\('a', 1, 1.0\\): source 'a' is not a node id"):
            sx.Graph.from_edges(3, [("a", 1, 1.0)])
        with pytest.raises(ValueError, match="endpoint not below the node count 3"):
            sx.Graph.from_edges(3, [(0, 3, 1.0)])
        with pytest.raises(ValueError, match="negative or NaN"):
            sx.Graph.from_edges(3, [(0, 1, -1.0)])

    @pytest.mark.parametrize(
        "items, index, shown, element",
        [
            ([(0, 1, "1.0")], 0, "(0, 1, '1.0')", "weight '1.0' is not a number"),
            ([(0, 1, 1.0), (1, 2, None)], 1, "(1, 2, None)", "weight None is not a number"),
            ([(0, 1, 1.0), [2, 1.5, 3.0]], 1, "[2, 1.5, 3.0]", "target 1.5 is not a node id"),
            ([(-1, 1, 1.0)], 0, "(-1, 1, 1.0)", "source -1 is not a node id"),
            ([(0, 2**32, 1.0)], 0, "(0, 4294967296, 1.0)", "target 4294967296 is not a node id"),
            ([(0, np.float64(1.0), 1.0)], 0, "(0, np.float64(1.0), 1.0)", "target np.float64(1.0) is not a node id"),
            ([(0, 1, 2.0)] * 3 + [(0, "x" * 200, 1.0)], 3, "(0, '" + "x" * 72 + "...", "target 'x"),
        ],
    )
    def test_from_edges_names_an_item_that_does_not_convert(self, items, index, shown, element):
        with pytest.raises(TypeError) as error:
            sx.Graph.from_edges(3, items)
        message = str(error.value)
        assert message.startswith(f"edges[{index}] = {shown}"), message
        assert element in message, message

    def test_from_edges_takes_what_converts_to_ints_and_floats(self):
        # Ends are indexes (int, bool, NumPy integers); weights anything
        # float() takes. A whole Fraction or Decimal is no index: refused as
        # an end, as operator.index refuses it. The oracle is Python itself.
        weights = [1, True, np.float32(2.5), np.int64(3), fractions.Fraction(1, 2), decimal.Decimal("1.5")]
        ends = [(0, 1), (np.int32(1), np.uint8(2)), (True, 2)]
        for u, v in ends:
            for w in weights:
                g = sx.Graph.from_edges(3, [(u, v, w)])
                assert sx.outgoing_edges(g, operator.index(u)) == [(operator.index(v), float(w))]
        for end in (fractions.Fraction(2), decimal.Decimal(0)):
            with pytest.raises(TypeError, match=r"is not a node id"):
                sx.Graph.from_edges(3, [(end, 1, 1.0)])

    def test_shared_ownership_outlives_the_name(self):
        g = sx.make_grid_graph(3, 3)
        graphs = [g]
        del g
        assert graphs[0].node_count == 9


class TestFiles:
    def test_round_trip(self, tmp_path):
        g = sx.make_random_graph(200, 600, 0.1, 7.3, 5)
        path = tmp_path / "g.sntx"
        g.save(str(path))
        loaded = sx.Graph.load(str(path))
        for a, b in zip(read_back(g, tmp_path), read_back(loaded, tmp_path)):
            assert a.tobytes() == b.tobytes()

    def test_errors(self, tmp_path):
        with pytest.raises(RuntimeError, match="^Cannot open file for reading: "):
            sx.Graph.load(str(tmp_path / "missing"))
        with pytest.raises(RuntimeError, match="^Cannot open file for writing: "):
            sx.make_grid_graph(2, 2).save(str(tmp_path / "no" / "dir"))
        bad = tmp_path / "bad"
        bad.write_bytes(b"SNTX" + struct.pack("<II", 3, 0))
        with pytest.raises(RuntimeError, match=f"^Unsupported graph version: 3; in graph file {re.escape(str(bad))}$"):
            sx.Graph.load(str(bad))
        good = tmp_path / "good"
        sx.make_grid_graph(3, 3).save(str(good))
        data = good.read_bytes()
        for cut in range(len(data)):
            bad.write_bytes(data[:cut])
            with pytest.raises(RuntimeError):
                sx.Graph.load(str(bad))

    def test_failed_write_names_the_path(self):
        import os

        if os.path.exists("/dev/full"):
            reason = os.strerror(errno.ENOSPC)
            with pytest.raises(RuntimeError, match=f"^Failed to write file: /dev/full: {reason}$"):
                sx.make_grid_graph(50, 50).save("/dev/full")


class TestCsv:
    def test_columns_labels_and_bidirectional(self, tmp_path):
        path = tmp_path / "e.csv"
        path.write_text("from,to,cost,extra\nA,B,2.5,x\nB,C,1,y\n")
        g = sx.Graph.from_csv(str(path), "from", "to", "cost", True)
        assert repr(g) == "Graph(nodes=3, edges=4)"
        assert sx.dijkstra_pair(g, 2, 0) == 3.5
        plain = tmp_path / "p.csv"
        plain.write_text("source,target,weight\nA,B,2.5\n")
        assert sx.Graph.from_csv(str(plain)).edge_count == 1

    def test_errors(self, tmp_path):
        path = tmp_path / "e.csv"
        with pytest.raises(RuntimeError, match="^Cannot open CSV file: "):
            sx.Graph.from_csv(str(tmp_path / "missing.csv"))
        path.write_text("")
        in_file = re.escape(f"; in CSV file {path}")
        with pytest.raises(RuntimeError, match=f"^Empty CSV file{in_file}$"):
            sx.Graph.from_csv(str(path))
        path.write_text("source,target\n")
        with pytest.raises(RuntimeError, match=f"^Weight column not found: weight{in_file}$"):
            sx.Graph.from_csv(str(path))
        path.write_text("source,target,weight\na,b,heavy\n")
        with pytest.raises(RuntimeError, match="^Invalid weight in CSV line 2: heavy"):
            sx.Graph.from_csv(str(path))
        path.write_text("source,target,weight\na,b,-1\n")
        with pytest.raises(RuntimeError, match="Invalid weight"):
            sx.Graph.from_csv(str(path))


class TestGenerators:
    @pytest.mark.parametrize(
        "n,m,min_w,max_w,seed", [(10, 20, 1.0, 100.0, 42), (60, 59, 0.0, 1.0, 7), (1, 3, 2.0, 5.0, 1)]
    )
    def test_random_graph_matches_independent_draws(self, tmp_path, n, m, min_w, max_w, seed):
        g = sx.make_random_graph(n, m, min_w, max_w, seed)
        offsets, targets, weights, _ = read_back(g, tmp_path)
        got = sorted(
            (u, int(targets[e]), float(weights[e])) for u in range(n) for e in range(offsets[u], offsets[u + 1])
        )
        assert got == sorted(mt_reference.random_graph_edges(n, m, min_w, max_w, seed))

    def test_tree_with_bridges_matches_independent_draws(self, tmp_path):
        g = sx.make_tree_with_bridges(30, 4, seed=9)
        offsets, targets, weights, _ = read_back(g, tmp_path)
        got = sorted(
            (u, int(targets[e]), float(weights[e])) for u in range(30) for e in range(offsets[u], offsets[u + 1])
        )
        expected = sorted(mt_reference.random_graph_edges(30, 29 + 4, 1.0, 50.0, 9))
        assert got == expected

    def test_invalid_arguments(self):
        with pytest.raises(ValueError):
            sx.make_random_graph(5, 5, 3.0, 2.0)
        with pytest.raises(ValueError):
            sx.make_random_graph(5, 5, -1.0, 2.0)
        with pytest.raises(ValueError):
            sx.make_tree_with_bridges(0, 1)
        with pytest.raises(ValueError, match="do not fit 32-bit"):
            sx.make_grid_graph(100000, 100000)
        # Node counts that would make the id 2**32 - 1 a node, refused before
        # anything is allocated.
        for make in (
            lambda: sx.make_random_graph(2**32 - 1, 0),
            lambda: sx.make_tree_with_bridges(2**32 - 1, 0),
            lambda: sx.Graph.from_edges(2**32 - 1, []),
        ):
            with pytest.raises(ValueError, match="do not fit 32-bit node ids"):
                make()


class TestDijkstra:
    def test_matches_scipy_on_random_directed_graphs(self, tmp_path):
        rng = np.random.default_rng(3)
        for _ in range(5):
            n, m = 60, 240
            edges = [
                (int(rng.integers(n)), int(rng.integers(n)), float(rng.choice([0.0, rng.uniform(0.5, 9.0)])))
                for _ in range(m)
            ]
            g = sx.Graph.from_edges(n, edges)
            matrix, _ = to_scipy(*read_back(g, tmp_path)[:3])
            # scipy drops explicit zeros from sparse matrices; shift weights by a
            # tiny amount would change answers, so compare on the dense form.
            dense = np.full((n, n), np.inf)
            for u, v, w in edges:
                dense[u, v] = min(dense[u, v], w)
            expected = scipy.sparse.csgraph.dijkstra(
                scipy.sparse.csgraph.csgraph_from_dense(dense, null_value=np.inf), directed=True
            )
            for s in range(0, n, 5):
                for t in range(n):
                    assert sx.dijkstra_pair(g, s, t) == pytest.approx(expected[s, t], rel=0, abs=1e-9)

    def test_ids_out_of_range_raise_indexerror(self):
        g = sx.make_grid_graph(2, 2)
        with pytest.raises(IndexError):
            sx.dijkstra_pair(g, 4, 0)
        with pytest.raises(IndexError):
            sx.dijkstra_pair(g, 0, 4)
        assert sx.dijkstra_pair(g, 3, 3) == 0.0
