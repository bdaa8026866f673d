// Objects made by Cls.__new__(Cls) without __init__ hold no C++ value: left
// to itself pybind11 would hand every method a freshly allocated, never
// constructed block in its place (garbage reprs, crashes). The caster below
// refuses such an object with TypeError wherever it enters a call: as self
// of a method, property or repr, or as an argument.
//
// EVERY class registered with py::class_ or py::enum_ gets a
// SONTIX_INITIALISED_CLASS line here (tests/python/test_hardening.py tries
// every class, property, method and function of the module);
// the line must be seen before the first use of the type's caster, which is
// why python/cast.h includes this file.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <utility>

#include "analysis/alternative_routes.h"
#include "analysis/analysis_context.h"
#include "analysis/bernstein.h"
#include "analysis/betweenness.h"
#include "analysis/county_fragility.h"
#include "analysis/county_studies.h"
#include "analysis/edge_sampler.h"
#include "analysis/filtered_fragility.h"
#include "analysis/fragility_result.h"
#include "analysis/inter_region.h"
#include "analysis/kirchhoff.h"
#include "analysis/location_fragility.h"
#include "analysis/progressive_fragility.h"
#include "analysis/selection_strategy.h"
#include "analysis/stratified_sampling.h"
#include "analysis/tiled_fragility.h"
#include "analysis/validate_ch.h"
#include "analysis/validate_fragility.h"
#include "core/blocked_query.h"
#include "core/bridges.h"
#include "core/categories.h"
#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/geometry.h"
#include "core/graph.h"
#include "core/landmarks.h"
#include "core/shortcut_index.h"
#include "core/simplification.h"
#include "core/subgraph.h"
#include "geo/border_edges.h"
#include "geo/closure_risk.h"
#include "geo/coarsening.h"
#include "geo/confidence.h"
#include "geo/elevation.h"
#include "geo/osm_loader.h"
#include "geo/reduced_graph.h"
#include "geo/regions.h"
#include "geo/snapper.h"

namespace sontix::python {

// The caster of a registered class that refuses an instance without a value.
template <class T>
class InitialisedCaster : public pybind11::detail::type_caster_base<T> {
public:
    bool load(pybind11::handle src, bool convert) {
        return this->template load_impl<InitialisedCaster<T>>(src, convert);
    }
    // Called by load_impl with the value slot of an instance of T.
    void load_value(pybind11::detail::value_and_holder&& v_h) {
        if (v_h.value_ptr() == nullptr)
            throw pybind11::type_error(std::string(this->typeinfo->type->tp_name) +
                                       " object is not initialised: its __init__ was never called");
        pybind11::detail::type_caster_base<T>::load_value(std::move(v_h));
    }
};

}  // namespace sontix::python

#define SONTIX_INITIALISED_CLASS(T)                                        \
    namespace pybind11::detail {                                           \
    template <>                                                            \
    class type_caster<T> : public sontix::python::InitialisedCaster<T> {}; \
    }

// Graphs, hierarchies and routing.
SONTIX_INITIALISED_CLASS(sontix::RouteResult)
SONTIX_INITIALISED_CLASS(sontix::ValidationReport)
SONTIX_INITIALISED_CLASS(sontix::ArrayGraph)
SONTIX_INITIALISED_CLASS(sontix::ContractionResult)
SONTIX_INITIALISED_CLASS(sontix::CHQuery)
// Route fragility.
SONTIX_INITIALISED_CLASS(sontix::EdgeFragility)
SONTIX_INITIALISED_CLASS(sontix::FragilityResult)
SONTIX_INITIALISED_CLASS(sontix::AlternateRouteResult)
SONTIX_INITIALISED_CLASS(sontix::ShortcutIndex)
SONTIX_INITIALISED_CLASS(sontix::ViaPathConfig)
SONTIX_INITIALISED_CLASS(sontix::BernsteinConfig)
SONTIX_INITIALISED_CLASS(sontix::FragilityValidationReport)
// Geometry and network measures.
SONTIX_INITIALISED_CLASS(sontix::Polygon)
SONTIX_INITIALISED_CLASS(sontix::Coord)
SONTIX_INITIALISED_CLASS(sontix::SubgraphResult)
SONTIX_INITIALISED_CLASS(sontix::BetweennessConfig)
SONTIX_INITIALISED_CLASS(sontix::BetweennessResult)
SONTIX_INITIALISED_CLASS(sontix::KirchhoffConfig)
// County fragility, contexts, landmarks and sampling.
SONTIX_INITIALISED_CLASS(sontix::CountyFragilityWeights)
SONTIX_INITIALISED_CLASS(sontix::CountyFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::CountyFragilityResult)
SONTIX_INITIALISED_CLASS(sontix::AnalysisContextConfig)
SONTIX_INITIALISED_CLASS(sontix::AnalysisContext)
SONTIX_INITIALISED_CLASS(sontix::BridgeResult)
SONTIX_INITIALISED_CLASS(sontix::LandmarkData)
SONTIX_INITIALISED_CLASS(sontix::FilterConfig)
SONTIX_INITIALISED_CLASS(sontix::FilteredFragilityResult)
SONTIX_INITIALISED_CLASS(sontix::SamplingConfig)
SONTIX_INITIALISED_CLASS(sontix::CHBuildConfig)
// Location fragility, elevation, closure risk and snap quality.
SONTIX_INITIALISED_CLASS(sontix::SelectionStrategy)
SONTIX_INITIALISED_CLASS(sontix::LocationFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::LocationKLevel)
SONTIX_INITIALISED_CLASS(sontix::LocationFragilityResult)
SONTIX_INITIALISED_CLASS(sontix::ElevationData)
SONTIX_INITIALISED_CLASS(sontix::ClosureRiskTier)
SONTIX_INITIALISED_CLASS(sontix::ClosureRiskConfig)
SONTIX_INITIALISED_CLASS(sontix::ClosureRiskData)
SONTIX_INITIALISED_CLASS(sontix::SnapQualityReport)
// Simplification, categories and bridges.
SONTIX_INITIALISED_CLASS(sontix::DegradationReport::StageReport)
SONTIX_INITIALISED_CLASS(sontix::DegradationReport)
SONTIX_INITIALISED_CLASS(sontix::SimplificationConfig)
SONTIX_INITIALISED_CLASS(sontix::SimplificationResult)
SONTIX_INITIALISED_CLASS(sontix::EdgeCategoryLabels)
SONTIX_INITIALISED_CLASS(sontix::BridgeType)
SONTIX_INITIALISED_CLASS(sontix::BridgeClassification)
// Scenario, ensemble and weight-sensitivity studies.
SONTIX_INITIALISED_CLASS(sontix::ScenarioConfig)
SONTIX_INITIALISED_CLASS(sontix::ScenarioResult)
SONTIX_INITIALISED_CLASS(sontix::EnsembleConfig)
SONTIX_INITIALISED_CLASS(sontix::UncertaintyResult)
SONTIX_INITIALISED_CLASS(sontix::WeightSensitivityConfig)
SONTIX_INITIALISED_CLASS(sontix::WeightSensitivityResult)
// Confidence, tiled and progressive fragility.
SONTIX_INITIALISED_CLASS(sontix::EdgeConfidence)
SONTIX_INITIALISED_CLASS(sontix::TileConfig)
SONTIX_INITIALISED_CLASS(sontix::TileResult)
SONTIX_INITIALISED_CLASS(sontix::TiledFragilityResult)
SONTIX_INITIALISED_CLASS(sontix::RecomputeMode)
SONTIX_INITIALISED_CLASS(sontix::ProgressiveFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::KLevelResult)
SONTIX_INITIALISED_CLASS(sontix::ProgressiveFragilityResult)
SONTIX_INITIALISED_CLASS(sontix::SamplingStrategy)
SONTIX_INITIALISED_CLASS(sontix::SamplerConfig)
SONTIX_INITIALISED_CLASS(sontix::EdgeSampler)
// Regions, borders and coarsening.
SONTIX_INITIALISED_CLASS(sontix::AssignmentConfig)
SONTIX_INITIALISED_CLASS(sontix::RegionSpec)
SONTIX_INITIALISED_CLASS(sontix::RegionAssignment)
SONTIX_INITIALISED_CLASS(sontix::GeoJSONLoadConfig)
SONTIX_INITIALISED_CLASS(sontix::RegionPair)
SONTIX_INITIALISED_CLASS(sontix::BorderEdgeSummary)
SONTIX_INITIALISED_CLASS(sontix::BorderEdgeResult)
SONTIX_INITIALISED_CLASS(sontix::CoarseningConfig)
SONTIX_INITIALISED_CLASS(sontix::CoarseningResult)
// Blocked queries, OpenStreetMap loading, reduced graphs, inter-region fragility.
SONTIX_INITIALISED_CLASS(sontix::BlockedCHQuery)
SONTIX_INITIALISED_CLASS(sontix::SpeedProfile)
SONTIX_INITIALISED_CLASS(sontix::OSMConfig)
SONTIX_INITIALISED_CLASS(sontix::ReducedGraphConfig)
SONTIX_INITIALISED_CLASS(sontix::ReducedGraphConfig::Centrality)
SONTIX_INITIALISED_CLASS(sontix::ReducedGraph)
SONTIX_INITIALISED_CLASS(sontix::InterRegionFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::InterRegionLevel)
SONTIX_INITIALISED_CLASS(sontix::InterRegionPairResult)
SONTIX_INITIALISED_CLASS(sontix::InterRegionFragilityResult)
