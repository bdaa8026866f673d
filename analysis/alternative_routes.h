// Via-node alternative routes over a contraction hierarchy: every node that
// both full hierarchy searches (upward from the source, downward from the
// target) reach is a possible via node; the route source -> via -> target is
// kept when it is at most max_stretch times the shortest route, passes no node
// twice, shares less than max_sharing of its edges with it, and repeats no
// route already kept. The shortest route itself is never returned (every via
// node lies off it). A route that passes a node twice (its two halves
// overlap: the shortest route with a round trip added, say) is skipped and
// the walk goes on to the next candidate: with its loop cut out it is never
// longer, and the loop's own edges would hide how much of the shortest route
// it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "core/ch_query.h"
#include "core/contraction.h"
#include "core/stamped.h"

namespace sontix {

// Neither limit may be NaN (std::invalid_argument); +inf is no limit.
struct ViaPathConfig {
    double max_stretch = 1.25;      // largest accepted length / shortest length
    double max_sharing = 0.8;       // rejected at this fraction of shared edges or more
    uint32_t max_alternatives = 3;  // most alternatives returned
};

struct AlternateRouteResult {
    double distance = 0.0;       // distance(source, via) + distance(via, target)
    std::vector<uint32_t> path;  // source .. via .. target (original node ids)
    double sharing = 0.0;        // edges that are edges of the shortest route / edge count
    double stretch = 0.0;        // distance / shortest distance
};

// Alternatives in order of their via candidates' cost (forward + backward
// hierarchy distance, ties by node id); empty when source == target, when
// there is no route, or when no candidate passes. Node ids must be below
// ch.num_nodes (callers check them).
std::vector<AlternateRouteResult> find_alternative_routes(const ContractionResult& ch, uint32_t source,
                                                          uint32_t target, ViaPathConfig config);

// The same search with its workspace kept between calls (one object serves
// one thread at a time). Each call costs two full hierarchy searches, two
// route queries per candidate tried, and work linear in the nodes those
// searches settled, never in the node count.
class ViaPathSearch {
public:
    explicit ViaPathSearch(const ContractionResult& ch);
    std::vector<AlternateRouteResult> find(uint32_t source, uint32_t target, const ViaPathConfig& config);

private:
    struct Candidate {
        uint32_t node;
        double cost;
    };
    // Whether the path passes a node twice: one pass over it, marking its
    // nodes in a new generation of on_path_.
    bool visits_a_node_twice(const std::vector<uint32_t>& path);

    CHQuery query_;
    std::vector<uint32_t> forward_settled_;  // nodes the upward search settled
    std::vector<Candidate> candidates_;
    StampedSet on_path_;  // nodes of the candidate path being tested
};

}  // namespace sontix
