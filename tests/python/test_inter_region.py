"""Inter-region fragility from Python: every run value against scipy's
Dijkstra on the reduced graph without every arc whose road is named by one of
the first k shuffled crossing edges, the closure orders drawn by the tests'
pure-Python Mersenne Twister. The crossing edges of each pair are rebuilt
from the road graph (the record does not show them)."""

import math

import numpy as np
import pytest
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _sontix as sx
import mt_reference as mt
from graph_files import read_back
from region_fixtures import PARISHES, SIDE, load_assignment, one_way_grid, quadrants


def crossing_lists(graph, assignment, reduced):
    """Per pair of region indices (ascending): the crossing edges in the
    road graph's node and edge order, as reduced ids."""
    index, to_red = assignment.region_index, reduced.original_to_reduced
    pairs = {}
    for u in range(graph.node_count):
        for v, _ in sx.outgoing_edges(graph, u):
            a, b = index[u], index[v]
            if a >= 0 and b >= 0 and a != b:
                pairs.setdefault((min(a, b), max(a, b)), []).append((to_red[u], to_red[v]))
    return dict(sorted(pairs.items()))


class ReducedArcs:
    """The reduced graph's arcs, and distances with some roads closed."""

    def __init__(self, reduced, folder):
        offsets, targets, weights, _ = read_back(reduced.graph, folder)
        self.n = reduced.graph.node_count
        self.offsets, self.targets, self.weights = offsets.astype(np.int64), targets, weights
        sources = np.repeat(np.arange(self.n), np.diff(self.offsets))
        self.keys = np.minimum(sources, targets).astype(np.int64) << 32 | np.maximum(sources, targets)
        self.sources = sources

    def distance(self, p, q, closed):
        keep = ~np.isin(self.keys, np.fromiter(closed, dtype=np.int64, count=len(closed)))
        indptr = np.concatenate([[0], np.cumsum(np.bincount(self.sources[keep], minlength=self.n))])
        matrix = sp.csr_matrix((self.weights[keep], self.targets[keep], indptr), shape=(self.n, self.n))
        return float(dijkstra(matrix, indices=p)[q])


def expected_pairs(graph, assignment, reduced, config, folder):
    arcs = ReducedArcs(reduced, folder)
    out = []
    for edges in crossing_lists(graph, assignment, reduced).values():
        a, b = reduced.node_region[edges[0][0]], reduced.node_region[edges[0][1]]
        if not a or not b or a not in reduced.central_of or b not in reduced.central_of:
            continue
        p, q = reduced.central_of[a], reduced.central_of[b]
        baseline = arcs.distance(p, q, set())
        if math.isinf(baseline):
            continue
        k_used = min(len(edges), config.k_max)
        runs = []
        for r in range(config.monte_carlo_runs):
            order = list(edges)
            mt.shuffle(mt.MT19937_64(config.seed + r), order)
            keys = [min(u, v) << 32 | max(u, v) for u, v in order]
            runs.append([arcs.distance(p, q, set(keys[:k])) for k in range(k_used, -1, -1)])
        out.append((a, b, baseline, len(edges), k_used, runs))
    return out


def check(graph, assignment, reduced, config, folder):
    result = sx.inter_region_fragility(reduced, config)
    expected = expected_pairs(graph, assignment, reduced, config, folder)
    assert len(result.pairs) == len(expected) > 0
    for pair, (a, b, baseline, shared, k_used, runs) in zip(result.pairs, expected):
        assert (pair.source_region, pair.target_region) == (a, b)
        assert pair.baseline_seconds == pytest.approx(baseline, rel=1e-12)
        assert (pair.shared_border_edges, pair.k_used) == (shared, k_used)
        assert [level.k for level in pair.curve] == list(range(k_used, -1, -1))
        for i, level in enumerate(pair.curve):
            values = [run[i] for run in runs]
            assert level.run_values == pytest.approx(values, rel=1e-12)
            finite = [v for v in values if math.isfinite(v)]
            assert level.disconnected_frac == pytest.approx(1 - len(finite) / len(values) if values else 0.0)
            assert level.mean_seconds == pytest.approx(np.mean(finite) if finite else 0.0, rel=1e-12)
            assert level.std_seconds == pytest.approx(
                np.std(finite, ddof=1) if len(finite) > 1 else 0.0, rel=1e-9, abs=1e-9
            )
        # Level k = 0 has everything open again: the baseline.
        assert pair.curve[-1].run_values == pytest.approx([pair.baseline_seconds] * len(runs), rel=1e-12)
        means = [level.mean_seconds for level in pair.curve]
        assert pair.auc_inflation == pytest.approx(
            sum(m / pair.baseline_seconds - 1 for m in means if m > 0) / len(means), abs=1e-12
        )
        assert pair.auc_disconnection == pytest.approx(
            sum(level.disconnected_frac for level in pair.curve) / len(means), abs=1e-12
        )
    return result


def test_grid_with_one_way_streets(tmp_path):
    graph = one_way_grid(tmp_path)
    a = sx.assign_nodes_to_regions(graph, quadrants())
    reduced = sx.build_reduced_geography_graph(graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a))
    config = sx.InterRegionFragilityConfig()
    config.k_max, config.monte_carlo_runs = 40, 6  # every crossing edge of a pair closes
    result = check(graph, a, reduced, config, tmp_path)
    assert [(p.source_region, p.target_region) for p in result.pairs] == [
        ("Q0", "Q1"),
        ("Q0", "Q2"),
        ("Q1", "Q3"),
        ("Q2", "Q3"),
    ]
    # With a pair's every crossing closed, its trips detour through the other regions.
    assert all(
        p.curve[0].disconnected_frac == 0.0 and p.curve[0].mean_seconds > p.baseline_seconds for p in result.pairs
    )
    check(graph, a, reduced, sx.InterRegionFragilityConfig(), tmp_path)

    # Two halves: closing every crossing edge cuts them apart.
    halves = load_assignment(tmp_path, [int(v % SIDE >= SIDE // 2) for v in range(SIDE * SIDE)], ["west", "east"])
    degree = sx.ReducedGraphConfig()
    degree.method = sx.ReducedGraphConfig.Centrality.HIGHEST_DEGREE
    reduced = sx.build_reduced_geography_graph(
        graph, sx.build_ch(graph), halves, sx.summarize_border_edges(graph, halves), degree
    )
    config.k_max, config.monte_carlo_runs = 100, 3
    (pair,) = check(graph, halves, reduced, config, tmp_path).pairs
    assert pair.k_used == pair.shared_border_edges == 2 * SIDE - SIDE // 6
    assert pair.curve[0].run_values == [math.inf] * 3 and pair.curve[0].disconnected_frac == 1.0
    assert pair.curve[0].mean_seconds == 0.0 and pair.auc_disconnection > 0


def test_andorra_parishes(andorra_graph, andorra_boundaries, tmp_path):
    config = sx.GeoJSONLoadConfig()
    config.region_id_property, config.label_property = "ISO3166-2", "name"
    parishes = sx.load_regions_geojson(str(andorra_boundaries), config)[:7]
    a = sx.assign_nodes_to_regions(andorra_graph, parishes)
    reduced = sx.build_reduced_geography_graph(
        andorra_graph, sx.build_ch(andorra_graph), a, sx.summarize_border_edges(andorra_graph, a)
    )
    run = sx.InterRegionFragilityConfig()
    run.k_max, run.monte_carlo_runs = 8, 4
    result = check(andorra_graph, a, reduced, run, tmp_path)
    assert {p.source_region for p in result.pairs} | {p.target_region for p in result.pairs} <= set(PARISHES)
    assert len(result.pairs) >= 6


def test_seeds_runs_and_levels(tmp_path):
    graph = one_way_grid(tmp_path)
    a = sx.assign_nodes_to_regions(graph, quadrants())
    reduced = sx.build_reduced_geography_graph(graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a))
    config = sx.InterRegionFragilityConfig()
    config.seed = 7
    first = sx.inter_region_fragility(reduced, config)
    config.seed = 8
    shifted = sx.inter_region_fragility(reduced, config)
    for p, s in zip(first.pairs, shifted.pairs):
        for lp, ls in zip(p.curve, s.curve):
            assert lp.run_values[1:] == ls.run_values[:-1]
    again = sx.inter_region_fragility(reduced, config)
    assert again.pairs[0].curve[3].run_values == shifted.pairs[0].curve[3].run_values

    config.k_max = 0
    for pair in sx.inter_region_fragility(reduced, config).pairs:
        assert [level.k for level in pair.curve] == [0]
        assert pair.curve[0].run_values == [pair.baseline_seconds] * 10
        assert pair.curve[0].std_seconds == 0.0 and pair.auc_inflation == pytest.approx(0.0, abs=1e-12)
    config.k_max, config.monte_carlo_runs = 20, 0
    for pair in sx.inter_region_fragility(reduced, config).pairs:
        assert len(pair.curve) == pair.k_used + 1 == 21
        assert all(
            level.run_values == [] and level.mean_seconds == level.std_seconds == level.disconnected_frac == 0
            for level in pair.curve
        )
        assert pair.auc_inflation == pair.auc_disconnection == 0.0


def test_option_widths_views_and_empty_inputs(tmp_path):
    c = sx.InterRegionFragilityConfig()
    with pytest.raises(TypeError):
        c.k_max = -1
    c.seed = 2**64 - 1

    graph = one_way_grid(tmp_path)
    a = sx.assign_nodes_to_regions(graph, quadrants())
    reduced = sx.build_reduced_geography_graph(graph, sx.build_ch(graph), a, sx.summarize_border_edges(graph, a))
    result = sx.inter_region_fragility(reduced=reduced)
    level = result.pairs[0].curve[2]
    values = list(level.run_values)
    del result
    assert level.run_values == values and level.k == 18

    # No regions: no graph, no pairs. Centrals that cannot reach each other: no pair.
    empty = load_assignment(tmp_path, [-1] * graph.node_count, [])
    nothing = sx.build_reduced_geography_graph(
        graph, sx.build_ch(graph), empty, sx.summarize_border_edges(graph, empty)
    )
    assert sx.inter_region_fragility(nothing).pairs == []
    one_way = sx.Graph.from_edges(4, [(1, 2, 1.0), (2, 3, 1.0), (3, 2, 1.0)])
    split = load_assignment(tmp_path, [0, 0, 1, 1], ["west", "east"], name="split.sxqd")
    provided = sx.ReducedGraphConfig()
    provided.method = sx.ReducedGraphConfig.Centrality.PROVIDED
    provided.precomputed_centrals = [0, 3]
    cut = sx.build_reduced_geography_graph(
        one_way, sx.build_ch(one_way), split, sx.summarize_border_edges(one_way, split), provided
    )
    assert cut.valid() and sx.inter_region_fragility(cut).pairs == []
