"""The location-fragility study rebuilt from scratch on an OpenStreetMap grid:
the grid itself, the study area (an octagon around the centre), heapq
Dijkstra with roads closed, the compass sector of a node and the isolation
score, all written independently of the library."""

import heapq
import math

import _sontix as sx
from area_graphs import haversine, inside
from graph_files import read_back
from osm_files import osm_xml, write

U = 8.988465674311579e307
SIDE = 15
ORIGIN = (42.50, 1.52)
STEP = 0.0009  # degrees, about 100 m north-south and 74 m east-west


def grid_osm(tmp_path):
    """A two-way residential grid of SIDE x SIDE nodes; its graph, CH and arrays."""
    nodes = {r * SIDE + c + 1: (ORIGIN[0] + r * STEP, ORIGIN[1] + c * STEP) for r in range(SIDE) for c in range(SIDE)}
    ways = [([r * SIDE + c + 1 for c in range(SIDE)], {"highway": "residential"}) for r in range(SIDE)]
    ways += [([r * SIDE + c + 1 for r in range(SIDE)], {"highway": "residential"}) for c in range(SIDE)]
    graph = sx.load_osm_graph(write(tmp_path, "grid.osm", osm_xml(nodes, ways)), sx.SpeedProfile.car())
    offsets, targets, weights, coords = read_back(graph, tmp_path)
    arcs = [
        [(int(targets[e]), float(weights[e])) for e in range(offsets[u], offsets[u + 1])]
        for u in range(graph.node_count)
    ]
    return graph, sx.build_ch(graph), arcs, [tuple(c) for c in coords]


def octagon(center, radius):
    r = radius * 1.1
    dlat = r / 111320.0
    dlon = r / (111320.0 * math.cos(math.radians(center[0])))
    return [
        (center[0] + math.cos(i * math.pi / 4) * dlat, center[1] + math.sin(i * math.pi / 4) * dlon) for i in range(8)
    ]


def dijkstra(arcs, source, closed=frozenset(), keep=None):
    dist = {source: 0.0}
    heap = [(0.0, source)]
    while heap:
        d, u = heapq.heappop(heap)
        if d > dist[u]:
            continue
        for v, w in arcs[u]:
            if (keep is not None and v not in keep) or frozenset((u, v)) in closed:
                continue
            if d + w < dist.get(v, math.inf):
                dist[v] = d + w
                heapq.heappush(heap, (d + w, v))
    return dist


def sector(center, point, bins):
    lat1, lon1, lat2, lon2 = map(math.radians, (*center, *point))
    y = math.sin(lon2 - lon1) * math.cos(lat2)
    x = math.cos(lat1) * math.sin(lat2) - math.sin(lat1) * math.cos(lat2) * math.cos(lon2 - lon1)
    bearing = math.atan2(y, x) % (2 * math.pi)
    return int(bearing / (2 * math.pi / bins)) % bins


def isolation_score(current, baseline, samples, sectors, bins):
    considered = unreachable = reached = 0
    total = 0.0
    covered = set()
    for s, q in zip(samples, sectors):
        b = baseline.get(s, U)
        if b >= U:
            continue
        considered += 1
        x = current.get(s, U)
        if x >= U:
            unreachable += 1
            continue
        reached += 1
        total += min(6.0, x / max(b, 1.0))
        covered.add(q)
    if considered == 0:
        return 0.0
    stretch = min(1.0, (total / reached - 1) / 5) if reached else 0.0
    score = 0.5 * unreachable / considered + 0.3 * stretch + 0.2 * (1 - len(covered) / bins)
    return min(1.0, max(0.0, score))


def study(arcs, coords, center, radius):
    """Area nodes, its arcs, the centre node, whole-graph distances and the shortest-path arcs."""
    center_node = min(range(len(coords)), key=lambda v: (haversine(coords[v], center), v))
    ring = octagon(center, radius)
    area = {v for v in range(len(coords)) if inside(*coords[v], ring)}
    area_arcs = [(u, v, w) for u in sorted(area) for v, w in arcs[u] if v in area]
    whole = dijkstra(arcs, center_node)
    reachable = [v for v in sorted(area) if v in whole]
    sp = [
        (u, v)
        for u, v, w in area_arcs
        if u in whole and v in whole and abs(whole[u] + w - whole[v]) < 1e-6 * max(whole[u], whole[v], 1.0)
    ]
    return center_node, area, area_arcs, reachable, sp
