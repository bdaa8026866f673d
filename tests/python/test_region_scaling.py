"""Region assignment with many regions: memory that grows with the regions,
not with their square (copies of one region, boxes that cover one another),
results equal to shapely's point-in-polygon taking the first region in list
order, and Ctrl-C that stops a long assignment at once. Each runs in a child
process under an address-space limit, so that memory growing with the
square of the regions fails with MemoryError instead of taking the
machine's memory."""

import textwrap

from child_process import run_child

CHILD_PRELUDE = """
    import resource

    import numpy as np
    import shapely
    from child_process import interrupt_latency

    import _sontix as sx

    # Far above what the assignments below need (tens of MiB), far below what
    # a structure quadratic in the regions would take (gigabytes).
    LIMIT = 2560 << 20
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


    def points_graph(coords):
        # Edgeless nodes at (lat, lon) rows of `coords`, through a graph file.
        import pathlib
        import tempfile

        from graph_files import graph_with_coords

        folder = pathlib.Path(tempfile.mkdtemp())
        return graph_with_coords(folder, len(coords), [], coords)[0]


    def spec(k, ring):
        s = sx.RegionSpec()
        s.region_id = str(k)
        s.boundary.vertices = [sx.Coord(lat, lon) for lat, lon in ring]
        return s
"""


def run_prelude_child(code):
    """Runs the prelude and `code` in a fresh interpreter; returns its stdout."""
    # Per-thread malloc arenas would reserve address space.
    return run_child(textwrap.dedent(CHILD_PRELUDE) + textwrap.dedent(code), env={"MALLOC_ARENA_MAX": "2"})


def test_many_overlapping_regions_in_linear_memory_equal_shapely_first_match():
    out = run_prelude_child("""
        # 20,000 copies of one square over 25 nodes: the first copy takes all.
        rng = np.random.default_rng(1)
        g = points_graph(rng.uniform(0.0, 1.0, (25, 2)))
        square = [(-1, -1), (-1, 2), (2, 2), (2, -1)]
        a = sx.assign_nodes_to_regions(g, [spec(k, square) for k in range(20000)])
        assert a.region_index == [0] * 25 and a.region_node_counts[:2] == [25, 0], a.region_node_counts[:2]
        print("copies ok")

        # 50,000 five-vertex regions over 20,000 nodes, radii from a
        # thousandth of the area's side to a tenth, and 2% up to twice it:
        # boxes of every size that cover one another, listed from the
        # smallest up (a large region listed early would take every node it
        # covers), and copies of one region spread through the list.
        # shapely's STRtree gives every (node, region) containment.
        count, n = 50_000, 20_000
        lat0, lon0 = rng.uniform(0.0, 1.0, count), rng.uniform(0.0, 1.0, count)
        radius = np.exp(rng.uniform(np.log(0.001), np.log(0.1), count))
        large = rng.random(count) < 0.02
        radius[large] = rng.uniform(0.1, 2.0, int(large.sum()))
        radius.sort()
        angles = np.sort(rng.uniform(0.0, 2 * np.pi, (count, 5)), axis=1)
        lats = lat0[:, None] + radius[:, None] * np.sin(angles)
        lons = lon0[:, None] + radius[:, None] * np.cos(angles)
        copies = rng.choice(count, 500, replace=False)
        lats[copies], lons[copies] = lats[copies[0]], lons[copies[0]]
        regions = [spec(k, zip(lats[k], lons[k])) for k in range(count)]
        coords = rng.uniform(-0.5, 1.5, (n, 2))
        g = points_graph(coords)
        got = np.array(sx.assign_nodes_to_regions(g, regions).region_index)

        polygons = shapely.polygons(np.stack([lons, lats], axis=-1))
        node, region = shapely.STRtree(polygons).query(shapely.points(coords[:, 1], coords[:, 0]),
                                                       predicate="within")
        expected = np.full(n, count, dtype=np.int64)
        np.minimum.at(expected, node, region)
        expected[expected == count] = -1
        assert (got == expected).all(), np.flatnonzero(got != expected)[:10]
        print("random ok", int((expected >= 0).sum()), len(np.unique(expected)))
    """)
    lines = out.splitlines()
    assert lines[0] == "copies ok"
    _, _, assigned, distinct = lines[1].split()
    assert int(assigned) > 15_000 and int(distinct) > 1_000


def test_ctrl_c_stops_an_assignment_that_tests_many_rings_per_node():
    # 20,000 copies of a C-shaped ring over 200,000 nodes in its hollow: every
    # node is in every box and in no ring, so the call would test four
    # billion rings. Another process sends SIGINT 0.2 s of CPU into it
    # (child_process.interrupt_latency; the call runs worker threads, whose CPU
    # time counts too); the KeyboardInterrupt must follow within a generous
    # bound (the benchmark has the exact figures), and the same call runs
    # again on fewer nodes.
    out = run_prelude_child("""
        ring = [(0, 0), (0, 1), (0.05, 1), (0.05, 0.05), (0.95, 0.05), (0.95, 1), (1, 1), (1, 0)]
        rings = [spec(k, ring) for k in range(20000)]
        rng = np.random.default_rng(2)
        g = points_graph(rng.uniform(0.1, 0.9, (200_000, 2)))

        print("latency", interrupt_latency(lambda: sx.assign_nodes_to_regions(g, rings)))

        small = points_graph(rng.uniform(0.1, 0.9, (10, 2)))
        a = sx.assign_nodes_to_regions(small, rings + [spec(20000, [(0, 0), (0, 1), (1, 1), (1, 0)])])
        print("again", a.region_index)
    """)
    lines = out.splitlines()
    assert lines[0].startswith("latency") and lines[0] != "latency finished", lines[0]
    assert float(lines[0].split()[1]) < 2.0, lines[0]
    assert lines[1] == "again " + str([20000] * 10)
