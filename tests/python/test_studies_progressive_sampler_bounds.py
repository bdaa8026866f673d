"""Option values of the county studies, progressive fragility and the samplers
that could size a huge allocation up front, overflow a sum or turn into NaN.

Counts that size the result (draws, runs, grid points) are refused by name
above their limit, checked in a child process under a 2 GB address-space cap
so that a multi-gigabyte allocation before any work fails cleanly; the limits
themselves run, with the results the definitions give. Monte Carlo run
values (runs x levels, each count bounded but not their product) grow with
the runs done: the child's address space grows by
the values alone, and a call at the run bound works until interrupted.
Weights whose sum overflows draw as the same weights scaled down (a
plain-Python importance draw is the oracle), and NaN options, which would
act as no option at all, are refused."""

import bisect
import json
import math
import sys

import pytest

import _sontix as sx
from area_graphs import polygon
from child_process import run_child
from curve_reference import check_level_statistics
from graph_files import two_way_grid_edges, two_way_grid_file
from mt_reference import MT19937_64, uniform_real
from sampling_reference import reference_sample

STEP = 0.01
SIDE = 12  # a two-way 12 x 12 grid: 144 nodes, 528 arcs
RING = [(-STEP, -STEP), (-STEP, SIDE * STEP), (SIDE * STEP, SIDE * STEP), (SIDE * STEP, -STEP)]
MAX_COUNT = 1_000_000  # od_sample_count, num_runs, grid_points, monte_carlo_runs


@pytest.fixture(scope="module")
def grid_file(tmp_path_factory):
    return two_way_grid_file(tmp_path_factory.mktemp("bounds"), SIDE, STEP)


@pytest.fixture(scope="module")
def grid(grid_file):
    g = sx.Graph.load(str(grid_file))
    ch = sx.build_ch(g)
    return g, ch, sx.ShortcutIndex(ch)


def county_config(od=100):
    c = sx.CountyFragilityConfig()
    c.boundary = polygon(RING)
    c.od_sample_count = od
    return c


# ---------------------------------------------------------------- counts that size an allocation up front

# Run in the child: `call(value)` for each case, with g, ch, idx, county() and
# progressive() in scope.
CALLS = {
    "county od_sample_count": "sx.county_fragility_index(g, ch, idx, county(od=value))",
    "context od_sample_count": "sx.county_fragility_with_context(g, ch, idx, county(od=value), context)",
    "scenario od_sample_count": "sx.scenario_fragility(g, ch, idx, scenario(od=value))",
    "ensemble od_sample_count": "sx.ensemble_fragility(g, ch, idx, ensemble(runs=2, od=value))",
    "ensemble num_runs": "sx.ensemble_fragility(g, ch, idx, ensemble(runs=value, od=20))",
    "sensitivity od_sample_count": "sx.weight_sensitivity(g, ch, idx, sensitivity(points=3, od=value))",
    "sensitivity grid_points": "sx.weight_sensitivity(g, ch, idx, sensitivity(points=value, od=20))",
    "monte carlo od_sample_count": "sx.progressive_fragility(g, ch, idx, progressive(MC, runs=2, od=value))",
    "betweenness od_sample_count": "sx.progressive_fragility(g, ch, idx, progressive(GB, runs=2, od=value))",
    "greedy fragility od_sample_count": "sx.progressive_fragility(g, ch, idx, progressive(GF, runs=2, od=value))",
    "monte carlo monte_carlo_runs": "sx.progressive_fragility(g, ch, idx, progressive(MC, runs=value, od=20))",
}

CHILD = """
    import json, resource, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    import _sontix as sx
    from area_graphs import polygon
    from child_process import outcomes_of

    path, ring, call, values = sys.argv[1], json.loads(sys.argv[2]), sys.argv[3], json.loads(sys.argv[4])
    g = sx.Graph.load(path)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    MC, GB, GF = (sx.SelectionStrategy.MONTE_CARLO, sx.SelectionStrategy.GREEDY_BETWEENNESS,
                  sx.SelectionStrategy.GREEDY_FRAGILITY)

    def county(od):
        c = sx.CountyFragilityConfig()
        c.boundary = polygon(ring)
        c.od_sample_count = od
        return c

    def scenario(od):
        c = sx.ScenarioConfig()
        c.baseline = county(od)
        c.blocked_edges = [(0, 1)]
        return c

    def ensemble(runs, od):
        c = sx.EnsembleConfig()
        c.base_config = county(od)
        c.num_runs = runs
        return c

    def sensitivity(points, od):
        c = sx.WeightSensitivityConfig()
        c.base_config = county(od)
        c.grid_points = points
        return c

    def progressive(strategy, runs, od):
        c = sx.ProgressiveFragilityConfig()
        c.base_config = county(od)
        c.selection_strategy = strategy
        c.k_max = 2
        c.monte_carlo_runs = runs
        return c

    context_config = sx.AnalysisContextConfig()
    context_config.boundary = polygon(ring)
    context = sx.build_analysis_context(g, ch, idx, context_config)
    print(json.dumps(outcomes_of(call, values, globals())))
"""


def run_capped(grid_file, call, values):
    return json.loads(run_child(CHILD, grid_file, json.dumps(RING), call, json.dumps(values)))


@pytest.mark.parametrize("case", sorted(CALLS))
def test_huge_counts_are_refused_by_name_before_allocating(grid_file, case):
    option = case.split()[-1]
    # 2^31 - 1 for monte_carlo_runs: test_progressive.py refuses 2^31.
    huge = [2**31 - 1] if option == "monte_carlo_runs" else [2**31, 2**32 - 1, MAX_COUNT + 1]
    outcomes = run_capped(grid_file, CALLS[case], huge)
    for value, outcome in zip(huge, outcomes):
        assert outcome.startswith("ValueError") and f"{option} must be at most {MAX_COUNT}" in outcome, (value, outcome)


@pytest.mark.parametrize(
    "case",
    [
        "county od_sample_count",
        "scenario od_sample_count",
        "sensitivity od_sample_count",
        "sensitivity grid_points",
        "monte carlo od_sample_count",
        "betweenness od_sample_count",
    ],
)
def test_the_limit_itself_runs_under_the_cap(grid_file, case):
    assert run_capped(grid_file, CALLS[case], [MAX_COUNT]) == ["ok"]


def test_od_sample_count_at_the_limit_gives_the_intact_ratios(grid):
    """Nothing closed: every pair keeps its length, whatever the number of
    draws, so the composite equals that of a small sample."""
    g, ch, idx = grid
    small = sx.county_fragility_index(g, ch, idx, county_config(od=100))
    full = sx.county_fragility_index(g, ch, idx, county_config(od=MAX_COUNT))
    assert full.composite_index == small.composite_index
    assert (full.fragility_p25, full.fragility_p50, full.fragility_p99) == (1.0, 1.0, 1.0)


def perturbed_weights(base, j, k, points, r):
    """Weight set (bridge, connectivity, accessibility, fragility) of grid
    point k of weight j, as the study defines it, in plain Python floats."""
    w = list(base)
    d = (k * (2.0 * r)) / (points - 1) - r
    w[j] = max(0.0, (d + 1.0) * base[j])
    s = w[0] + w[1] + w[2] + w[3]
    return [x / s for x in w] if s > 0.0 else w


def weights_record(values):
    w = sx.CountyFragilityWeights()
    w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight = values
    return w


def as_tuple(w):
    return (w.bridge_weight, w.connectivity_weight, w.accessibility_weight, w.fragility_weight)


def test_grid_points_at_the_limit_gives_the_defined_composites(grid):
    g, ch, idx = grid
    config = sx.WeightSensitivityConfig()
    config.base_config = county_config(od=20)
    config.grid_points = MAX_COUNT
    values = sx.weight_sensitivity(g, ch, idx, config).composite_values
    assert len(values) == 4 * MAX_COUNT
    base = as_tuple(config.base_config.weights)
    for j in range(4):
        for k in (0, 1, MAX_COUNT // 3, MAX_COUNT - 1):
            county = county_config(od=20)
            county.weights = weights_record(perturbed_weights(base, j, k, MAX_COUNT, 0.2))
            assert values[j * MAX_COUNT + k] == sx.county_fragility_index(g, ch, idx, county).composite_index


# ---------------------------------------------------------------- Monte Carlo values grow with the runs

# Every candidate of the grid's area a level: 528 candidates, k = 527 levels.
ALL_LEVELS = 527

MONTE_CARLO_CHILD = """
    import json, resource, signal, sys
    resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))
    import _sontix as sx
    from area_graphs import polygon
    from child_process import during

    path, ring, runs, alarm = sys.argv[1], json.loads(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
    g = sx.Graph.load(path)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)

    def options(count):
        c = sx.ProgressiveFragilityConfig()
        c.base_config.boundary = polygon(ring)
        c.base_config.od_sample_count = 1
        c.k_max = 10**6
        c.monte_carlo_runs = count
        return c

    def address_space():
        status = dict(line.split(":", 1) for line in open("/proc/self/status"))
        return {key: int(status[key].split()[0]) * 1024 for key in ("VmSize", "VmPeak")}

    def stop(signum, frame):
        raise KeyboardInterrupt

    sx.progressive_fragility(g, ch, idx, options(200))  # the pool's threads and their heaps exist from here on
    before = address_space()
    call = lambda: sx.progressive_fragility(g, ch, idx, options(runs))
    try:
        # The interrupt comes inside the call (child_process.during), `alarm`
        # seconds after the timer is set or later.
        result = during(call, stop, alarm, 0.01) if alarm else call()
        outcome = f"finished with {result.k_max_used} levels"
    except (KeyboardInterrupt, MemoryError) as e:
        outcome = type(e).__name__
    print(json.dumps({"outcome": outcome, "before": before, "after": address_space()}))
"""


def monte_carlo_in_child(grid_file, runs, alarm=0.0):
    """The outcome of `runs` Monte Carlo runs in a child under a 2 GB cap,
    interrupted after `alarm` seconds (0: not), with the child's address
    space before the call and its peak after."""
    # Four threads: their stacks count in the address space as the values do.
    out = run_child(MONTE_CARLO_CHILD, grid_file, json.dumps(RING), runs, alarm, env={"SONTIX_NUM_THREADS": "4"})
    return json.loads(out)


def test_monte_carlo_at_the_run_bound_starts_without_a_table(grid_file):
    """A million runs over every level: the values of all runs (4.2 GB),
    reserved before the first run, would fail the call at once under the
    cap; it works run by run until the interrupt stops it."""
    assert monte_carlo_in_child(grid_file, MAX_COUNT, alarm=0.5)["outcome"] == "KeyboardInterrupt"


def test_monte_carlo_memory_is_that_of_its_values(grid_file):
    """16 batches of runs over every level: the address space grows by the
    run values the result holds (plus a batch of 8 MiB), not by twice that
    (a table of every run's values beside the result)."""
    runs = 16 * ((1 << 20) // ALL_LEVELS)
    values = 8 * runs * ALL_LEVELS  # 128 MiB
    report = monte_carlo_in_child(grid_file, runs)
    assert report["outcome"] == f"finished with {ALL_LEVELS} levels"
    growth = report["after"]["VmPeak"] - report["before"]["VmSize"]
    assert values <= growth < 1.6 * values, (growth, values)


def test_monte_carlo_batches_keep_the_run_order(grid):
    """Run r shuffles with seed base_seed + r, and the first j places of
    its order (level j) do not depend on k: over every level the runs go
    in three batches, over 100 levels in one, and the first 100 levels of
    each run agree. Each level's statistics are those of its values."""
    g, ch, idx = grid

    def curve(k_max, runs):
        config = sx.ProgressiveFragilityConfig()
        config.base_config = county_config(od=5)
        config.k_max = k_max
        config.monte_carlo_runs = runs
        config.base_seed = 1000
        return sx.progressive_fragility(g, ch, idx, config).curve

    runs = 2 * ((1 << 20) // ALL_LEVELS) + 40
    every = curve(10**6, runs)
    assert len(every) == ALL_LEVELS + 1
    assert [level.run_values for level in every[1:101]] == [level.run_values for level in curve(100, runs)[1:]]
    for level in (every[1], every[100], every[ALL_LEVELS]):
        assert len(level.run_values) == runs
        check_level_statistics(level)


# ---------------------------------------------------------------- weight sensitivity: no NaN composite


def andorra_sensitivity(range_, weights=(0.3, 0.25, 0.25, 0.2)):
    config = sx.WeightSensitivityConfig()
    config.base_config.boundary = polygon([(42.504, 1.518), (42.504, 1.524), (42.510, 1.524), (42.510, 1.518)])
    config.base_config.weights = weights_record(weights)
    config.grid_points = 3
    config.perturbation_range = range_
    return config


@pytest.fixture(scope="module")
def andorra(andorra_graph):
    ch = sx.build_ch(andorra_graph)
    return andorra_graph, ch, sx.ShortcutIndex(ch)


@pytest.mark.parametrize(
    "range_, weights",
    [
        (1e308, (0.3, 0.25, 0.25, 0.2)),  # 2r overflows
        (sys.float_info.max, (0.3, 0.25, 0.25, 0.2)),
        (5e307, (10.0, 10.0, 10.0, 10.0)),  # 2r is finite, (1 + r) x 10 is not
        (1e300, (1e10, 0.0, 0.0, 0.0)),  # the bridge weight alone overflows
    ],
)
def test_a_range_that_overflows_the_weights_is_refused(andorra, range_, weights):
    g, ch, idx = andorra
    with pytest.raises(ValueError, match="perturbation_range"):
        sx.weight_sensitivity(g, ch, idx, andorra_sensitivity(range_, weights))


@pytest.mark.parametrize(
    "weights, name",
    [
        ((math.inf, 0.25, 0.25, 0.2), "bridge_weight"),
        ((0.3, 0.25, math.nan, 0.2), "accessibility_weight"),
        ((0.3, 0.25, 0.25, -math.inf), "fragility_weight"),
    ],
)
def test_a_base_weight_that_is_not_finite_is_refused(andorra, weights, name):
    g, ch, idx = andorra
    with pytest.raises(ValueError, match=f"weights must be finite: {name}"):
        sx.weight_sensitivity(g, ch, idx, andorra_sensitivity(0.2, weights))


def test_large_ranges_and_weights_that_stay_finite(andorra):
    g, ch, idx = andorra
    # A huge range clamps the lower points at 0 and makes the upper point's
    # weight the whole of the normalised set.
    result = sx.weight_sensitivity(g, ch, idx, andorra_sensitivity(1e300))
    assert all(math.isfinite(c) for c in result.composite_values)
    for j in range(4):
        assert as_tuple(result.weight_grid[3 * j])[j] == 0.0
        assert as_tuple(result.weight_grid[3 * j + 2])[j] == 1.0
    # Weights whose sum overflows are normalised to the shares of ordinary ones.
    ordinary = sx.weight_sensitivity(g, ch, idx, andorra_sensitivity(0.2))
    huge = sx.weight_sensitivity(g, ch, idx, andorra_sensitivity(0.2, (6e307, 5e307, 5e307, 4e307)))
    assert huge.composite_values == pytest.approx(ordinary.composite_values, rel=1e-12)
    for a, b in zip(huge.weight_grid, ordinary.weight_grid):
        assert as_tuple(a) == pytest.approx(as_tuple(b), rel=1e-12)


# ---------------------------------------------------------------- edge sampler


def importance_reference(weights, target, seed):
    """The importance draw in plain Python over edge ids 0 .. m-1 (every edge
    a candidate): up to 10 x budget draws r in [0, total), each picking the
    first edge whose running weight is at least r."""
    cumulative, total = [], 0.0
    for w in weights:
        total += w if w > 0 else 0.0
        cumulative.append(total)
    budget = min(target, len(weights))
    mt, chosen = MT19937_64(seed), []
    for _ in range(10 * budget):
        if len(chosen) == budget:
            break
        i = min(bisect.bisect_left(cumulative, uniform_real(mt, 0.0, total)), len(weights) - 1)
        if i not in chosen:
            chosen.append(i)
    return chosen


def importance(weights, target=10, seed=42):
    s = sx.SamplerConfig()
    s.strategy = sx.SamplingStrategy.IMPORTANCE_WEIGHTED
    s.target_count = target
    s.seed = seed
    s.weights = weights
    return s


def test_importance_weights_whose_sum_overflows(grid):
    g = grid[0]
    sampler = sx.EdgeSampler(g)
    assert g.edge_count == 528
    # Equal weights: the picks of weight 1.0 each, ten distinct edges.
    equal = sampler.sample(importance([1e306] * g.edge_count))
    assert equal == sampler.sample(importance([1.0] * g.edge_count)) == importance_reference([1.0] * 528, 10, 42)
    # Weights m x 2^1020, largest exactly 2^1020: scaled by it they are m
    # exactly, so the draws are those of m, bit for bit.
    m = [((e * 37) % 64 + 1) / 64.0 for e in range(g.edge_count)]
    for seed in (1, 42, 99):
        expected = importance_reference(m, 25, seed)
        assert sampler.sample(importance(m, 25, seed)) == expected
        assert sampler.sample(importance([x * 2.0**1020 for x in m], 25, seed)) == expected


def test_importance_weights_of_ordinary_size_draw_as_before(grid):
    g = grid[0]
    sampler = sx.EdgeSampler(g)
    weights = [0.0] * g.edge_count
    for e in range(0, g.edge_count, 3):
        weights[e] = 0.1 + (e % 11) * 1.7
    weights[3], weights[6] = -2.0, -math.inf  # count as 0 (a NaN is refused: test_nonfinite_inputs.py)
    for seed in range(5):
        assert sampler.sample(importance(weights, 40, seed)) == importance_reference(weights, 40, seed)


def test_importance_weight_of_infinity_is_refused(grid):
    g = grid[0]
    weights = [1.0] * g.edge_count
    weights[17] = math.inf
    with pytest.raises(ValueError, match=r"weights must be finite: weights\[17\] is inf"):
        sx.EdgeSampler(g).sample(importance(weights))
    # An edge outside the candidates is not read.
    s = importance(weights)
    weights[17] = 1.0
    s.weights = weights + [math.inf]
    assert len(sx.EdgeSampler(g).sample(s)) == 10


def dispersed(spacing, target=30):
    s = sx.SamplerConfig()
    s.strategy = sx.SamplingStrategy.CLUSTER_DISPERSED
    s.target_count = target
    s.min_spacing_m = spacing
    return s


def test_nan_spacing_is_refused(grid):
    sampler = sx.EdgeSampler(grid[0])
    with pytest.raises(ValueError, match="min_spacing_m"):
        sampler.sample(dispersed(math.nan))
    with pytest.raises(ValueError, match="min_spacing_m"):
        sampler.sample_pairs(dispersed(math.nan))
    # The infinite spacings keep their meaning: one pick, or no spacing.
    assert len(sampler.sample(dispersed(math.inf))) == 1
    assert sampler.sample(dispersed(-math.inf)) == sampler.sample(dispersed(0.0))
    assert len(sampler.sample(dispersed(-math.inf))) == 30


# ---------------------------------------------------------------- stratified sample


def test_nan_long_distance_threshold_is_refused(grid):
    g, ch, _ = grid
    config = sx.SamplingConfig()
    config.long_distance_threshold = math.nan
    with pytest.raises(ValueError, match="long_distance_threshold"):
        sx.stratified_sample(g, ch, config)
    # An infinite threshold makes no stratum long, as a negative one does.
    config.total_samples = 200
    config.long_distance_threshold = math.inf
    pairs = sx.stratified_sample(g, ch, config)
    offsets = {}
    for u, v, w in two_way_grid_edges(SIDE):
        offsets.setdefault(u, []).append((v, w))
    assert (
        pairs == reference_sample(SIDE * SIDE, lambda a, b: dijkstra(offsets, a, b), total=200, threshold=math.inf)[0]
    )


def dijkstra(adjacency, source, target):
    import heapq

    dist, heap = {source: 0.0}, [(0.0, source)]
    while heap:
        d, u = heapq.heappop(heap)
        if u == target:
            return d
        if d > dist[u]:
            continue
        for v, w in adjacency.get(u, []):
            if d + w < dist.get(v, math.inf):
                dist[v] = d + w
                heapq.heappush(heap, (d + w, v))
    return math.inf
