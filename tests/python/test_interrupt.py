"""Ctrl-C in the long loops: each call below, on an input that keeps it busy
for far longer than the bound, gets SIGINT from another process shortly after
it starts (child_process.interrupt_latency) and must raise KeyboardInterrupt
within LATENCY_BOUND seconds of CPU. Afterwards the graph it was given gives
the distances a grid has, and the same call on a small input agrees with an
oracle of its own (the draws of mt_reference, numpy, plain Dijkstra with the
road removed). Each runs in a child process under an address-space limit.

The bound is the goal for every loop, in CPU time, which a busy machine does
not stretch: the signal is sent, and the latency read, on the process's CPU
clock (of all its threads: edge_betweenness below runs worker threads). The
calls below stop well within it, in 0.01 to 0.25 s of CPU on a developer's
machine (the most when unwinding frees a build's arrays of millions of nodes;
the benchmark bench_interrupt.py measures them)."""

import textwrap

import pytest

from child_process import run_child

LATENCY_BOUND = 0.5

PRELUDE = """
    import resource

    import numpy as np

    import _sontix as sx
    import mt_reference
    from child_process import interrupt_latency

    # Far above what the inputs take (a few hundred MiB for the largest
    # edge list), far below what a runaway allocation would.
    LIMIT = 3 << 30
    resource.setrlimit(resource.RLIMIT_AS, (LIMIT, LIMIT))


    def outgoing(g):
        return [sx.outgoing_edges(g, v) for v in range(g.node_count)]


    def grouped(n, edges):
        # A reference edge list as the graph stores it: grouped by source,
        # each source's edges in list order.
        out = [[] for _ in range(n)]
        for u, v, w in edges:
            out[u].append((v, w))
        return out


    def grid_distances_hold(g, cols):
        # Unit-weight grid: the distance is the Manhattan distance.
        for r, c in [(0, 1), (1, 1), (3, 5), (6, 2)]:
            assert sx.dijkstra_pair(g, 0, r * cols + c) == r + c


    def generators_agree():
        n, extra = 40, 9
        assert outgoing(sx.make_random_graph(n, 60, seed=7)) == grouped(
            n, mt_reference.random_graph_edges(n, 60, 1.0, 100.0, 7)
        )
        assert outgoing(sx.make_tree_with_bridges(n, extra, seed=7)) == grouped(
            n, mt_reference.random_graph_edges(n, n - 1 + extra, 1.0, 50.0, 7)
        )
        targets = [[t for t, _ in edges] for edges in outgoing(sx.make_grid_graph(2, 3))]
        assert targets == [[1, 3], [0, 2, 4], [1, 5], [0, 4], [1, 3, 5], [2, 4]]


    def small_grid(side):
        return sx.make_grid_graph(side, side)


    def adjacency(g):
        a = np.zeros((g.node_count, g.node_count))
        for u in range(g.node_count):
            for t, _ in sx.outgoing_edges(g, u):
                a[u, t] = 1.0
        return a
"""

# name: (setup, call, CPU seconds before the signal, check afterwards). The
# signal comes where the call would run longest without a check: early for
# most, inside the first source's search for betweenness.
CASES = {
    "make_random_graph": ("", "sx.make_random_graph(2_000_000, 12_000_000)", 0.2, "generators_agree()"),
    "make_tree_with_bridges": ("", "sx.make_tree_with_bridges(3_000_000, 1_000_000)", 0.2, "generators_agree()"),
    "make_grid_graph": ("", "sx.make_grid_graph(2000, 2000)", 0.2, "generators_agree()"),
    "hershberger_suri": (
        "g = sx.make_grid_graph(1500, 1500)",
        "sx.hershberger_suri(g, 0, g.node_count - 1)",
        0.2,
        """
        grid_distances_hold(g, 1500)
        # On a 3 x 3 grid every route edge has a detour as long as the route
        # (brute force: the graph rebuilt without that road).
        small = small_grid(3)
        r = sx.hershberger_suri(small, 0, 8)
        edges = [(u, t, w) for u in range(9) for t, w in sx.outgoing_edges(small, u)]
        for e in r.edge_fragilities:
            kept = [x for x in edges if {x[0], x[1]} != {e.source, e.target}]
            assert e.replacement_distance == sx.dijkstra_pair(sx.Graph.from_edges(9, kept), 0, 8) == 4.0
        """,
    ),
    "dijkstra_pair": (
        # Random edges: the search touches memory all over, as on a large
        # road graph read in file order.
        """
        g = sx.make_random_graph(2_000_000, 5_000_000, seed=1)
        near = {t: sx.dijkstra_pair(g, 0, t) for t, _ in sx.outgoing_edges(g, 0)}
        """,
        "sx.dijkstra_pair(g, 0, g.node_count - 1)",
        0.2,
        """
        assert near and {t: sx.dijkstra_pair(g, 0, t) for t in near} == near
        small = small_grid(7)
        grid_distances_hold(small, 7)
        """,
    ),
    "edge_betweenness": (
        """
        g = sx.make_grid_graph(2000, 2000)
        config = sx.BetweennessConfig()
        config.sample_sources = 2
        small = small_grid(4)
        before = sx.edge_betweenness(small).edge_scores
        """,
        "sx.edge_betweenness(g, config)",
        1.0,
        """
        grid_distances_hold(g, 2000)
        assert sx.edge_betweenness(small).edge_scores == before
        """,
    ),
    "natural_connectivity": (
        "g = sx.make_grid_graph(2000, 2000)",
        "sx.natural_connectivity(g, 2, 5)",
        0.2,
        """
        grid_distances_hold(g, 2000)
        # Up to 64 nodes the value is exact: ln(mean(exp(eigenvalues of A))).
        small = small_grid(5)
        expected = np.log(np.mean(np.exp(np.linalg.eigvalsh(adjacency(small)))))
        assert abs(sx.natural_connectivity(small) - expected) < 1e-9
        """,
    ),
    "natural_connectivity, 2,048 Lanczos steps": (
        # Each probe runs its Lanczos steps (about 0.1 s of CPU here), then
        # decomposes their 2,048 x 2,048 tridiagonal matrix: the signal
        # comes after the first probe's steps, so the decomposition must
        # check too.
        "g = sx.make_grid_graph(100, 100)",
        "sx.natural_connectivity(g, 100, 2048)",
        0.5,
        """
        grid_distances_hold(g, 100)
        # All n unit probes and n steps: the quadratures add up to the trace
        # of exp(A) (65 nodes, just past the exact path).
        small = sx.make_grid_graph(5, 13)
        expected = np.log(np.mean(np.exp(np.linalg.eigvalsh(adjacency(small)))))
        assert abs(sx.natural_connectivity(small, 65, 65) - expected) < 1e-9
        """,
    ),
    "algebraic_connectivity": (
        "g = sx.make_grid_graph(2000, 2000)",
        "sx.algebraic_connectivity(g)",
        0.2,
        """
        grid_distances_hold(g, 2000)
        small = small_grid(5)
        a = adjacency(small)
        expected = np.linalg.eigvalsh(np.diag(a.sum(axis=1)) - a)[1]
        assert abs(sx.algebraic_connectivity(small) - expected) < 1e-9
        """,
    ),
    "simplify_graph": (
        "g = sx.make_grid_graph(2000, 2000)",
        "sx.simplify_graph(g)",
        0.4,
        """
        grid_distances_hold(g, 2000)
        # A chain of five nodes keeps its two ends, joined at the chain's length.
        chain = sx.Graph.from_edges(5, [(i, i + 1, 1.0) for i in range(4)] + [(i + 1, i, 1.0) for i in range(4)])
        config = sx.SimplificationConfig()
        config.preserve_bridges = False
        r = sx.simplify_graph(chain, None, None, config)
        assert (r.simplified_nodes, sorted(r.new_to_original)) == (2, [0, 4])
        assert sx.dijkstra_pair(r.graph, 0, 1) == 4.0
        """,
    ),
    "EdgeSampler importance": (
        """
        g = sx.make_grid_graph(2000, 2000)
        sampler = sx.EdgeSampler(g)
        config = sx.SamplerConfig()
        config.strategy = sx.SamplingStrategy.IMPORTANCE_WEIGHTED
        config.target_count = 1_000_000
        config.weights = [1.0] * g.edge_count
        few = sx.SamplerConfig()
        few.strategy = sx.SamplingStrategy.IMPORTANCE_WEIGHTED
        few.target_count = 3
        few.weights = [0.0] * 10 + [1.0] * 3 + [0.0] * (g.edge_count - 13)
        """,
        "sampler.sample(config)",
        0.2,
        """
        grid_distances_hold(g, 2000)
        # Only three edges weigh anything: those three are drawn.
        assert sorted(sampler.sample(few)) == [10, 11, 12]
        """,
    ),
    "extract_subgraph, comb-shaped boundary": (
        # 140,000 scattered nodes and a comb of 4,000 teeth that each span
        # the whole height: every band of the ring's index lists all 8,000
        # tooth sides, so each node's test reads them all: the checks must
        # come by the work of the tests, not once per 65,536 nodes (a second
        # of CPU apart here).
        """
        import tempfile
        from pathlib import Path

        from graph_files import graph_with_coords
        from area_graphs import polygon

        n = 140_000
        rng = np.random.default_rng(1)
        coords = np.column_stack([rng.uniform(0.01, 0.99, n), rng.uniform(0.01, 0.99, n)])
        g, _ = graph_with_coords(Path(tempfile.mkdtemp()), n, [], coords)


        def comb(teeth):
            points = []
            for k in range(teeth):
                points += [(0.0, k / teeth), (1.0, k / teeth), (1.0, (k + 0.5) / teeth), (0.0, (k + 0.5) / teeth)]
            return polygon(points + [(-0.1, 1.0), (-0.1, 0.0)])


        boundary = comb(4000)
        """,
        "sx.extract_subgraph(g, boundary)",
        0.05,
        """
        # A comb of 50 teeth holds the nodes in the first half of each tooth.
        expected = np.flatnonzero(np.modf(coords[:, 1] * 50)[0] < 0.5)
        assert sorted(sx.extract_subgraph(g, comb(50)).new_to_original) == expected.tolist()
        """,
    ),
    "build_ch": (
        "g = sx.make_grid_graph(2000, 2000)",
        "sx.build_ch(g)",
        0.2,
        """
        grid_distances_hold(g, 2000)
        small = small_grid(6)
        assert sx.validate(small, sx.CHQuery(sx.build_ch(small)), "exhaustive").passed
        """,
    ),
}


@pytest.mark.parametrize("name", CASES)
def test_long_call_stops_at_ctrl_c_within_the_cpu_bound(name):
    setup, call, delay, after = CASES[name]
    code = (
        textwrap.dedent(PRELUDE)
        + textwrap.dedent(setup)
        + f"\nprint('latency', interrupt_latency(lambda: {call}, {delay}))\n"
        + textwrap.dedent(after)
        + "\nprint('usable')\n"
    )
    lines = run_child(code).split("\n")
    assert lines[0].startswith("latency ") and lines[0] != "latency finished", lines[0]
    assert float(lines[0].split()[1]) < LATENCY_BOUND, (name, lines[0])
    assert lines[1] == "usable"


def test_a_handler_that_needs_the_checksum_being_computed_computes_it_again():
    # The checksum that pairs an assignment with its graph is computed in a
    # pass that checks for Ctrl-C, and so runs signal handlers. A handler
    # calling a function that needs the same checksum (of a graph not asked
    # before) computes it itself instead of waiting for the pass it
    # interrupted, which could never end. The summary asks for the checksum
    # first thing, so every handler run of the call runs inside that pass.
    out = run_child(
        """
        import _sontix as sx
        from child_process import during

        g0, g1 = sx.make_grid_graph(1000, 1000), sx.make_grid_graph(1000, 1000)
        region = sx.RegionSpec()
        region.region_id = "all"
        a = sx.assign_nodes_to_regions(g0, [region])
        calls, nested = [], []

        def handler(signum, frame):
            if not calls:  # once: the nested call runs handlers too
                calls.append(1)
                nested.append(sx.summarize_border_edges(g1, a).unassigned_edges)

        outer = during(lambda: sx.summarize_border_edges(g1, a), handler, 0.001, 0.001)
        print(len(nested), nested[0] == outer.unassigned_edges)
    """,
    )
    assert out.split() == ["1", "True"]


def test_a_handler_that_pairs_the_hierarchy_being_paired_pairs_it_again():
    # The first pairing of a loaded hierarchy with a graph matches its arcs
    # in a pass that checks for Ctrl-C. A handler pairing the same hierarchy
    # matches the arcs itself instead of waiting for the pairing it
    # interrupted, which cannot go on before the handler returns. The timer
    # starts inside the outer call's pairing: on a tree of 100,000 nodes it
    # takes about a tenth of a second.
    out = run_child(
        """
        import os
        import tempfile

        import _sontix as sx
        from child_process import during

        g = sx.make_tree_with_bridges(100_000, 0, seed=3)
        path = os.path.join(tempfile.mkdtemp(), "tree.sxch")
        sx.build_ch(g).save(path)
        loaded = sx.CH.load(path)
        index = sx.ShortcutIndex(loaded)
        last = g.node_count - 1
        calls, nested = [], []

        def handler(signum, frame):
            if not calls:
                calls.append(1)
                nested.append(sx.route_fragility(loaded, index, g, 0, last).primary_distance)

        outer = during(lambda: sx.route_fragility(loaded, index, g, 0, last), handler, 0.002, 0.001)
        print(nested == [outer.primary_distance] == [sx.dijkstra_pair(g, 0, last)])
    """,
    )
    assert out.split() == ["True"]


def test_during_runs_the_handler_inside_the_call_only():
    # The helper the disturbance tests rely on: a handler run means a run
    # inside the call. sum() over a range never looks at signals, so every
    # alarm of its few tenths of a second is taken as it returns, at the
    # call's own instruction, where the handler must not run (a test could
    # then pass without disturbing anything); a call of the module checks,
    # and the handler runs inside it, with the call still to finish.
    out = run_child(
        """
        import _sontix as sx
        from child_process import during

        def runs(call):
            seen = []
            result = during(call, lambda signum, frame: seen.append(signum), 0.001, 0.001)
            return result, len(seen)

        print(runs(lambda: sum(range(3 * 10**7))))
        g = sx.make_grid_graph(100, 100)
        q = sx.CHQuery(sx.build_ch(g))
        total, seen = runs(lambda: q.distance_matrix(list(range(10_000)), [0, 9_999]))
        print(seen > 0)
    """,
    )
    n = 3 * 10**7
    assert out.split("\n")[:2] == [f"({n * (n - 1) // 2}, 0)", "True"]
