"""Hostile callers: calls that could crash the interpreter, each run in a
child process so that a crash fails the test instead of the test run."""

import math

import pytest

from child_process import run_child

# ---------------------------------------------------------------- lists changed while they convert


def test_from_edges_survives_a_conversion_that_empties_the_list():
    out = run_child("""
        import _sontix as sx

        class ClearsOnIndex:
            def __index__(self):
                L.clear()
                return 0

        L = [(ClearsOnIndex(), 1, 1.0), (1, 2, 1.0)] * 3
        print(sx.Graph.from_edges(3, L))

        class ClearsOnFloat:
            def __float__(self):
                M.clear()
                return 2.0

        M = [(0, 1, ClearsOnFloat()), (1, 2, 1.0)] * 3
        print(sx.Graph.from_edges(3, M))

        class ClearsOnIter:  # not a tuple: turned into one through __iter__
            def __iter__(self):
                N.clear()
                return iter((0, 2, 1.5))

        N = [ClearsOnIter(), (1, 2, 1.0)] * 3
        print(sx.Graph.from_edges(3, N))
    """)
    # The edges are those of the list as it was passed.
    assert out.split("\n")[:3] == ["Graph(nodes=3, edges=6)"] * 3


def test_list_arguments_survive_a_conversion_that_empties_the_list():
    out = run_child("""
        import _sontix as sx

        g = sx.make_grid_graph(3, 3)
        ch = sx.build_ch(g)
        q = sx.CHQuery(ch)
        idx = sx.ShortcutIndex(ch)

        class Clears:
            def __init__(self, target, value):
                self.target, self.value = target, value
            def __index__(self):
                self.target.clear()
                return self.value

        def attempt(call, items):
            L = []
            L[:] = [item(L) if callable(item) else item for item in items]
            try:
                call(L)
                print("returned")
            except IndexError:
                print("IndexError")

        attempt(lambda L: q.distance_matrix(L, [8]), [lambda L: Clears(L, 0), 1, 2, 3])
        attempt(lambda L: sx.batch_fragility(ch, idx, g, L), [lambda L: (Clears(L, 0), 8), (1, 2), (2, 3)])
        attempt(lambda L: sx.BlockedCHQuery(ch, idx, g).distance_blocking(0, 8, L),
                [lambda L: (Clears(L, 0), 1), (1, 2), (2, 5)])
    """)
    assert len(out.split()) == 3


# ---------------------------------------------------------------- objects whose __init__ never ran


def test_objects_made_without_init_are_refused_everywhere():
    # Every property (read and write), method and repr of every registered
    # class on an object made by Cls.__new__(Cls), and every function with
    # such an object in each place where it takes one of the module's
    # classes, raises TypeError. Arguments load left to right and the
    # uninitialised one raises while loading, so the arguments before it
    # only need to convert. The tables come from the module itself: classes
    # and functions added later are checked too.
    out = run_child("""
        import inspect
        import re

        import _sontix as sx

        def signatures(doc):
            # (name, [(parameter, annotation), ...]) of each overload.
            found = []
            for m in re.finditer(r"^(?:\\d+\\. )?(\\w+)\\((.*)\\) -> ", doc or "", re.M):
                params, depth, current = [], 0, ""
                for ch in m.group(2) + ",":
                    if ch == "," and depth == 0:
                        if current.strip():
                            name, _, annotation = current.strip().partition(": ")
                            params.append((name, annotation.split(" = ")[0]))
                        current = ""
                        continue
                    depth += ch in "[(" and 1 or ch in "])" and -1 or 0
                    current += ch
                found.append((m.group(1), params))
            return found

        def dummy(annotation):
            # A value that converts, so that loading goes on to the next
            # argument (None does for the module's classes).
            for prefix, value in (("list[", []), ("dict[", {}), ("set[", set()), ("numpy.ndarray", [])):
                if annotation.startswith(prefix):
                    return value
            return {"int": 0, "float": 0.0, "bool": False, "str": "x"}.get(annotation)

        def uninitialised(annotation):
            cls = getattr(sx, annotation[len("_sontix."):].split(".")[0], None)
            for part in annotation[len("_sontix."):].split(".")[1:]:
                cls = getattr(cls, part)
            return cls.__new__(cls)

        def refused(call):
            try:
                call()
            except TypeError as e:
                return "not initialised" in str(e)
            return False

        problems, checked = [], 0

        def check_class(qualname, cls):
            global checked
            bad = cls.__new__(cls)
            for member, value in vars(cls).items():
                if isinstance(value, property) and not member.startswith("__"):
                    checked += 1
                    if not refused(lambda: getattr(bad, member)):
                        problems.append(f"{qualname}.{member}: read")
                    if value.fset is not None:
                        for _, params in signatures(value.fset.__doc__)[:1]:
                            arg = dummy(params[1][1])
                            if not refused(lambda: setattr(bad, member, arg)):
                                problems.append(f"{qualname}.{member}: write")
                elif member in ("__init__", "_pybind11_conduit_v1_") or isinstance(value, staticmethod):
                    continue
                elif callable(value) and (not member.startswith("__")
                                          or member in ("__repr__", "__int__", "__index__", "__hash__", "__eq__")):
                    for _, params in signatures(value.__doc__)[:1]:
                        checked += 1
                        args = [dummy(a) for _, a in params[1:]]
                        if hasattr(cls, "__members__") and args:  # an enum compared with one of its values
                            args = [next(iter(cls.__members__.values()))]
                        if not refused(lambda: getattr(bad, member)(*args)):
                            problems.append(f"{qualname}.{member}: call")
            # A Python subclass made the same way.
            readable = [m for m, v in vars(cls).items() if isinstance(v, property) and not m.startswith("__")]
            if readable and not hasattr(cls, "__members__"):
                sub = type("Sub", (cls,), {})
                bad_sub = sub.__new__(sub)
                if not refused(lambda: getattr(bad_sub, readable[0])):
                    problems.append(f"{qualname}: subclass")
            for member, value in vars(cls).items():
                if inspect.isclass(value) and value.__module__ == "_sontix" and member != "__class__":
                    check_class(f"{qualname}.{member}", value)

        classes = 0
        for name, cls in sorted(vars(sx).items()):
            if inspect.isclass(cls):
                classes += 1
                check_class(name, cls)

        for name, function in sorted(vars(sx).items()):
            if not callable(function) or inspect.isclass(function):
                continue
            for _, params in signatures(function.__doc__):
                for i, (_, annotation) in enumerate(params):
                    if not annotation.startswith("_sontix."):
                        continue
                    args = [dummy(a) for _, a in params]
                    args[i] = uninitialised(annotation)
                    checked += 1
                    if not refused(lambda: function(*args)):
                        problems.append(f"{name}: argument {i}")
        print(classes, checked)
        print("\\n".join(problems))
    """)
    lines = out.strip().split("\n")
    classes, checked = map(int, lines[0].split())
    assert classes >= 40 and checked >= 200
    assert lines[1:] == []


# ---------------------------------------------------------------- Ctrl-C


def test_long_calls_stop_at_ctrl_c_and_leave_their_arguments_usable():
    # Each call would run for minutes; SIGINT comes from another process 0.2 s
    # of CPU into it (child_process.interrupt_latency; edge_betweenness,
    # batch_fragility and the parallel build run worker threads, whose CPU
    # time counts too). The CPU time from the signal to the KeyboardInterrupt
    # must stay below 0.5 s, a figure that a busy machine does not stretch
    # (test_interrupt.py has more calls and the margin), and every object the
    # calls were given must still give right answers afterwards.
    out = run_child(
        """
        import _sontix as sx
        from child_process import interrupt_latency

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

        calls = {
            "edge_betweenness": lambda: sx.edge_betweenness(grid),
            "validate": lambda: sx.validate(grid, q, "sampled", 2**32 - 1),
            "validate_fragility": lambda: sx.validate_fragility(ch, idx, grid, 2**32 - 1),
            "validate_shortcut_interaction": lambda: sx.validate_shortcut_interaction(ch, idx, grid, 2**32 - 1),
            "kirchhoff_index": lambda: sx.kirchhoff_index(grid, probes),
            "natural_connectivity": lambda: sx.natural_connectivity(grid, 2**32 - 1, 50),
            "batch_fragility": lambda: sx.batch_fragility(ch, idx, grid, pairs),
            "build_ch": lambda: sx.build_ch(big),
            "build_ch_with_config(parallel)": lambda: sx.build_ch_with_config(big, parallel),
        }
        for name, call in calls.items():
            print(name, interrupt_latency(call))

        # Everything given is intact.
        for s, t in [(0, n - 1), (75, 22000), (12345, 678)]:
            assert q.distance(s, t) == sx.dijkstra_pair(grid, s, t)
        assert sx.validate(grid, q, "sampled", 300).passed
        assert sx.validate_fragility(ch, idx, grid, 3).passed
        r = sx.route_fragility(ch, idx, grid, 0, n - 1)
        assert r.valid() and len(r.edge_fragilities) == 298
        assert sx.batch_fragility(ch, idx, grid, [(0, n - 1)])[0].primary_distance == 298.0
        print("intact")
    """,
    )
    lines = out.split("\n")
    assert "intact" in lines
    latencies = dict(line.rsplit(" ", 1) for line in lines if line and line != "intact")
    assert len(latencies) == 9
    for name, value in latencies.items():
        assert value != "finished", name
        assert float(value) < 0.5, (name, value)


# ---------------------------------------------------------------- objects that must belong together


def test_a_hierarchy_meets_only_its_own_graph():
    import random

    import _sontix as sx

    # A hierarchy and index of one 16-node graph are refused with an
    # edgeless graph of 16 nodes, where the answer would be inf and the
    # hierarchy's arcs would give 6.0.
    g = sx.make_grid_graph(4, 4)
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    empty = sx.Graph.from_edges(16, [])
    with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
        sx.route_fragility(ch, idx, empty, 0, 15)

    # Random combinations of equal-size graphs: every mismatched pairing is
    # refused by every call that takes a hierarchy (or its query) and a
    # graph; a graph equal to the hierarchy's own is accepted.
    rng = random.Random(4)
    graphs = [sx.make_random_graph(30, 60, 1.0, 9.0, seed) for seed in range(5)]
    graphs.append(sx.make_grid_graph(5, 6))
    hierarchies = [sx.build_ch(h) for h in graphs]
    calls = [
        lambda c, i, h: sx.route_fragility(c, i, h, 0, 29),
        lambda c, i, h: sx.batch_fragility(c, i, h, [(0, 29)]),
        lambda c, i, h: sx.validate_fragility(c, i, h, 3),
        lambda c, i, h: sx.validate_shortcut_interaction(c, i, h, 3),
        lambda c, i, h: sx.BlockedCHQuery(c, i, h),
        lambda c, i, h: sx.validate(h, sx.CHQuery(c), "sampled", 10),
        lambda c, i, h: sx.simplify_graph(h, c, i),
    ]
    for _ in range(40):
        a, b = rng.randrange(len(graphs)), rng.randrange(len(graphs))
        c = hierarchies[a]
        i = sx.ShortcutIndex(c)
        for call in calls:
            if a == b:
                call(c, i, graphs[b])
            else:
                with pytest.raises(ValueError):
                    call(c, i, graphs[b])
    # An equal graph built separately is the same graph.
    twin = sx.make_grid_graph(4, 4)
    assert sx.route_fragility(ch, idx, twin, 0, 15).primary_distance == 6.0


def test_a_hierarchy_read_from_a_file_is_paired_with_the_graph_of_its_arcs(tmp_path):
    import _sontix as sx

    g = sx.make_grid_graph(4, 4)
    path = str(tmp_path / "g.sxch")
    sx.build_ch(g).save(path)
    loaded = sx.CH.load(path)
    idx = sx.ShortcutIndex(loaded)
    # The file keeps no trace of the graph, but its original arcs carry the
    # graph's edges: a graph of another size, or of the same size without
    # those edges, is refused; an equal grid built separately is the same
    # graph.
    with pytest.raises(ValueError):
        sx.route_fragility(loaded, idx, sx.make_grid_graph(4, 5), 0, 15)
    with pytest.raises(ValueError, match="not the one the hierarchy was built on"):
        sx.route_fragility(loaded, idx, sx.Graph.from_edges(16, []), 0, 15)
    assert sx.route_fragility(loaded, idx, g, 0, 15).primary_distance == 6.0
    assert sx.route_fragility(loaded, idx, sx.make_grid_graph(4, 4), 0, 15).primary_distance == 6.0


# ---------------------------------------------------------------- arrays in another byte order


def test_arrays_in_another_byte_order_are_converted():
    import numpy as np

    import _sontix as sx

    offsets = [0, 2, 3, 3]
    targets = [1, 2, 2]
    weights = [1.5, 2.5, 4.0]
    expected = [sx.outgoing_edges(sx.Graph(offsets, targets, weights), v) for v in range(3)]
    for order in (">", "<", "="):
        for width in ("u2", "u4", "u8", "i4", "f8"):
            g = sx.Graph(
                np.array(offsets, order + width), np.array(targets, order + width), np.array(weights, order + "f8")
            )
            assert [sx.outgoing_edges(g, v) for v in range(3)] == expected, (order, width)
    # One big-endian target 1 on a graph of 2 nodes.
    g = sx.Graph([0, 1, 1], np.array([1], ">u2"), [1.0])
    assert sx.outgoing_edges(g, 0) == [(1, 1.0)]
    q = sx.CHQuery(sx.build_ch(g))
    assert q.distance_matrix(np.array([0], ">u4"), np.array([1], ">i8")).tolist() == [[1.0]]


# ---------------------------------------------------------------- zero-length routes


def test_a_zero_length_route_with_a_zero_length_detour_has_ratio_one():
    import _sontix as sx

    # 0 -0-> 1 -0-> 2 -0-> 3, with 0 -0-> 4 -0-> 2 beside the first two edges.
    g = sx.Graph.from_edges(5, [(0, 1, 0.0), (1, 2, 0.0), (0, 4, 0.0), (4, 2, 0.0), (2, 3, 0.0)])
    ch = sx.build_ch(g)
    idx = sx.ShortcutIndex(ch)
    for r in (
        sx.route_fragility(ch, idx, g, 0, 3),
        sx.batch_fragility(ch, idx, g, [(0, 3)])[0],
        sx.hershberger_suri(g, 0, 3),
        sx.bernstein_approx(g, 0, 3),
    ):
        assert [e.fragility_ratio for e in r.edge_fragilities] == [1.0, 1.0, float("inf")]
        assert r.bottleneck_index() == 2


# ---------------------------------------------------------------- options


def test_validators_refuse_unknown_modes_and_bad_tolerances():
    import _sontix as sx

    g = sx.make_grid_graph(3, 3)
    ch = sx.build_ch(g)
    q = sx.CHQuery(ch)
    idx = sx.ShortcutIndex(ch)
    for mode in ("Exhaustive", "sample", ""):
        with pytest.raises(ValueError, match="mode must be 'exhaustive' or 'sampled'"):
            sx.validate(g, q, mode)
    assert sx.validate(g, q, "exhaustive").pairs_tested == 72
    for tolerance in (-1e-9, math.nan):
        for validator in (sx.validate_fragility, sx.validate_shortcut_interaction):
            with pytest.raises(ValueError, match="tolerance"):
                validator(ch, idx, g, 5, tolerance)


def test_counts_that_could_only_repeat_work_are_bounded():
    import numpy as np

    import _sontix as sx

    # 2**32 - 1 sampled pairs on 16 nodes would run for hours: from 240
    # pairs on, every ordered pair is tested once. In a child
    # process, whose timeout ends a run that repeats work again (a guard
    # against hanging the suite, not a measure of speed).
    out = run_child(
        """
        import _sontix as sx

        g = sx.make_random_graph(16, 30, seed=2)
        ch = sx.build_ch(g)
        q = sx.CHQuery(ch)
        idx = sx.ShortcutIndex(ch)
        for pairs in (240, 2**32 - 1):
            r = sx.validate(g, q, "sampled", pairs)
            assert repr(r) == "ValidationReport(passed=True, tested=240, mismatches=0)"
        assert sx.validate(g, q, "sampled", 239).pairs_tested == 239
        for validator in (sx.validate_fragility, sx.validate_shortcut_interaction):
            r = validator(ch, idx, g, 2**32 - 1)
            assert r.passed and r.pairs_tested == 240  # a connected graph: every pair has a route
        print("bounded")
    """,
    )
    assert out.split() == ["bounded"]

    # Kirchhoff probes and natural-connectivity probes from n on: the n unit
    # vectors, exact (with at least n Lanczos steps) and the same for every
    # larger count.
    h = sx.make_random_graph(70, 150, seed=5)
    edges = [(u, t) for u in range(70) for t, _ in sx.outgoing_edges(h, u)]
    a = np.zeros((70, 70))
    for u, v in edges:
        a[u, v] = a[v, u] = 1.0
    lam = np.linalg.eigvalsh(np.diag(a.sum(axis=1)) - a)
    exact_kirchhoff = 70 * sum(1 / x for x in lam if x > 1e-10)
    config = sx.KirchhoffConfig()
    for probes in (70, 2**32 - 1):
        config.num_probes = probes
        assert sx.kirchhoff_index(h, config) == pytest.approx(exact_kirchhoff, rel=1e-9)
    exact_natural = np.log(np.exp(np.linalg.eigvalsh(a)).sum() / 70)
    for probes in (70, 2**32 - 1):
        assert sx.natural_connectivity(h, probes, 2**32 - 1) == pytest.approx(exact_natural, rel=1e-9)

    # Counts of 0 that would give NaN or -inf name the option; up to 64 nodes
    # the estimates are not used and 0 is accepted.
    config.num_probes = 0
    with pytest.raises(ValueError, match="num_probes"):
        sx.kirchhoff_index(h, config)
    with pytest.raises(ValueError, match="num_probes"):
        sx.natural_connectivity(h, 0, 50)
    with pytest.raises(ValueError, match="lanczos_steps"):
        sx.natural_connectivity(h, 20, 0)
    small = sx.make_grid_graph(8, 8)
    assert sx.kirchhoff_index(small, config) > 0
    assert math.isfinite(sx.natural_connectivity(small, 0, 0))


def test_pickling_by_the_base_type_raises_instead_of_ending_the_process():
    # Pickle protocols 0 and 1 rebuild an object through the first base of
    # its class that is not a Python class: pybind11's base type, for every
    # object of the module. Pickling so, calling that base or calling a
    # Python subclass of it raises TypeError, where a C++ exception thrown
    # out of the base's constructor (a C slot) would abort the interpreter.
    out = run_child(
        """
        import pickle
        import _sontix as sx

        objects = [sx.Coord(1.0, 2.0), sx.SelectionStrategy.MONTE_CARLO, sx.make_grid_graph(2, 2), sx.Polygon()]
        base = type(objects[0]).__mro__[1]

        class Sub(base):
            pass

        calls = [lambda o=o, p=p: pickle.dumps(o, protocol=p) for o in objects for p in (0, 1)]
        calls += [lambda: base(), lambda: Sub(), lambda: base.__new__(base)]
        for call in calls:
            try:
                call()
                print("made")
            except TypeError:
                print("TypeError")
        # Members still pickle by value from protocol 2 on.
        member = sx.SelectionStrategy.MONTE_CARLO
        print(pickle.loads(pickle.dumps(member, protocol=2)) == member)
        """
    )
    assert out.split() == ["TypeError"] * 11 + ["True"]


def test_assigning_an_objects_class_raises_instead_of_ending_the_process():
    # Every class of the module has pybind11's one memory layout, so Python
    # alone would let an object's __class__ be set to another class of the
    # module: its methods would then take the value inside for one of theirs
    # (a graph read as a shortcut index, a polygon's vertices freed as a
    # config), crashing the interpreter or answering from foreign memory.
    # Such an assignment raises TypeError.
    out = run_child(
        """
        import _sontix as sx

        class PyGraph(sx.Graph):
            pass

        class PyIndex(sx.ShortcutIndex):
            pass

        class Plain:
            pass

        g = sx.make_grid_graph(3, 3)
        ch = sx.build_ch(g)
        sub = PyGraph.__new__(PyGraph)
        cases = [
            (g, sx.ShortcutIndex), (g, PyGraph), (sx.ShortcutIndex(ch), sx.Graph), (sx.Polygon(), sx.ViaPathConfig),
            (sx.Coord(1.0, 2.0), Plain), (sx.SelectionStrategy.MONTE_CARLO, sx.RecomputeMode), (sub, PyIndex),
        ]
        for obj, other in cases:
            try:
                obj.__class__ = other
                print("assigned")
            except TypeError:
                print("TypeError", obj.__class__ is type(obj))
        try:
            object.__setattr__(g, "__class__", sx.CH)
            print("assigned")
        except TypeError:
            print("TypeError", g.__class__ is sx.Graph)
        print(repr(g), sx.outgoing_edges(g, 4), isinstance(sub, sx.Graph))
        """
    )
    assert out.split("\n")[:-1] == ["TypeError True"] * 8 + [
        "Graph(nodes=9, edges=24) [(1, 1.0), (3, 1.0), (5, 1.0), (7, 1.0)] True"
    ]
