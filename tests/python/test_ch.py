"""Contraction hierarchies from Python: build, query, distance matrix, files, validation."""

import re
import struct

import numpy as np
import pytest

import _sontix as sx
from graph_files import read_hierarchy, write_hierarchy
from random_graphs import random_edges, scipy_distances


def edge_weight(edges, u, v):
    return min((w for a, b, w in edges if a == u and b == v), default=np.inf)


def build(graph, parallel):
    if not parallel:
        return sx.build_ch(graph)
    config = sx.CHBuildConfig()
    config.parallel = True
    return sx.build_ch_with_config(graph, config)


class TestQueries:
    @pytest.mark.parametrize("parallel", [False, True])
    @pytest.mark.parametrize("seed", [1, 2, 3])
    def test_distances_and_routes_equal_dijkstra(self, parallel, seed):
        n = 50
        edges = random_edges(n, 120, seed)
        g = sx.Graph.from_edges(n, edges)
        ref = scipy_distances(n, edges)
        q = sx.CHQuery(build(g, parallel))
        for s in range(n):
            for t in range(n):
                assert q.distance(s, t) == ref[s, t]
                r = q.route(s, t)
                assert r.distance == ref[s, t]
                if ref[s, t] == np.inf:
                    assert r.path == []
                    continue
                assert r.path[0] == s and r.path[-1] == t
                assert sum(edge_weight(edges, a, b) for a, b in zip(r.path, r.path[1:])) == ref[s, t]

    def test_parallel_unit_grid_is_exact(self):
        g = sx.make_grid_graph(9, 9)
        for batch in (0, 3, 50):
            config = sx.CHBuildConfig()
            config.parallel = True
            config.batch_size = batch
            q = sx.CHQuery(sx.build_ch_with_config(g, config))
            m = q.distance_matrix(list(range(81)), list(range(81)))
            rows, cols = np.divmod(np.arange(81), 9)
            manhattan = np.abs(rows[:, None] - rows[None, :]) + np.abs(cols[:, None] - cols[None, :])
            assert np.array_equal(m, manhattan)

    def test_route_results_and_reprs(self):
        g = sx.Graph.from_edges(4, [(0, 1, 5.0), (1, 2, 7.0)])
        q = sx.CHQuery(sx.build_ch(g))
        r = q.route(0, 2)
        assert (r.distance, r.path, repr(r)) == (12.0, [0, 1, 2], "RouteResult(distance=12.000000, path_len=3)")
        none = q.route(0, 3)
        assert (none.distance, none.path, repr(none)) == (np.inf, [], "RouteResult(no path)")
        same = q.route(3, 3)
        assert (same.distance, same.path) == (0.0, [3])
        assert q.distance(2, 2) == 0.0
        r.path.append(99)
        assert r.path == [0, 1, 2]
        module_route = sx.route(q, 0, 2)
        assert (module_route.distance, module_route.path) == (r.distance, r.path)

    def test_ids_beyond_node_count_raise_indexerror(self):
        q = sx.CHQuery(sx.build_ch(sx.make_grid_graph(2, 2)))
        for call in (
            lambda: q.distance(0, 4),
            lambda: q.distance(4, 4),
            lambda: q.route(4, 0),
            lambda: sx.route(q, 0, 4),
            lambda: q.distance_matrix([0, 4], [1]),
            lambda: q.distance_matrix([0], [1, 2**32 - 1]),
        ):
            with pytest.raises(IndexError):
                call()
        with pytest.raises(TypeError):
            q.distance(0, -1)

    def test_distance_matrix(self):
        g = sx.make_random_graph(300, 900, 1.0, 100.0, 11)
        q = sx.CHQuery(sx.build_ch(g))
        empty = q.distance_matrix([], [1, 2])
        assert (empty.shape, empty.dtype) == ((0, 2), np.float64)
        assert q.distance_matrix([1, 2], []).shape == (2, 0)
        column = q.distance_matrix([0, 1], [2])
        assert column.shape == (2, 1)
        assert list(column[:, 0]) == [q.distance(0, 2), q.distance(1, 2)]
        origins = list(range(0, 300, 7))
        destinations = list(range(3, 300, 11)) + [origins[2]]
        m = q.distance_matrix(origins, destinations)
        assert m.flags.writeable and m.flags.c_contiguous
        expected = [[q.distance(o, d) for d in destinations] for o in origins]
        assert np.array_equal(m, np.array(expected))
        assert m[2, len(destinations) - 1] == 0.0

    def test_query_keeps_hierarchy_alive(self):
        ch = sx.build_ch(sx.make_grid_graph(4, 4))
        q = sx.CHQuery(ch)
        del ch
        import gc

        gc.collect()
        assert q.distance(0, 15) == 6.0


class TestBuildConfig:
    def test_batch_size_is_unsigned_32_bit(self):
        config = sx.CHBuildConfig()
        for bad in (2**32, -1, 1.0):
            with pytest.raises(TypeError):
                config.batch_size = bad
        assert config.batch_size == 0
        config.batch_size = 2**32 - 1
        assert config.batch_size == 2**32 - 1

    def test_build_with_config(self, tmp_path):
        g = sx.make_random_graph(200, 500, 1.0, 10.0, 5)
        with pytest.raises(TypeError):
            sx.build_ch_with_config(g)
        with pytest.raises(TypeError):
            sx.build_ch_with_config(g, None)
        a, b = sx.build_ch(g), sx.build_ch_with_config(g, sx.CHBuildConfig())
        a.save(str(tmp_path / "a.ch"))
        b.save(str(tmp_path / "b.ch"))
        assert (tmp_path / "a.ch").read_bytes() == (tmp_path / "b.ch").read_bytes()
        assert repr(a) == repr(b)


class TestFiles:
    def test_round_trip_and_repr(self, tmp_path):
        g = sx.make_random_graph(100, 300, 1.0, 10.0, 3)
        ch = sx.build_ch(g)
        assert repr(ch).startswith("CH(nodes=100, up_edges=")
        path = str(tmp_path / "h.ch")
        ch.save(path)
        loaded = sx.CH.load(path)
        assert (loaded.num_nodes, repr(loaded)) == (100, repr(ch))
        q, ql = sx.CHQuery(ch), sx.CHQuery(loaded)
        for t in range(100):
            assert ql.route(5, t).path == q.route(5, t).path

    def test_errors(self, tmp_path):
        missing = str(tmp_path / "missing.ch")
        with pytest.raises(RuntimeError, match="^Cannot open file for reading: "):
            sx.CH.load(missing)
        bad_dir = str(tmp_path / "no" / "h.ch")
        with pytest.raises(RuntimeError, match="^Cannot open file for writing: " + bad_dir):
            sx.build_ch(sx.make_grid_graph(2, 2)).save(bad_dir)
        wrong = tmp_path / "wrong.ch"
        wrong.write_bytes(b"SNTX" + struct.pack("<II", 4, 0))
        in_file = re.escape(f"; in hierarchy file {wrong}")
        with pytest.raises(RuntimeError, match=f"^Invalid magic: expected SXCH{in_file}$"):
            sx.CH.load(str(wrong))
        wrong.write_bytes(b"SXCH" + struct.pack("<II", 5, 0))
        with pytest.raises(RuntimeError, match=f"^Unsupported CH version: 5{in_file}$"):
            sx.CH.load(str(wrong))

    def test_truncated_and_crafted_files(self, tmp_path):
        path = tmp_path / "h.ch"
        sx.build_ch(sx.make_grid_graph(3, 3)).save(str(path))
        data = path.read_bytes()
        cut = tmp_path / "cut.ch"
        for length in range(0, len(data), 7):
            cut.write_bytes(data[:length])
            with pytest.raises(RuntimeError):
                sx.CH.load(str(cut))
        # The first up target points beyond the node count.
        up_offsets_count = struct.unpack_from("<Q", data, 12)[0]
        first_target = 12 + 8 + 4 * up_offsets_count + 8
        crafted = bytearray(data)
        struct.pack_into("<I", crafted, first_target, 1000)
        cut.write_bytes(bytes(crafted))
        with pytest.raises(RuntimeError, match="^Invalid CH file: "):
            sx.CH.load(str(cut))


class TestValidate:
    def test_modes_and_repr(self):
        g = sx.make_random_graph(120, 240, 1.0, 10.0, 2)
        q = sx.CHQuery(sx.build_ch(g))
        report = sx.validate(g, q)
        assert (report.passed, report.pairs_tested, report.mismatches) == (True, 10000, 0)
        assert repr(report) == "ValidationReport(passed=True, tested=10000, mismatches=0)"
        assert report.max_absolute_error <= 1e-6
        small = sx.make_random_graph(30, 60, 1.0, 10.0, 2)
        qs = sx.CHQuery(sx.build_ch(small))
        assert sx.validate(small, qs, "exhaustive").pairs_tested == 30 * 29
        # 10000 sampled pairs of 30 nodes would repeat pairs: all 870 are tested once.
        assert sx.validate(small, qs).pairs_tested == 30 * 29
        with pytest.raises(ValueError, match="mode must be 'exhaustive' or 'sampled'"):
            sx.validate(small, qs, "Exhaustive")
        assert sx.validate(small, qs, pairs=5).pairs_tested == 5

    def test_mismatches_and_rejections(self, tmp_path):
        # A file without the shortcuts that no other shortcut is made of still
        # loads and pairs with its graph (its map fits its arcs, its original
        # arcs carry the graph's edges): some distances come out too long, and
        # validate reports them.
        path = tmp_path / "h.sxch"
        graph = sx.make_random_graph(30, 60, 1.0, 10.0, 1)
        sx.build_ch(graph).save(str(path))
        n, halves, levels, order, entries = read_hierarchy(path)
        used = {(a, b) for key, m in entries if m != 0xFFFFFFFF for a, b in (((key >> 32), m), (m, key & 0xFFFFFFFF))}
        dropped = {(key >> 32, key & 0xFFFFFFFF) for key, m in entries if m != 0xFFFFFFFF} - used
        kept_halves = []
        for up, (offsets, targets, weights, middles) in zip((True, False), halves):
            at = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
            pairs = zip(at.tolist(), targets.tolist()) if up else zip(targets.tolist(), at.tolist())
            keep = np.array([pair not in dropped for pair in pairs], dtype=bool)
            counts = np.bincount(at[keep], minlength=n)
            kept_halves.append((np.concatenate([[0], np.cumsum(counts)]), targets[keep], weights[keep], middles[keep]))
        assert len(dropped) > 0
        kept_entries = [(key, m) for key, m in entries if (key >> 32, key & 0xFFFFFFFF) not in dropped]
        q = sx.CHQuery(sx.CH.load(str(write_hierarchy(path, 4, n, kept_halves, levels, order, kept_entries))))
        report = sx.validate(graph, q, "exhaustive")
        assert not report.passed and report.mismatches > 0
        # Another graph of that size is refused, whether the hierarchy was
        # built or read from a file.
        other = sx.make_random_graph(30, 60, 1.0, 10.0, 2)
        with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
            sx.validate(other, q)
        with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
            sx.validate(other, sx.CHQuery(sx.build_ch(sx.make_random_graph(30, 60, 1.0, 10.0, 1))))
        with pytest.raises(ValueError):
            sx.validate(sx.make_grid_graph(2, 2), q)
        empty = sx.Graph([0], [], [])
        q0 = sx.CHQuery(sx.build_ch(empty))
        for mode in ("sampled", "exhaustive"):
            r = sx.validate(empty, q0, mode)
            assert (r.passed, r.pairs_tested) == (True, 0)
        big = sx.Graph(np.zeros(65538, dtype=np.uint32), [], [])
        with pytest.raises(ValueError, match="32-bit"):
            sx.validate(big, sx.CHQuery(sx.build_ch(big)), "exhaustive")
