"""GREEDY_BETWEENNESS of location fragility ranks a road by all its parallel
arcs, whichever of them is stored first: edge betweenness credits only the
lightest of parallel arcs, so a road whose traffic runs on its second, faster
arc must not rank as if it carried none.

The ranking is checked against networkx's edge betweenness of the same graph
summed per road (source, target), over every shortest-path arc from the centre
found by networkx's Dijkstra; the closed state against the plain Dijkstra and
isolation score of location_reference."""

import collections

import networkx as nx
import pytest

import _sontix as sx
from graph_files import read_back
from location_reference import dijkstra, isolation_score, sector
from osm_files import osm_xml, write
from random_graphs import scattered_multigraph

CENTER = (42.0, 1.0)


def arrays(graph, folder):
    offsets, targets, weights, coords = read_back(graph, folder)
    arcs = [
        (u, int(targets[e]), float(weights[e]))
        for u in range(graph.node_count)
        for e in range(int(offsets[u]), int(offsets[u + 1]))
    ]
    return arcs, [tuple(c) for c in coords]


def oracle(arcs, n, center_node):
    """Per-road betweenness (networkx, every arc u -> v summed) and the
    shortest-path arcs from the centre node, one entry per tight arc."""
    g = nx.MultiDiGraph()
    g.add_nodes_from(range(n))
    for u, v, w in arcs:
        g.add_edge(u, v, weight=w)
    per_road = collections.defaultdict(float)
    for (u, v, _), score in nx.edge_betweenness_centrality(g, normalized=False, weight="weight").items():
        per_road[(u, v)] += score
    d = nx.single_source_dijkstra_path_length(g, center_node, weight="weight")
    sp = [(u, v) for u, v, w in arcs if u in d and v in d and abs(d[u] + w - d[v]) < 1e-6 * max(d[u], d[v], 1.0)]
    return per_road, sp


def assert_ranked_by_road_betweenness(removed, per_road, sp):
    """The closing order holds the highest-scoring candidates, highest first
    (equal scores in any order)."""
    scores = [per_road[e] for e in removed]
    tol = 1e-9 * max(1.0, max(per_road.values()))
    assert all(a >= b - tol for a, b in zip(scores, scores[1:])), scores
    left = collections.Counter(sp)
    left.subtract(collections.Counter(removed))
    assert min(left.values()) >= 0, "a closed road is no candidate"
    rest = [per_road[e] for e, count in left.items() if count > 0]
    if rest:
        assert scores[-1] >= max(rest) - tol, (scores, max(rest))


def config(strategy, radius, fraction):
    c = sx.LocationFragilityConfig()
    c.center = sx.Coord(*CENTER)
    c.radius_meters = radius
    c.removal_fraction = fraction
    c.strategy = strategy
    c.betweenness_samples = 0  # every source, as networkx counts
    return c


def test_a_road_whose_traffic_runs_on_its_second_arc_ranks_by_it(tmp_path):
    # Centre C with road C-A as two ways, the slow one first; A has three
    # leaves, and C a second branch of three nodes to the south.
    nodes = {
        1: CENTER,
        2: (42.002, 1.0),
        3: (42.003, 0.999),
        4: (42.003, 1.001),
        5: (42.0035, 1.0),
        6: (41.998, 1.0),
        7: (41.996, 1.0),
        8: (41.994, 1.0),
    }
    ways = [
        ([1, 2], {"highway": "service"}),
        ([1, 2], {"highway": "primary"}),
        ([2, 3], {"highway": "residential"}),
        ([2, 4], {"highway": "residential"}),
        ([2, 5], {"highway": "residential"}),
        ([1, 6, 7, 8], {"highway": "residential"}),
    ]
    graph = sx.load_osm_graph(write(tmp_path, "parallel.osm", osm_xml(nodes, ways)), sx.SpeedProfile.car())
    arcs, coords = arrays(graph, tmp_path)
    node = {i: coords.index(p) for i, p in nodes.items()}
    c, a = node[1], node[2]
    slow, fast = [w for u, v, w in arcs if (u, v) == (c, a)]
    assert slow > fast, "the fixture stores the slow arc first"

    r = sx.location_fragility(graph, sx.build_ch(graph), config(sx.SelectionStrategy.GREEDY_BETWEENNESS, 2000.0, 0.0))
    assert r.sp_edges_removed == 1
    assert r.removal_sequence == [(c, a)]
    per_road, sp = oracle(arcs, graph.node_count, c)
    assert_ranked_by_road_betweenness(r.removal_sequence, per_road, sp)

    # The state with C-A closed, from scratch: A's side is cut off.
    adjacency = [[(v, w) for u, v, w in arcs if u == x] for x in range(graph.node_count)]
    samples = [v for v in range(graph.node_count) if v != c]
    sectors = [sector(CENTER, coords[v], 8) for v in samples]
    baseline = dijkstra(adjacency, c)
    closed = dijkstra(adjacency, c, frozenset([frozenset((c, a))]))
    assert r.isolation_risk == pytest.approx(isolation_score(closed, baseline, samples, sectors, 8), abs=1e-12)
    assert r.isolation_risk == pytest.approx(0.4607, abs=1e-4)


@pytest.mark.parametrize("seed", range(6))
def test_closing_order_follows_networkx_betweenness_summed_per_road(tmp_path, seed):
    graph, arcs, coords = scattered_multigraph(tmp_path, 40, seed, CENTER)
    ch = sx.build_ch(graph)
    per_road, sp = oracle(arcs, graph.node_count, 0)
    # The rule shows only on a candidate whose lightest arc is not its first.
    first = {}
    for u, v, w in arcs:
        first.setdefault((u, v), w)
    assert any(min(w for x, y, w in arcs if (x, y) == e) < first[e] for e in sp)
    for fraction in (0.0, 0.2, 0.5, 1.0):
        r = sx.location_fragility(graph, ch, config(sx.SelectionStrategy.GREEDY_BETWEENNESS, 3000.0, fraction))
        assert r.subgraph_nodes == graph.node_count and r.sp_edges_total == len(sp)
        assert len(r.removal_sequence) == r.sp_edges_removed
        assert_ranked_by_road_betweenness(r.removal_sequence, per_road, sp)
