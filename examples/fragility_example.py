"""Route fragility on a real road network.

Loads an OpenStreetMap extract as a car road graph (travel time in seconds),
builds a contraction hierarchy on all cores, samples origin-destination pairs,
and asks for every route how much longer it gets when each of its road
segments is closed. Prints the most fragile segments and writes a map.

A segment's ratio is the travel time of the best route left with that one
segment closed (the whole replacement route, origin to destination) over the
route's own time; +inf when closing it cuts the origin off. Each route is
rated by its worst segment that has a detour; segments without any detour are
counted apart. The table, the summary line and the map's colour scale all
follow that rule.

    scripts/run-example.sh                          # the bundled Andorra extract
    scripts/run-example.sh path/to/city.osm.pbf --pairs 500
    .venv/bin/python examples/fragility_example.py path/to/city.osm.pbf   # again, without the set-up
"""

import argparse
import math
import os
import sys
import time

import numpy as np

import _sontix as sx
from graph_arrays import graph_arrays

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_EXTRACT = os.path.join(HERE, "..", "data", "andorra.osm.pbf")


class Timer:
    """Prints how long each step took."""

    def __init__(self):
        self.steps = []

    def step(self, name):
        timer = self

        class _Step:
            def __enter__(self):
                self.t0 = time.perf_counter()

            def __exit__(self, failure, *exc):
                if failure is None:  # a step that failed took no time worth reporting
                    timer.steps.append((name, time.perf_counter() - self.t0))
                    print(f"  {name:<38} {timer.steps[-1][1]:8.3f} s")

        return _Step()


def pick_pairs(query, offsets, count, min_seconds, rng):
    """Random origin-destination pairs of road junctions (three or more
    outgoing segments, so that no end sits on a dead-end spur) joined by a
    route of at least min_seconds, drawn in at most 200 x count tries.
    Returns the pairs, the number of junctions and the tries made."""
    junctions = np.flatnonzero(np.diff(offsets) >= 3)
    pairs = []
    attempts = 0
    while len(junctions) >= 2 and len(pairs) < count and attempts < 200 * count:
        attempts += 1
        s, t = (int(x) for x in rng.choice(junctions, size=2))
        d = query.distance(s, t)
        if s != t and math.isfinite(d) and d >= min_seconds:
            pairs.append((s, t))
    return pairs, len(junctions), attempts


def draw_map(path, offsets, targets, coords, results, worst, cut_segments):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.collections import LineCollection

    sources = np.repeat(np.arange(len(offsets) - 1), np.diff(offsets))
    segments = np.stack([coords[sources][:, ::-1], coords[targets][:, ::-1]], axis=1)
    fig, ax = plt.subplots(figsize=(10, 10), dpi=120)
    ax.add_collection(LineCollection(segments, colors="#b0b0b0", linewidths=0.5))

    rated = [w for w in worst if w is not None]
    top = max(rated) if rated else 2.0
    norm = plt.Normalize(1.0, max(top, 1.01))
    cmap = plt.get_cmap("viridis")
    # The most fragile routes go on top; the segments without any detour over
    # everything, as they are the worst of all.
    for i in sorted(range(len(worst)), key=lambda i: (worst[i] is not None, worst[i] or 0.0)):
        xy = coords[np.array(results[i].primary_path)][:, ::-1]
        if worst[i] is None:
            ax.plot(xy[:, 0], xy[:, 1], color="#e8000b", linewidth=0.8, alpha=0.5)
        else:
            ax.plot(xy[:, 0], xy[:, 1], color=cmap(norm(worst[i])), linewidth=1.6, alpha=0.9)
    if cut_segments:
        cut = np.array(sorted(cut_segments))
        ax.add_collection(
            LineCollection(
                np.stack([coords[cut[:, 0]][:, ::-1], coords[cut[:, 1]][:, ::-1]], axis=1),
                colors="#e8000b",
                linewidths=1.2,
            )
        )
    sm = plt.cm.ScalarMappable(norm=norm, cmap=cmap)
    fig.colorbar(sm, ax=ax, shrink=0.7, label="worst ratio of the route's segments with a detour (red: no detour)")
    ax.set_aspect(1.0 / math.cos(math.radians(float(np.mean(coords[:, 0])))))
    ax.autoscale()
    ax.set_xlabel("longitude")
    ax.set_ylabel("latitude")
    ax.set_title(f"{len(results)} routes coloured by their most fragile road segment with a detour")
    fig.savefig(path, bbox_inches="tight")
    plt.close(fig)


def positive_int(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"must be at least 1, not {value}")
    return value


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("extract", nargs="?", default=DEFAULT_EXTRACT, help="OpenStreetMap file (.osm.pbf, .osm, ...)")
    parser.add_argument("--pairs", type=positive_int, default=300, help="origin-destination pairs to analyse")
    parser.add_argument("--min-seconds", type=float, default=120.0, help="shortest route travel time to keep a pair")
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--top", type=int, default=10, help="fragile segments to print")
    parser.add_argument("--map", default=os.path.join(HERE, "out", "fragility_map.png"), help="where to write the map")
    args = parser.parse_args(argv)

    # An extract that cannot be read ends the run with one line naming it.
    prog = os.path.basename(sys.argv[0])
    if not os.path.exists(args.extract):
        print(f"{prog}: cannot read the extract {args.extract}: no such file", file=sys.stderr)
        return 1
    timer = Timer()
    shown = os.path.relpath(args.extract) if args.extract == DEFAULT_EXTRACT else args.extract
    print(f"Sontix route fragility on {shown}")
    try:
        with timer.step("load the road graph (car profile)"):
            graph = sx.load_osm_graph(args.extract, sx.SpeedProfile.car())
    except (RuntimeError, ValueError) as e:
        # The reader's message names the file at its end: once is enough.
        reason = " ".join(str(e).split()).removesuffix(f"; in OSM file {args.extract}")
        print(f"{prog}: cannot read the extract {args.extract}: {reason}", file=sys.stderr)
        return 1
    print(f"    {graph!r}")
    with timer.step("read node coordinates"):
        offsets, targets, weights, coords = graph_arrays(graph)
    with timer.step("build the hierarchy (all cores)"):
        config = sx.CHBuildConfig()
        config.parallel = True
        ch = sx.build_ch_with_config(graph, config)
    print(f"    {ch!r}")
    with timer.step("index shortcuts by road segment"):
        index = sx.ShortcutIndex(ch)
    with timer.step(f"pick {args.pairs} origin-destination pairs"):
        pairs, junctions, attempts = pick_pairs(
            sx.CHQuery(ch), offsets, args.pairs, args.min_seconds, np.random.default_rng(args.seed)
        )
    if junctions < 2:
        print(f"    {junctions} road junctions (nodes with three or more outgoing segments): no pair to draw")
    elif len(pairs) < args.pairs:
        print(
            f"    {junctions} road junctions (nodes with three or more outgoing segments); "
            f"{len(pairs)} of {attempts} pairs drawn are joined by a route of at least {args.min_seconds:g} s"
        )
    if not pairs:
        print("\nNo pair analysed, so there is nothing to report. Try a larger extract or a smaller --min-seconds.")
        return 1
    with timer.step("route fragility of every route segment"):
        results = sx.batch_fragility(ch, index, graph, pairs)
    segments = sum(len(r.edge_fragilities) for r in results)
    print(f"    {len(results)} routes, {segments} route segments, each closed in turn")

    # Closing any segment of a stretch of road without junctions in between
    # gives the same detour: report stretches (maximal runs of route segments
    # with equal replacement distance), each with its worst ratio.
    stretches = {}
    segments_without_detour = set()
    for r in results:
        run_start = 0
        edges = r.edge_fragilities
        for i, e in enumerate(edges):
            if math.isinf(e.fragility_ratio):
                segments_without_detour.add((e.source, e.target))
            last = i + 1 == len(edges) or edges[i + 1].replacement_distance != e.replacement_distance
            if last:
                key = (edges[run_start].source, e.target)
                entry = (e.fragility_ratio, e.replacement_distance, r.primary_distance, i + 1 - run_start)
                if key not in stretches or entry[0] > stretches[key][0]:
                    stretches[key] = entry
                run_start = i + 1
    # A route's rating: its worst segment that has a detour (None when no
    # segment has one). The table, the summary and the map's scale use it.
    worst = []
    for r in results:
        ratios = [e.fragility_ratio for e in r.edge_fragilities if math.isfinite(e.fragility_ratio)]
        worst.append(max(ratios) if ratios else None)
    cut_routes = sum(1 for r in results if any(math.isinf(e.fragility_ratio) for e in r.edge_fragilities))

    print(
        f"\n{len(segments_without_detour)} route segments have no detour at all "
        f"(closing one cuts some origin off from its destination); they are counted apart."
    )
    print(f"Routes with such a segment: {cut_routes} of {len(results)} ({100.0 * cut_routes / len(results):.1f} %)")
    print(f"\nThe {args.top} most fragile stretches of road that do have a detour:")
    print(f"  {'ratio':>7}  {'detour s':>8}  {'route s':>7}  {'segments':>8}  from (lat, lon)         to (lat, lon)")
    finite = [kv for kv in stretches.items() if math.isfinite(kv[1][0])]
    for (u, v), (ratio, detour, primary, count) in sorted(finite, key=lambda kv: (-kv[1][0], kv))[: args.top]:
        a, b = coords[u], coords[v]
        print(
            f"  {ratio:7.3f}  {detour:8.1f}  {primary:7.1f}  {count:8d}  "
            f"({a[0]:.5f}, {a[1]:.5f})  ({b[0]:.5f}, {b[1]:.5f})"
        )
    print(
        "  ratio     detour s / route s\n"
        "  detour s  travel time of the whole replacement route, origin to destination, "
        "with the stretch closed\n"
        "  route s   travel time of the route itself\n"
        "  segments  route segments in the stretch (closing any one of them gives this detour)"
    )
    rated = [w for w in worst if w is not None]
    if rated:
        unrated = len(results) - len(rated)
        print(
            f"\nEach route rated by its worst segment that has a detour ({len(rated)} routes"
            + (f"; {unrated} without any such segment" if unrated else "")
            + f"): median {np.median(rated):.3f}, max {max(rated):.3f}"
        )

    with timer.step("draw the map"):
        os.makedirs(os.path.dirname(os.path.abspath(args.map)), exist_ok=True)
        draw_map(args.map, offsets, targets, coords, results, worst, segments_without_detour)
    print(f"\nMap written to {os.path.abspath(args.map)}")
    print(f"Total {sum(t for _, t in timer.steps):.3f} s")
    return 0


if __name__ == "__main__":
    sys.exit(main())
