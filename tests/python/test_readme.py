"""The README's code blocks marked <!-- tested: name --> run as they stand,
from the repository root, and each print with a comment prints that comment.
Their numbers are then checked against oracles: the graph file read from the
front (graph_files), the extract's own node locations (osmium), the nearest
node by chord length on the unit sphere, and for the county recipe the area
cut by the even-odd rule, the trips drawn by the reference Mersenne Twister
and their distances by scipy's Dijkstra with the flooded roads closed."""

import heapq
import math
import os
import re
import sys
import textwrap
from collections import Counter

import networkx as nx
import numpy as np
import osmium
import pytest
import scipy.sparse as sp
from scipy.sparse.csgraph import dijkstra

import _sontix as sx
from area_graphs import area_of, distances, haversine, inside
from bridge_reference import oracle_bridges
from graph_files import graph_with_coords, read_back
from location_reference import dijkstra as location_dijkstra
from location_reference import isolation_score, octagon, sector, study
from mt_reference import MT19937_64, uniform_int
from osm_files import osm_xml, write
from random_graphs import random_edges

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), os.pardir, os.pardir))


def readme_block(name):
    """The code of the fenced block that follows <!-- tested: name -->; a
    block indented under a list item comes back without its indentation."""
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        text = f.read()
    marker = f"<!-- tested: {name} -->"
    assert text.count(marker) == 1, marker
    fence = re.compile(r"\s*?^( *)```python\n(.*?)^\1```", re.S | re.M)
    block = fence.match(text, text.index(marker) + len(marker))
    assert block, f"no python block after {marker}"
    return textwrap.dedent(block.group(2))


def run_block(name, monkeypatch):
    """Runs a README block from the repository root and returns its names,
    after checking that every print commented "# text" printed text."""
    code = readme_block(name)
    printed = {}

    def record(*args):
        printed[sys._getframe(1).f_lineno] = " ".join(map(str, args))

    monkeypatch.chdir(ROOT)
    names = {"print": record, "__name__": "__readme__"}
    exec(compile(code, f"README.md ({name})", "exec"), names)
    promised = {
        number: line.split("  # ", 1)[1]
        for number, line in enumerate(code.splitlines(), start=1)
        if line.startswith("print(") and "  # " in line
    }
    assert promised
    assert {number: printed.get(number) for number in promised} == promised
    return names


# ---------------------------------------------------------------- node coordinates


def unit_vectors(coords):
    lat, lon = np.radians(np.asarray(coords)[:, 0]), np.radians(np.asarray(coords)[:, 1])
    return np.stack([np.cos(lat) * np.cos(lon), np.cos(lat) * np.sin(lon), np.sin(lat)], axis=1)


def test_node_coordinates_and_nearest_node(monkeypatch, tmp_path):
    names = run_block("node-coordinates", monkeypatch)
    g, coords = names["g"], names["coords"]
    offsets, targets, weights, stored = read_back(g, tmp_path)
    assert coords.dtype == np.float64 and np.array_equal(coords, stored)
    locations = {
        (o.location.lat, o.location.lon) for o in osmium.FileProcessor(f"{ROOT}/data/andorra.osm.pbf", osmium.osm.NODE)
    }
    assert all(tuple(c) in locations for c in coords.tolist())

    # The nearest node by chord length, which orders points as the
    # great-circle distance does.
    points = unit_vectors(coords)
    for lat, lon in [(42.5075, 1.5218), (42.5350, 1.5830), (42.4636, 1.4911), (42.60, 1.45)]:
        chord = np.linalg.norm(points - unit_vectors([(lat, lon)]), axis=1)
        node, metres = names["nearest_node"](coords, lat, lon)
        assert node == int(np.argmin(chord))
        assert metres == pytest.approx(2 * 6371000.0 * math.asin(chord[node] / 2), rel=1e-9)

    n = g.node_count
    sources = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
    arcs = list(zip(sources.tolist(), targets.tolist(), weights.tolist()))
    town, encamp = names["town"], names["encamp"]
    assert names["q"].distance(town, encamp) == pytest.approx(distances(n, arcs, indices=[town])[0, encamp], rel=1e-12)


def test_node_coordinates_of_small_graphs(monkeypatch, tmp_path):
    node_coords = run_block("node-coordinates", monkeypatch)["node_coords"]
    rng = np.random.default_rng(5)
    for n in (1, 7):
        points = np.column_stack([rng.uniform(-90, 90, n), rng.uniform(-180, 180, n)])
        edges = [(u, (u + 1) % n, 1.0) for u in range(n)]
        graph, _ = graph_with_coords(tmp_path, n, edges, points, name=f"g{n}.sntx")
        assert node_coords(graph).tolist() == points.tolist()
    # Graphs without coordinates: a file written with has_coords 0.
    for bare in (sx.Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 2.0)]), graph_with_coords(tmp_path, 0, [], [])[0]):
        with pytest.raises(ValueError, match="no coordinates"):
            node_coords(bare)


def geographic_answers(graph, area, center):
    """What the geographic calls answer on graph: nodes extract_subgraph
    keeps, edges_in_polygon, a location's risk and reached nodes, a county
    composite, a tiled maximum, and the nodes assign_nodes_to_regions leaves
    unassigned (one region: the area)."""
    ch = sx.build_ch(graph)
    location = sx.LocationFragilityConfig()
    location.center, location.radius_meters = sx.Coord(*center), 1000
    place = sx.location_fragility(graph, ch, location)
    county = sx.CountyFragilityConfig()
    county.boundary = area
    tiles = sx.TileConfig()
    tiles.min_lat, tiles.min_lon = center[0] - 0.01, center[1] - 0.01
    tiles.max_lat, tiles.max_lon = center[0] + 0.01, center[1] + 0.01
    tiles.tile_size_meters, tiles.location_config.radius_meters = 1000, 1000
    region = sx.RegionSpec()
    region.region_id, region.boundary = "area", area
    return {
        "nodes": sx.extract_subgraph(graph, area).new_to_original,
        "edges": sx.edges_in_polygon(graph, area),
        "risk": place.isolation_risk,
        "reached": place.reachable_nodes,
        "composite": sx.county_fragility_index(graph, ch, sx.ShortcutIndex(ch), county).composite_index,
        "tiled": sx.tiled_fragility_analysis(graph, ch, tiles).max_isolation_risk,
        "unassigned": sx.assign_nodes_to_regions(graph, [region]).unassigned_count,
    }


def test_own_graph_gets_coordinates_through_the_graph_file(monkeypatch, tmp_path):
    names = run_block("own-coordinates", monkeypatch)
    save = names["save_with_coords"]
    # The block's town, and random multigraphs (parallel arcs, self-loops)
    # scattered over a box that the area cuts in two.
    rng = np.random.default_rng(8)
    cases = [(names["offsets"], names["targets"], names["weights"], names["coords"])]
    for seed, n in [(1, 30), (2, 60)]:
        edges = sorted(random_edges(n, 2 * n, seed), key=lambda e: e[0])
        offsets = np.concatenate([[0], np.cumsum(np.bincount([u for u, _, _ in edges], minlength=n))])
        coords = np.column_stack([rng.uniform(42.49, 42.52, n), rng.uniform(1.50, 1.54, n)])
        cases.append((offsets.tolist(), [v for _, v, _ in edges], [w for _, _, w in edges], coords.tolist()))
    area = names["area"]
    ring = [(v.lat, v.lon) for v in area.vertices]
    for i, (offsets, targets, weights, coords) in enumerate(cases):
        path = tmp_path / f"own{i}.sntx"
        save(str(path), offsets, targets, weights, coords)
        graph = sx.Graph.load(str(path))
        # The file holds the arrays as given, read from the front.
        back = read_back(graph, tmp_path)
        assert [a.tolist() for a in back] == [offsets, targets, weights, [list(c) for c in coords]]
        # The area by the even-odd rule; its edges in edge order.
        members = [v for v, (lat, lon) in enumerate(coords) if inside(lat, lon, ring)]
        sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets)).tolist()
        edges = [(u, v) for u, v in zip(sources, targets) if u in members and v in members]
        answers = geographic_answers(graph, area, (42.507, 1.5175))
        assert (answers["nodes"], answers["edges"]) == (members, edges)
        assert answers["unassigned"] == len(coords) - len(members)
        assert answers["reached"] > 0 and answers["composite"] > 0
        # Without coordinates the same arrays hold no place: every answer 0.
        bare = geographic_answers(sx.Graph(offsets, targets, weights), area, (42.507, 1.5175))
        assert bare == {**dict.fromkeys(bare, 0), "nodes": [], "edges": [], "unassigned": len(coords)}
    # Nor do edge lists, CSV files and the generators give coordinates.
    csv = tmp_path / "roads.csv"
    csv.write_text("from,to,cost\na,b,1\nb,c,2\nc,a,3\n")
    for bare in (
        sx.Graph.from_edges(3, [(0, 1, 1.0), (1, 2, 2.0), (2, 0, 3.0)]),
        sx.Graph.from_csv(str(csv), "from", "to", "cost", bidirectional=True),
        sx.make_grid_graph(4, 4),
        sx.make_random_graph(20, 60),
        sx.make_tree_with_bridges(20, 5),
    ):
        answers = geographic_answers(bare, area, (42.507, 1.5175))
        assert answers == {**dict.fromkeys(answers, 0), "nodes": [], "edges": [], "unassigned": bare.node_count}


# ---------------------------------------------------------------- county index and scenario


def test_county_recipe_counts_trips_never_connected_and_cut_off(monkeypatch, tmp_path):
    names = run_block("county-scenario", monkeypatch)
    g, config, r, res = names["g"], names["config"], names["r"], names["res"]
    offsets, targets, weights, coords = read_back(g, tmp_path)
    sources = np.repeat(np.arange(g.node_count), np.diff(offsets.astype(np.int64)))
    edges = list(zip(sources.tolist(), targets.tolist(), weights.tolist()))
    ring = [(c.lat, c.lon) for c in config.boundary.vertices]
    nodes, arcs = area_of(edges, coords.tolist(), ring)
    assert r.subgraph_nodes == len(nodes)

    mt = MT19937_64(config.seed)
    pairs = []
    for _ in range(config.od_sample_count):
        a = uniform_int(mt, 0, len(nodes) - 1, 32)
        b = uniform_int(mt, 0, len(nodes) - 1, 32)
        if a != b:
            pairs.append((a, b))
    flood = [(c.lat, c.lon) for c in names["flood"].vertices]
    flooded = [(u, v) for u, v, _ in edges if inside(*coords[u], flood) and inside(*coords[v], flood)]
    local = {v: i for i, v in enumerate(nodes)}
    closed = {frozenset((local[u], local[v])) for u, v in flooded}
    origins = sorted({a for a, _ in pairs})
    row = {a: i for i, a in enumerate(origins)}
    before = distances(len(nodes), arcs, indices=origins)
    after = distances(len(nodes), arcs, closed, indices=origins)

    never = [math.isinf(before[row[a], b]) for a, b in pairs]
    cut = [not n and math.isinf(after[row[a], b]) for n, (a, b) in zip(never, pairs)]
    assert (names["never"], names["cut_off"], res.edges_blocked) == (sum(never), sum(cut), len(flooded))
    for trips in (r.sampled_fragilities, res.scenario.sampled_fragilities):
        assert len(trips) == len(pairs)
        for (a, b), no_route, trip in zip(pairs, never, trips):
            if no_route:
                assert (trip.primary_distance, trip.primary_path, trip.edge_fragilities) == (math.inf, [], [])
            else:
                assert trip.primary_path == [nodes[a], nodes[b]]  # the two ends, not the route
                assert trip.primary_distance == pytest.approx(before[row[a], b], rel=1e-12)

    # Only the fragility score moves, from 0.5 (every ratio 1) to 1 - 1 / (1
    # + mean of the finite ratios): neither kind of inf entry counts.
    ratios = [after[row[a], b] / before[row[a], b] for (a, b), n, c in zip(pairs, never, cut) if not n and not c]
    score = 1 - 1 / (1 + sum(ratios) / len(ratios))
    assert res.delta_composite == pytest.approx(config.weights.fragility_weight * (score - 0.5), rel=1e-9)


# ---------------------------------------------------------------- first steps and surprises


def arcs_of(g, tmp_path):
    offsets, targets, weights, _ = read_back(g, tmp_path)
    sources = np.repeat(np.arange(g.node_count), np.diff(offsets.astype(np.int64)))
    return list(zip(sources.tolist(), targets.tolist(), weights.tolist()))


def test_first_steps_route_and_its_detours_agree_with_scipy(monkeypatch, tmp_path):
    names = run_block("first-steps", monkeypatch)
    g, q, r = names["g"], names["q"], names["r"]
    arcs = arcs_of(g, tmp_path)
    weight = {}
    for u, v, w in arcs:
        weight[(u, v)] = min(w, weight.get((u, v), math.inf))
    expected = distances(g.node_count, arcs, indices=[1261])[0, 6555]
    path = q.route(1261, 6555).path
    assert (path[0], path[-1]) == (1261, 6555)
    assert sum(weight[(a, b)] for a, b in zip(path, path[1:])) == pytest.approx(expected, rel=1e-12)
    assert r.primary_distance == pytest.approx(expected, rel=1e-12)
    # The bottleneck's detour: the road closed both ways.
    b = r.bottleneck()
    detour = distances(g.node_count, arcs, {frozenset((b.source, b.target))}, indices=[1261])[0, 6555]
    assert b.replacement_distance == pytest.approx(detour, rel=1e-12)
    for alternative in names["sx"].find_alternative_routes(names["ch"], 194, 15662):
        hops = alternative.path
        assert sum(weight[(a, c)] for a, c in zip(hops, hops[1:])) == pytest.approx(alternative.distance, rel=1e-12)


def test_surprises_print_what_they_say(monkeypatch):
    run_block("surprises", monkeypatch)


# ---------------------------------------------------------------- readings of studies


def road_distances(n, arcs):
    """A function of (source, closed road or None) giving scipy's distances
    from source over the lightest arc of each (u, v), the closed road's arcs
    left out both ways; the matrix is built once."""
    best = {}
    for u, v, w in arcs:
        if u != v:
            best[(u, v)] = min(w, best.get((u, v), math.inf))
    rows = np.array([u for u, _ in best], dtype=np.int64)
    cols = np.array([v for _, v in best], dtype=np.int64)
    weights = np.array(list(best.values()))

    def run(source, road=None):
        keep = np.ones(len(rows), dtype=bool)
        if road is not None:
            a, b = road
            keep &= ~(((rows == a) & (cols == b)) | ((rows == b) & (cols == a)))
        m = sp.csr_matrix((weights[keep], (rows[keep], cols[keep])), shape=(n, n))
        return dijkstra(m, directed=True, indices=[source])[0]

    return run


def test_location_readings_either_side_of_the_junction_switch(monkeypatch, tmp_path):
    names = run_block("location-scale", monkeypatch)
    g, ch = names["g"], names["ch"]
    coords = read_back(g, tmp_path)[3]
    # The study area, counted independently: 495 nodes at 400 m, more than
    # 500 at 450 m, where the study runs on fewer junctions.
    center = (42.507, 1.522)
    counts = {r: sum(inside(lat, lon, octagon(center, r)) for lat, lon in coords) for r in (400, 450)}
    (_, small_area, small_nodes, _, _), (_, large_area, large_nodes, _, _) = names["sizes"]
    assert (small_area, large_area) == (counts[400], counts[450])
    assert counts[400] == small_nodes == 495
    assert counts[450] >= 501 and large_nodes < counts[450]

    c = sx.LocationFragilityConfig()
    c.center, c.radius_meters = sx.Coord(42.5776, 1.6645), 1500
    baselines = {}
    for strategy in sx.SelectionStrategy.__members__.values():
        c.strategy = strategy
        r = sx.location_fragility(g, ch, c)
        ks = [level.k for level in r.curve]
        K = r.sp_edges_removed
        greedy_fragility = strategy == sx.SelectionStrategy.GREEDY_FRAGILITY
        assert ks == (list(range(K + 1)) if greedy_fragility else list(range(K, -1, -1)))
        intact = r.curve[ks.index(0)]
        assert len(r.removal_sequence) == (0 if strategy == sx.SelectionStrategy.MONTE_CARLO else K)
        assert r.baseline_isolation_risk == intact.mean_isolation_risk
        baselines[strategy.name] = r.baseline_isolation_risk
        for level in r.curve:
            assert (level.mean_disconnected_frac, level.mean_distance_inflation) == (0.0, 0.0)
            values = np.sort(level.run_values)
            if strategy == sx.SelectionStrategy.MONTE_CARLO:
                assert len(values) == c.monte_carlo_runs
                assert level.mean_isolation_risk == pytest.approx(np.mean(values), rel=1e-12)
                assert level.std_isolation_risk == pytest.approx(np.std(values, ddof=1), rel=1e-9, abs=1e-15)
                assert (level.p50, level.p90) == (values[len(values) // 2], values[9 * len(values) // 10])
            else:
                # One value per level; none at the greedy-fragility level 0.
                assert len(values) == (0 if greedy_fragility and level.k == 0 else 1)
                assert (level.p50, level.p90, level.std_isolation_risk) == (0.0, 0.0, 0.0)
    # The two orders that measure the intact area agree on it; the greedy
    # one puts 0 there.
    assert baselines["MONTE_CARLO"] == pytest.approx(baselines["GREEDY_BETWEENNESS"], rel=1e-12)
    assert baselines["MONTE_CARLO"] > 0.0 == baselines["GREEDY_FRAGILITY"]


def test_tile_flags_sea_tiles_and_a_centre_on_a_piece_of_road(monkeypatch, tmp_path):
    names = run_block("tile-flags", monkeypatch)
    g, t, m, studies = (names[k] for k in ("g", "t", "m", "studies"))
    offsets, targets, weights, coords = read_back(g, tmp_path)
    arcs = [
        list(zip(targets[a:b].tolist(), weights[a:b].tolist()))
        for a, b in zip(offsets[:-1].tolist(), offsets[1:].tolist())
    ]
    points = [tuple(c) for c in coords.tolist()]
    radius = t.location_config.radius_meters
    # Each tile's octagon by the even-odd rule: fewer than 3 nodes give an
    # empty study, up to 500 are studied whole, more on their junctions.
    sea = set()
    for i, (tile, f) in enumerate(zip(m.tiles, studies)):
        ring = octagon((tile.center.lat, tile.center.lon), radius)
        lats, lons = zip(*ring)
        box = (coords[:, 0] >= min(lats)) & (coords[:, 0] <= max(lats))
        box &= (coords[:, 1] >= min(lons)) & (coords[:, 1] <= max(lons))
        count = sum(inside(*points[v], ring) for v in np.flatnonzero(box).tolist())
        if count < 3:
            sea.add(i)
            assert (f.subgraph_nodes, f.isolation_risk) == (0, 0.0)
        elif count <= 500:
            assert f.subgraph_nodes == count
        else:
            assert 0 < f.subgraph_nodes < count
    assert sea == names["sea"]

    # The flagged tile: its centre node reaches one other node of its area
    # over the whole graph, along the one road between them; that road closed,
    # the one sampled node is cut off and every sector lost: 0.5 + 0.2.
    (i,) = names["piece"]
    center = (m.tiles[i].center.lat, m.tiles[i].center.lon)
    source, area, _, reachable, sp = study(arcs, points, center, radius)
    assert (len(area), len(reachable), len(sp)) == (18, 2, 1)
    assert (studies[i].subgraph_nodes, studies[i].reachable_nodes) == (len(area), len(reachable))
    baseline = location_dijkstra(arcs, source, keep=area)
    current = location_dijkstra(arcs, source, {frozenset(sp[0])}, keep=area)
    samples = [v for v in reachable if v != source]
    risk = isolation_score(current, baseline, samples, [sector(center, points[v], 8) for v in samples], 8)
    assert studies[i].isolation_risk == pytest.approx(risk, abs=1e-12) and risk == pytest.approx(0.7)
    # It sets the map's maximum and its location; the mean counts every tile.
    risks = [f.isolation_risk for f in studies]
    assert m.max_isolation_risk == max(risks) == studies[i].isolation_risk > max(names["kept"])
    assert (m.max_risk_location.lat, m.max_risk_location.lon) == center and risks.index(max(risks)) == i
    assert m.mean_isolation_risk == pytest.approx(sum(risks) / len(risks), rel=1e-12)


def test_area_readings_bridges_entries_ensemble_and_greedy_levels(monkeypatch, tmp_path):
    names = run_block("area-readings", monkeypatch)
    g, ch, index, config, r, p = (names[k] for k in ("g", "ch", "index", "config", "r", "p"))
    arcs = arcs_of(g, tmp_path)
    coords = read_back(g, tmp_path)[3].tolist()
    ring = [(v.lat, v.lon) for v in config.boundary.vertices]
    nodes, local_arcs = area_of(arcs, coords, ring)

    # The bridges, mapped to ids of g, are networkx's bridges of the area.
    local_bridges = oracle_bridges(len(nodes), [(u, v) for u, v, _ in local_arcs])
    expected = [tuple(sorted((nodes[a], nodes[b]))) for a, b in local_bridges]
    assert sorted(tuple(sorted(b)) for b in names["bridges"]) == sorted(expected)
    # Read as ids of g, 1,096 of the 1,302 pairs name some road of g.
    roads = {frozenset((u, v)) for u, v, _ in arcs}
    assert sum(frozenset(b) in roads for b in r.bridges.bridges) == 1096
    assert len(r.bridges.bridges) == 1302

    # Entry points: area nodes with an arc to a node outside.
    members = set(nodes)
    assert r.entry_point_count == len({u for u, v, _ in arcs if u in members and v not in members})

    # Every ensemble run gives the intact area's composite.
    for run in names["runs"]:
        assert run.composite_index == pytest.approx(r.composite_index, rel=1e-12)

    # Level k of the greedy curve is the county index with its first k
    # roads closed, as scenario_fragility computes it by the literal index.
    removed = [level.removed_edge for level in p.curve]
    assert removed[0] == (2**32 - 1, 2**32 - 1) and removed[1:] == p.removal_sequence
    for k in (1, len(p.removal_sequence)):
        s = sx.ScenarioConfig()
        s.baseline = config
        s.blocked_edges = p.removal_sequence[:k]
        closed = sx.scenario_fragility(g, ch, index, s).scenario.composite_index
        assert p.curve[k].mean_composite == pytest.approx(closed, rel=1e-12)
    # A greedy level is one value: no spread, no percentiles, no runs.
    for level in p.curve:
        spread = (level.std_composite, level.p25, level.p50, level.p75, level.p90, level.iqr)
        assert spread == (0.0,) * 6 and level.run_values == []
    levels = names["levels"]
    assert p.jump_magnitude == levels[1] - levels[0] > max(b - a for a, b in zip(levels[1:], levels[2:]))
    assert r.composite_index > names["c"].critical_k_threshold and p.critical_k == 1


def test_inter_region_pairs_left_out_and_reduced_graph_times(monkeypatch, tmp_path):
    names = run_block("inter-region-pairs", monkeypatch)
    g, quadrants, study, central = names["g"], names["quadrants"], names["study"], names["central"]
    arcs = arcs_of(g, tmp_path)
    coords = read_back(g, tmp_path)[3].tolist()
    roads = road_distances(g.node_count, arcs)
    for box, reported in [((42.54, 1.55, 42.60, 1.65, 42.57, 1.60), 2), ((42.50, 1.50, 42.60, 1.65, 42.57, 1.60), 4)]:
        regions = quadrants(*box)
        rings = [[(v.lat, v.lon) for v in spec.boundary.vertices] for spec in regions]
        # Each node in the first region that holds it, or in none.
        region_of = [
            next((spec.region_id for spec, ring in zip(regions, rings) if inside(lat, lon, ring)), None)
            for lat, lon in coords
        ]
        neighbours = {
            frozenset((region_of[u], region_of[v]))
            for u, v, _ in arcs
            if region_of[u] is not None and region_of[v] is not None and region_of[u] != region_of[v]
        }
        border, reduced, pairs = study(regions)
        assert border.connected_pairs == len(neighbours) == 4
        # Reported: the neighbouring pairs whose central nodes reach each other.
        centrals = {spec.region_id: central(reduced, spec.region_id) for spec in regions}
        joined = {
            pair
            for pair in neighbours
            if all(np.isfinite(roads(centrals[a])[centrals[b]]) for a, b in (sorted(pair), sorted(pair)[::-1]))
        }
        assert {frozenset((p.source_region, p.target_region)) for p in pairs} == joined
        assert len(pairs) == reported
        # Baselines are distances on the reduced graph, never below the roads'.
        offsets, targets, weights, _ = read_back(reduced.graph, tmp_path)
        sources = np.repeat(np.arange(reduced.graph.node_count), np.diff(offsets.astype(np.int64)))
        reduced_arcs = list(zip(sources.tolist(), targets.tolist(), weights.tolist()))
        on_reduced = road_distances(reduced.graph.node_count, reduced_arcs)
        longer = []
        for p in pairs:
            a, b = reduced.central_of[p.source_region], reduced.central_of[p.target_region]
            on_roads = roads(centrals[p.source_region])[centrals[p.target_region]]
            assert p.baseline_seconds == pytest.approx(on_reduced(a)[b], rel=1e-12)
            assert p.baseline_seconds >= on_roads * (1 - 1e-12)
            if p.baseline_seconds > on_roads * (1 + 1e-9):
                longer.append((p.source_region, p.target_region, round(p.baseline_seconds), round(on_roads)))
            assert [level.k for level in p.curve] == list(range(p.k_used, -1, -1))
    assert longer == names["differ"]


def test_worst_segment_with_a_detour(monkeypatch, tmp_path):
    names = run_block("worst-detour", monkeypatch)
    g, r = names["g"], names["r"]
    roads = road_distances(g.node_count, arcs_of(g, tmp_path))
    path = r.primary_path
    source, target = path[0], path[-1]
    shortest = roads(source)[target]
    assert r.primary_distance == pytest.approx(shortest, rel=1e-12)
    ratios = [roads(source, (a, b))[target] / shortest for a, b in zip(path, path[1:])]
    assert [math.isinf(x) for x in ratios] == [math.isinf(e.fragility_ratio) for e in r.edge_fragilities]
    assert math.isinf(r.bottleneck().fragility_ratio)
    assert names["worst"].fragility_ratio == pytest.approx(max(x for x in ratios if math.isfinite(x)), rel=1e-9)

    # On a route of length 0 (two-way roads of time 0 from 0 to 3) a ratio
    # is inf whether the segment has a detour or not (1 for a detour of time
    # 0), and the replacement distance tells them apart: 0-1 has a detour
    # through 4, 1-2 one through 5 of time 0, 2-3 none.
    zero = [(0, 1, 0.0), (1, 2, 0.0), (2, 3, 0.0), (0, 4, 1.0), (4, 1, 2.0), (1, 5, 0.0), (5, 2, 0.0)]
    arcs = zero + [(v, u, w) for u, v, w in zero]
    graph = sx.Graph.from_edges(6, arcs)
    ch = sx.build_ch(graph)
    for result in (sx.route_fragility(ch, sx.ShortcutIndex(ch), graph, 0, 3), sx.hershberger_suri(graph, 0, 3)):
        assert result.primary_distance == 0.0
        path = result.primary_path
        detours = [road_distances(6, arcs)(0, (a, b))[3] for a, b in zip(path, path[1:])]
        assert [e.replacement_distance for e in result.edge_fragilities] == detours
        assert [e.fragility_ratio for e in result.edge_fragilities] == [1.0 if d == 0 else math.inf for d in detours]
        assert sorted(detours) == [0.0, 3.0, math.inf]


def test_elevation_counts_and_closure_tiers(monkeypatch):
    names = run_block("elevation-tiers", monkeypatch)
    g, heights = names["g"], names["heights"]
    # An empty folder: every node without a height, and every edge, unknown
    # in height and unlabelled, MODERATE.
    assert len(heights.node_elevation) == g.node_count
    assert all(math.isnan(h) for h in heights.node_elevation)
    assert sx.classify_closure_risk(g, heights).edge_tiers == [sx.ClosureRiskTier.MODERATE] * g.edge_count

    # The tiers by the thresholds (900, 1200, 1500 m) of an edge's higher end.
    elevations = [500.0, 600.0, 1000.0, 1300.0, 1600.0]
    tiers = []
    for u in range(4):
        h = max(elevations[u], elevations[u + 1])
        tiers.append("SEVERE" if h >= 1500 else "HIGH" if h >= 1200 else "MODERATE" if h >= 900 else "LOW")
    assert [t.name for t in names["risk"].edge_tiers] == tiers
    by_tier = {"LOW": 1.0, "MODERATE": 1.2, "HIGH": 1.5, "SEVERE": 3.0}
    assert sx.seasonal_weight_multipliers(names["risk"], 1.2, 1.5, 3.0) == [by_tier[t] for t in tiers]


# ---------------------------------------------------------------- road classes and simplification


def test_road_classes_fit_the_loaders_times_and_the_files_ways(monkeypatch, tmp_path):
    names = run_block("road-classes", monkeypatch)
    g, classes, profile = names["g"], names["classes"], sx.SpeedProfile.car()
    offsets, targets, weights, coords = read_back(g, tmp_path)
    sources = np.repeat(np.arange(g.node_count), np.diff(offsets.astype(np.int64)))
    assert len(classes) == g.edge_count
    # Each edge's time is its length over its class's speed: seconds from km/h.
    speeds = np.array([profile[c] for c in classes])
    assert np.allclose(weights * speeds / 3.6, haversine(coords[sources], coords[targets]), rtol=1e-8, atol=1e-9)
    # Each class as often as the file's ways of that class have segments,
    # twice on a two-way road.
    expected = Counter()
    for way in osmium.FileProcessor(f"{ROOT}/data/andorra.osm.pbf", osmium.osm.WAY):
        highway = way.tags.get("highway")
        if highway in profile:
            one_way = way.tags.get("oneway") in ("yes", "true", "1") or highway.startswith("motorway")
            expected[highway] += (len(way.nodes) - 1) * (1 if one_way else 2)
    assert Counter(classes) == expected

    # The bridges of the roads ranked 0 to 3, by networkx; structural when
    # also a bridge of the whole graph.
    ranks = sx.EdgeCategoryLabels.osm_road_ranks()
    arcs = list(zip(sources.tolist(), targets.tolist()))
    kept = oracle_bridges(g.node_count, arcs, lambda e: ranks.get(classes[e], 255) <= 3)
    whole = set(oracle_bridges(g.node_count, arcs))
    structural = sum(pair in whole for pair in kept)
    b = names["b"]
    assert b.bridges == kept
    assert (b.structural_count, b.filter_induced_count) == (structural, len(kept) - structural)

    # At 1,600 m: ranks 0 to 2 stop at MODERATE, 3 at HIGH, the others SEVERE.
    caps = {0: "MODERATE", 1: "MODERATE", 2: "MODERATE", 3: "HIGH"}
    assert [t.name for t in names["risk"].edge_tiers] == [caps.get(ranks.get(c, 255), "SEVERE") for c in classes]


def nearest_kept(arcs, kept, x):
    """(kept node nearest to x along arcs, its distance) within 600, or None."""
    best, heap = {x: 0.0}, [(0.0, x)]
    while heap:
        d, u = heapq.heappop(heap)
        if d > best[u]:
            continue
        if d > 600.0:
            return None
        if u in kept:
            return u, d
        for v, w in arcs[u]:
            if d + w < 600.0 and d + w < best.get(v, math.inf):
                best[v] = d + w
                heapq.heappush(heap, (d + w, v))
    return None


def test_simplification_stretch_is_the_way_round_through_kept_nodes(monkeypatch, tmp_path):
    names = run_block("simplification-stretch", monkeypatch)
    g, s, d = names["g"], names["s"], names["d"]
    arcs = arcs_of(g, tmp_path)
    forward, backward = [[] for _ in range(g.node_count)], [[] for _ in range(g.node_count)]
    for u, v, w in arcs:
        forward[u].append((v, w))
        backward[v].append((u, w))
    to_g = s.new_to_original
    kept = set(to_g)
    # The report's pairs, drawn by the reference Mersenne Twister: from the
    # origin forward to its nearest kept node, through the simplified graph
    # to the nearest kept node the destination is reached from, and on.
    # Pairs of one node, or without a trip between them, are drawn again.
    mt, drawn = MT19937_64(42), []
    for _ in range(1200):
        a, b = uniform_int(mt, 0, g.node_count - 1, 32), uniform_int(mt, 0, g.node_count - 1, 32)
        if a != b:
            drawn.append((a, b))
    origins = sorted({a for a, _ in drawn})
    row = {a: i for i, a in enumerate(origins)}
    direct = distances(g.node_count, arcs, indices=origins)
    pairs = [(a, b) for a, b in drawn if 0 < direct[row[a], b] < math.inf][:1000]
    assert len(pairs) == 1000
    ends = [(nearest_kept(forward, kept, a), nearest_kept(backward, kept, b)) for a, b in pairs]
    to_s = {v: i for i, v in enumerate(to_g)}
    starts = sorted({to_s[start[0]] for start, _ in ends})
    srow = {v: i for i, v in enumerate(starts)}
    simplified = distances(s.graph.node_count, arcs_of(s.graph, tmp_path), indices=starts)
    stretches = sorted(
        max(1.0, (db + (da + simplified[srow[to_s[ka]], to_s[kb]])) / direct[row[a], b])
        for (a, b), ((ka, da), (kb, db)) in zip(pairs, ends)
    )
    assert d.od_pairs_sampled == d.pairs_connected_after == 1000
    assert d.max_stretch == pytest.approx(stretches[-1], rel=1e-9)
    assert d.p99_stretch == pytest.approx(stretches[990], rel=1e-9)
    assert d.median_stretch == pytest.approx(stretches[500], rel=1e-9)
    assert d.mean_stretch == pytest.approx(sum(stretches) / 1000, rel=1e-9)
    # Between kept nodes, scipy's times on both graphs agree.
    rng = np.random.default_rng(3)
    sample = rng.choice(s.graph.node_count, 20, replace=False).tolist()
    on_s = distances(s.graph.node_count, arcs_of(s.graph, tmp_path), indices=sample)
    on_g = distances(g.node_count, arcs, indices=[to_g[v] for v in sample])
    assert np.allclose(on_s, on_g[:, to_g], rtol=1e-9, equal_nan=False)


def test_parallel_roads_close_together_and_count_apart_as_bridges(monkeypatch, tmp_path):
    names = run_block("parallel-roads", monkeypatch)
    g, s, pairs = names["g"], names["s"], names["pairs"]
    n = s.graph.node_count
    before, after = arcs_of(g, tmp_path), arcs_of(s.graph, tmp_path)
    per_pair = Counter((u, v) for u, v, _ in after)
    assert sorted(p for p, c in per_pair.items() if c > 1) == pairs
    assert sum(c > 1 for c in Counter((u, v) for u, v, _ in before).values()) == 2
    assert sorted(round(w, 1) for u, v, w in after if (u, v) == (325, 326)) == [2.1, 12.2]

    # A pair's route is its lightest road when no other way is as short;
    # closing it closes the pair's every road from u to v, so there is no
    # detour when nothing else leads from u to v.
    roads = road_distances(n, after)
    expected = []
    for u, v in pairs:
        lightest = min(w for a, b, w in after if (a, b) == (u, v))
        expected.append(roads(u)[v] == lightest and math.isinf(roads(u, (u, v))[v]))
    assert [len(e) == 1 and math.isinf(e[0].replacement_distance) for e in names["routes"]] == expected

    # The bridges are networkx's, with a pair of three arcs or more never a
    # bridge: of the parallel pairs that are bridges once each pair of nodes
    # counts as one road, only the pair of two one-way arcs is listed.
    bridges = sx.classify_bridges(s.graph, lambda e: True).bridges
    assert bridges == oracle_bridges(n, [(u, v) for u, v, _ in after])
    simple = nx.Graph([(u, v) for u, v, _ in after if u != v])
    merged = {frozenset(b) for b in nx.bridges(simple)} & {frozenset(p) for p in pairs}
    listed = merged & {frozenset(b) for b in bridges}
    assert (len(merged), len(listed)) == (20, 1) and frozenset((325, 326)) in merged - listed
    ((a, b),) = [tuple(p) for p in listed]
    assert per_pair[(a, b)] + per_pair[(b, a)] == 2 and 0 in (per_pair[(a, b)], per_pair[(b, a)])


def test_clipped_extract_loads_without_the_ways_it_cuts(monkeypatch, tmp_path):
    names = run_block("clipped-extract", monkeypatch)
    south, west, north, east = (names[k] for k in ("south", "west", "north", "east"))
    andorra = f"{ROOT}/data/andorra.osm.pbf"
    # What is left: the extract's car roads whose nodes all lie in the box,
    # each segment an edge (two on a two-way road), each node a node.
    location = {n.id: (n.location.lat, n.location.lon) for n in osmium.FileProcessor(andorra, osmium.osm.NODE)}
    profile, edges, nodes = sx.SpeedProfile.car(), 0, set()
    in_box = {r for r, (lat, lon) in location.items() if south <= lat <= north and west <= lon <= east}
    for way in osmium.FileProcessor(andorra, osmium.osm.WAY):
        highway, refs = way.tags.get("highway"), [n.ref for n in way.nodes]
        if highway in profile and all(r in in_box for r in refs):
            one_way = way.tags.get("oneway") in ("yes", "true", "1") or highway.startswith("motorway")
            edges += (len(refs) - 1) * (1 if one_way else 2)
            nodes.update(refs)
    g = names["g"]
    coords = read_back(g, tmp_path)[3]
    assert g.edge_count == edges
    assert sorted(map(tuple, coords.tolist())) == sorted(location[r] for r in nodes)

    # The recipe on a file of its own: way 101 lacks node 9 and goes; the
    # nodes and the other ways stay, and the file that was refused loads.
    points = {1: (42.50, 1.50), 2: (42.50, 1.51), 3: (42.51, 1.51)}
    road = {"highway": "residential"}
    clipped = write(tmp_path, "clipped.osm", osm_xml(points, [([1, 2], road), ([2, 9], road), ([2, 3], road)]))
    with pytest.raises(RuntimeError, match="location for one or more nodes not found"):
        sx.load_osm_graph(clipped, profile)
    complete = str(tmp_path / "complete.osm")
    names["drop_incomplete_ways"](clipped, complete)
    kept = [(o.type_str(), o.id) for o in osmium.FileProcessor(complete)]
    assert kept == [("n", 1), ("n", 2), ("n", 3), ("w", 100), ("w", 102)]
    assert sx.load_osm_graph(complete, profile).edge_count == 4
