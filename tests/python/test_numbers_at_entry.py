"""Numbers as they enter the module, and enumeration fields as they leave it.

An integer parameter, field or list element takes what Python itself takes
as an index (int, bool, NumPy integers) and nothing else: a NumPy float32
1.9 does not route from node 1, nor Decimal('-0.5') from node 0, and an
enumeration member (which has __index__) stands for its value neither as a
node id nor as a member of another enumeration. A float field set from an
object whose own __float__ raises raises that object's exception, and a
value that does not convert names the field. A field of an enumeration type
reads as the member, a value: what was read does not follow the field, so
reading it, changing the field and restoring it restores the field.
Messages write numbers as Python's repr writes them. Python's
operator.index, float() and repr() are the oracles."""

import decimal
import fractions
import inspect
import math
import operator
import random
import re
import sys
import warnings

import numpy as np
import pytest

import _sontix as sx
from area_graphs import polygon
from child_process import run_child
from graph_files import graph_with_coords
from random_graphs import random_grid_edges
from refusing_numbers import BadFloat, BadIndex, Claims, Refusing


class IntOnly:
    """A number with __int__ and no __index__: int() takes it, indexing does not."""

    def __int__(self):
        return 1


# Values whose integer part is a valid id or count, none an index to Python.
NOT_INDEX = {
    "float32": np.float32(1.9),
    "float16": np.float16(1.0),
    "longdouble": np.longdouble(1.0),
    "complex64": np.complex64(1),
    "Decimal": decimal.Decimal("1"),
    "Decimal -0.5": decimal.Decimal("-0.5"),
    "Fraction": fractions.Fraction(3, 2),
    "whole Fraction": fractions.Fraction(2),
    "__int__ only": IntOnly(),
    "NumPy bool": np.bool_(True),
    "float": 1.0,
}


class IndexedFloat(float):
    """A float with __index__ of its own: a float all the same, no integer."""

    def __index__(self):
        return 3


# Floats are refused before their __index__ is asked (operator.index would
# take these): an integer parameter never takes a float.
FLOATS_WITH_INDEX = {"float subclass with __index__": IndexedFloat(1.5), "whole one": IndexedFloat(1.0)}
# Members of the module's enumerations have __index__, yet name no node.
MEMBERS = {
    "SelectionStrategy member": sx.SelectionStrategy.MONTE_CARLO,
    "BridgeType member": sx.BridgeType.FILTER_INDUCED,
}


with warnings.catch_warnings():
    warnings.simplefilter("ignore", DeprecationWarning)  # NumPy's for a generic time unit
    GENERIC_TIMEDELTA = np.timedelta64(5)
# Values with __float__ that are no real number: NumPy's complex scalars
# (whose __float__ drops the imaginary part with a ComplexWarning), NumPy's
# text (whose __float__ parses it) and a NumPy time span.
NOT_REAL = {
    "complex128": np.complex128(1 + 7j),
    "complex64": np.complex64(1),
    "clongdouble": np.clongdouble(2 + 0j),
    "NumPy str": np.str_("1.5"),
    "NumPy bytes": np.bytes_(b"1"),
    "timedelta64": GENERIC_TIMEDELTA,
}


@pytest.mark.parametrize("value", NOT_INDEX.values(), ids=NOT_INDEX.keys())
def test_the_oracle_refuses_them_as_indexes(value):
    with pytest.raises(TypeError):
        operator.index(value)


@pytest.fixture(scope="module")
def grid():
    g = sx.make_grid_graph(4, 4)
    ch = sx.build_ch(g)
    return g, ch, sx.ShortcutIndex(ch), sx.CHQuery(ch)


# Each entry point called with x where it takes an integer: a parameter, an
# element of a list, a member of a pair in a list, an integer inside the
# edge-list constructor, the edge id of a library predicate, an enumeration
# constructor (signed and unsigned underlying types), a 64-bit seed.
ENTRIES = {
    "distance source": lambda g, ch, idx, q, x: q.distance(x, 15),
    "distance_matrix origins": lambda g, ch, idx, q, x: q.distance_matrix([x], [15]).tolist(),
    "batch_fragility pairs": lambda g, ch, idx, q, x: [
        r.primary_distance for r in sx.batch_fragility(ch, idx, g, [(x, 15)])
    ],
    "outgoing_edges node": lambda g, ch, idx, q, x: sx.outgoing_edges(g, x),
    "make_grid_graph rows": lambda g, ch, idx, q, x: sx.make_grid_graph(x, 3).node_count,
    "natural_connectivity seed": lambda g, ch, idx, q, x: sx.natural_connectivity(g, 20, 50, x),
    "from_edges source": lambda g, ch, idx, q, x: sx.outgoing_edges(sx.Graph.from_edges(3, [(x, 2, 1.0)]), 1),
    "category filter edge id": lambda g, ch, idx, q, x: sx.make_category_filter(
        sx.EdgeCategoryLabels.from_strings(["a", "b"], {"a": 0, "b": 1}), 0
    )(x),
    "SelectionStrategy(value)": lambda g, ch, idx, q, x: sx.SelectionStrategy(x),
    "BridgeType(value)": lambda g, ch, idx, q, x: sx.BridgeType(x),
    "Centrality(value)": lambda g, ch, idx, q, x: sx.ReducedGraphConfig.Centrality(x),
}


@pytest.mark.parametrize("entry", ENTRIES)
def test_integers_take_indexes_and_refuse_everything_else(grid, entry):
    call = ENTRIES[entry]
    expected = call(*grid, 1)
    for index in (True, np.int64(1), np.uint8(1), np.int32(1)):
        assert call(*grid, index) == expected
    for name, value in {**NOT_INDEX, **MEMBERS, **FLOATS_WITH_INDEX}.items():
        if type(value) is type(expected):  # an enumeration takes its own members
            continue
        with pytest.raises(TypeError):
            call(*grid, value)
            pytest.fail(f"{name} was taken")
    with pytest.raises(Refusing, match="its own __index__"):
        call(*grid, BadIndex())


# Each entry point called with x where it takes a float: a parameter, an
# element of a list, the weight inside the edge-list constructor, an entry
# of a weight array.
REAL_ENTRIES = {
    "make_random_graph min_w": lambda x: sx.make_random_graph(3, 2, x, 5.0).edge_count,
    "elevation_from_array": lambda x: sx.elevation_from_array([x]).node_elevation,
    "from_edges weight": lambda x: sx.outgoing_edges(sx.Graph.from_edges(2, [(0, 1, x)]), 0),
    "Graph weights": lambda x: sx.outgoing_edges(sx.Graph([0, 1, 1], [1], [x]), 0),
}


@pytest.mark.parametrize("entry", REAL_ENTRIES)
def test_floats_refuse_complex_numbers_text_and_time_spans(entry):
    # One rule for all: no complex, whatever its width or its imaginary part
    # (Python's own has no __float__; NumPy's complex128 1+7j has one, which
    # gives 1.0), and no text or time span.
    call = REAL_ENTRIES[entry]
    assert call(1.0) == call(np.float32(1.0)) == call(True)
    with pytest.raises(TypeError):
        float(1 + 7j)
    for name, value in {"complex": 1 + 7j, **NOT_REAL}.items():
        with pytest.raises(TypeError):
            call(value)
            pytest.fail(f"{name} was taken")


def test_an_enumeration_takes_its_own_members():
    for enum in (sx.SelectionStrategy, sx.BridgeType, sx.ReducedGraphConfig.Centrality):
        for member in enum.__members__.values():
            assert enum(member) == member and enum(value=member) == member


def test_node_id_arrays_refuse_fractions_and_enumeration_members():
    with pytest.raises(ValueError, match=r"^offsets\[1\] = 1.5 is not a valid 32-bit unsigned integer$"):
        sx.Graph(np.array([0, 1.5, 2]), np.array([1, 0], dtype=np.uint32), np.array([1.0, 1.0]))
    # An object array serves as an id array, but a member (which has
    # __index__) is no id, there as everywhere.
    assert sx.Graph(np.array([0, 1, 1], dtype=object), [1], [2.5]).node_count == 2
    member = sx.SelectionStrategy.GREEDY_BETWEENNESS  # value 1
    for offsets, targets in (([0, member, member], [1]), ([0, 1, 1], [member]), ([0, 1, 1], np.array([member]))):
        with pytest.raises(TypeError, match=r"^(offsets\[1\]|targets\[0\]) = <SelectionStrategy.+ is not a node id"):
            sx.Graph(offsets, targets, [2.5])


def records():
    """An instance of every class of the module that Python can make without
    arguments, with its properties, nested records one level down included,
    as (name, owner, field) triples."""
    found = []
    for name, cls in sorted(vars(sx).items()):
        if not inspect.isclass(cls) or hasattr(cls, "__members__"):
            continue
        try:
            record = cls()
        except TypeError:
            continue
        for field, prop in vars(cls).items():
            if not isinstance(prop, property) or field.startswith("__"):
                continue
            found.append((f"{name}.{field}", record, field))
            value = getattr(record, field)
            if type(value).__module__ == "_sontix" and not hasattr(type(value), "__members__"):
                for inner, inner_prop in vars(type(value)).items():
                    if isinstance(inner_prop, property) and not inner.startswith("__"):
                        found.append((f"{name}.{field}.{inner}", value, inner))
    return found


def setter_type(owner, field):
    prop = getattr(type(owner), field)
    if prop.fset is None:
        return None
    return re.match(rf"{field}\(self: [\w.]+, arg0: (.*)\) -> None$", prop.fset.__doc__.splitlines()[0]).group(1)


RECORDS = records()


def test_every_integer_and_float_field_refuses_by_name_and_keeps_the_cause():
    integers = floats = 0
    for name, owner, field in RECORDS:
        kind = setter_type(owner, field)
        if kind not in ("int", "float"):
            continue
        before = getattr(owner, field)
        if kind == "int":
            refused = {**NOT_INDEX, **MEMBERS, **FLOATS_WITH_INDEX}
        else:
            refused = {**MEMBERS, **NOT_REAL, "object": object(), "str": "1"}
        for label, value in refused.items():
            with pytest.raises(TypeError, match=rf"^{field}\(\): incompatible function arguments"):
                setattr(owner, field, value)
                pytest.fail(f"{name} took {label}")
        with pytest.raises(Refusing):
            setattr(owner, field, BadIndex() if kind == "int" else BadFloat())
        assert getattr(owner, field) == before or (before != before and math.isnan(getattr(owner, field)))
        if kind == "int":
            setattr(owner, field, np.uint8(3))
            assert getattr(owner, field) == 3
            integers += 1
        else:
            for value in (np.float32(0.5), decimal.Decimal("0.25"), fractions.Fraction(1, 8), 2):
                setattr(owner, field, value)
                assert getattr(owner, field) == float(value)
            floats += 1
        setattr(owner, field, before)
    assert integers >= 50 and floats >= 35


def test_every_enumeration_field_reads_as_a_value():
    fields = 0
    for name, owner, field in RECORDS:
        value = getattr(owner, field)
        members = getattr(type(value), "__members__", None)
        if members is None or setter_type(owner, field) is None:
            continue
        fields += 1
        kept = {value: name}
        original = (value.name, int(value), hash(value))
        for other in members.values():
            setattr(owner, field, other)
            assert getattr(owner, field) == other
            assert (value.name, int(value), hash(value)) == original, name
            assert kept[value] == name
        setattr(owner, field, value)
        assert getattr(owner, field).name == original[0]
    # LocationFragilityConfig.strategy, ProgressiveFragilityConfig's two,
    # SamplerConfig.strategy, ReducedGraphConfig.method and the strategy of
    # the location options that TileConfig nests.
    assert fields >= 6


def test_enumeration_fields_of_results_read_as_values(tmp_path):
    # A result's strategy_used is a value, not a view of the result: the
    # member does not hold the whole result (its curves and sequences) alive
    # for as long as it is kept. Oracle: the result's reference count, which
    # a view raises.
    side, step = 6, 0.01
    coords = [(r * step, c * step) for r in range(side) for c in range(side)]
    g, _ = graph_with_coords(tmp_path, side * side, random_grid_edges(side, random.Random(3), (60, 200)), coords)
    ch = sx.build_ch(g)
    location = sx.LocationFragilityConfig()
    location.center = sx.Coord(2.5 * step, 2.5 * step)
    location.radius_meters = 2000.0
    location.strategy = sx.SelectionStrategy.GREEDY_FRAGILITY
    county = sx.CountyFragilityConfig()
    county.boundary = polygon([(-step, -step), (-step, side * step), (side * step, side * step), (side * step, -step)])
    progressive = sx.ProgressiveFragilityConfig()
    progressive.base_config = county
    progressive.k_max, progressive.monte_carlo_runs = 2, 2
    studies = {
        sx.SelectionStrategy.GREEDY_FRAGILITY: sx.location_fragility(g, ch, location),
        sx.SelectionStrategy.MONTE_CARLO: sx.progressive_fragility(g, ch, sx.ShortcutIndex(ch), progressive),
    }
    for expected, result in studies.items():
        before = sys.getrefcount(result)
        value = result.strategy_used
        assert value == expected and type(value) is sx.SelectionStrategy
        assert sys.getrefcount(result) == before, type(result).__name__


def enumeration_getters():
    """(class, attribute, listed) of every read-only property whose getter
    returns a member of an enumeration of the module, or a list of them,
    by the signature in its docstring."""
    enums = [name for name, value in vars(sx).items() if isinstance(value, type) and hasattr(value, "__members__")]
    returns = re.compile(rf"-> (list\[)?_sontix\.({'|'.join(enums)})\]?$")
    found = set()
    for name, cls in vars(sx).items():
        for attribute, value in vars(cls).items() if isinstance(cls, type) else ():
            if isinstance(value, property) and value.fset is None:
                signature = value.fget.__doc__.splitlines()[0]
                match = returns.search(signature)
                if match:
                    found.add((name, attribute, match.group(1) is not None))
    return found


def test_enumeration_lists_of_results_hold_values():
    # Elements of a result's list of members are values, not views each
    # holding the whole result (as views, the tiers of a 30 x 30 grid would
    # add 3,480 references to it). Oracles: the result's reference count,
    # which a view raises, and the members each element equals.
    assert {entry for entry in enumeration_getters() if entry[2]} == {
        ("ClosureRiskData", "edge_tiers", True),
        ("BridgeClassification", "types", True),
    }
    g = sx.make_grid_graph(30, 30)
    heights = sx.elevation_from_array([float(300 * (v % 7)) for v in range(g.node_count)])
    tiers = sx.classify_closure_risk(g, heights)
    tree = sx.make_tree_with_bridges(300, 60, seed=4)
    some_edges = set(range(0, tree.edge_count, 5))
    bridges = sx.classify_bridges(tree, lambda e: e not in some_edges)  # both kinds of bridge
    for result, field, enum in ((tiers, "edge_tiers", sx.ClosureRiskTier), (bridges, "types", sx.BridgeType)):
        before = sys.getrefcount(result)
        values = getattr(result, field)
        assert sys.getrefcount(result) == before, field
        assert values and all(type(v) is enum and v in enum.__members__.values() for v in values)
        assert {v.name for v in values} == {v.name for v in getattr(result, field)}
    assert len(tiers.edge_tiers) == g.edge_count and len(set(tiers.edge_tiers)) > 1
    assert set(bridges.types) == set(sx.BridgeType.__members__.values())


def test_every_getter_names_its_field_in_a_refusal():
    # A read-only field of a result names itself in its refusal,
    # "<field>(): incompatible function arguments", as a settable record's
    # does.
    getters = 0
    for cls in vars(sx).values():
        if not isinstance(cls, type) or hasattr(cls, "__members__"):
            continue  # an enumeration's own properties are pybind11's
        for attribute, value in vars(cls).items():
            if isinstance(value, property):
                with pytest.raises(TypeError, match=rf"^{attribute}\(\): incompatible function arguments"):
                    value.fget(object())
                getters += 1
    assert getters > 250


def test_a_study_restored_from_what_was_read_runs_its_default():
    config = sx.ProgressiveFragilityConfig()
    strategy = config.selection_strategy
    config.selection_strategy = sx.SelectionStrategy.GREEDY_FRAGILITY
    config.selection_strategy = strategy
    assert config.selection_strategy == sx.SelectionStrategy.MONTE_CARLO
    tiles = sx.TileConfig()
    nested = tiles.location_config
    nested.strategy = sx.SelectionStrategy.GREEDY_BETWEENNESS  # a nested record stays a view
    assert tiles.location_config.strategy == sx.SelectionStrategy.GREEDY_BETWEENNESS


def test_messages_write_numbers_as_repr_does(grid):
    g, ch, idx, q = grid
    rng = random.Random(8)
    values = [-1e308, -5e-324, -0.1, -1e16, -123456.789] + [
        -(rng.uniform(0, 10) ** rng.randint(-30, 30)) for _ in range(40)
    ]
    config = sx.LocationFragilityConfig()
    for value in values:
        config.radius_meters = value
        with pytest.raises(ValueError) as raised:
            sx.location_fragility(g, ch, config)
        assert str(raised.value).endswith(f"radius_meters must be finite and not negative, not {value!r}")
    for value in [0.5, 1e300, 4294967295.5, rng.uniform(1, 1e6)]:
        with pytest.raises(ValueError, match=rf"^targets\[0\] = {re.escape(repr(value))} is not a valid"):
            sx.Graph(np.array([0, 1, 1]), np.array([value]), np.array([1.0]))


def test_a_list_longer_than_memory_raises_memory_error_as_list_does():
    # A sequence that claims more items than memory holds raises MemoryError,
    # not a ValueError from reserving the room. Oracle: list() itself.
    with pytest.raises(MemoryError):
        list(Claims())
    q = sx.CHQuery(sx.build_ch(sx.make_grid_graph(2, 2)))
    for sequence in (Claims(), range(2**62)):
        with pytest.raises(MemoryError):
            q.distance_matrix(sequence, [3])
    assert q.distance_matrix(range(4), [3]).tolist() == [[2.0], [1.0], [1.0], [0.0]]


def test_a_value_whose_repr_fails_is_still_named():
    deep = []
    for _ in range(100_000):
        deep = [deep]
    with pytest.raises(TypeError, match=r"^edges\[0\] = <repr raised Error>: source <repr raised Error> is not"):
        sx.Graph.from_edges(3, [deep])


def test_float_parameters_take_ints_while_numpy_is_kept_from_loading():
    # sys.modules["numpy"] = None is Python's own way to keep a module from
    # being imported. A float parameter given an int takes it, as float()
    # does, without asking the None in NumPy's place for NumPy's types (an
    # AttributeError "'NoneType' object has no attribute 'generic'"). In a
    # child, whose sys.modules is its own.
    out = run_child(
        """
        import sys

        sys.modules["numpy"] = None
        import _sontix as sx

        calls = [
            lambda: sx.make_random_graph(3, 2, 1, 5).edge_count == sx.make_random_graph(3, 2, 1.0, 5.0).edge_count,
            lambda: sx.outgoing_edges(sx.Graph.from_edges(2, [(0, 1, 3)]), 0) == [(1, float(3))],
            lambda: list(sx.elevation_from_array([1, True]).node_elevation) == [float(1), float(True)],
        ]
        for call in calls:
            try:
                print(call())
            except Exception as e:
                print(f"{type(e).__name__}: {e}")
        """
    )
    assert out.split("\n")[:3] == ["True"] * 3, out
