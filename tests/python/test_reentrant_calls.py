"""Calls that start on an object while a call on it runs: from a signal
handler (run by the interrupt check inside long calls), from a Python
subclass method called there, or from another thread while the handler
waits. A query object that keeps a workspace refuses them with
RuntimeError "<class> is already running a call" and the running call ends
with the right answer; objects without such state answer them. Each case
runs in a child process (unguarded, such calls crash the interpreter).

The grid is a unit-weight 100 x 100 grid, so every distance is the
Manhattan distance of the two nodes (the oracle)."""

import os

import pytest

from child_process import run_child

DATA_DIR = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))), "data")

PREAMBLE = """
import threading

import numpy as np
from child_process import during as with_alarm

import _sontix as sx

SIDE = 100
g = sx.make_grid_graph(SIDE, SIDE)
n = g.node_count
ch = sx.build_ch(g)


class Sub(sx.CHQuery):
    def matrix_of_node_0(self):
        return self.distance_matrix([0], [0] * n)


def manhattan(origins, destinations):
    o = np.asarray(origins)[:, None]
    d = np.asarray(destinations)[None, :]
    return (np.abs(o // SIDE - d // SIDE) + np.abs(o % SIDE - d % SIDE)).astype(float)


# The long call: every node but 0 twice, then 0, to one node.
ORIGINS = [v for v in range(n) if v != 0] * 2 + [0]
TARGET = [n // 3]


def during(call, handler):
    # call() with `handler` on SIGALRM, first after 10 ms, then every 2 ms,
    # run only inside the call (child_process.during).
    return with_alarm(call, handler, 0.01, 0.002)


def once(nested, seen):
    # A handler that runs `nested` at its first run and records what came
    # back. Later runs return at once (and during drops those that would
    # come inside `nested`).
    started = []
    def handler(signum, frame):
        if started:
            return
        started.append(True)
        try:
            seen.append(("returned", nested()))
        except RuntimeError as e:
            seen.append(("refused", str(e)))
    return handler


def check_query(q):
    # The query still answers right: matrix, distance and route.
    some = [0, 1, 4999, n - 1, 1234, 0]
    assert (q.distance_matrix(some, some) == manhattan(some, some)).all()
    for s, t in [(0, n - 1), (17, 8000), (5, 5)]:
        d = manhattan([s], [t])[0, 0]
        assert q.distance(s, t) == d
        r = q.route(s, t)
        assert r.distance == d and len(r.path) == d + 1 and (r.path[0], r.path[-1]) == (s, t)
"""

REFUSED = "('refused', 'CHQuery is already running a call')"

# (outer query class, call made from the handler, what the handler sees)
NESTED = {
    "distance_matrix": ("sx.CHQuery", "q.distance_matrix([0], [0] * n)", REFUSED),
    "distance": ("sx.CHQuery", "q.distance(0, n - 1)", REFUSED),
    "route": ("sx.CHQuery", "q.route(0, n - 1)", REFUSED),
    "module route": ("sx.CHQuery", "sx.route(q, 0, n - 1)", REFUSED),
    "validate": ("sx.CHQuery", "sx.validate(g, q, 'sampled', 50)", REFUSED),
    "subclass method": ("Sub", "q.matrix_of_node_0()", REFUSED),
    # Other objects on the same hierarchy have workspaces of their own.
    "another CHQuery": (
        "sx.CHQuery",
        "sx.CHQuery(ch).distance_matrix([0], [0] * n).tolist()",
        "('returned', manhattan([0], [0] * n).tolist())",
    ),
    "a BlockedCHQuery": (
        "sx.CHQuery",
        "sx.BlockedCHQuery(ch, sx.ShortcutIndex(ch), g).distance_blocking(0, n - 1, [(0, 1)])",
        "('returned', 2.0 * (SIDE - 1))",
    ),
}


@pytest.mark.parametrize("outer, nested, expected", NESTED.values(), ids=NESTED.keys())
def test_handler_calls_during_a_matrix(outer, nested, expected):
    out = run_child(
        PREAMBLE
        + f"""
q = {outer}(ch)
seen = []
result = during(lambda: q.distance_matrix(ORIGINS, TARGET), once(lambda: {nested}, seen))
assert seen == [{expected}], seen
assert (result == manhattan(ORIGINS, TARGET)).all()
check_query(q)
print("ok")
"""
    )
    assert out.split() == ["ok"]


def test_validate_leaves_the_query_free_between_its_own_calls():
    # validate(g, q) calls q once per pair; a call from the handler between
    # two of them is answered, and validation goes on unaffected.
    out = run_child(
        PREAMBLE
        + """
q = sx.CHQuery(ch)
seen = []
report = during(lambda: sx.validate(g, q, "sampled", 500),
                once(lambda: (q.distance(0, n - 1), q.distance_matrix([5], [n - 1]).tolist()), seen))
assert seen == [("returned", (2.0 * (SIDE - 1), [[2.0 * (SIDE - 1) - 5]]))], seen
assert report.passed and report.pairs_tested == 500
check_query(q)
print("ok")
"""
    )
    assert out.split() == ["ok"]


# A handler that does not catch: its exception ends the outer call.
ABORTS = {
    "refusal": ("q.distance_matrix([0], [0] * n)", "RuntimeError", "CHQuery is already running a call"),
    "handler's own error": ("(_ for _ in ()).throw(KeyError('stop'))", "KeyError", "'stop'"),
}


@pytest.mark.parametrize("raising, kind, message", ABORTS.values(), ids=ABORTS.keys())
def test_a_call_ended_by_the_handler_leaves_the_query_usable(raising, kind, message):
    out = run_child(
        PREAMBLE
        + f"""
q = sx.CHQuery(ch)
def handler(signum, frame):
    {raising}
try:
    during(lambda: q.distance_matrix(ORIGINS, TARGET), handler)
    print("finished")
except {kind} as e:
    print(str(e))
check_query(q)
assert (q.distance_matrix(ORIGINS, TARGET) == manhattan(ORIGINS, TARGET)).all()
"""
    )
    assert out.strip() == message


def test_another_thread_uses_the_query_while_the_handler_sleeps():
    # The handler waits (releasing the interpreter lock) while the matrix
    # runs, until another thread has called the same query.
    out = run_child(
        PREAMBLE
        + """
q = sx.CHQuery(ch)
asleep, answered = threading.Event(), threading.Event()
seen = []

def other():
    asleep.wait()
    try:
        for call in (lambda: q.distance_matrix([0], [0] * n), lambda: q.distance(0, n - 1),
                     lambda: q.route(0, n - 1)):
            try:
                seen.append(("returned", call()))
            except RuntimeError as e:
                seen.append(("refused", str(e)))
    finally:
        answered.set()

started = []

def handler(signum, frame):
    # Once: the alarm keeps firing until the matrix ends.
    if started:
        return
    started.append(True)
    asleep.set()
    answered.wait()

thread = threading.Thread(target=other)
thread.start()
result = during(lambda: q.distance_matrix(ORIGINS, TARGET), handler)
thread.join()
assert seen == [("refused", "CHQuery is already running a call")] * 3, seen
assert (result == manhattan(ORIGINS, TARGET)).all()
check_query(q)
print("ok")
"""
    )
    assert out.split() == ["ok"]


def test_an_edge_sampler_answers_calls_from_a_handler():
    # The sampler keeps no state between calls: a nested sample is answered,
    # and both samples equal undisturbed ones.
    out = run_child(f"""
import _sontix as sx
from child_process import during

g = sx.load_osm_graph({os.path.join(DATA_DIR, "andorra.osm.pbf")!r}, sx.SpeedProfile.car())
sampler = sx.EdgeSampler(g)

def config(strategy, count, seed):
    c = sx.SamplerConfig()
    c.strategy, c.target_count, c.min_spacing_m, c.seed = strategy, count, 0.0, seed
    return c

outer = config(sx.SamplingStrategy.CLUSTER_DISPERSED, 200, 1)
inner = [config(sx.SamplingStrategy.CLUSTER_DISPERSED, 20, 2), config(sx.SamplingStrategy.UNIFORM_RANDOM, 50, 3)]
seen = []
started = []

def handler(signum, frame):
    if not started:
        started.append(True)
        seen.extend([sampler.sample(c) for c in inner] + [sampler.sample_pairs(inner[1])])

result = during(lambda: sampler.sample(outer), handler, 0.01, 0.002)
assert len(seen) == 3
assert result == sampler.sample(outer)
assert seen == [sampler.sample(c) for c in inner] + [sampler.sample_pairs(inner[1])]
print("ok")
""")
    assert out.split() == ["ok"]
