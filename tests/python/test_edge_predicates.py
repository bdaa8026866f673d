"""Python callables as edge predicates: classify_bridges takes what the
callable returns by its Python truth value, as the builtin filter() does,
and every exception raised by the call or by the result's __bool__ or
__len__ reaches the caller unchanged. The bridges are checked against
networkx (bridge_reference.oracle_bridges) for the mask the truth values give."""

import random

import numpy as np
import pytest

import _sontix as sx
from bridge_reference import arcs_of, oracle_bridges
from random_graphs import bridged_multigraph


class Truth:
    """Truth through __bool__."""

    def __init__(self, value):
        self.value = value

    def __bool__(self):
        return self.value


class Sized:
    """Truth through __len__ only (no __bool__)."""

    def __init__(self, size):
        self.size = size

    def __len__(self):
        return self.size


# (name, result for a kept edge, result for a dropped edge)
RESULTS = [
    ("bool", True, False),
    ("str", "keep", ""),
    ("bytes", b"\x00", b""),
    ("None and an object", object(), None),
    ("NumPy bool", np.True_, np.False_),
    ("NumPy int", np.int64(7), np.int64(0)),
    ("NumPy one-element array", np.array([2.5]), np.array([0.0])),
    ("int", 2, 0),
    ("float", 0.5, 0.0),
    ("list", [0], []),
    ("tuple", (None,), ()),
    ("dict", {0: 0}, {}),
    ("__bool__", Truth(True), Truth(False)),
    ("__len__", Sized(3), Sized(0)),
]


@pytest.fixture(scope="module")
def graphs():
    return [bridged_multigraph(40, 50, seed) for seed in range(3)] + [sx.make_tree_with_bridges(60, 8, 5)]


@pytest.mark.parametrize("name, kept, dropped", RESULTS, ids=[r[0] for r in RESULTS])
def test_results_count_by_their_truth_value(graphs, name, kept, dropped):
    assert bool(kept) and not bool(dropped)
    for i, graph in enumerate(graphs):
        rng = random.Random(i)
        mask = [rng.random() < 0.8 for _ in range(graph.edge_count)]
        arcs = arcs_of(graph)
        whole = set(oracle_bridges(graph.node_count, arcs))
        expected = oracle_bridges(graph.node_count, arcs, lambda e: mask[e])
        c = sx.classify_bridges(graph, lambda e: kept if mask[e] else dropped)
        assert c.bridges == expected, name
        assert c.types == [sx.BridgeType.STRUCTURAL if b in whole else sx.BridgeType.FILTER_INDUCED for b in expected]
        # filter() over the edge ids with the same callable keeps the same edges.
        assert list(filter(lambda e: kept if mask[e] else dropped, range(graph.edge_count))) == [
            e for e in range(graph.edge_count) if mask[e]
        ]


class RaisingBool:
    def __init__(self, error):
        self.error = error

    def __bool__(self):
        raise self.error


class RaisingLen:
    def __init__(self, error):
        self.error = error

    def __len__(self):
        raise self.error


class WrongBool:
    def __bool__(self):
        return 1


class Stop(BaseException):
    """Not an Exception: must not be caught on the way."""


def python_error(make_result):
    """The exception Python itself raises when it takes the truth value."""
    try:
        bool(make_result())
    except BaseException as e:
        return type(e), str(e)
    raise AssertionError("no exception")


@pytest.mark.parametrize(
    "error", [KeyError("edge 3"), ValueError("bad"), Stop("stop")], ids=["KeyError", "ValueError", "BaseException"]
)
@pytest.mark.parametrize("wrap", [None, RaisingBool, RaisingLen], ids=["the call", "__bool__", "__len__"])
def test_exceptions_reach_the_caller_unchanged(wrap, error):
    graph = bridged_multigraph(10, 12, 2)

    def predicate(e):
        if e != 3:
            return True
        if wrap is None:
            raise error
        return wrap(error)

    with pytest.raises(type(error)) as info:
        sx.classify_bridges(graph, predicate)
    assert info.value is error


@pytest.mark.parametrize("result", [lambda: np.array([1, 2]), WrongBool], ids=["NumPy array", "int from __bool__"])
def test_errors_python_raises_for_the_truth_value_arrive_as_python_raises_them(result):
    graph = bridged_multigraph(10, 12, 2)
    kind, message = python_error(result)
    with pytest.raises(kind) as info:
        sx.classify_bridges(graph, lambda e: result() if e == 3 else True)
    assert str(info.value) == message
