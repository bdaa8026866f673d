// The caster of every registered class, and the list of the classes.
//
// Objects made by Cls.__new__(Cls) without __init__ hold no C++ value: left
// to itself pybind11 would hand every method a freshly allocated, never
// constructed block in its place (garbage reprs, crashes). The caster below
// refuses such an object with TypeError wherever it enters a call: as self
// of a method, property or repr, or as an argument.
//
// Settable records: classes whose objects Python can change through setters
// (read-write fields and properties) while a call runs. pybind11 hands a
// function taking `const T&` the very object Python holds, and a call may
// run Python code before it returns (signal handlers, run by the interrupt
// check; edge predicates), which could change the record or free storage it
// owns (`boundary.vertices = ...`) while the library, or its worker threads,
// read it. Every call therefore takes these records by value: the library
// works on a copy made when the call starts. The caster enforces both halves
// at compile time, wherever a registered class enters a call:
// - taken as `T&` or `T*` (a setter, a non-const member function, or any
//   call that changes the object), T must be marked settable;
// - a settable record taken as `const T&` or `const T*` does not compile:
//   glue takes it by value, a library function bound directly goes through
//   copied_at_entry (python/cast.h), and its fields register through
//   record_class (python/cast.h), whose accessors take the record as `T&`.
//
// EVERY registered class and enum gets a line here: SONTIX_SETTABLE_RECORD
// for a settable record, SONTIX_INITIALISED_CLASS for any other
// (tests/python/test_hardening.py tries every class, property, method and
// function of the module). The registration wrappers of python/cast.h
// (record_class, bound_class, bound_enum), through which alone the build lets
// python/ register a type, do not compile for a type without one. The line
// must be seen before the first use of the type's caster, which is why
// python/cast.h includes this file.
#pragma once

#include <pybind11/pybind11.h>

#include <string>
#include <type_traits>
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

// Whether T is a settable record: set by SONTIX_SETTABLE_RECORD.
template <class T>
inline constexpr bool settable_record = false;

// The checks on a parameter to which pybind11 hands an object of the
// registered class T; P is how pybind11 names the parameter (T&& or T for
// one taken by value, else its own type). A non-const pointer is the `self`
// of a non-const member function (a setter bound to one among them), so it
// is checked as T& is.
template <class T, class P>
struct CheckedEntry {
    using Target = std::remove_reference_t<P>;
    static constexpr bool by_pointer = std::is_pointer_v<Target>;
    using Object = std::conditional_t<by_pointer, std::remove_pointer_t<Target>, Target>;
    static constexpr bool by_reference = std::is_lvalue_reference_v<P> || by_pointer;
    static_assert(
        !by_reference || std::is_const_v<Object> || settable_record<T>,
        "Python changes objects of this class (a setter, or a call taking T& or T*): mark the class "
        "SONTIX_SETTABLE_RECORD in python/initialised.h and register it with record_class");
    static_assert(!(by_reference && std::is_const_v<Object> && settable_record<T>),
                  "a settable record enters a call by value: take it by value, or bind a library function "
                  "through copied_at_entry; the record's own accessors take it as T& (record_class, "
                  "python/cast.h)");
    using type = pybind11::detail::cast_op_type<P>;
};

// The caster of a registered class that refuses an instance without a value.
// An enumeration value goes to Python as an object of its own whatever the
// return policy asks, never as a view: a view of a result's field, or of an
// element of a result's list, would hold the whole result alive, and would
// read another value if the storage behind it changed.
template <class T>
class InitialisedCaster : public pybind11::detail::type_caster_base<T> {
    using base = pybind11::detail::type_caster_base<T>;

public:
    using base::cast;
    static pybind11::handle cast(const T& src, pybind11::return_value_policy policy,
                                 pybind11::handle parent) {
        if constexpr (std::is_enum_v<T>)
            return base::cast(T(src), pybind11::return_value_policy::move, parent);
        else
            return base::cast(src, policy, parent);
    }
    static pybind11::handle cast(const T* src, pybind11::return_value_policy policy,
                                 pybind11::handle parent) {
        if constexpr (std::is_enum_v<T>)
            return src == nullptr ? pybind11::none().release() : cast(*src, policy, parent);
        else
            return base::cast(src, policy, parent);
    }

    template <class P>
    using cast_op_type = typename CheckedEntry<T, P>::type;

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

// A settable record: also sets settable_record<T>.
#define SONTIX_SETTABLE_RECORD(T)                    \
    namespace sontix::python {                       \
    template <>                                      \
    inline constexpr bool settable_record<T> = true; \
    }                                                \
    SONTIX_INITIALISED_CLASS(T)

// Graphs.
SONTIX_INITIALISED_CLASS(sontix::ArrayGraph)
// Hierarchies and routing.
SONTIX_INITIALISED_CLASS(sontix::RouteResult)
SONTIX_INITIALISED_CLASS(sontix::ValidationReport)
SONTIX_INITIALISED_CLASS(sontix::ContractionResult)
SONTIX_INITIALISED_CLASS(sontix::CHQuery)
SONTIX_SETTABLE_RECORD(sontix::CHBuildConfig)
SONTIX_INITIALISED_CLASS(sontix::BlockedCHQuery)
SONTIX_INITIALISED_CLASS(sontix::ShortcutIndex)
// Route fragility.
SONTIX_INITIALISED_CLASS(sontix::EdgeFragility)
SONTIX_INITIALISED_CLASS(sontix::FragilityResult)
SONTIX_INITIALISED_CLASS(sontix::AlternateRouteResult)
SONTIX_SETTABLE_RECORD(sontix::ViaPathConfig)
SONTIX_SETTABLE_RECORD(sontix::BernsteinConfig)
SONTIX_INITIALISED_CLASS(sontix::FragilityValidationReport)
SONTIX_SETTABLE_RECORD(sontix::FilterConfig)
SONTIX_INITIALISED_CLASS(sontix::FilteredFragilityResult)
// Landmarks.
SONTIX_INITIALISED_CLASS(sontix::LandmarkData)
// Geometry.
SONTIX_SETTABLE_RECORD(sontix::Polygon)
SONTIX_SETTABLE_RECORD(sontix::Coord)
SONTIX_INITIALISED_CLASS(sontix::SubgraphResult)
// Network measures.
SONTIX_SETTABLE_RECORD(sontix::BetweennessConfig)
SONTIX_INITIALISED_CLASS(sontix::BetweennessResult)
SONTIX_SETTABLE_RECORD(sontix::KirchhoffConfig)
// County fragility and analysis contexts.
SONTIX_SETTABLE_RECORD(sontix::CountyFragilityWeights)
SONTIX_SETTABLE_RECORD(sontix::CountyFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::CountyFragilityResult)
SONTIX_SETTABLE_RECORD(sontix::AnalysisContextConfig)
SONTIX_INITIALISED_CLASS(sontix::AnalysisContext)
// Bridges.
SONTIX_INITIALISED_CLASS(sontix::BridgeResult)
SONTIX_INITIALISED_CLASS(sontix::BridgeType)
SONTIX_INITIALISED_CLASS(sontix::BridgeClassification)
// Sampling.
SONTIX_SETTABLE_RECORD(sontix::SamplingConfig)
SONTIX_INITIALISED_CLASS(sontix::SamplingStrategy)
SONTIX_SETTABLE_RECORD(sontix::SamplerConfig)
SONTIX_INITIALISED_CLASS(sontix::EdgeSampler)
// Location and tiled fragility.
SONTIX_INITIALISED_CLASS(sontix::SelectionStrategy)
SONTIX_SETTABLE_RECORD(sontix::LocationFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::LocationKLevel)
SONTIX_INITIALISED_CLASS(sontix::LocationFragilityResult)
SONTIX_SETTABLE_RECORD(sontix::TileConfig)
SONTIX_INITIALISED_CLASS(sontix::TileResult)
SONTIX_INITIALISED_CLASS(sontix::TiledFragilityResult)
// Elevation and closure risk.
SONTIX_INITIALISED_CLASS(sontix::ElevationData)
SONTIX_INITIALISED_CLASS(sontix::ClosureRiskTier)
SONTIX_SETTABLE_RECORD(sontix::ClosureRiskConfig)
SONTIX_INITIALISED_CLASS(sontix::ClosureRiskData)
// Snapping.
SONTIX_INITIALISED_CLASS(sontix::SnapQualityReport)
// Simplification.
SONTIX_INITIALISED_CLASS(sontix::DegradationReport::StageReport)
SONTIX_INITIALISED_CLASS(sontix::DegradationReport)
SONTIX_SETTABLE_RECORD(sontix::SimplificationConfig)
SONTIX_INITIALISED_CLASS(sontix::SimplificationResult)
// Edge categories.
SONTIX_SETTABLE_RECORD(sontix::EdgeCategoryLabels)
// Studies.
SONTIX_SETTABLE_RECORD(sontix::ScenarioConfig)
SONTIX_INITIALISED_CLASS(sontix::ScenarioResult)
SONTIX_SETTABLE_RECORD(sontix::EnsembleConfig)
SONTIX_INITIALISED_CLASS(sontix::UncertaintyResult)
SONTIX_SETTABLE_RECORD(sontix::WeightSensitivityConfig)
SONTIX_INITIALISED_CLASS(sontix::WeightSensitivityResult)
// Edge confidence.
SONTIX_INITIALISED_CLASS(sontix::EdgeConfidence)
// Progressive fragility.
SONTIX_INITIALISED_CLASS(sontix::RecomputeMode)
SONTIX_SETTABLE_RECORD(sontix::ProgressiveFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::KLevelResult)
SONTIX_INITIALISED_CLASS(sontix::ProgressiveFragilityResult)
// Regions.
SONTIX_SETTABLE_RECORD(sontix::AssignmentConfig)
SONTIX_SETTABLE_RECORD(sontix::RegionSpec)
SONTIX_INITIALISED_CLASS(sontix::RegionAssignment)
SONTIX_SETTABLE_RECORD(sontix::GeoJSONLoadConfig)
// Borders.
SONTIX_SETTABLE_RECORD(sontix::RegionPair)
SONTIX_INITIALISED_CLASS(sontix::BorderEdgeSummary)
SONTIX_INITIALISED_CLASS(sontix::BorderEdgeResult)
// Coarsening.
SONTIX_SETTABLE_RECORD(sontix::CoarseningConfig)
SONTIX_INITIALISED_CLASS(sontix::CoarseningResult)
// OpenStreetMap loading.
SONTIX_INITIALISED_CLASS(sontix::SpeedProfile)
SONTIX_SETTABLE_RECORD(sontix::OSMConfig)
// Reduced region graphs.
SONTIX_SETTABLE_RECORD(sontix::ReducedGraphConfig)
SONTIX_INITIALISED_CLASS(sontix::ReducedGraphConfig::Centrality)
SONTIX_INITIALISED_CLASS(sontix::ReducedGraph)
// Inter-region fragility.
SONTIX_SETTABLE_RECORD(sontix::InterRegionFragilityConfig)
SONTIX_INITIALISED_CLASS(sontix::InterRegionLevel)
SONTIX_INITIALISED_CLASS(sontix::InterRegionPairResult)
SONTIX_INITIALISED_CLASS(sontix::InterRegionFragilityResult)
