"""Regions against established baselines, side by side in one run (medians of
interleaved rounds; the machine may be shared, so rounds alternate).

    .venv/bin/python bench/bench_regions.py [assign|geojson|borders|reduced|fragility|all]

- assign: assign_nodes_to_regions on the Andorra road graph with its seven
  parishes, and on 1,000,000 random points with 3,025 jagged regions of about
  1,000 vertices tiling an area, against shapely (STRtree of the polygons,
  query(points, predicate="within"), first match in list order). The library
  spreads nodes over the hardware threads; the figure under `taskset -c 0`
  is the single-core one.
- geojson: load_regions_geojson of that 3,025-region file (75 MB) against
  json.load; peak memory added per byte of file, each in a fresh process.
- borders: summarize_border_edges plus coarsen_graph on a 1000 x 1000 grid with
  2,500 square regions, against a NumPy transcription (np.unique over pair
  keys).
- reduced: build_reduced_geography_graph on the Andorra parishes and on the
  grid with 100 regions, against its hierarchy queries run alone (the same
  central <-> border distances one by one through CHQuery.distance, and
  through CHQuery.distance_matrix).
- fragility: inter_region_fragility (default config) on the grid's reduced
  graph against scipy.sparse.csgraph.dijkstra recomputing every level of every
  run (timed on a sample of pairs and scaled to all of them); the sampled
  pairs' numbers must agree.
- scale: many regions, this build against another one (--baseline DIR, the
  folder holding that build's module; "all" leaves scale out without it),
  each in a fresh process: 50,000 random five-vertex
  regions over Andorra (sizes spread over two orders of magnitude, so boxes
  overlap; 2% as large as a parish) read from GeoJSON and assigned to the
  Andorra road graph: time and peak memory of the load and of the
  assignment, and whether both builds give the same region_index; 20,000
  copies of one square on a 25-node graph under a 6 GiB address-space limit;
  then Ctrl-C latency (SIGINT 0.3 s into the call, 0.05 s for the file of
  assignments; median and worst of the rounds) of the assignment of 8,000
  copies of one square, of one that tests 5,000 rings per node, of a GeoJSON
  load and of a region-assignment file load.

    .venv/bin/python bench/bench_regions.py scale [--baseline DIR]
"""

import json
import os
import struct
import subprocess
import sys
import tempfile
import time

import numpy as np

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ANDORRA = os.path.join(ROOT, "data", "andorra.osm.pbf")
ROUNDS = 3


def timed(fn, *args, **kwargs):
    t = time.perf_counter()
    value = fn(*args, **kwargs)
    return value, time.perf_counter() - t


def median_rounds(*fns):
    """Runs the functions in turn, ROUNDS times; the median seconds of each."""
    times = [[] for _ in fns]
    values = [None] * len(fns)
    for _ in range(ROUNDS):
        for i, fn in enumerate(fns):
            values[i], t = timed(fn)
            times[i].append(t)
    return [float(np.median(t)) for t in times], values


def write_graph(path, n, sources, targets, weights, coords):
    """A graph file (SNTX 2) from edge arrays sorted by source, with coordinates."""
    offsets = np.zeros(n + 1, dtype=np.uint32)
    offsets[1:] = np.cumsum(np.bincount(sources, minlength=n))
    with open(path, "wb") as f:
        f.write(b"SNTX" + struct.pack("<II", 2, 1 if coords is not None else 0))
        for values, dtype in ((offsets, np.uint32), (targets, np.uint32), (weights, np.float64)):
            f.write(struct.pack("<Q", len(values)) + np.ascontiguousarray(values, dtype=dtype).tobytes())
        if coords is not None:
            f.write(struct.pack("<Q", n) + np.ascontiguousarray(coords, dtype=np.float64).tobytes())
    return sx.Graph.load(path)


def grid_graph(folder, side, seed=1, step=0.001):
    """side x side grid, both directions of every street, weights in [1, 100), lat = row * step."""
    rng = np.random.default_rng(seed)
    node = np.arange(side * side).reshape(side, side)
    pairs = [(node[:, :-1].ravel(), node[:, 1:].ravel()), (node[:-1, :].ravel(), node[1:, :].ravel())]
    src, dst, w = [], [], []
    for a, b in pairs:
        weight = rng.uniform(1.0, 100.0, len(a))
        src += [a, b]
        dst += [b, a]
        w += [weight, weight]
    src, dst, w = np.concatenate(src), np.concatenate(dst), np.concatenate(w)
    order = np.argsort(src, kind="stable")
    rows, cols = np.divmod(np.arange(side * side), side)
    coords = np.column_stack([rows * step, cols * step])
    graph = write_graph(os.path.join(folder, f"grid{side}.sntx"), side * side, src[order], dst[order], w[order], coords)
    return graph, (src[order], dst[order], w[order]), coords


def square_regions(side, per_side, step=0.001):
    """per_side x per_side square regions over a side x side grid, row-major."""
    cell = side // per_side
    out = []
    for i in range(per_side):
        for j in range(per_side):
            lat0, lon0 = (i * cell - 0.5) * step, (j * cell - 0.5) * step
            lat1, lon1 = lat0 + cell * step, lon0 + cell * step
            spec = sx.RegionSpec()
            spec.region_id = f"{i:02d}{j:02d}"
            spec.boundary.vertices = [
                sx.Coord(lat0, lon0),
                sx.Coord(lat0, lon1),
                sx.Coord(lat1, lon1),
                sx.Coord(lat1, lon0),
            ]
            out.append(spec)
    return out


def square_assignment(folder, side, per_side):
    """The assignment of square_regions, written as a region-assignment file."""
    cell = side // per_side
    rows, cols = np.divmod(np.arange(side * side), side)
    index = ((rows // cell) * per_side + cols // cell).astype(np.int32)
    r = per_side * per_side
    blob = b"SXQD" + struct.pack("<IIII", 1, side * side, r, 0) + index.tobytes()
    blob += np.bincount(index, minlength=r).astype(np.uint32).tobytes()
    for k in range(r):
        blob += struct.pack("<I", 4) + f"{k:04d}".encode() + struct.pack("<I", 0)
    path = os.path.join(folder, f"squares{per_side}.sxqd")
    with open(path, "wb") as f:
        f.write(blob)
    return sx.load_region_assignment(path), index


def tiling(cells=55, per_side=250, cell=0.1, lat0=40.0, lon0=0.0, seed=1):
    """cells x cells jagged regions tiling an area: neighbours share their
    jagged sides (per_side vertices each, a random walk across the side like
    a border that follows a river or a ridge, tapering to the corners so that
    sides never cross). Rings as arrays of [lon, lat], closed."""
    rng = np.random.default_rng(seed)
    t = np.arange(1, per_side + 1) / (per_side + 1)
    taper = np.sin(np.pi * t)

    def walks(shape):
        w = np.cumsum(rng.normal(size=shape + (per_side,)), axis=-1)
        w -= w.mean(axis=-1, keepdims=True)
        return 0.15 * cell * w / np.abs(w).max(axis=-1, keepdims=True) * taper

    h = walks((cells + 1, cells))
    v = walks((cells, cells + 1))
    h[0] = h[-1] = 0
    v[:, 0] = v[:, -1] = 0
    rings = []
    for i in range(cells):
        for j in range(cells):
            la, lo = lat0 + i * cell, lon0 + j * cell
            corner = lambda x, y: np.array([[x, y]])
            rings.append(
                np.round(
                    np.concatenate(
                        [
                            corner(lo, la),
                            np.column_stack([lo + t * cell, la + h[i, j]]),
                            corner(lo + cell, la),
                            np.column_stack([lo + cell + v[i, j + 1], la + t * cell]),
                            corner(lo + cell, la + cell),
                            np.column_stack([lo + t * cell, la + cell + h[i + 1, j]])[::-1],
                            corner(lo, la + cell),
                            np.column_stack([lo + v[i, j], la + t * cell])[::-1],
                            corner(lo, la),
                        ]
                    ),
                    7,
                )
            )
    return rings


def shapely_first_match(polygons, lons, lats):
    import shapely

    tree = shapely.STRtree(polygons)
    points = shapely.points(lons, lats)
    pairs = tree.query(points, predicate="within")
    result = np.full(len(lons), -1, dtype=np.int64)
    order = np.lexsort((pairs[1], pairs[0]))
    first = np.unique(pairs[0][order], return_index=True)
    result[first[0]] = pairs[1][order][first[1]]
    return result


# ---------------------------------------------------------------- assign


def bench_assign(folder):
    import shapely

    print("== assign_nodes_to_regions against shapely STRtree (within, first match in list order)")
    # Andorra with its parishes.
    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
    from region_fixtures import export_admin_boundaries

    path = os.path.join(folder, "andorra.geojson")
    import pathlib

    features = export_admin_boundaries(ANDORRA, pathlib.Path(path))[:7]
    graph = sx.load_osm_graph(ANDORRA, sx.SpeedProfile.car())
    graph.save(os.path.join(folder, "andorra.sntx"))
    coords = read_coords(os.path.join(folder, "andorra.sntx"))
    config = sx.GeoJSONLoadConfig()
    config.region_id_property = "ISO3166-2"
    regions = sx.load_regions_geojson(path, config)[:7]
    polygons = [shapely.Polygon(f["geometry"]["coordinates"][0][0]) for f in features]
    report("Andorra, 26,860 nodes, 7 parishes", graph, regions, polygons, coords)

    # 1,000,000 points, 3,025 jagged regions.
    rings = tiling()
    regions = []
    for k, ring in enumerate(rings):
        spec = sx.RegionSpec()
        spec.region_id = f"{k:04d}"
        spec.boundary.vertices = [sx.Coord(lat, lon) for lon, lat in ring.tolist()]
        regions.append(spec)
    polygons = shapely.polygons([r for r in rings])
    rng = np.random.default_rng(2)
    n = 1_000_000
    coords = np.column_stack([rng.uniform(40.0, 45.5, n), rng.uniform(0.0, 5.5, n)])
    graph = write_graph(
        os.path.join(folder, "points.sntx"), n, np.zeros(0, np.int64), np.zeros(0, np.uint32), np.zeros(0), coords
    )
    report(
        f"1,000,000 points, {len(rings):,} regions of about {len(rings[0]) - 1} vertices",
        graph,
        regions,
        polygons,
        coords,
    )


def read_coords(path):
    data = open(path, "rb").read()
    pos = 12
    for width in (4, 4, 8):
        (count,) = struct.unpack_from("<Q", data, pos)
        pos += 8 + count * width
    (count,) = struct.unpack_from("<Q", data, pos)
    return np.frombuffer(data, dtype=np.float64, count=2 * count, offset=pos + 8).reshape(count, 2)


def report(name, graph, regions, polygons, coords):
    lats, lons = coords[:, 0].copy(), coords[:, 1].copy()
    (t_ours, t_shapely), (ours, theirs) = median_rounds(
        lambda: sx.assign_nodes_to_regions(graph, regions), lambda: shapely_first_match(polygons, lons, lats)
    )
    got = np.array(ours.region_index)
    differ = int(np.count_nonzero(got != theirs))
    print(
        f"{name}: sontix {t_ours:.3f} s, shapely {t_shapely:.3f} s, ratio {t_ours / t_shapely:.2f} "
        f"({differ} of {len(got):,} nodes differ: points on a boundary)"
    )


# ---------------------------------------------------------------- geojson


def bench_geojson(folder):
    print("== load_regions_geojson against json.load")
    path = os.path.join(folder, "tiles.geojson")
    if not os.path.exists(path):
        features = [
            {
                "type": "Feature",
                "properties": {"GEOID": f"{k:04d}", "NAMELSAD": f"Region {k}"},
                "geometry": {"type": "Polygon", "coordinates": [ring.tolist()]},
            }
            for k, ring in enumerate(tiling())
        ]
        with open(path, "w") as f:
            json.dump({"type": "FeatureCollection", "features": features}, f)
    size = os.path.getsize(path)

    def json_load():
        with open(path) as f:
            return json.load(f)

    (t_ours, t_json), _ = median_rounds(lambda: sx.load_regions_geojson(path), json_load)
    print(
        f"{size / 1e6:.0f} MB, 3,025 regions: sontix {t_ours:.2f} s, json.load {t_json:.2f} s, "
        f"ratio {t_ours / t_json:.2f}"
    )
    for which in ("sontix", "json"):
        out = subprocess.run([sys.executable, __file__, "_peak", which, path], capture_output=True, text=True)
        added = float(out.stdout)
        print(f"peak memory added by {which}: {added / 2**20:.0f} MiB, {added / size:.2f} bytes per byte of file")


def peak_of(which, path):
    # VmHWM, unlike ru_maxrss, starts afresh at exec (not at the parent's peak).
    def status(key):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024

    before = status("VmRSS")
    if which == "json":
        with open(path) as f:
            value = json.load(f)
    else:
        value = sx.load_regions_geojson(path)
    peak = status("VmHWM")
    del value
    print(peak - before)


# ---------------------------------------------------------------- borders


def numpy_border_and_coarsen(offsets, targets, weights, index, coords, region_count, min_edges=1):
    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets.astype(np.int64)))
    ru, rv = index[sources], index[targets]
    differ = ru != rv
    unassigned = int(np.count_nonzero(differ & ((ru < 0) | (rv < 0))))
    cross = differ & (ru >= 0) & (rv >= 0)
    a, b, w = np.minimum(ru[cross], rv[cross]), np.maximum(ru[cross], rv[cross]), weights[cross]
    keys, inverse, counts = np.unique(a.astype(np.int64) << 32 | b, return_inverse=True, return_counts=True)
    total = np.bincount(inverse, weights=w)
    low = np.full(len(keys), np.inf)
    np.minimum.at(low, inverse, w)
    high = np.full(len(keys), -np.inf)
    np.maximum.at(high, inverse, w)
    inside = (ru == rv) & (ru >= 0)
    internal = np.bincount(ru[inside], minlength=region_count)
    joined = counts >= min_edges
    pa, pb = (keys[joined] >> 32).astype(np.int64), (keys[joined] & 0xFFFFFFFF).astype(np.int64)
    arc_src, arc_dst = np.concatenate([pa, pb]), np.concatenate([pb, pa])
    arc_w = np.concatenate([low[joined], low[joined]])
    order = np.lexsort((arc_dst, arc_src))
    members = index >= 0
    count = np.bincount(index[members], minlength=region_count)
    centroid = (
        np.column_stack(
            [np.bincount(index[members], weights=coords[members, k], minlength=region_count) for k in (0, 1)]
        )
        / np.maximum(count, 1)[:, None]
    )
    return (counts, total, low, high, unassigned, internal, arc_src[order], arc_dst[order], arc_w[order], centroid)


def bench_borders(folder):
    print("== summarize_border_edges + coarsen_graph against a NumPy transcription (np.unique over pair keys)")
    side = 1000
    graph, (src, dst, w), coords = grid_graph(folder, side)
    a, index = square_assignment(folder, side, 50)
    offsets = np.zeros(side * side + 1, dtype=np.int64)
    offsets[1:] = np.cumsum(np.bincount(src, minlength=side * side))

    def ours():
        border = sx.summarize_border_edges(graph, a)
        return border, sx.coarsen_graph(graph, a, border)

    (t_ours, t_numpy), ((border, coarse), theirs) = median_rounds(
        ours, lambda: numpy_border_and_coarsen(offsets, dst, w, index, coords, 2500)
    )
    assert border.connected_pairs == len(theirs[0]) and border.total_border_edges == int(theirs[0].sum())
    assert coarse.graph.edge_count == len(theirs[6]) and coarse.internal_edge_counts == theirs[5].tolist()
    print(
        f"1000 x 1000 grid, 2,500 regions, {border.total_border_edges:,} border edges: sontix {t_ours:.3f} s, "
        f"numpy {t_numpy:.3f} s, ratio {t_ours / t_numpy:.2f}"
    )


# ---------------------------------------------------------------- reduced graph and fragility


def grid_reduced(folder):
    side = 1000
    graph, _, _ = grid_graph(folder, side)
    config = sx.CHBuildConfig()
    config.parallel = True
    ch, t_ch = timed(sx.build_ch_with_config, graph, config)
    print(f"(1000 x 1000 grid hierarchy built in {t_ch:.1f} s)")
    a = sx.assign_nodes_to_regions(graph, square_regions(side, 10))
    return graph, ch, a


def queries_alone(ch, a, reduced):
    """The central <-> border distances the build needs, through distance_matrix and through distance."""
    q = sx.CHQuery(ch)
    central = {reduced.node_region[i]: reduced.reduced_to_original[i] for i in reduced.central_of.values()}
    by_region = {}
    for i, u in enumerate(reduced.reduced_to_original):
        region = reduced.node_region[i]
        if u != central.get(region):
            by_region.setdefault(region, []).append(u)
    jobs = [(central[r], us) for r, us in by_region.items() if r in central]

    def matrix():
        for p, us in jobs:
            q.distance_matrix([p], us)
            q.distance_matrix(us, [p])

    def one_by_one():
        for p, us in jobs:
            for u in us:
                q.distance(p, u)
                q.distance(u, p)

    return matrix, one_by_one, sum(len(us) for _, us in jobs)


def bench_reduced(folder):
    print("== build_reduced_geography_graph against its hierarchy queries run alone")
    graph = sx.load_osm_graph(ANDORRA, sx.SpeedProfile.car())
    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
    import pathlib

    from region_fixtures import export_admin_boundaries

    path = os.path.join(folder, "andorra.geojson")
    export_admin_boundaries(ANDORRA, pathlib.Path(path))
    config = sx.GeoJSONLoadConfig()
    config.region_id_property = "ISO3166-2"
    a = sx.assign_nodes_to_regions(graph, sx.load_regions_geojson(path, config)[:7])
    cases = [
        ("Andorra, 7 parishes", graph, sx.build_ch(graph), a),
        ("1000 x 1000 grid, 100 regions", *grid_reduced(folder)),
    ]
    for name, g, ch, a in cases:
        border = sx.summarize_border_edges(g, a)
        reduced = sx.build_reduced_geography_graph(g, ch, a, border)
        matrix, one_by_one, count = queries_alone(ch, a, reduced)
        (t_build, t_single, t_matrix), _ = median_rounds(
            lambda: sx.build_reduced_geography_graph(g, ch, a, border), one_by_one, matrix
        )
        print(
            f"{name}: {reduced.graph.node_count:,} reduced nodes, {count:,} border nodes: build {t_build:.3f} s, "
            f"queries alone {t_single:.3f} s (ratio {t_build / t_single:.2f}), as one-to-many buckets "
            f"{t_matrix:.3f} s"
        )


def bench_fragility(folder, sample_pairs=3):
    import scipy.sparse as sp
    from scipy.sparse.csgraph import dijkstra

    sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
    import mt_reference as mt

    print("== inter_region_fragility (default config) against scipy dijkstra per level")
    graph, ch, a = grid_reduced(folder)
    reduced = sx.build_reduced_geography_graph(graph, ch, a, sx.summarize_border_edges(graph, a))
    config = sx.InterRegionFragilityConfig()
    (t_ours,), (result,) = median_rounds(lambda: sx.inter_region_fragility(reduced, config))

    # The reduced graph's arcs and each pair's crossing edges (rebuilt from the road graph).
    rg_path = os.path.join(folder, "reduced.sntx")
    reduced.graph.save(rg_path)
    data = open(rg_path, "rb").read()
    pos, arrays = 12, []
    for dtype in (np.uint32, np.uint32, np.float64):
        (count,) = struct.unpack_from("<Q", data, pos)
        arrays.append(np.frombuffer(data, dtype=dtype, count=count, offset=pos + 8))
        pos += 8 + arrays[-1].nbytes
    offsets, targets, weights = arrays
    n = reduced.graph.node_count
    sources = np.repeat(np.arange(n), np.diff(offsets.astype(np.int64)))
    keys = np.minimum(sources, targets).astype(np.int64) << 32 | np.maximum(sources, targets)
    index, to_red = np.array(a.region_index), reduced.original_to_reduced
    g_off, g_tgt, _, _ = read_arrays(graph, folder)
    g_src = np.repeat(np.arange(graph.node_count), np.diff(g_off.astype(np.int64)))
    cross = index[g_src] != index[g_tgt]
    pairs = {}
    for u, v in zip(g_src[cross].tolist(), g_tgt[cross].tolist()):
        a_, b_ = index[u], index[v]
        pairs.setdefault((min(a_, b_), max(a_, b_)), []).append((to_red[u], to_red[v]))
    ordered = sorted(pairs.items())

    def scipy_pair(edges):
        p = reduced.central_of[reduced.node_region[edges[0][0]]]
        q = reduced.central_of[reduced.node_region[edges[0][1]]]
        k_used = min(len(edges), config.k_max)
        values = []
        for r in range(config.monte_carlo_runs):
            order = list(edges)
            mt.shuffle(mt.MT19937_64(config.seed + r), order)
            closed = [min(u, v) << 32 | max(u, v) for u, v in order]
            run = []
            for k in range(k_used, -1, -1):
                keep = ~np.isin(keys, closed[:k])
                indptr = np.concatenate([[0], np.cumsum(np.bincount(sources[keep], minlength=n))])
                matrix = sp.csr_matrix((weights[keep], targets[keep], indptr), shape=(n, n))
                run.append(float(dijkstra(matrix, indices=p)[q]))
            values.append(run)
        return values

    step = max(1, len(ordered) // sample_pairs)
    sample = list(range(0, len(ordered), step))[:sample_pairs]
    t = time.perf_counter()
    for i in sample:
        values = scipy_pair(ordered[i][1])
        got = [
            [result.pairs[i].curve[level].run_values[r] for level in range(len(values[0]))] for r in range(len(values))
        ]
        assert np.allclose(got, values, rtol=1e-12, atol=0), "numbers differ"
    t_scipy = (time.perf_counter() - t) / len(sample) * len(result.pairs)
    print(
        f"{n:,} reduced nodes, {len(result.pairs)} pairs x 10 runs x 21 levels: sontix {t_ours:.2f} s, "
        f"scipy {t_scipy:.0f} s (from {len(sample)} pairs, same numbers), {t_scipy / t_ours:.0f}x faster"
    )


def read_arrays(graph, folder):
    path = os.path.join(folder, "arrays.sntx")
    graph.save(path)
    data = open(path, "rb").read()
    pos, arrays = 12, []
    for dtype in (np.uint32, np.uint32, np.float64):
        (count,) = struct.unpack_from("<Q", data, pos)
        arrays.append(np.frombuffer(data, dtype=dtype, count=count, offset=pos + 8))
        pos += 8 + arrays[-1].nbytes
    return arrays + [None]


# ---------------------------------------------------------------- scale

ANDORRA_BOX = (42.42, 42.66, 1.40, 1.79)  # south, north, west, east
SCALE_BUILD = os.path.dirname(sx.__file__)


def five_vertex_features(count, seed=5):
    """`count` pentagons (five vertices, not closed) scattered over Andorra,
    radii log-uniform from 0.0005 to 0.05 degrees, 2% of them 0.05 to 0.1."""
    rng = np.random.default_rng(seed)
    south, north, west, east = ANDORRA_BOX
    lat = rng.uniform(south, north, count)
    lon = rng.uniform(west, east, count)
    radius = np.exp(rng.uniform(np.log(0.0005), np.log(0.05), count))
    large = rng.random(count) < 0.02
    radius[large] = rng.uniform(0.05, 0.1, int(large.sum()))
    angles = np.sort(rng.uniform(0, 2 * np.pi, (count, 5)), axis=1)
    ring_lon = np.round(lon[:, None] + radius[:, None] * np.cos(angles), 7)
    ring_lat = np.round(lat[:, None] + radius[:, None] * np.sin(angles), 7)
    return [
        {
            "type": "Feature",
            "properties": {"GEOID": f"{k:05d}", "NAMELSAD": f"Region {k}"},
            "geometry": {"type": "Polygon", "coordinates": [np.column_stack([ring_lon[k], ring_lat[k]]).tolist()]},
        }
        for k in range(count)
    ]


def write_features(path, features):
    with open(path, "w") as f:
        json.dump({"type": "FeatureCollection", "features": features}, f)


def scale_child(case, folder):
    """Runs in a fresh process on one build; prints one JSON line of figures."""
    import resource

    def status(key):
        with open("/proc/self/status") as f:
            return next(int(line.split()[1]) for line in f if line.startswith(key)) * 1024

    figures = {"module": sx.__file__}
    if case == "pentagons":
        graph = sx.Graph.load(os.path.join(folder, "andorra.sntx"))
        before = status("VmRSS")
        regions, figures["load_s"] = timed(sx.load_regions_geojson, os.path.join(folder, "pentagons.geojson"))
        figures["load_peak_mib"] = (status("VmHWM") - before) / 2**20
        before = status("VmRSS")
        assignment, figures["assign_s"] = timed(sx.assign_nodes_to_regions, graph, regions)
        figures["assign_peak_mib"] = (status("VmHWM") - before) / 2**20
        figures["process_peak_mib"] = status("VmHWM") / 2**20
        figures["assigned"] = graph.node_count - assignment.unassigned_count
        np.save(os.path.join(folder, f"index_{os.getpid()}.npy"), np.array(assignment.region_index, np.int32))
        figures["index_file"] = os.path.join(folder, f"index_{os.getpid()}.npy")
    elif case == "squares":
        limit = 6 << 30
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        graph = sx.Graph.load(os.path.join(folder, "tiny.sntx"))
        before = status("VmRSS")
        try:
            assignment, figures["assign_s"] = timed(sx.assign_nodes_to_regions, graph, [one_square()] * 20000)
            figures["assign_peak_mib"] = (status("VmHWM") - before) / 2**20
            figures["assigned"] = graph.node_count - assignment.unassigned_count
        except MemoryError:
            figures["error"] = "MemoryError under a 6 GiB address-space limit"
    print(json.dumps(figures))


def run_scale_child(build, case, folder, timeout=600):
    env = dict(os.environ, PYTHONPATH=build)
    try:
        out = subprocess.run(
            [sys.executable, __file__, "_scale", case, folder], env=env, capture_output=True, text=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        return {"error": f"still running after {timeout} s"}
    if out.returncode != 0:
        return {"error": (out.stderr.strip().splitlines() or ["exit %d" % out.returncode])[-1]}
    return json.loads(out.stdout.strip().splitlines()[-1])


def c_regions(count):
    """`count` copies (each its own RegionSpec) of a C-shaped ring over the
    unit square, open to the east: bars 0.05 wide along its south, west and
    north sides. Every point of points_graph is in every box and in no ring,
    so each point tests every region."""
    vertices = [
        sx.Coord(lat, lon)
        for lat, lon in [(0, 0), (0, 1), (0.05, 1), (0.05, 0.05), (0.95, 0.05), (0.95, 1), (1, 1), (1, 0)]
    ]
    out = []
    for k in range(count):
        spec = sx.RegionSpec()
        spec.region_id = f"c{k}"
        spec.boundary.vertices = vertices
        out.append(spec)
    return out


def points_graph(folder, count, seed=3):
    """`count` edgeless nodes in the hollow of c_regions' ring."""
    rng = np.random.default_rng(seed)
    coords = np.column_stack([rng.uniform(0.1, 0.9, count), rng.uniform(0.1, 0.9, count)])
    return write_graph(
        os.path.join(folder, f"points{count}.sntx"),
        count,
        np.zeros(0, np.int64),
        np.zeros(0, np.uint32),
        np.zeros(0),
        coords,
    )


def one_square():
    square = sx.RegionSpec()
    square.region_id = "sq"
    square.boundary.vertices = [sx.Coord(0, 0), sx.Coord(0, 1), sx.Coord(1, 1), sx.Coord(1, 0)]
    return square


def latency_child(folder, rounds):
    """Runs in a fresh process on one build: Ctrl-C latencies, one JSON line."""
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    from bench_interrupt import latency

    tiny = sx.Graph.load(os.path.join(folder, "tiny.sntx"))
    squares = [one_square()] * 8000
    points = points_graph(folder, 1_000_000)
    rings = c_regions(5000)
    big_geojson = os.path.join(folder, "big.geojson")
    big_assignment = os.path.join(folder, "big.sxqd")
    # (call, seconds before the signal)
    calls = {
        "assign 8,000 copies of a square, 25 nodes": (lambda: sx.assign_nodes_to_regions(tiny, squares), 0.3),
        "assign 5,000 C rings, 1,000,000 points": (lambda: sx.assign_nodes_to_regions(points, rings), 0.3),
        "load_regions_geojson 400,000 pentagons": (lambda: sx.load_regions_geojson(big_geojson), 0.3),
        "load_region_assignment 50,000,000 nodes": (lambda: sx.load_region_assignment(big_assignment), 0.05),
    }
    figures = {}
    for name, (call, wait) in calls.items():
        values = []
        for _ in range(rounds):
            took = []

            def run():
                t = time.perf_counter()
                call()
                took.append(time.perf_counter() - t)

            value = latency(run, wait=wait)
            values.append(value if value is not None else -took[0])
        figures[name] = values
    print(json.dumps(figures))


def big_assignment_file(path, nodes, regions):
    rng = np.random.default_rng(9)
    index = rng.integers(-1, regions, nodes).astype(np.int32)
    counts = np.bincount(index[index >= 0], minlength=regions).astype(np.uint32)
    with open(path, "wb") as f:
        f.write(b"SXQD" + struct.pack("<IIII", 1, nodes, regions, int(np.count_nonzero(index < 0))))
        f.write(index.tobytes() + counts.tobytes())
        f.write(b"".join(struct.pack("<I", 6) + f"{k:06d}".encode() + struct.pack("<I", 0) for k in range(regions)))


def bench_scale(folder, baseline):
    print(f"== many regions: this build ({SCALE_BUILD}) against {baseline}, each in a fresh process")
    graph = sx.load_osm_graph(ANDORRA, sx.SpeedProfile.car())
    graph.save(os.path.join(folder, "andorra.sntx"))
    geojson = os.path.join(folder, "pentagons.geojson")
    write_features(geojson, five_vertex_features(50_000))
    write_graph(
        os.path.join(folder, "tiny.sntx"),
        25,
        np.zeros(0, np.int64),
        np.zeros(0, np.uint32),
        np.zeros(0),
        np.random.default_rng(1).uniform(0, 1, (25, 2)),
    )
    print(
        f"50,000 five-vertex regions over Andorra ({os.path.getsize(geojson) / 1e6:.1f} MB of GeoJSON), "
        f"{graph.node_count:,} nodes:"
    )
    runs = {}
    for name, build in (("this", SCALE_BUILD), ("baseline", baseline)):
        for case in ("pentagons", "squares"):
            runs[name, case] = [run_scale_child(build, case, folder) for _ in range(ROUNDS)]

    def summary(rs, key, unit):
        values = [r[key] for r in rs if key in r]
        if not values:
            return next((r["error"] for r in rs if "error" in r), "no figure")
        return f"{np.median(values):.3f} {unit} (worst {max(values):.3f})"

    for name in ("this", "baseline"):
        rs = runs[name, "pentagons"]
        print(
            f"  {name:8s} load {summary(rs, 'load_s', 's')}, +{summary(rs, 'load_peak_mib', 'MiB')}; "
            f"assign {summary(rs, 'assign_s', 's')}, +{summary(rs, 'assign_peak_mib', 'MiB')}; "
            f"process peak {summary(rs, 'process_peak_mib', 'MiB')}"
        )
    ours = [r for r in runs["this", "pentagons"] if "index_file" in r]
    theirs = [r for r in runs["baseline", "pentagons"] if "index_file" in r]
    if ours and theirs:
        same = np.array_equal(np.load(ours[0]["index_file"]), np.load(theirs[0]["index_file"]))
        print(f"  same region_index in both builds: {same} ({ours[0]['assigned']:,} nodes assigned)")
    print("20,000 copies of one square, 25 nodes (6 GiB address-space limit):")
    for name in ("this", "baseline"):
        rs = runs[name, "squares"]
        print(f"  {name:8s} assign {summary(rs, 'assign_s', 's')}, +{summary(rs, 'assign_peak_mib', 'MiB')}")

    print("Ctrl-C latency (a negative figure: the call ended before the signal, after that long):")
    write_features(os.path.join(folder, "big.geojson"), five_vertex_features(400_000, seed=6))
    big_assignment_file(os.path.join(folder, "big.sxqd"), 50_000_000, 400_000)
    for name, build in (("this", SCALE_BUILD), ("baseline", baseline)):
        env = dict(os.environ, PYTHONPATH=build)
        out = subprocess.run(
            [sys.executable, __file__, "_latency", folder, str(ROUNDS)],
            env=env,
            capture_output=True,
            text=True,
            timeout=1800,
        )
        if out.returncode != 0:
            print(f"  {name}: failed: {out.stderr.strip().splitlines()[-1:]}")
            continue
        for call, values in json.loads(out.stdout.strip().splitlines()[-1]).items():
            caught = [v for v in values if v >= 0]
            shown = ", ".join(f"{v:.3f}" for v in values)
            median = f"median {np.median(caught):.3f} s, worst {max(caught):.3f} s" if caught else "never caught"
            print(f"  {name:8s} {call:40s} {median} ({shown})")


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "_peak":
        return peak_of(sys.argv[2], sys.argv[3])
    if len(sys.argv) > 1 and sys.argv[1] == "_scale":
        return scale_child(sys.argv[2], sys.argv[3])
    if len(sys.argv) > 1 and sys.argv[1] == "_latency":
        return latency_child(sys.argv[2], int(sys.argv[3]))
    which = sys.argv[1] if len(sys.argv) > 1 else "all"
    baseline = sys.argv[sys.argv.index("--baseline") + 1] if "--baseline" in sys.argv else None
    if which == "scale" and baseline is None:
        sys.exit("scale compares this build with another one: give --baseline DIR")
    with tempfile.TemporaryDirectory() as folder:
        for name, fn in (
            ("assign", bench_assign),
            ("geojson", bench_geojson),
            ("borders", bench_borders),
            ("reduced", bench_reduced),
            ("fragility", bench_fragility),
        ):
            if which in (name, "all"):
                fn(folder)
        if which in ("scale", "all") and baseline is not None:
            bench_scale(folder, baseline)
        elif which == "all":
            print("== many regions: left out (give --baseline DIR, another build to compare with)")


if __name__ == "__main__":
    main()
