// Contraction hierarchy: the build options, the built hierarchy and build_ch.
//
// Every node gets a level (its contraction index). An arc is stored at its
// lower-level end and points to its higher-level end:
//
//   upward half   at x: arcs x -> y with levels[x] < levels[y], target y
//   downward half at x: arcs y -> x with levels[y] > levels[x], target y
//                       (stored against the arc's direction)
//
// so a forward search walks the upward half and a backward search walks the
// downward half, both climbing. `*_middle` is INVALID_NODE for an original
// edge, else the node whose contraction created the shortcut. `shortcut_map`
// maps the key from << 32 | to of every ordered pair joined by an overlay arc
// (original edges and self-loops included) to the middle of the lightest arc.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "core/graph.h"

namespace sontix {

struct CHBuildConfig {
    double edge_difference_weight = 190.0;
    double contracted_neighbors_weight = 120.0;
    double level_weight = 1.0;
    int32_t witness_settle_limit = 500;
    int32_t priority_settle_limit = 50;
    bool parallel = false;
    uint32_t batch_size = 0;  // nodes per parallel pass; 0 chooses automatically
};

struct ContractionResult {
    uint32_t num_nodes = 0;
    std::vector<uint32_t> up_offsets{0};
    std::vector<uint32_t> up_targets;
    std::vector<double> up_weights;
    std::vector<uint32_t> up_middle;
    std::vector<uint32_t> down_offsets{0};
    std::vector<uint32_t> down_targets;
    std::vector<double> down_weights;
    std::vector<uint32_t> down_middle;
    std::vector<uint32_t> levels;
    std::vector<uint32_t> order;
    std::unordered_map<uint64_t, uint32_t> shortcut_map;
};

// Progress callback: receives contracted nodes * 100 / node count.
using ProgressCallback = std::function<void(int)>;

ContractionResult build_ch(const ArrayGraph& graph, CHBuildConfig config = {},
                           ProgressCallback progress = {});

}  // namespace sontix
