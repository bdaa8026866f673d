"""The module's interface as tables: the defaults of the records, the fields
of the classes and the names they keep hidden, the read-only fields, the
classes made only by the module, the enumerations, the order in which the
names register, and the docstrings and signatures. Behaviour (conversions,
copies, lifetimes, results) is tested in the file of each subject.

Records and owners are written as expressions over `sx`, evaluated afresh
for every check, so that each check sees a new object."""

import functools

import pytest

import _sontix as sx


def made(expression):
    return eval(expression, {"sx": sx})


def field(record, path):
    """The value at a dotted path, e.g. "center.lat"; "" is the record itself."""
    return functools.reduce(getattr, path.split("."), record) if path else record


# ---------------------------------------------------------------- defaults

COUNTY_WEIGHTS = {
    "bridge_weight": 0.3,
    "connectivity_weight": 0.25,
    "accessibility_weight": 0.25,
    "fragility_weight": 0.2,
}

# Record -> {field path: default} (path "": the record itself). A class in
# place of a value: the field holds an object of exactly that class. Values
# are compared by equality and by exact type (so 0 is no 0.0 and 1 no True).
DEFAULTS = {
    "sx.Coord()": {"lat": 0.0, "lon": 0.0},
    "sx.Polygon()": {"vertices": []},
    "sx.CHBuildConfig()": {"parallel": False, "batch_size": 0},
    "sx.ViaPathConfig()": {"max_stretch": 1.25, "max_sharing": 0.8, "max_alternatives": 3},
    "sx.BernsteinConfig()": {"epsilon": 0.1},
    "sx.BetweennessConfig()": {"sample_sources": 0, "range_limit": 0.0, "seed": 42},
    "sx.KirchhoffConfig()": {"num_probes": 30, "seed": 42},
    "sx.OSMConfig()": {"pbf_path": "", "speed_profile": {}, "bidirectional": True},
    "sx.EdgeCategoryLabels()": {"categories": []},
    "sx.SimplificationConfig()": {
        "contract_degree2": True,
        "ch_level_keep_fraction": 1.0,
        "preserve_bridges": True,
        "estimate_degradation": True,
        "degradation_samples": 1000,
        "seed": 42,
    },
    "sx.ClosureRiskConfig()": {"moderate_elevation": 900.0, "high_elevation": 1200.0, "severe_elevation": 1500.0},
    "sx.ClosureRiskConfig.defaults()": {
        "moderate_elevation": 900.0,
        "high_elevation": 1200.0,
        "severe_elevation": 1500.0,
    },
    "sx.ClosureRiskConfig().defaults()": {"": sx.ClosureRiskConfig},
    "sx.CountyFragilityWeights()": COUNTY_WEIGHTS,
    "sx.CountyFragilityConfig()": {
        "boundary.vertices": [],
        "betweenness_samples": 0,
        "od_sample_count": 100,
        "seed": 42,
        "weights.bridge_weight": 0.3,
    },
    "sx.SamplingConfig()": {
        "total_samples": 1000,
        "distance_strata": 10,
        "long_distance_weight": 3.0,
        "long_distance_threshold": 0.0,
        "seed": 42,
    },
    "sx.AnalysisContextConfig()": {"boundary.vertices": [], "simplify": True},
    "sx.FilterConfig()": {
        "ch_level_percentile": 0.8,
        "skip_ratio_threshold": 1.05,
        "use_ch_level_filter": True,
        "use_alt_filter": True,
    },
    "sx.ScenarioConfig()": {
        "baseline.od_sample_count": 100,
        "baseline.seed": 42,
        "blocked_edges": [],
        "hazard_footprint.vertices": [],
    },
    "sx.EnsembleConfig()": {
        "num_runs": 20,
        "base_seed": 42,
        "base_config": sx.CountyFragilityConfig,
        "base_config.weights.bridge_weight": 0.3,
    },
    "sx.WeightSensitivityConfig()": {
        "perturbation_range": 0.2,
        "grid_points": 5,
        "base_config": sx.CountyFragilityConfig,
        "base_config.weights.bridge_weight": 0.3,
    },
    "sx.LocationFragilityConfig()": {
        "center.lat": 0.0,
        "center.lon": 0.0,
        "radius_meters": 80467.0,
        "angular_bins": 8,
        "removal_fraction": 0.10000000149011612,
        "sample_count": 200,
        "strategy": sx.SelectionStrategy.MONTE_CARLO,
        "monte_carlo_runs": 20,
        "betweenness_samples": 100,
        "seed": 42,
    },
    "sx.TileConfig()": {"min_lat": 0.0, "max_lat": 0.0, "min_lon": 0.0, "max_lon": 0.0, "tile_size_meters": 16000.0},
    "sx.TileConfig().location_config": {
        "radius_meters": 80467.0,
        "angular_bins": 8,
        "removal_fraction": 0.10000000149011612,
        "strategy": sx.SelectionStrategy.MONTE_CARLO,
        "seed": 42,
    },
    "sx.ProgressiveFragilityConfig()": {
        "selection_strategy": sx.SelectionStrategy.MONTE_CARLO,
        "k_max": 5,
        "k_max_fraction": 0.0,
        "monte_carlo_runs": 50,
        "base_seed": 42,
        "recompute_mode": sx.RecomputeMode.FULL_RECOMPUTE,
        "critical_k_threshold": 0.7,
        "jump_detection_delta": 0.15,
    },
    "sx.ProgressiveFragilityConfig().base_config": {
        "boundary.vertices": [],
        "betweenness_samples": 0,
        "od_sample_count": 100,
        "seed": 42,
        **{"weights." + name: value for name, value in COUNTY_WEIGHTS.items()},
    },
    "sx.SamplerConfig()": {
        "strategy": sx.SamplingStrategy.UNIFORM_RANDOM,
        "target_count": 100,
        "weights": [],
        "proportional": True,
        "grid_rows": 10,
        "grid_cols": 10,
        "min_spacing_m": 500.0,
        "seed": 42,
    },
    "sx.AssignmentConfig()": {"seed": 42},
    "sx.GeoJSONLoadConfig()": {"region_id_property": "GEOID", "label_property": "NAMELSAD"},
    "sx.RegionPair()": {"region_a": 0, "region_b": 0},
    "sx.CoarseningConfig()": {"compute_centroids": True, "min_border_edges": 1},
    "sx.RegionSpec()": {"region_id": "", "label": "", "boundary.vertices": []},
    "sx.ReducedGraphConfig()": {
        "method": sx.ReducedGraphConfig.Centrality.GEOMETRIC_CENTROID,
        "precomputed_centrals": [],
        "seed": 42,
    },
    "sx.InterRegionFragilityConfig()": {"k_max": 20, "monte_carlo_runs": 10, "seed": 42},
}


@pytest.mark.parametrize("record", DEFAULTS)
def test_defaults(record):
    for path, expected in DEFAULTS[record].items():
        value = field(made(record), path)
        if isinstance(expected, type):
            assert type(value) is expected, path
        else:
            assert value == expected and type(value) is type(expected), (path, value)


# ---------------------------------------------------------------- fields

# Class -> its own public attributes in the order they are defined (dir()
# holds the same names, sorted).
FIELDS = {
    sx.CHBuildConfig: ["parallel", "batch_size"],
    sx.AnalysisContext: ["valid", "simplified"],
    sx.ScenarioConfig: ["baseline", "blocked_edges", "hazard_footprint"],
    sx.ScenarioResult: [
        "baseline",
        "scenario",
        "delta_composite",
        "relative_change",
        "edges_blocked",
        "bridges_blocked",
    ],
    sx.EnsembleConfig: ["base_config", "num_runs", "base_seed"],
    sx.UncertaintyResult: [
        "ensemble",
        "mean_composite",
        "std_composite",
        "min_composite",
        "max_composite",
        "composite_p25",
        "composite_p50",
        "composite_p75",
        "coefficient_of_variation",
    ],
    sx.WeightSensitivityConfig: ["base_config", "perturbation_range", "grid_points"],
    sx.WeightSensitivityResult: [
        "sensitivity_bridge",
        "sensitivity_connectivity",
        "sensitivity_accessibility",
        "sensitivity_fragility",
        "composite_min",
        "composite_max",
        "weight_grid",
        "composite_values",
    ],
}


@pytest.mark.parametrize("cls", FIELDS, ids=lambda cls: cls.__name__)
def test_public_fields(cls):
    assert [x for x in vars(cls) if not x.startswith("_")] == FIELDS[cls]
    assert [x for x in dir(cls) if not x.startswith("_")] == sorted(FIELDS[cls])


# Names the module does not offer (owner expression, name).
HIDDEN = [
    ("sx.CountyFragilityConfig()", "blocked_edges"),
    ("sx.CountyFragilityConfig()", "skip_spectral"),
    ("sx.CountyFragilityConfig()", "reserved_values"),
    ("sx.SamplingConfig()", "node_weights"),
    ("sx.BridgeResult", "costs"),
    ("sx.CoarseningConfig()", "weight_mode"),
    ("sx", "override_weight"),
    ("sx.BorderEdgeSummary", "override_weight"),
    ("sx.CoarseningResult", "coarse_to_region"),
    ("sx.BorderEdgeResult", "pair_summaries"),
    ("sx.BorderEdgeResult", "summaries"),
    ("sx.SimplificationConfig()", "edge_filter"),
    ("sx.DegradationReport", "StageReport"),
    ("sx", "Centrality"),
]


@pytest.mark.parametrize("owner, name", HIDDEN)
def test_hidden_names(owner, name):
    assert not hasattr(made(owner), name)


# Attributes that setting does not add (owner expression, name, value).
REFUSED_ATTRIBUTES = [
    ("sx.make_grid_graph(2, 2)", "foo", 1),
    ("sx.OSMConfig()", "other", 1),
    ("sx.ClosureRiskConfig()", "class_ranks", {}),
]


@pytest.mark.parametrize("owner, name, value", REFUSED_ATTRIBUTES)
def test_no_attributes_are_added(owner, name, value):
    obj = made(owner)
    with pytest.raises(AttributeError):
        setattr(obj, name, value)
    assert not hasattr(obj, name)


# Class -> fields that Python can read but not set.
READ_ONLY = {
    sx.Graph: ["node_count"],
    sx.RouteResult: ["distance"],
    sx.FragilityResult: ["primary_distance"],
    sx.EdgeFragility: ["fragility_ratio"],
    sx.FilteredFragilityResult: ["edges_screened"],
    sx.BridgeClassification: ["bridges", "types", "structural_count", "filter_induced_count"],
    sx.LandmarkData: ["num_landmarks"],
    sx.CountyFragilityResult: ["composite_index"],
    sx.ScenarioResult: FIELDS[sx.ScenarioResult],
    sx.UncertaintyResult: FIELDS[sx.UncertaintyResult],
    sx.WeightSensitivityResult: FIELDS[sx.WeightSensitivityResult],
    sx.SimplificationResult: ["original_nodes"],
    sx.EdgeConfidence: ["scores"],
    sx.SnapQualityReport: ["total"],
    sx.ReducedGraph: ["graph"],
    sx.InterRegionLevel: ["k"],
}


@pytest.mark.parametrize("cls", READ_ONLY, ids=lambda cls: cls.__name__)
def test_read_only_fields(cls):
    # A property without a setter refuses before it looks at the object; one
    # with a setter would raise TypeError for the None.
    for name in READ_ONLY[cls]:
        with pytest.raises(AttributeError):
            getattr(cls, name).__set__(None, 0)


# ---------------------------------------------------------------- classes

# Classes whose objects only the module makes.
NO_CONSTRUCTOR = [
    sx.CH,
    sx.RouteResult,
    sx.ValidationReport,
    sx.AlternateRouteResult,
    sx.EdgeFragility,
    sx.FragilityResult,
    sx.FragilityValidationReport,
    sx.FilteredFragilityResult,
    sx.BridgeClassification,
    sx.LandmarkData,
    sx.CountyFragilityResult,
    sx.BridgeResult,
    sx.AnalysisContext,
    sx.ScenarioResult,
    sx.UncertaintyResult,
    sx.WeightSensitivityResult,
    sx.LocationKLevel,
    sx.LocationFragilityResult,
    sx.TileResult,
    sx.TiledFragilityResult,
    sx.KLevelResult,
    sx.ProgressiveFragilityResult,
    sx.StageReport,
    sx.DegradationReport,
    sx.SimplificationResult,
    sx.SubgraphResult,
    sx.BetweennessResult,
    sx.SpeedProfile,
    sx.EdgeConfidence,
    sx.ElevationData,
    sx.ClosureRiskData,
    sx.SnapQualityReport,
    sx.RegionAssignment,
    sx.BorderEdgeSummary,
    sx.BorderEdgeResult,
    sx.CoarseningResult,
    sx.ReducedGraph,
    sx.InterRegionLevel,
    sx.InterRegionPairResult,
    sx.InterRegionFragilityResult,
]


@pytest.mark.parametrize("cls", NO_CONSTRUCTOR, ids=lambda cls: cls.__name__)
def test_classes_without_constructor(cls):
    with pytest.raises(TypeError, match="No constructor defined"):
        cls()


# Constructor calls the module refuses: records take no arguments, Coord
# takes its two positionally, an EdgeSampler needs its graph.
REFUSED_CALLS = [
    "sx.CHBuildConfig(True)",
    "sx.SamplingConfig(5)",
    "sx.FilterConfig(0.5)",
    "sx.AssignmentConfig(1)",
    "sx.RegionSpec(1)",
    "sx.GeoJSONLoadConfig(1)",
    "sx.RegionPair(1)",
    "sx.CoarseningConfig(1)",
    "sx.Coord(lat=52.5, lon=13.4)",
    "sx.EdgeSampler()",
]


@pytest.mark.parametrize("call", REFUSED_CALLS)
def test_refused_constructor_calls(call):
    with pytest.raises(TypeError):
        made(call)


SUBCLASSES = [(sx.FilteredFragilityResult, sx.FragilityResult)]


@pytest.mark.parametrize("cls, base", SUBCLASSES, ids=lambda cls: cls.__name__)
def test_subclasses(cls, base):
    assert issubclass(cls, base)


# ---------------------------------------------------------------- enumerations

# (owner, enumeration, its members in order with their values). The members
# are reached through the enumeration only, not through its owner or the
# module.
ENUMS = [
    ("sx", "BridgeType", {"STRUCTURAL": 0, "FILTER_INDUCED": 1}),
    ("sx", "ClosureRiskTier", {"LOW": 0, "MODERATE": 1, "HIGH": 2, "SEVERE": 3}),
    ("sx", "SelectionStrategy", {"GREEDY_FRAGILITY": 0, "GREEDY_BETWEENNESS": 1, "MONTE_CARLO": 2}),
    ("sx", "RecomputeMode", {"FULL_RECOMPUTE": 0, "FAST_APPROXIMATE": 1}),
    (
        "sx",
        "SamplingStrategy",
        {
            "UNIFORM_RANDOM": 0,
            "STRATIFIED_BY_CLASS": 1,
            "IMPORTANCE_WEIGHTED": 2,
            "SPATIALLY_STRATIFIED": 3,
            "CLUSTER_DISPERSED": 4,
        },
    ),
    ("sx.ReducedGraphConfig", "Centrality", {"GEOMETRIC_CENTROID": 0, "HIGHEST_DEGREE": 1, "PROVIDED": 2}),
]


@pytest.mark.parametrize("owner, name, members", ENUMS, ids=[name for _, name, _ in ENUMS])
def test_enumerations(owner, name, members):
    enum = getattr(made(owner), name)
    assert list(enum.__members__) == list(members)
    for member, value in members.items():
        item = getattr(enum, member)
        assert int(item) == item.value == value and enum(value) == item, member
        assert not hasattr(sx, member) and not hasattr(made(owner), member), member


# ---------------------------------------------------------------- registration order

# Names that register in this order (each list: its own positions ascending);
# `True`: with nothing registered between them.
ORDER = [
    (
        [
            "CountyFragilityWeights",
            "CountyFragilityConfig",
            "CountyFragilityResult",
            "county_fragility_index",
            "AnalysisContextConfig",
            "AnalysisContext",
            "build_analysis_context",
            "county_fragility_with_context",
            "BridgeResult",
            "LandmarkData",
            "precompute_landmarks",
            "FilterConfig",
            "FilteredFragilityResult",
            "filtered_route_fragility",
            "SamplingConfig",
            "stratified_sample",
            "CHBuildConfig",
            "build_ch_with_config",
        ],
        False,
    ),
    (["natural_connectivity", "CountyFragilityWeights"], False),
    (
        [
            "FragilityResult",
            "LandmarkData",
            "precompute_landmarks",
            "FilterConfig",
            "FilteredFragilityResult",
            "filtered_route_fragility",
            "CHBuildConfig",
            "build_ch_with_config",
        ],
        False,
    ),
    (["EdgeCategoryLabels", "make_category_filter", "BridgeType", "BridgeClassification", "classify_bridges"], False),
    (
        [
            "StageReport",
            "DegradationReport",
            "SimplificationConfig",
            "SimplificationResult",
            "simplify_graph",
            "EdgeCategoryLabels",
        ],
        False,
    ),
    (
        [
            "SelectionStrategy",
            "LocationFragilityConfig",
            "LocationKLevel",
            "LocationFragilityResult",
            "location_fragility",
            "ElevationData",
        ],
        False,
    ),
    (
        [
            "EdgeConfidence",
            "estimate_osm_confidence",
            "confidence_from_array",
            "TileConfig",
            "TileResult",
            "TiledFragilityResult",
            "tiled_fragility_analysis",
        ],
        False,
    ),
    (["location_fragility", "TileConfig"], False),
    (
        [
            "tiled_fragility_analysis",
            "RecomputeMode",
            "ProgressiveFragilityConfig",
            "KLevelResult",
            "ProgressiveFragilityResult",
            "progressive_fragility",
            "SamplingStrategy",
            "SamplerConfig",
            "EdgeSampler",
        ],
        True,
    ),
    (
        [
            "ScenarioConfig",
            "ScenarioResult",
            "scenario_fragility",
            "edges_in_polygon",
            "EnsembleConfig",
            "UncertaintyResult",
            "ensemble_fragility",
            "WeightSensitivityConfig",
            "WeightSensitivityResult",
            "weight_sensitivity",
        ],
        False,
    ),
    (["CountyFragilityConfig", "ScenarioConfig"], False),
]


@pytest.mark.parametrize("names, adjacent", ORDER, ids=[f"{names[0]}..{names[-1]}" for names, _ in ORDER])
def test_registration_order(names, adjacent):
    registered = list(vars(sx))
    positions = [registered.index(name) for name in names]
    assert positions == sorted(positions)
    if adjacent:
        assert positions[-1] - positions[0] == len(names) - 1


# ---------------------------------------------------------------- docstrings and signatures

COUNTY_WITH_CONTEXT = (
    "county_fragility_with_context(graph: _sontix.Graph, ch: _sontix.CH, "
    "shortcut_index: _sontix.ShortcutIndex, config: _sontix.CountyFragilityConfig, "
    "context: _sontix.AnalysisContext) -> _sontix.CountyFragilityResult"
)

# Object -> checks of its __doc__:
#   ("==", text): the whole docstring; ("starts" | "ends" | "has", text);
#   ("line", i, text): line i; ("line starts" | "line lacks", i, text);
#   ("before", a, b): a appears, and before b.
DOCS = {
    "sx": [("==", "Sontix: Graph Routing and Vulnerability Analysis Library")],
    "sx.make_random_graph": [("has", "seed: int = 42")],
    "sx.build_ch": [("ends", "Build contraction hierarchy from graph\n")],
    "sx.build_ch_with_config": [("ends", "Build CH with custom configuration\n")],
    "sx.Coord.__init__": [
        (
            "before",
            "__init__(self: _sontix.Coord) -> None",
            "__init__(self: _sontix.Coord, arg0: float, arg1: float) -> None",
        )
    ],
    "sx.extract_subgraph": [("line", -1, "Extract subgraph within polygon boundary")],
    "sx.natural_connectivity": [
        (
            "line",
            0,
            "natural_connectivity(graph: _sontix.Graph, num_probes: int = 20, "
            "lanczos_steps: int = 50, seed: int = 42) -> float",
        )
    ],
    "sx.edge_betweenness": [("has", "edge_betweenness(graph: _sontix.Graph, config: _sontix.BetweennessConfig = ")],
    "sx.make_category_filter": [
        ("has", "Callable[[int], bool]"),
        ("ends", "Create edge filter predicate from category labels\n"),
    ],
    "sx.classify_bridges": [
        ("has", "edge_filter: Callable[[int], bool]"),
        ("ends", "Classify bridges as structural or filter-induced\n"),
    ],
    "sx.precompute_landmarks": [
        ("has", "num_landmarks: int = 16, seed: int = 42"),
        ("ends", "Precompute landmark distances for ALT lower bounds\n"),
    ],
    "sx.filtered_route_fragility": [
        (
            "starts",
            "filtered_route_fragility(ch: _sontix.CH, shortcut_index: _sontix.ShortcutIndex, "
            "graph: _sontix.Graph, landmarks: _sontix.LandmarkData, source: int, target: int, "
            "config: _sontix.FilterConfig = ",
        ),
        ("ends", "Route fragility with filter-then-verify pipeline\n"),
    ],
    "sx.simplify_graph": [
        ("line", -1, "Simplify graph with configurable pruning and degradation estimation"),
        ("has", "ch: _sontix.CH = None, shortcut_index: _sontix.ShortcutIndex = None"),
    ],
    "sx.estimate_osm_confidence": [("has", "Estimate per-edge confidence from OSM metadata heuristics")],
    "sx.county_fragility_index": [("ends", "Compute county-level fragility index within polygon\n")],
    "sx.build_analysis_context": [("ends", "Build cached analysis context for repeated fragility computations\n")],
    "sx.county_fragility_with_context": [("line", 0, COUNTY_WITH_CONTEXT)],
    "sx.stratified_sample": [
        ("line starts", 0, "stratified_sample(graph: _sontix.Graph, ch: _sontix.CH, config: _sontix.SamplingConfig = "),
    ],
    "sx.CountyFragilityResult.bridges.fget": [("has", "-> sontix::BridgeResult")],
    "sx.ScenarioConfig": [("==", None)],
    "sx.ScenarioResult": [("==", None)],
    "sx.EnsembleConfig": [("==", None)],
    "sx.UncertaintyResult": [("==", None)],
    "sx.WeightSensitivityConfig": [("==", None)],
    "sx.WeightSensitivityResult": [("==", None)],
    "sx.scenario_fragility": [
        ("line", 2, "Compare baseline vs scenario fragility with blocked edges"),
        ("line lacks", 0, "Overloaded"),
    ],
    "sx.edges_in_polygon": [
        ("line", 2, "Find graph edges within a polygon (for hazard footprint conversion)"),
        ("line lacks", 0, "Overloaded"),
        ("line", 0, "edges_in_polygon(graph: _sontix.Graph, polygon: _sontix.Polygon) -> list[tuple[int, int]]"),
    ],
    "sx.ensemble_fragility": [
        ("line", 2, "Run county_fragility_index N times with different seeds for variance estimation"),
        ("line lacks", 0, "Overloaded"),
    ],
    "sx.weight_sensitivity": [
        ("line", 2, "One-at-a-time weight perturbation analysis for composite index stability"),
        ("line lacks", 0, "Overloaded"),
        (
            "line",
            0,
            "weight_sensitivity(graph: _sontix.Graph, ch: _sontix.CH, shortcut_index: _sontix.ShortcutIndex, "
            "config: _sontix.WeightSensitivityConfig) -> _sontix.WeightSensitivityResult",
        ),
    ],
    "sx.location_fragility": [
        ("ends", "\n\nCompute isolation risk for a location using Dijkstra + incremental SSSP\n"),
    ],
    "sx.tiled_fragility_analysis": [
        ("ends", "\n\nRun location_fragility across a spatial grid for fragility field mapping\n"),
    ],
    "sx.progressive_fragility": [
        ("ends", "\n\nProgressive elimination fragility: degradation curve under sequential edge removal\n"),
    ],
    "sx.inter_region_fragility": [
        ("has", "reduced: _sontix.ReducedGraph"),
        ("ends", "Progressive fragility analysis between adjacent regions on a ReducedGraph\n"),
    ],
}


@pytest.mark.parametrize(
    "owner, check",
    [(owner, check) for owner, checks in DOCS.items() for check in checks],
    ids=[f"{owner}-{check[0]}" for owner, checks in DOCS.items() for check in checks],
)
def test_docstrings(owner, check):
    doc = made(owner).__doc__
    kind, *args = check
    if kind == "==":
        assert doc == args[0]
    elif kind == "starts":
        assert doc.startswith(args[0]), doc
    elif kind == "ends":
        assert doc.endswith(args[0]), doc
    elif kind == "has":
        assert args[0] in doc, doc
    elif kind == "line":
        assert doc.splitlines()[args[0]] == args[1]
    elif kind == "line starts":
        assert doc.splitlines()[args[0]].startswith(args[1]), doc
    elif kind == "line lacks":
        assert args[1] not in doc.splitlines()[args[0]], doc
    elif kind == "before":
        assert doc.index(args[0]) < doc.index(args[1]), doc
    else:
        raise AssertionError(f"unknown check {kind}")
