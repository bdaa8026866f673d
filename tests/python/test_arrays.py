"""The arrays of Graph(offsets, targets, weights), entry by entry.

Each entry of an id array follows the rule of a single id (what Python takes
as an index, not a member of the module's enumerations), plus floats of
whole value, decided on its exact value; each weight follows the rule of a
single float parameter (float() of the entry). So an id is never decided
on a 64-bit float or a NumPy cast of its entry: a value next to a whole
number (np.longdouble(1) + 2**-60, a Decimal, a Fraction) is no id. A
complex is neither id nor weight; numeric strings, bytes, dates and masked
values are refused by kind, and so are NumPy bools as ids (Python's bools
are indexes, and any bool is a weight). An entry's own exception, and
Ctrl-C, reach the caller as they are. Python itself (operator.index,
float(), exact arithmetic) is the oracle."""

import collections
import decimal
import fractions
import math
import operator
import textwrap

import numpy as np
import pytest

import _sontix as sx
from child_process import run_child
from refusing_numbers import BadFloat, BadIndex, Claims, Refusing

LONG_ONE = np.longdouble(1) + np.longdouble(2) ** -60
HAS_LONG_DOUBLE = LONG_ONE != 1


class Index:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class ListOf(list):
    """A list of a class of its own."""


Pair = collections.namedtuple("Pair", "first second")


def edges(g):
    return [sx.outgoing_edges(g, v) for v in range(g.node_count)]


def graph_with_target(target):
    """Two nodes, one edge 0 -> target."""
    return sx.Graph([0, 1, 1], target, [2.5])


def graph_with_weights(weights):
    """Two nodes, edges 0 -> 1 and 1 -> 0."""
    return sx.Graph([0, 1, 2], [1, 0], weights)


# Id arrays whose one entry is near or equal to 1 but no id, as
# operator.index and exact arithmetic tell: (targets, exception, message).
NOT_IDS = {
    "long double 1 + 2**-60": (
        np.array([LONG_ONE]),
        ValueError,
        r"targets\[0\] = 1\.0000000000000000009 is not a valid",
    ),
    "Decimal near 1": ([decimal.Decimal("1.0000000000000000000001")], TypeError, r"targets\[0\] = Decimal\("),
    "Fraction near 1": ([fractions.Fraction(2**60 + 1, 2**60)], TypeError, r"targets\[0\] = Fraction\("),
    "whole Fraction": ([fractions.Fraction(1)], TypeError, r"targets\[0\] = Fraction\(1, 1\) is not a node id"),
    "complex array": (np.array([1 + 5j]), TypeError, r"targets\[0\] = np\.complex128\(1\+5j\) is not a node id"),
    "complex in a list": ([0, 1j], TypeError, r"targets\[1\] = 1j is not a node id"),
    "NumPy bool array": (np.array([True]), TypeError, r"targets\[0\] = np\.True_ is not a node id"),
    "NumPy bool in a list": ([np.True_], TypeError, r"targets\[0\] = np\.True_"),
    "str array": (np.array(["1"]), TypeError, r"targets\[0\] = np\.str_\('1'\) is not a node id"),
    "str in a list": ([1, "1"], TypeError, r"targets\[1\] = '1' is not a node id"),
    "bytes array": (np.array([b"1"]), TypeError, r"targets\[0\] = np\.bytes_\(b'1'\)"),
    "datetime64 array": (np.array([1], dtype="datetime64[D]"), TypeError, r"targets\[0\] = np\.datetime64\("),
    "timedelta64 array": (np.array([1], dtype="timedelta64[s]"), TypeError, r"targets\[0\] = np\.timedelta64\("),
    "timedelta64 in an object array": (np.array([np.timedelta64(1, "s")], dtype=object), TypeError, r"targets\[0\]"),
    "None in a list": ([None], TypeError, r"targets\[0\] = None is not a node id"),
    "None in an object array": (np.array([1, None]), TypeError, r"targets\[1\] = None is not a node id"),
    "float32 1.5 in a list": ([np.float32(1.5)], ValueError, r"targets\[0\] = 1\.5 is not a valid"),
    "NaN in a list": ([1, math.nan], ValueError, r"targets\[1\] = nan is not a valid"),
    "2**64 in a list": ([2**64], ValueError, r"targets\[0\] = 18446744073709551616 is not a valid"),
    "__index__ -1 in a list": ([Index(-1)], ValueError, r"targets\[0\] = -1 is not a valid"),
    "enumeration member": ([sx.SelectionStrategy.GREEDY_BETWEENNESS], TypeError, r"targets\[0\] = <SelectionStrategy"),
    "masked": (np.ma.masked_array([0, 1], mask=[0, 1]), ValueError, r"^targets\[1\] is masked$"),
    "masked in a list": ([1, np.ma.masked], ValueError, r"^targets\[1\] is masked$"),
    # A list or tuple of another class is still read item by item.
    "NumPy bool in a list subclass": (ListOf([1, np.True_]), TypeError, r"targets\[1\] = np\.True_"),
    "NumPy bool in a namedtuple": (Pair(1, np.True_), TypeError, r"targets\[1\] = np\.True_"),
}


@pytest.mark.parametrize("name", NOT_IDS)
def test_an_id_entry_that_is_no_id_is_refused_by_name(name):
    targets, error, message = NOT_IDS[name]
    if name.startswith("long double") and not HAS_LONG_DOUBLE:
        pytest.skip("long double is double here")
    with pytest.raises(error, match=message):
        sx.Graph([0, len(targets), len(targets)], targets, [2.5] * len(targets))


def test_a_single_id_parameter_refuses_the_wrong_kinds_too():
    # The oracle: Python's operator.index refuses each entry refused as of
    # the wrong kind (an enumeration member aside, which the module alone
    # refuses), and so does the module's own id parameter.
    g = sx.make_grid_graph(1, 2)
    for name, (targets, error, _) in NOT_IDS.items():
        if error is not TypeError:
            continue
        entry = list(targets)[-1]
        if not isinstance(entry, sx.SelectionStrategy):
            with pytest.raises(TypeError):
                operator.index(entry)
        with pytest.raises(TypeError):
            sx.outgoing_edges(g, entry)
            pytest.fail(f"{name} was taken")


def unaligned_u4(values):
    """`values` as uint32 entries at odd addresses, 8 bytes apart."""
    spread = np.zeros(2 * len(values), "<u4")
    spread[::2] = values
    return np.frombuffer(b"\0" + spread.tobytes(), "<u4", offset=1)[::2]


# Id inputs that keep working, each standing for the ids 0, 1, 1.
IDS = {
    "list of ints": [0, 1, 1],
    "tuple of ints": (0, 1, 1),
    "list of bools": [False, True, True],
    "list of whole floats": [0.0, 1.0, 1.0],
    "list of NumPy scalars": [np.uint8(0), np.int64(1), np.float32(1.0)],
    "list of 0-d arrays": [np.array(0), np.array(1.0), np.array(np.uint16(1))],
    "list of __index__ objects": [Index(0), Index(1), Index(1)],
    "object array": np.array([0, 1, np.int16(1)], dtype=object),
    "object array of floats": np.array([0.0, np.float64(1), 1.0], dtype=object),
    "float16": np.array([0, 1, 1], dtype=np.float16),
    "float32": np.array([0, 1, 1], dtype=np.float32),
    "float64": np.array([0, 1, 1], dtype=np.float64),
    "long double": np.array([0, 1, 1], dtype=np.longdouble),
    "big-endian int64": np.array([0, 1, 1], dtype=">i8"),
    "big-endian float64": np.array([0, 1, 1], dtype=">f8"),
    "uint8": np.array([0, 1, 1], dtype=np.uint8),
    "strided": np.array([0, 7, 1, 7, 1])[::2],
    "unaligned and strided": unaligned_u4([0, 1, 1]),
}


@pytest.mark.parametrize("name", IDS)
def test_ids_that_stand_for_ints_keep_working(name):
    ids = IDS[name]
    assert [int(x) for x in ids] == [0, 1, 1]
    if name == "unaligned and strided":
        assert not ids.flags.aligned
    # As offsets (two nodes, one edge) and as targets (three edges of node 0).
    assert edges(sx.Graph(ids, [1], [2.5])) == [[(1, 2.5)], []]
    assert edges(sx.Graph([0, 3, 3, 3], ids, [1.0, 2.0, 3.0])) == [[(0, 1.0), (1, 2.0), (1, 3.0)], [], []]


# Weight arrays whose entry no float parameter takes: (weights, message).
NOT_WEIGHTS = {
    "complex array": (np.array([1 + 7j, 10.0]), r"weights\[0\] = np\.complex128\(1\+7j\) is not a real number"),
    "complex in a list": ([1.0, 1 + 7j], r"weights\[1\] = \(1\+7j\) is not a real number"),
    "NumPy complex64 in a list": ([np.complex64(1), 1.0], r"weights\[0\] = np\.complex64"),
    "str array": (np.array(["1.5", "2"]), r"weights\[0\] = np\.str_\('1\.5'\)"),
    "str in a list": ([1.0, "2"], r"weights\[1\] = '2' is not a real number"),
    "NumPy str in a list": ([np.str_("2"), 1.0], r"weights\[0\] = np\.str_\('2'\)"),
    "bytes array": (np.array([b"1", b"2"]), r"weights\[0\] = np\.bytes_\(b'1'\)"),
    "datetime64 array": (np.array([1, 2], dtype="datetime64[D]"), r"weights\[0\] = np\.datetime64\("),
    "timedelta64 array": (np.array([1, 2], dtype="timedelta64[s]"), r"weights\[0\] = np\.timedelta64\("),
    "None in a list": ([1.0, None], r"weights\[1\] = None is not a real number"),
    "None in an object array": (np.array([None, 1.0]), r"weights\[0\] = None is not a real number"),
    "enumeration member": ([sx.SelectionStrategy.GREEDY_BETWEENNESS, 1.0], r"weights\[0\] = <SelectionStrategy"),
}


@pytest.mark.parametrize("name", NOT_WEIGHTS)
def test_a_weight_that_is_no_real_number_is_refused_by_name(name):
    weights, message = NOT_WEIGHTS[name]
    with pytest.raises(TypeError, match=message):
        graph_with_weights(weights)


def test_a_masked_weight_is_refused_by_name():
    with pytest.raises(ValueError, match=r"^weights\[1\] is masked$"):
        graph_with_weights(np.ma.masked_array([1.0, 2.0], mask=[False, True]))
    with pytest.raises(ValueError, match=r"^weights\[1\] is masked$"):
        graph_with_weights([1.0, np.ma.masked])
    # Without a masked entry a masked array is its data.
    assert edges(graph_with_weights(np.ma.masked_array([1.0, 2.0], mask=False))) == [[(1, 1.0)], [(0, 2.0)]]
    # A masked value is no number where a single float is taken either (an
    # unmasked 0-d masked array is its value).
    with pytest.raises(TypeError):
        sx.elevation_from_array([1.0, np.ma.masked])
    assert list(sx.elevation_from_array([1.0, np.ma.array(2.0)]).node_elevation) == [1.0, 2.0]


# Weights that keep working: each entry as float() gives it.
WEIGHTS = {
    "list of floats": [1.5, 2.0],
    "list of ints and bools": [3, True],
    "list of Fraction and Decimal": [fractions.Fraction(1, 4), decimal.Decimal("0.5")],
    "list of NumPy scalars": [np.float32(0.25), np.int8(3)],
    "list of 0-d arrays": [np.array(0.25), np.array(2)],
    "object array": np.array([1.5, np.uint64(2)], dtype=object),
    "bool array": np.array([True, False]),
    "int8 array": np.array([3, 4], dtype=np.int8),
    "uint64 array": np.array([2**63, 1], dtype=np.uint64),
    "float16 array": np.array([0.1, 2], dtype=np.float16),
    "float32 array": np.array([0.1, 2], dtype=np.float32),
    "long double array": np.array([LONG_ONE, 2]),
    "big-endian float64 array": np.array([0.1, 2], dtype=">f8"),
    "strided": np.array([0.1, -1.0, 2.0])[::2],
}


@pytest.mark.parametrize("name", WEIGHTS)
def test_weights_that_float_takes_keep_working(name):
    weights = WEIGHTS[name]
    expected = [float(w) for w in weights]
    assert edges(graph_with_weights(weights)) == [[(1, expected[0])], [(0, expected[1])]]


def test_unaligned_strided_weights_are_read_by_value():
    # Float64 entries at odd addresses, every other one: the graph holds
    # the weights the same values give aligned.
    values = [0.5, 9.0, 1.25, 9.0, 3.0, 9.0, 0.0, 9.0]
    buffer = b"\0" + np.array(values).tobytes()
    weights = np.frombuffer(buffer, np.float64, offset=1)[::2]
    assert not weights.flags.aligned and weights.strides == (16,)
    g = sx.Graph([0, 2, 3, 4], [1, 2, 0, 1], weights)
    assert edges(g) == [[(1, 0.5), (2, 1.25)], [(0, 3.0)], [(1, 0.0)]]


class Raising:
    def __init__(self, error):
        self.error = error

    def __index__(self):
        raise self.error

    def __float__(self):
        raise self.error


@pytest.mark.parametrize("container", ["list", "object array", "tuple"])
def test_an_entrys_own_exception_reaches_the_caller(container):
    def made(items):
        return {"list": list, "tuple": tuple, "object array": lambda x: np.array(x, dtype=object)}[container](items)

    with pytest.raises(Refusing, match="its own __index__"):
        sx.Graph(made([0, BadIndex(), 1]), [1], [2.5])
    with pytest.raises(Refusing, match="its own __index__"):
        sx.Graph([0, 1, 1], made([BadIndex()]), [2.5])
    with pytest.raises(ValueError, match="its own __float__"):
        graph_with_weights(made([1.0, BadFloat()]))
    with pytest.raises(OverflowError):
        graph_with_weights(made([1.0, 10**400]))  # as float(10**400) raises it


def test_an_entry_that_changes_the_list_reads_no_freed_item():
    # An entry's own __index__ or __float__ empties the list or resizes the
    # array it is in; the conversion reads each entry afresh and stops
    # where the list now ends (the graph then refuses the short array).
    targets, weights = [], []

    class Emptying:
        def __index__(self):
            targets.clear()
            return 1

        def __float__(self):
            weights.clear()
            return 1.0

    targets[:] = [Emptying(), 1, 1]
    with pytest.raises(ValueError, match="last offset 3 differs from the 1 targets"):
        sx.Graph([0, 3, 3], targets, [1.0, 1.0, 1.0])
    weights[:] = [Emptying(), 2.0]
    with pytest.raises(ValueError, match=r"same length \(2 targets, 1 weights\)"):
        graph_with_weights(weights)

    array = np.array([0, None, 1, 1] + [1] * 1000, dtype=object)

    class Resizing:
        def __index__(self):
            array.resize(3, refcheck=False)  # moves or frees the buffer
            return 1

    array[1] = Resizing()
    assert edges(sx.Graph(array, [1], [2.5])) == [[(1, 2.5)], []]


def test_numpys_own_interruption_and_memory_error_reach_the_caller():
    # A sequence that NumPy reads item by item (not a list or a tuple):
    # what its own code raises while NumPy converts it is no "incompatible
    # arguments".
    with pytest.raises(MemoryError):
        np.asarray(Claims())
    with pytest.raises(MemoryError):
        sx.Graph(Claims(), [1], [1.0])

    class Interrupting:
        def __len__(self):
            return 3

        def __getitem__(self, i):
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        sx.Graph([0, 1, 1], Interrupting(), [1.0])
    with pytest.raises(KeyboardInterrupt):
        graph_with_weights(Interrupting())


def test_what_numpy_cannot_make_an_array_of_still_fails_the_argument():
    for value in ("abc", None, {1: 2}, (x for x in range(3))):
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            sx.Graph(value, [1], [1.0])
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            sx.Graph([0, 1, 1], [1], value)


def test_ctrl_c_while_entries_run_their_own_code_raises_keyboard_interrupt():
    # 3,000,000 entries, each converted by its own Python code (about a
    # second in all); SIGINT comes after 0.1 s of CPU and must end the call
    # with KeyboardInterrupt, not with "incompatible constructor arguments".
    code = """
        import numpy as np

        import _sontix as sx
        from child_process import interrupt_latency


        class Slow:
            def __index__(self):
                return 1

            def __float__(self):
                return 1.0


        n = 3_000_000
        items = [Slow()] * n
        objects = np.array(items, dtype=object)
        offsets, ones, targets = [0, n, n], np.ones(n), np.ones(n, np.uint32)
        for name, call in [
            ("ids, list", lambda: sx.Graph(offsets, items, ones)),
            ("ids, object array", lambda: sx.Graph(offsets, objects, ones)),
            ("weights, list", lambda: sx.Graph(offsets, targets, items)),
            ("weights, object array", lambda: sx.Graph(offsets, targets, objects)),
        ]:
            print(name, interrupt_latency(call, 0.05))
    """
    lines = run_child(textwrap.dedent(code)).split("\n")[:4]
    for line in lines:
        latency = line.rsplit(" ", 1)[1]
        assert latency != "finished", line
        assert float(latency) < 0.5, line


class Sub(np.ndarray):
    """A subclass of ndarray with nothing of its own."""


# 0-d arrays of a float of whole value stand for that id: an exact ndarray
# does (np.array(1.0)), and so does the same array of a subclass (NumPy's
# own conversion would raise "only integer scalar arrays can be converted
# to a scalar index", naming no entry).
WHOLE_FLOAT_0D = {
    "exact ndarray (the oracle)": np.array(1.0),
    "masked array, nothing masked": np.ma.array(1.0),
    "plain subclass": np.array(1.0).view(Sub),
    "float32 masked array": np.ma.array(np.float32(1.0)),
}


@pytest.mark.parametrize("name", WHOLE_FLOAT_0D)
def test_a_0d_array_of_a_subclass_goes_by_its_entry(name):
    entry = WHOLE_FLOAT_0D[name]
    assert entry.ndim == 0 and float(entry) == 1.0
    assert edges(sx.Graph([0, 1, 1], [entry], [2.5])) == [[(1, 2.5)], []]


# Entries that are no id, of a subclass of ndarray, are refused by name as
# the same exact ndarray is ("targets[1] = array([1]) is not a node id ...",
# or ValueError "targets[1] = 1.5 is not a valid ..." for a fraction), not
# with NumPy's own TypeError, which names no entry.
NOT_IDS_OF_SUBCLASSES = {
    "1-d masked array": (np.ma.array([1]), TypeError, r"^targets\[1\] = "),
    "1-d subclass": (np.array([1]).view(Sub), TypeError, r"^targets\[1\] = "),
    "0-d masked 1.5": (np.ma.array(1.5), ValueError, r"^targets\[1\] = 1\.5 is not a valid"),
    "0-d masked bool": (np.ma.array(True), TypeError, r"^targets\[1\] = "),
}


@pytest.mark.parametrize("name", NOT_IDS_OF_SUBCLASSES)
def test_an_entry_of_a_subclass_is_refused_by_name(name):
    entry, error, message = NOT_IDS_OF_SUBCLASSES[name]
    with pytest.raises(error, match=message):
        sx.Graph([0, 2, 2], [1, entry], [2.5, 1.0])


# Changes a signal handler makes to an array in place. The resize and the
# first dtype and shape change its length too; each of the last three
# changes one property alone: the other byte order its dtype, the shape
# (n, 1) its number of dimensions, the stride 0 its stride.
CHANGES = {
    "resize": "array.resize(1, refcheck=False)",
    "dtype": "array.dtype = np.int8",
    "dtype of the same width": "array.dtype = array.dtype.newbyteorder()",
    "shape": "array.shape = (2, -1)",
    "shape (n, 1)": "array.shape = (-1, 1)",
    "strides": "array.strides = (0,)",
}

# The child of changed_mid_read: argv holds the name of the array to change,
# its dtype and size, the change and the code that binds the other two
# arguments of Graph (from n).
CHANGED_MID_READ = """
import sys
import warnings

import numpy as np
import _sontix as sx
from child_process import during

name, dtype, size, change_code, setup = sys.argv[1:]


def change(array):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # NumPy 2.5 on
        exec(change_code, {"np": np, "array": array})


try:
    change(np.ones(4, dtype))
except AttributeError:  # a NumPy that does not change an array in place
    print("unchangeable")
    raise SystemExit

n = int(size)
arguments = {"n": n, "np": np}
exec(setup, arguments)
for attempt in range(10):
    victim = arguments[name] = np.ones(n, dtype)
    offsets, targets, weights = (arguments[key] for key in ("offsets", "targets", "weights"))
    runs, changed = [], []

    def handler(signum, frame):
        runs.append(1)
        if len(runs) == 3:
            change(victim)
            changed.append(1)

    try:
        during(lambda: sx.Graph(offsets, targets, weights), handler, 0.0002, 0.0002)
        outcome = "built a graph"
    except (TypeError, ValueError) as e:
        outcome = f"{type(e).__name__}: {e}"
    if changed:
        print(outcome)
        break
else:
    print("undisturbed")
"""


def changed_mid_read(name, dtype, change, size, setup):
    """How sx.Graph(offsets, targets, weights) ends in a child when a signal
    handler makes `change` to the array `name` (of `size` entries of
    `dtype`) the third time it runs inside the call. A run in which the
    handler did not make its change (the call made fewer checks than that,
    or no signal came at them) proves nothing and is run again; ten such
    runs fail the test. Skips where NumPy makes no such change in place."""
    outcome = run_child(CHANGED_MID_READ, name, dtype, size, CHANGES[change], textwrap.dedent(setup)).strip()
    if outcome == "unchangeable":
        pytest.skip(f"this NumPy does not make the change {change!r} in place")
    assert outcome != "undisturbed", "in 10 runs the call always ended before the handler changed the array"
    return outcome


@pytest.mark.parametrize("victim", ["int64", "uint32"])
@pytest.mark.parametrize("change", CHANGES)
def test_a_handler_that_changes_the_ids_being_copied_reads_no_freed_memory(victim, change):
    # A numeric id array is read in place, with interrupt checks (which run
    # signal handlers) between its strides (int64) or slices (uint32). A
    # handler that resizes it (refcheck=False, as the object-array test
    # does from an entry's __index__) frees the buffer under the copy, and
    # one that sets its dtype, shape or strides makes the buffer mean other
    # entries: the call must stop with ValueError "targets changed while it
    # was read", whatever it would have read.
    #
    # The handler's third run inside the call falls in the targets' copy,
    # after the copy has checked the array once: before the targets the
    # call makes one check (the offsets, three entries), and after them
    # none, as the weights are of a kind refused before they are read
    # (complex). So every change the handler makes must be refused; a call
    # that built a graph or refused the weights read the changed array.
    setup = """
        offsets = np.array([0, n, n], np.uint32)
        weights = np.broadcast_to(np.complex128(1), (n,))  # refused by kind, unread
    """
    outcome = changed_mid_read("targets", victim, change, 20_000_000, setup)
    assert outcome == "ValueError: targets changed while it was read"


@pytest.mark.parametrize("change", CHANGES)
def test_a_handler_that_changes_the_weights_being_copied_reads_no_freed_memory(change):
    # Float64 weights are read in place as the ids are, in slices of 4 MiB
    # with a check before each. Here the ids take one check each (three
    # offsets; 2**20 targets of 4 bytes, one slice), the weights two, and
    # nothing comes after them: the first offset is 1, which the graph's
    # own check refuses before any loop. So the handler's third run inside
    # the call falls in the weights' copy, and its change must end the call
    # with ValueError "weights changed while it was read".
    setup = """
        offsets = np.array([1, n, n], np.uint32)
        targets = np.ones(n, np.uint32)
    """
    outcome = changed_mid_read("weights", "float64", change, 2**20, setup)
    assert outcome == "ValueError: weights changed while it was read"
