// Inter-region fragility: for every pair of adjacent regions of a reduced
// region graph, how the travel time between the two regions' central nodes
// grows, and how often they are cut apart, as more of the edges that cross
// between them close.
//
// Per pair, each Monte Carlo run shuffles the pair's crossing edges (run r
// draws from a 64-bit Mersenne Twister seeded with seed + r) and closes the
// first k_used of them; level k is the distance from the source central node
// to the target central node in the reduced graph without every arc whose
// road ({u, v}, either direction) is named by one of the first k entries. A
// two-way road therefore stays closed while either of its listed directions
// is among them. One full search per run, then one repair per reopened road.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/selection_strategy.h"
#include "geo/reduced_graph.h"

namespace sontix {

struct InterRegionFragilityConfig {
    uint32_t k_max = 20;             // most crossing edges closed in one pair
    uint32_t monte_carlo_runs = 10;  // closure orders per pair; at most MAX_MONTE_CARLO_RUNS
    uint64_t seed = 42;              // run r uses seed + r
};

struct InterRegionLevel {
    uint32_t k = 0;                  // crossing edges closed
    double mean_seconds = 0.0;       // mean of the finite run values (0 without any)
    double std_seconds = 0.0;        // their sample standard deviation (0 below two)
    double disconnected_frac = 0.0;  // share of runs in which the target was unreachable
    std::vector<double> run_values;  // per run, in run order; +inf when unreachable
};

struct InterRegionPairResult {
    std::string source_region;            // region id of the source of the pair's first crossing edge
    std::string target_region;            // region id of its target
    double baseline_seconds = 0.0;        // central to central with nothing closed (hierarchy distance)
    std::vector<InterRegionLevel> curve;  // k_used + 1 levels, k = k_used down to 0
    double auc_inflation = 0.0;        // mean over levels of mean_seconds / baseline - 1 (0 where mean is 0)
    double auc_disconnection = 0.0;    // mean over levels of disconnected_frac
    uint32_t shared_border_edges = 0;  // crossing edges listed for the pair (directed)
    uint32_t k_used = 0;               // min(shared_border_edges, k_max)
};

struct InterRegionFragilityResult {
    std::vector<InterRegionPairResult> pairs;  // in ascending order of the region pair
};

// Reads the reduced graph's graph, node_region, central_of and
// crossing_edges. A reduced graph without nodes gives no pairs; so does a
// pair without crossing edges, with an empty region id, without both central
// nodes, or whose central nodes are not connected. Throws
// std::invalid_argument for monte_carlo_runs above MAX_MONTE_CARLO_RUNS
// (every level keeps one value per run), before anything else; for a
// reduced graph whose ids do not lie in its graph; and, before the first
// run, when the pairs analysed (those left out keep nothing) would keep more
// than MAX_TABLE_ENTRIES values: monte_carlo_runs x their k_used + 1 levels.
// Cost: one hierarchy of the reduced graph; per pair one search for the
// intact distances, then per run one search and up to k_used repairs.
InterRegionFragilityResult inter_region_fragility(const ReducedGraph& reduced,
                                                  const InterRegionFragilityConfig& config = {});

}  // namespace sontix
