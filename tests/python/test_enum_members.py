"""Enumerations hold their members only. An integer of the underlying type
that names no member would be read by the library as one of its cases
(SelectionStrategy(7) would run location fragility's greedy order and come
back as strategy_used, SamplingStrategy(99) draw uniformly, RecomputeMode(-1)
run the full recompute). Such a value is refused with ValueError where it
would enter, by the constructor and by the state that pickle and copy hand
to __setstate__; integers the underlying type cannot hold are refused by the
argument conversion (TypeError). Members construct, compare, pickle and
copy, and a field that takes an enumeration refuses a plain int: so no
object outside the members reaches a call."""

import copy
import copyreg
import pickle

import pytest

import _sontix as sx

# (enumeration, its members by value, the range of its underlying type)
INT32 = (-(2**31), 2**31 - 1)
ENUMS = {
    "SelectionStrategy": (sx.SelectionStrategy, {0, 1, 2}, INT32),
    "RecomputeMode": (sx.RecomputeMode, {0, 1}, INT32),
    "SamplingStrategy": (sx.SamplingStrategy, {0, 1, 2, 3, 4}, INT32),
    "BridgeType": (sx.BridgeType, {0, 1}, (0, 255)),
    "ClosureRiskTier": (sx.ClosureRiskTier, {0, 1, 2, 3}, (0, 255)),
    "Centrality": (sx.ReducedGraphConfig.Centrality, {0, 1, 2}, (0, 2**32 - 1)),
}

# Values that name no member: -1, 7 and 2**31 - 1, one past the
# last member, and the ends of the underlying range.
OUTSIDE = [-1, 7, 2**31 - 1, "past the last member", "lowest", "highest"]


def outside_value(members, bounds, which):
    return {"past the last member": max(members) + 1, "lowest": bounds[0], "highest": bounds[1]}.get(which, which)


@pytest.mark.parametrize("which", OUTSIDE, ids=str)
@pytest.mark.parametrize("name", ENUMS)
def test_a_value_outside_the_members_is_refused(name, which):
    enum, members, (low, high) = ENUMS[name]
    value = outside_value(members, (low, high), which)
    if value in members:  # the lowest of an unsigned type is member 0
        assert int(enum(value)) == value
    elif low <= value <= high:
        qualified = enum.__qualname__
        with pytest.raises(ValueError, match=f"^{value} is not a {qualified} member$"):
            enum(value)
        with pytest.raises(ValueError, match=f"^{value} is not a {qualified} member$"):
            enum(value=value)
    else:  # beyond the underlying type: the argument does not convert
        with pytest.raises(TypeError, match="incompatible constructor arguments"):
            enum(value)


class Forged:
    """Pickles as an enumeration object whose state is `value`: loading it
    runs enum.__new__(enum) and then __setstate__(value), as pickle and copy
    do for every enumeration object."""

    def __init__(self, enum, value):
        self.enum, self.value = enum, value

    @property
    def __class__(self):  # what pickle writes as the object's class
        return self.enum

    def __reduce__(self):
        return copyreg.__newobj__, (self.enum,), self.value


@pytest.mark.parametrize("name", ENUMS)
def test_a_state_outside_the_members_is_refused(name):
    enum, members, _ = ENUMS[name]
    value = max(members) + 1
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(ValueError, match=f"^{value} is not a {enum.__qualname__} member$"):
            pickle.loads(pickle.dumps(Forged(enum, value), protocol))
    blank = enum.__new__(enum)
    with pytest.raises(ValueError, match="is not a"):
        blank.__setstate__(value)
    # The state of a member is taken.
    blank.__setstate__(min(members))
    assert blank == enum(min(members))


@pytest.mark.parametrize("name", ENUMS)
def test_members_construct_pickle_and_copy_as_before(name):
    enum, members, _ = ENUMS[name]
    assert {int(m) for m in enum.__members__.values()} == members
    for member in enum.__members__.values():
        value = int(member)
        assert enum(value) == member and enum(value=value) == member
        assert enum(value).name == member.name and hash(enum(value)) == value
        # A member equals members only, never the plain integer of its value.
        assert member != value and not (member == value) and member == enum(value)
        # Protocols 0 and 1 reconstruct through the class's base, which no
        # object of this module supports (TypeError: test_hardening.py);
        # 2 and later use __getstate__ and __setstate__.
        for protocol in range(2, pickle.HIGHEST_PROTOCOL + 1):
            assert pickle.loads(pickle.dumps(member, protocol)) == member
        assert copy.copy(member) == member and copy.deepcopy(member) == member
    # The constructor keeps its one signature.
    assert enum.__init__.__doc__ == f"__init__(self: _sontix.{enum.__qualname__}, value: int) -> None\n"
    assert enum.__setstate__.__doc__ == f"__setstate__(self: _sontix.{enum.__qualname__}, state: int) -> None\n"


# Every settable field of an enumeration type: a plain int is no member.
FIELDS = [
    (sx.LocationFragilityConfig, "strategy", sx.SelectionStrategy.GREEDY_BETWEENNESS),
    (sx.ProgressiveFragilityConfig, "selection_strategy", sx.SelectionStrategy.GREEDY_FRAGILITY),
    (sx.ProgressiveFragilityConfig, "recompute_mode", sx.RecomputeMode.FAST_APPROXIMATE),
    (sx.SamplerConfig, "strategy", sx.SamplingStrategy.CLUSTER_DISPERSED),
    (sx.ReducedGraphConfig, "method", sx.ReducedGraphConfig.Centrality.PROVIDED),
]


@pytest.mark.parametrize("cls, field, member", FIELDS, ids=[f"{c.__name__}.{f}" for c, f, _ in FIELDS])
def test_fields_take_members_and_refuse_plain_integers(cls, field, member):
    record = cls()
    for value in (int(member), 7, -1):
        with pytest.raises(TypeError):
            setattr(record, field, value)
    setattr(record, field, member)
    assert getattr(record, field) == member
    copied = copy.deepcopy(member)
    setattr(record, field, copied)
    assert getattr(record, field) == member


def test_calls_that_take_an_enumeration_refuse_a_plain_integer():
    risk = sx.classify_closure_risk(sx.Graph.from_edges(2, [(0, 1, 1.0)]), sx.elevation_from_array([2000.0, 0.0]))
    assert risk.tier_fraction(sx.ClosureRiskTier.SEVERE) == 1.0
    for value in (1, 9):
        with pytest.raises(TypeError):
            risk.tier_fraction(value)
