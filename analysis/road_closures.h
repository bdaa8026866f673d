// Roads closed by a list of entries, each naming a road by its two ends
// (undirected_edge_key): a road stays closed while any listed entry still
// carries it, as when both directions of a two-way road, or parallel arcs,
// are listed. Entries come back one at a time, in any order.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "core/graph.h"

namespace sontix {

class ListedClosures {
public:
    void close(uint32_t u, uint32_t v) {
        const uint64_t key = undirected_edge_key(u, v);
        ++entries_[key];
        roads_.insert(key);
    }

    // Takes one entry of the road {u, v} back; true when it was the road's
    // last one, so the road reopens now.
    bool reopen(uint32_t u, uint32_t v) {
        const uint64_t key = undirected_edge_key(u, v);
        auto it = entries_.find(key);
        if (it == entries_.end() || --it->second > 0) return false;
        entries_.erase(it);
        roads_.erase(key);
        return true;
    }

    // The roads closed now, as IncrementalSSSP takes them.
    const std::unordered_set<uint64_t>& roads() const { return roads_; }

private:
    std::unordered_map<uint64_t, uint32_t> entries_;
    std::unordered_set<uint64_t> roads_;
};

}  // namespace sontix
