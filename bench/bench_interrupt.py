"""CPU time from Ctrl-C to KeyboardInterrupt for the module's long calls:
another process sends each call SIGINT 0.2 s of CPU into it, and the latency
is the CPU time the process spends from the signal to the exception reaching
Python (child_process.interrupt_latency; worker threads count too). CPU time is not
stretched by a busy machine as wall time is; still, medians and worst of the
rounds, calls interleaved. Each call is chosen to run for far longer than the
wait when left alone; the large ones (the generators at tens of millions of
edges, the grid of four million nodes) take about 2 GB at their peak.

    python bench/bench_interrupt.py [--osm ../shared/data/malta.osm.pbf] [--rounds 5]

The road calls read Malta, by default from the shared data folder beside the
repository (../shared/data); their box and centre are Malta's, so --osm names
another copy of that extract.

bench/bench_interrupt.cpp measures what the checks cost the loops.
"""

import argparse
import os
import statistics
import sys

import _sontix as sx

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "python"))
from child_process import interrupt_latency  # noqa: E402


def latency(call, delay=0.2):
    """CPU seconds from the signal to the KeyboardInterrupt, or None when the
    call ended first."""
    seconds = interrupt_latency(call, delay)
    return None if seconds == "finished" else seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--osm", default=os.path.join(ROOT, "..", "shared", "data", "malta.osm.pbf"))
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    if not os.path.exists(args.osm):
        parser.error(f"{args.osm} is not there: give --osm with the Malta extract")

    grid = sx.make_grid_graph(150, 150)
    ch = sx.build_ch(grid)
    q = sx.CHQuery(ch)
    idx = sx.ShortcutIndex(ch)
    n = grid.node_count
    pairs = [(i % n, (i * 7919 + 12345) % n) for i in range(200000)]
    big = sx.make_random_graph(200000, 500000, seed=3)
    parallel = sx.CHBuildConfig()
    parallel.parallel = True
    probes = sx.KirchhoffConfig()
    probes.num_probes = 2**32 - 1

    road = sx.load_osm_graph(args.osm, sx.SpeedProfile.car())
    road_ch = sx.build_ch(road)
    road_idx = sx.ShortcutIndex(road_ch)
    # The box and centre of the default extract (Malta and Gozo).
    lats, lons = (35.78, 36.09), (14.18, 14.58)
    centre = sx.Coord(35.90, 14.45)
    location = sx.LocationFragilityConfig()
    location.center = centre
    location.radius_meters = 20000.0
    location.monte_carlo_runs = 100000
    tiles = sx.TileConfig()
    tiles.min_lat, tiles.max_lat, tiles.min_lon, tiles.max_lon = min(lats), max(lats), min(lons), max(lons)
    tiles.tile_size_meters = 2000.0
    tiles.location_config.radius_meters = 5000.0
    tiles.location_config.monte_carlo_runs = 1000
    county = sx.CountyFragilityConfig()
    boundary = sx.Polygon()
    boundary.vertices = [
        sx.Coord(lats[0], lons[0]),
        sx.Coord(lats[0], lons[1]),
        sx.Coord(lats[1], lons[1]),
        sx.Coord(lats[1], lons[0]),
    ]
    county.boundary = boundary
    sampling = sx.SamplingConfig()
    sampling.total_samples = 1_000_000  # the most it takes
    large = sx.make_grid_graph(2000, 2000)
    random_large = sx.make_random_graph(2_000_000, 5_000_000, seed=1)
    corner_to_corner = sx.make_grid_graph(1500, 1500)
    two_sources = sx.BetweennessConfig()
    two_sources.sample_sources = 2
    weighted = sx.SamplerConfig()
    weighted.strategy = sx.SamplingStrategy.IMPORTANCE_WEIGHTED
    weighted.target_count = 1_000_000
    weighted.weights = [1.0] * large.edge_count
    large_sampler = sx.EdgeSampler(large)
    # A comb of 4,000 teeth over the extract's box, each spanning its
    # height: every node's test reads all 8,000 tooth sides.
    comb = sx.Polygon()
    teeth = [
        (lat, lons[0] + (lons[1] - lons[0]) * x / 4000)
        for k in range(4000)
        for lat, x in ((lats[0], k), (lats[1], k), (lats[1], k + 0.5), (lats[0], k + 0.5))
    ]
    comb.vertices = [sx.Coord(lat, lon) for lat, lon in teeth + [(lats[0] - 0.1, lons[1]), (lats[0] - 0.1, lons[0])]]

    calls = {
        "edge_betweenness 150x150": lambda: sx.edge_betweenness(grid),
        "validate sampled 2^32-1": lambda: sx.validate(grid, q, "sampled", 2**32 - 1),
        "validate_fragility 2^32-1": lambda: sx.validate_fragility(ch, idx, grid, 2**32 - 1),
        "validate_shortcut_interaction 2^32-1": lambda: sx.validate_shortcut_interaction(ch, idx, grid, 2**32 - 1),
        "kirchhoff_index 2^32-1 probes": lambda: sx.kirchhoff_index(grid, probes),
        "natural_connectivity 2^32-1 probes": lambda: sx.natural_connectivity(grid, 2**32 - 1, 50),
        "batch_fragility 200k pairs": lambda: sx.batch_fragility(ch, idx, grid, pairs),
        "build_ch 200k nodes": lambda: sx.build_ch(big),
        "build_ch 200k nodes, parallel": lambda: sx.build_ch_with_config(big, parallel),
        "load_osm_graph": lambda: sx.load_osm_graph(args.osm, sx.SpeedProfile.car()),
        "location_fragility 100k runs": lambda: sx.location_fragility(road, road_ch, location),
        "tiled_fragility_analysis": lambda: sx.tiled_fragility_analysis(road, road_ch, tiles),
        "county_fragility_index": lambda: sx.county_fragility_index(road, road_ch, road_idx, county),
        "stratified_sample 10^6": lambda: sx.stratified_sample(road, road_ch, sampling),
        "make_random_graph 2M, 12M": lambda: sx.make_random_graph(2_000_000, 12_000_000),
        "make_tree_with_bridges 3M, 1M": lambda: sx.make_tree_with_bridges(3_000_000, 1_000_000),
        "make_grid_graph 2000x2000": lambda: sx.make_grid_graph(2000, 2000),
        "hershberger_suri 1500x1500": lambda: sx.hershberger_suri(corner_to_corner, 0, 1500 * 1500 - 1),
        "dijkstra_pair random 2M, 5M": lambda: sx.dijkstra_pair(random_large, 0, 2_000_000 - 1),
        "edge_betweenness 2000x2000, 2 sources": lambda: sx.edge_betweenness(large, two_sources),
        "natural_connectivity 2000x2000": lambda: sx.natural_connectivity(large, 2, 5),
        "algebraic_connectivity 2000x2000": lambda: sx.algebraic_connectivity(large),
        "simplify_graph 2000x2000": lambda: sx.simplify_graph(large),
        "EdgeSampler importance 2000x2000": lambda: large_sampler.sample(weighted),
        "build_ch 2000x2000": lambda: sx.build_ch(large),
        "extract_subgraph comb of 4000 teeth": lambda: sx.extract_subgraph(road, comb),
    }
    results = {name: [] for name in calls}
    for _ in range(args.rounds):
        for name, call in calls.items():
            results[name].append(latency(call))
    print(f"{'call':40s} {'median s':>9s} {'worst s':>9s}  (CPU seconds from the signal)")
    for name, values in results.items():
        finished = sum(v is None for v in values)
        caught = [v for v in values if v is not None]
        if not caught:
            print(f"{name:40s} finished before the signal in every round")
            continue
        note = f"  ({finished} rounds finished first)" if finished else ""
        print(f"{name:40s} {statistics.median(caught):9.3f} {max(caught):9.3f}{note}")


if __name__ == "__main__":
    main()
