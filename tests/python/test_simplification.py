"""simplify_graph from Python: degree-2 contraction against a neighbour-set
oracle and scipy distances between kept nodes (random directed multigraphs
and Andorra), the stage reports and maps, the degradation figures against
networkx's bridges, and the records: copies and the result's ownership."""

import math
import random

import networkx as nx
import numpy as np
import pytest
import scipy.sparse
import scipy.sparse.csgraph

import _sontix as sx
from random_graphs import STREETS, multigraph_with_path, random_edges


def edges_of(graph):
    return [(u, v, w) for u in range(graph.node_count) for v, w in sx.outgoing_edges(graph, u)]


def distances(n, edges, sources):
    """scipy one-to-all distances (lightest of parallel arcs, explicit zeros kept)."""
    best = {}
    for u, v, w in edges:
        if u != v and ((u, v) not in best or w < best[(u, v)]):
            best[(u, v)] = w
    rows = np.array([k[0] for k in best], dtype=np.int64)
    cols = np.array([k[1] for k in best], dtype=np.int64)
    # A zero would vanish from the sparse matrix: zero arcs get 1e-300, which
    # no positive integer weight notices, and sums of them read back as 0.
    data = np.array(list(best.values()), dtype=float)
    zero = data == 0.0
    data[zero] = 1e-300
    matrix = scipy.sparse.csr_matrix((data, (rows, cols)), shape=(n, n))
    d = scipy.sparse.csgraph.dijkstra(matrix, directed=True, indices=sources)
    return np.where(d < 1e-200, 0.0, d)


def chain_free_nodes(n, edges):
    neighbours = [set() for _ in range(n)]
    for u, v, _ in edges:
        neighbours[u].add(v)
        neighbours[v].add(u)
    return {v for v in range(n) if len(neighbours[v]) != 2}


def degree2_only():
    config = sx.SimplificationConfig()
    config.preserve_bridges = False
    return config


def check_contraction(n, edges, result, rtol):
    kept = result.new_to_original
    assert set(kept) == chain_free_nodes(n, edges)
    simplified = edges_of(result.graph)
    before = distances(n, edges, kept)[:, kept]
    after = distances(len(kept), simplified, list(range(len(kept))))
    if rtol == 0.0:
        np.testing.assert_array_equal(after, before)
    else:
        np.testing.assert_allclose(after, before, rtol=rtol)


@pytest.mark.parametrize("seed", range(1, 13))
def test_degree2_contraction_keeps_distances_on_random_multigraphs(seed):
    n = 80
    edges = multigraph_with_path(n, n // 2 + seed, seed)
    result = sx.simplify_graph(sx.Graph.from_edges(n, edges), config=degree2_only())
    assert result.simplified_nodes < n
    check_contraction(n, edges, result, 0.0)


@pytest.fixture(scope="module")
def andorra(data_dir):
    return sx.load_osm_graph(f"{data_dir}/andorra.osm.pbf", sx.SpeedProfile.car())


def test_degree2_contraction_on_andorra(andorra):
    n = andorra.node_count
    edges = edges_of(andorra)
    result = sx.simplify_graph(andorra, config=degree2_only())
    assert result.simplified_nodes < n / 2
    kept = result.new_to_original
    assert set(kept) == chain_free_nodes(n, edges)
    # Distances from a sample of kept nodes to every kept node.
    rng = random.Random(3)
    picks = rng.sample(range(len(kept)), 40)
    before = distances(n, edges, [kept[i] for i in picks])[:, kept]
    after = distances(len(kept), edges_of(result.graph), picks)
    np.testing.assert_allclose(after, before, rtol=1e-9)


# ---------------------------------------------------------------- pipeline


def ladder():
    """Junctions 0 and 3 joined by the chain 0-1-2-3 and by 0-4-3; the tail
    3-5 hangs on a bridge, then 5-6-7 and 5-8; 0-9 is a dead end."""
    roads = [
        (0, 1, 1),
        (1, 2, 2),
        (2, 3, 1),
        (0, 4, 3),
        (4, 3, 3),
        (3, 5, 2),
        (5, 6, 1),
        (6, 7, 1),
        (5, 8, 1),
        (0, 9, 1),
    ]
    return sx.Graph.from_edges(10, [e for u, v, w in roads for e in ((u, v, w), (v, u, w))])


def test_default_simplification_without_hierarchy():
    result = sx.simplify_graph(ladder())
    assert [s.stage_name for s in result.degradation.stages] == ["degree2_contraction"]
    stage = result.degradation.stages[0]
    assert isinstance(stage, sx.StageReport)
    assert (stage.nodes_before, stage.edges_before) == (10, 20)
    assert (stage.nodes_after, stage.edges_after) == (result.simplified_nodes, result.simplified_edges)
    d = result.degradation
    assert d.od_pairs_sampled == 0 and d.max_stretch == 0.0 and d.all_bridges_preserved
    # Bridge end 6 survives although it is a chain node; 1, 2 and 4 go.
    kept = set(result.new_to_original)
    assert 6 in kept and not kept & {1, 2, 4}
    assert len(result.new_to_original) == result.simplified_nodes == result.graph.node_count


def test_no_stage_gives_an_equal_copy():
    g = ladder()
    config = sx.SimplificationConfig()
    config.contract_degree2 = False
    result = sx.simplify_graph(g, None, None, config)
    assert result.degradation.stages == []
    assert result.new_to_original == list(range(10))
    assert edges_of(result.graph) == edges_of(g)
    assert repr(result) == "SimplificationResult(nodes=10 -> 10, edges=20 -> 20)"


def test_stages_chain_and_maps_invert(andorra):
    ch = sx.build_ch(andorra)
    config = sx.SimplificationConfig()
    config.ch_level_keep_fraction = 0.5
    config.degradation_samples = 300
    result = sx.simplify_graph(andorra, ch, None, config)
    stages = result.degradation.stages
    assert [s.stage_name for s in stages] == ["degree2_contraction", "ch_level_pruning"]
    assert (stages[0].nodes_before, stages[0].edges_before) == (andorra.node_count, andorra.edge_count)
    assert (stages[1].nodes_before, stages[1].edges_before) == (stages[0].nodes_after, stages[0].edges_after)
    assert (stages[1].nodes_after, stages[1].edges_after) == (result.simplified_nodes, result.simplified_edges)
    for s in stages:
        assert (s.nodes_after, s.edges_after) != (s.nodes_before, s.edges_before)
    kept = result.new_to_original
    assert len(set(kept)) == len(kept) == result.graph.node_count
    assert all(0 <= v < andorra.node_count for v in kept)
    d = result.degradation
    assert d.pairs_connected_before == d.od_pairs_sampled > 0
    assert d.pairs_connected_after + d.pairs_disconnected == d.od_pairs_sampled
    assert 1.0 <= d.median_stretch <= d.p90_stretch <= d.p95_stretch <= d.p99_stretch <= d.max_stretch
    assert d.connectivity_ratio == d.pairs_connected_after / d.pairs_connected_before
    # Bridge ends are protected through both stages.
    assert d.preserved_bridges <= d.original_bridges
    again = sx.simplify_graph(andorra, ch, None, config)
    assert (again.degradation.mean_stretch, again.degradation.pairs_disconnected) == (
        d.mean_stretch,
        d.pairs_disconnected,
    )


def undirected_bridges(n, edges):
    """networkx bridges of the simple undirected graph; pairs of three or more
    arcs are never bridges."""
    arcs = {}
    for u, v, _ in edges:
        if u != v:
            key = (min(u, v), max(u, v))
            arcs[key] = arcs.get(key, 0) + 1
    g = nx.Graph()
    g.add_nodes_from(range(n))
    g.add_edges_from(arcs)
    return {tuple(sorted(b)) for b in nx.bridges(g) if arcs[tuple(sorted(b))] <= 2}


@pytest.mark.parametrize("seed", [1, 2, 3])
def test_identity_simplification_stretch_and_bridges(seed):
    n = 150
    edges = random_edges(n, 200, seed, (1, 30), STREETS)
    edges.append((n - 1, 0, 5.0))  # one-way, from the larger id
    g = sx.Graph.from_edges(n, edges)
    ch = sx.build_ch(g)
    config = sx.SimplificationConfig()
    config.contract_degree2 = False
    config.degradation_samples = 200
    d = sx.simplify_graph(g, ch, sx.ShortcutIndex(ch), config).degradation
    assert d.od_pairs_sampled > 0
    assert d.pairs_disconnected == 0 and d.connectivity_ratio == 1.0
    assert d.max_stretch == d.median_stretch == d.mean_stretch == 1.0
    assert d.original_bridges == len(undirected_bridges(n, edges)) > 0
    assert d.preserved_bridges == d.original_bridges and d.all_bridges_preserved


def test_destination_access_runs_towards_it():
    # 2 is a chain node reached only by 1 -> 2 (5) and left only by 2 -> 0
    # (100). A trip ending at 2 reaches it from kept node 1 (access 5), not
    # from 0, which 2 only leads to.
    edges = [(0, 1, 1), (1, 0, 1), (1, 2, 5), (2, 0, 100), (0, 3, 1), (3, 0, 1), (1, 4, 1), (4, 1, 1)]
    g = sx.Graph.from_edges(5, edges)
    result = sx.simplify_graph(g, sx.build_ch(g))
    assert 2 not in result.new_to_original
    d = result.degradation
    assert d.od_pairs_sampled > 0
    assert d.max_stretch == 1.0


def test_pairing_is_checked():
    g = ladder()
    other = sx.make_grid_graph(3, 3)
    with pytest.raises(ValueError):
        sx.simplify_graph(g, sx.build_ch(other))
    ch = sx.build_ch(g)
    with pytest.raises(ValueError):
        sx.simplify_graph(g, ch, sx.ShortcutIndex(sx.build_ch(g)))
    sx.simplify_graph(g, None, sx.ShortcutIndex(sx.build_ch(other)))  # unused without ch
    assert sx.simplify_graph(g, ch, sx.ShortcutIndex(ch)).simplified_nodes > 0


# ---------------------------------------------------------------- records


def test_config_copies():
    c = sx.SimplificationConfig()
    c.ch_level_keep_fraction = 0.5
    c.seed = 2**64 - 1
    g = ladder()
    sx.simplify_graph(g, sx.build_ch(g), None, c)
    assert (c.ch_level_keep_fraction, c.seed) == (0.5, 2**64 - 1)
    sx.simplify_graph(g)
    sx.simplify_graph(g, config=sx.SimplificationConfig())
    assert sx.SimplificationConfig().ch_level_keep_fraction == 1.0
    with pytest.raises(TypeError):
        c.degradation_samples = -1
    with pytest.raises(TypeError):
        sx.simplify_graph()


def test_result_fields_and_graph_ownership():
    result = sx.simplify_graph(ladder())
    kept = result.new_to_original
    kept.append(99)
    assert 99 not in result.new_to_original
    graph = result.graph
    stages = result.degradation.stages
    del result
    assert graph.node_count == len(kept) - 1
    assert stages[0].stage_name == "degree2_contraction"


def test_repr_of_a_full_copy():
    g = sx.Graph.from_edges(3, [(0, 1, 1.0), (1, 0, 1.0), (1, 2, 1.0), (2, 1, 1.0)])
    config = sx.SimplificationConfig()
    config.contract_degree2 = False
    assert repr(sx.simplify_graph(g, config=config)) == "SimplificationResult(nodes=3 -> 3, edges=4 -> 4)"
    assert math.isfinite(sx.simplify_graph(g).degradation.connectivity_ratio)
