"""Progressive fragility and the edge sampler from Python.

The curve statistics against NumPy, the betweenness ranking against the
module's own edge_betweenness on the extracted area, the summary fields
recomputed from the curve, the sampler's picks against the properties they
promise (distinct, spaced, per cell, weights of 0 never drawn), and the
records: the 32-bit fraction, the live base_config and the option errors in
their order."""

import gc
import math

import numpy as np
import pytest

import _sontix as sx
from area_graphs import haversine, polygon
from curve_reference import check_level_statistics
from graph_files import graph_with_coords, read_back
from random_graphs import county_area

STEP = 0.01


# ---------------------------------------------------------------- fixtures


def network(tmp_path, side, seed, connected=False):
    """The county test area (random_graphs.county_area) with its hierarchy and index."""
    g, _, _, ring = county_area(tmp_path, side, 3, seed, connected)
    ch = sx.build_ch(g)
    return g, ch, sx.ShortcutIndex(ch), ring


def plain_grid(tmp_path, side):
    """A two-way side x side grid at lat = r * STEP, lon = c * STEP."""
    coords = [(r * STEP, c * STEP) for r in range(side) for c in range(side)]
    edges = [
        (v, u, 1.0)
        for v in range(side * side)
        for u in ([v + 1] if (v + 1) % side else []) + ([v + side] if v + side < side * side else [])
    ]
    edges += [(u, v, w) for v, u, w in edges]
    return graph_with_coords(tmp_path, side * side, edges, coords, name="plain.sntx")[0]


def path_area(tmp_path, nodes, two_way):
    """A path of `nodes` nodes (one-way or two-way roads) inside a box."""
    coords = [(0.0, i * STEP) for i in range(nodes)]
    edges = [(i, i + 1, 1.0 + i) for i in range(nodes - 1)]
    if two_way:
        edges += [(i + 1, i, 1.0 + i) for i in range(nodes - 1)]
    g, _ = graph_with_coords(tmp_path, nodes, edges, coords, name=f"path{nodes}{two_way}.sntx")
    ch = sx.build_ch(g)
    ring = [(-STEP, -STEP), (-STEP, nodes * STEP), (STEP, nodes * STEP), (STEP, -STEP)]
    return g, ch, sx.ShortcutIndex(ch), ring


def progressive_config(ring, strategy, k=5, od=40, runs=12):
    c = sx.ProgressiveFragilityConfig()
    c.base_config.boundary = polygon(ring)
    c.base_config.od_sample_count = od
    c.selection_strategy = strategy
    c.k_max = k
    c.monte_carlo_runs = runs
    return c


@pytest.fixture(scope="module")
def area(tmp_path_factory):
    return network(tmp_path_factory.mktemp("progressive"), 6, 3)


def check_summary(r, config):
    """The summary fields, recomputed from the curve as they are defined."""
    means = [level.mean_composite for level in r.curve]
    k = len(means) - 1
    assert r.curve[0].k == 0 and means[0] == 0.0
    assert r.auc_raw == pytest.approx(sum(means), abs=1e-12)
    assert r.auc_normalized == pytest.approx(sum(means) / (k + 1), abs=1e-12)
    assert r.auc_excess == pytest.approx(sum(means) / k, abs=1e-12)
    above = [i for i in range(1, k + 1) if means[i] > config.critical_k_threshold]
    assert r.critical_k == (above[0] if above else -1)
    rises = [
        (means[i] - means[i - 1], i)
        for i in range(1, k + 1)
        if means[i] - means[i - 1] > config.jump_detection_delta * 0.01
    ]
    best = max(rises, key=lambda x: (x[0], -x[1])) if rises else (0.0, -1)
    assert (r.jump_detected, r.jump_at_k, r.jump_magnitude) == (bool(rises), best[1], best[0])


# ---------------------------------------------------------------- strategies


def test_monte_carlo_statistics_equal_numpy(area):
    g, ch, idx, ring = area
    config = progressive_config(ring, sx.SelectionStrategy.MONTE_CARLO, k=6, runs=25)
    r = sx.progressive_fragility(g, ch, idx, config)
    assert (r.k_max_used, len(r.curve), r.subgraph_nodes) == (6, 7, 40)
    assert r.strategy_used == sx.SelectionStrategy.MONTE_CARLO and r.removal_sequence == []
    assert r.curve[0].run_values == []
    for i, level in enumerate(r.curve[1:], start=1):
        v = np.array(level.run_values)
        assert (level.k, len(v)) == (i, 25)
        check_level_statistics(level)
        assert level.removed_edge == (4294967295, 4294967295)
        assert np.all((v >= 0.0) & (v <= 1.0))
    check_summary(r, config)
    again = sx.progressive_fragility(g, ch, idx, config)
    assert [lv.run_values for lv in again.curve] == [lv.run_values for lv in r.curve]
    config.base_seed = 7
    assert [lv.run_values for lv in sx.progressive_fragility(g, ch, idx, config).curve] != [
        lv.run_values for lv in r.curve
    ]


def test_greedy_betweenness_removes_the_most_central(tmp_path):
    g, ch, idx, ring = network(tmp_path, 5, 11, connected=True)
    sub = sx.extract_subgraph(g, polygon(ring))
    offsets, targets, _, _ = read_back(sub.graph, tmp_path)
    scores = sx.edge_betweenness(sub.graph, sx.BetweennessConfig()).edge_scores
    top = sorted(range(len(scores)), key=lambda e: -scores[e])  # stable: ties in edge order
    source = np.searchsorted(offsets, np.arange(len(targets)), side="right") - 1
    to_original = sub.new_to_original
    expected = [(to_original[source[e]], to_original[targets[e]]) for e in top]

    config = progressive_config(ring, sx.SelectionStrategy.GREEDY_BETWEENNESS, k=6)
    r = sx.progressive_fragility(g, ch, idx, config)
    assert r.removal_sequence == expected[:6]
    assert [level.removed_edge for level in r.curve[1:]] == expected[:6]
    assert all(level.run_values == [] for level in r.curve)
    check_summary(r, config)
    for j in range(1, 6):
        config.k_max = j
        shorter = sx.progressive_fragility(g, ch, idx, config)
        assert shorter.curve[j].mean_composite == r.curve[j].mean_composite


def test_greedy_fragility_modes_and_reverse_roads(area):
    g, ch, idx, ring = area
    config = progressive_config(ring, sx.SelectionStrategy.GREEDY_FRAGILITY, k=4, od=60)
    full = sx.progressive_fragility(g, ch, idx, config)
    config.recompute_mode = sx.RecomputeMode.FAST_APPROXIMATE
    fast = sx.progressive_fragility(g, ch, idx, config)
    assert len(full.removal_sequence) == 4 and full.removal_sequence == fast.removal_sequence
    gap = [a.mean_composite - b.mean_composite for a, b in zip(full.curve[1:], fast.curve[1:])]
    assert gap == pytest.approx([gap[0]] * 4, abs=1e-12)
    roads = {frozenset(e) for e in full.removal_sequence}
    assert len(roads) == 4  # a removed road is not removed again the other way
    assert full.jump_at_k == 1 and full.curve[0].mean_composite == 0.0  # level 0 reads 0
    check_summary(full, config)
    config.base_config.od_sample_count = 0  # allowed here
    assert sx.progressive_fragility(g, ch, idx, config).k_max_used == 4


@pytest.mark.parametrize(
    "nodes, two_way, k_max, fraction, k",
    [
        (6, True, 0, 0.5, 5),  # 10 candidates
        (6, False, 5, 0.1, 0),  # 5 candidates: trunc(0.5) = 0, nothing runs
        (5, True, 100, 0.0, 7),  # 8 candidates
        (6, True, 0, 1e30, 9),
        (6, True, 0, math.inf, 9),
        (6, True, 9, 0.25, 2),  # a positive fraction wins over k_max
        (2, False, 3, 0.0, 0),  # one candidate
    ],
)
def test_removal_count(tmp_path, nodes, two_way, k_max, fraction, k):
    g, ch, idx, ring = path_area(tmp_path, nodes, two_way)
    config = progressive_config(ring, sx.SelectionStrategy.GREEDY_BETWEENNESS, k=k_max)
    config.k_max_fraction = fraction
    r = sx.progressive_fragility(g, ch, idx, config)
    assert r.k_max_used == k
    assert len(r.curve) == (k + 1 if k else 0)
    if k == 0:
        assert (r.critical_k, r.jump_at_k, r.jump_detected, r.auc_raw) == (-1, -1, False, 0.0)


# ---------------------------------------------------------------- errors


P = "progressive_fragility: "


def bad(ring, **fields):
    c = progressive_config(ring, sx.SelectionStrategy.MONTE_CARLO, k=2, runs=3)
    for name, value in fields.items():
        if name.startswith("base_"):
            setattr(c.base_config, name[len("base_") :], value)
        else:
            setattr(c, name, value)
    return c


@pytest.mark.parametrize(
    "fields, message",
    [
        (
            dict(base_boundary=polygon([(0, 0), (1, 1)]), k_max=0, monte_carlo_runs=0, base_od_sample_count=0),
            "boundary polygon must have at least 3 vertices",
        ),
        (dict(k_max=0, monte_carlo_runs=0), "k_max must be > 0 or k_max_fraction must be > 0"),
        (dict(k_max=0, k_max_fraction=math.nan), "k_max_fraction must not be NaN"),
        (dict(monte_carlo_runs=0, base_od_sample_count=0), "monte_carlo_runs must be > 0 for MONTE_CARLO strategy"),
        (
            dict(monte_carlo_runs=2**31, base_od_sample_count=0),
            "monte_carlo_runs must be at most 1000000, not 2147483648",
        ),
        (dict(base_od_sample_count=0), "od_sample_count must be > 0 for MC/greedy-betweenness"),
        (
            dict(base_od_sample_count=2**31, selection_strategy=sx.SelectionStrategy.GREEDY_FRAGILITY),
            "od_sample_count must be at most 1000000, not 2147483648",
        ),
        (
            dict(selection_strategy=sx.SelectionStrategy.GREEDY_BETWEENNESS, base_od_sample_count=0),
            "od_sample_count must be > 0 for MC/greedy-betweenness",
        ),
        # Strategies outside the members cannot be made from Python
        # (test_enum_members.py); the library's own refusal is a C++ test.
    ],
)
def test_option_errors_in_order(area, fields, message):
    g, ch, idx, ring = area
    with pytest.raises(ValueError) as info:
        sx.progressive_fragility(g, ch, idx, bad(ring, **fields))
    assert str(info.value) == P + message


def test_default_config_and_degenerate_areas(area, tmp_path):
    g, ch, idx, ring = area
    with pytest.raises(ValueError, match=P + "boundary polygon must have at least 3 vertices"):
        sx.progressive_fragility(g, ch, idx, sx.ProgressiveFragilityConfig())
    c = sx.ProgressiveFragilityConfig()
    c.base_config.boundary = polygon([(5, 5), (5, 6), (6, 6)])
    c.k_max = 0
    with pytest.raises(ValueError, match=P + "k_max must be > 0 or k_max_fraction must be > 0"):
        sx.progressive_fragility(g, ch, idx, c)
    # An area without nodes: the default result, the strategy kept.
    c = bad([(5, 5), (5, 6), (6, 6)], selection_strategy=sx.SelectionStrategy.GREEDY_BETWEENNESS)
    r = sx.progressive_fragility(g, ch, idx, c)
    assert (r.curve, r.removal_sequence, r.critical_k, r.jump_at_k, r.k_max_used) == ([], [], -1, -1, 0)
    assert r.strategy_used == sx.SelectionStrategy.GREEDY_BETWEENNESS
    # Objects that do not belong together.
    other, other_ch, other_idx, _ = path_area(tmp_path, 4, True)
    with pytest.raises(ValueError):
        sx.progressive_fragility(g, other_ch, other_idx, bad(ring))
    with pytest.raises(ValueError):
        sx.progressive_fragility(g, ch, other_idx, bad(ring))


# ---------------------------------------------------------------- records


def test_the_32_bit_fraction_and_option_types():
    c = sx.ProgressiveFragilityConfig()
    c.k_max_fraction = 0.1
    assert c.k_max_fraction == 0.10000000149011612
    c.k_max_fraction = 0.25
    assert c.k_max_fraction == 0.25
    s = sx.SamplerConfig()
    for name, value in (("selection_strategy", 1), ("recompute_mode", 0)):
        with pytest.raises(TypeError):
            setattr(c, name, value)
    with pytest.raises(TypeError):
        s.strategy = 0
    with pytest.raises(TypeError):
        s.weights = "abc"
    with pytest.raises(TypeError):
        c.k_max = -1


def test_base_config_is_a_live_nested_record(area):
    g, ch, idx, ring = area
    c = sx.ProgressiveFragilityConfig()
    base = c.base_config
    base.seed = 7
    base.boundary = polygon(ring)
    assert c.base_config.seed == 7 and len(c.base_config.boundary.vertices) == 4
    del c
    gc.collect()
    assert base.seed == 7  # the nested record keeps its config alive
    c = sx.ProgressiveFragilityConfig()
    county = sx.CountyFragilityConfig()
    county.boundary = polygon(ring)
    county.od_sample_count = 30
    c.base_config = county
    county.seed = 99
    assert (c.base_config.seed, c.base_config.od_sample_count) == (42, 30)
    c.k_max = 3
    r = sx.progressive_fragility(g, ch, idx, c)
    assert r.k_max_used == 3
    levels = r.curve
    level = levels[2]
    values = list(level.run_values)
    r.curve.append(None)  # a new list every read
    assert len(r.curve) == 4 and r.curve[2].run_values == values
    del r, levels
    gc.collect()
    assert level.run_values == values and level.k == 2


def test_progressive_fragility_needs_its_config_and_takes_keywords():
    g = sx.Graph.from_edges(2, [(0, 1, 1.0)])
    ch = sx.build_ch(g)
    with pytest.raises(TypeError):
        sx.progressive_fragility(g, ch, sx.ShortcutIndex(ch))
    with pytest.raises(ValueError, match="boundary"):
        sx.progressive_fragility(
            graph=g, ch=ch, shortcut_index=sx.ShortcutIndex(ch), config=sx.ProgressiveFragilityConfig()
        )


# ---------------------------------------------------------------- sampler


def sampler_config(strategy, target, seed=42):
    s = sx.SamplerConfig()
    s.strategy = strategy
    s.target_count = target
    s.seed = seed
    return s


def midpoints(tmp_path, graph):
    offsets, targets, _, coords = read_back(graph, tmp_path)
    source = np.searchsorted(offsets, np.arange(len(targets)), side="right") - 1
    return (coords[source] + coords[targets]) / 2.0, source, targets


def test_uniform_and_pairs(area, tmp_path):
    g = area[0]
    sampler = sx.EdgeSampler(g)
    picks = sampler.sample(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 30))
    assert len(picks) == 30 == len(set(picks))
    assert picks == sampler.sample(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 30))
    assert picks != sampler.sample(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 30, seed=1))
    everything = sampler.sample(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 10**6))
    assert sorted(everything) == list(range(g.edge_count))
    _, source, targets = midpoints(tmp_path, g)
    pairs = sampler.sample_pairs(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 30))
    assert pairs == [(source[e], targets[e]) for e in picks]
    assert sampler.sample(sampler_config(sx.SamplingStrategy.CLUSTER_DISPERSED, 0)) == []
    assert sampler.sample_pairs(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 0)) == []
    # Without labels the stratified sample is the uniform one.
    assert sampler.sample(sampler_config(sx.SamplingStrategy.STRATIFIED_BY_CLASS, 30)) == picks


def test_dispersed_picks_are_spaced(area, tmp_path):
    g = area[0]
    mid, _, _ = midpoints(tmp_path, g)
    sampler = sx.EdgeSampler(g)
    for spacing in (300.0, 900.0, 1e8):
        s = sampler_config(sx.SamplingStrategy.CLUSTER_DISPERSED, 50)
        s.min_spacing_m = spacing
        picks = sampler.sample(s)
        assert len(picks) == len(set(picks)) >= 1
        chosen = mid[picks]
        d = haversine(chosen[:, None, :], chosen[None, :, :])
        assert np.all(d[~np.eye(len(picks), dtype=bool)] >= spacing * (1 - 1e-9))
        if len(picks) < 50:  # stopped short: every candidate lies near a pick
            nearest = haversine(mid[:, None, :], chosen[None, :, :]).min(axis=1)
            assert np.all(nearest < spacing * (1 + 1e-9))
    assert len(sampler.sample(s)) == 1


def test_spatial_quadrants_and_huge_grids(tmp_path):
    g = plain_grid(tmp_path, 10)
    mid, _, _ = midpoints(tmp_path, g)
    sampler = sx.EdgeSampler(g)
    s = sampler_config(sx.SamplingStrategy.SPATIALLY_STRATIFIED, 8)
    s.grid_rows = s.grid_cols = 2
    picks = sampler.sample(s)
    lo, hi = mid.min(axis=0), mid.max(axis=0)
    cells = [tuple((mid[e] - lo >= (hi - lo) / 2).astype(int)) for e in picks]
    assert sorted(cells) == [(0, 0), (0, 0), (0, 1), (0, 1), (1, 0), (1, 0), (1, 1), (1, 1)]
    s.grid_rows = s.grid_cols = 65536
    s.target_count = 40
    assert len(set(sampler.sample(s))) == 40
    s.grid_rows = s.grid_cols = 4294967295
    assert len(set(sampler.sample(s))) == 40


def test_importance_weights(area):
    g = area[0]
    sampler = sx.EdgeSampler(g)
    s = sampler_config(sx.SamplingStrategy.IMPORTANCE_WEIGHTED, 10)
    weights = [0.0] * g.edge_count
    for e in range(0, g.edge_count, 4):
        weights[e] = 1.0 + e % 7
    weights[1], weights[2] = -3.0, -math.inf  # negative weights weigh 0 (NaN is refused: test_nonfinite_inputs.py)
    s.weights = weights
    for seed in range(10):
        s.seed = seed
        picks = sampler.sample(s)
        assert len(picks) == 10 == len(set(picks)) and all(e % 4 == 0 for e in picks)
    s.seed = 42
    s.weights = [0.0] * g.edge_count
    assert sampler.sample(s) == sampler.sample(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 10))


def test_sampler_keeps_its_graph_alive(tmp_path):
    g, _, _, _ = path_area(tmp_path, 5, True)
    sampler = sx.EdgeSampler(g)
    expected = sampler.sample(sampler_config(sx.SamplingStrategy.CLUSTER_DISPERSED, 3))
    del g
    gc.collect()
    assert sampler.sample(sampler_config(sx.SamplingStrategy.CLUSTER_DISPERSED, 3)) == expected
    assert len(sampler.sample_pairs(sampler_config(sx.SamplingStrategy.UNIFORM_RANDOM, 100))) == 8


# ---------------------------------------------------------------- a real area


def test_andorra_la_vella(andorra_graph):
    g = andorra_graph
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    ring = [(42.500, 1.515), (42.500, 1.530), (42.512, 1.530), (42.512, 1.515)]
    for strategy in (
        sx.SelectionStrategy.MONTE_CARLO,
        sx.SelectionStrategy.GREEDY_BETWEENNESS,
        sx.SelectionStrategy.GREEDY_FRAGILITY,
    ):
        config = progressive_config(ring, strategy, k=3, od=30, runs=6)
        r = sx.progressive_fragility(g, ch, idx, config)
        assert r.subgraph_nodes > 100 and r.k_max_used == 3 and len(r.curve) == 4
        check_summary(r, config)
        if strategy != sx.SelectionStrategy.MONTE_CARLO:
            assert len(r.removal_sequence) == 3
