// Hierarchies put together from their arcs, and the bytes of hierarchy files
// in the layout of any version (so that tests can write files of versions
// the writer does not make, or files no build would make).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/contraction.h"

namespace sontix::testing {

// Little builder of raw file bytes.
struct Bytes {
    std::string data;
    template <class T>
    Bytes& put(T value) {
        data.append(reinterpret_cast<const char*>(&value), sizeof(T));
        return *this;
    }
    template <class T>
    Bytes& array(const std::vector<T>& values) {
        put<uint64_t>(values.size());
        for (const T& v : values) put(v);
        return *this;
    }
    Bytes& magic(const char* m) {
        data.append(m, 4);
        return *this;
    }
};

// Versions 1 and 2 store each half's targets and weights as these records.
struct RecordV1 {
    uint32_t target;
    uint32_t padding;
    double weight;
};

// A hierarchy assembled from its arcs: each arc goes into the upward half of
// its lower end or the downward half of its lower end (pointing up), and the
// map keeps the middle of the lightest arc per pair.
inline ContractionResult make_hierarchy(const std::vector<uint32_t>& levels,
                                        const std::vector<Shortcut>& arcs) {
    ContractionResult ch;
    const uint32_t n = static_cast<uint32_t>(levels.size());
    ch.num_nodes = n;
    ch.levels = levels;
    ch.order.resize(n);
    for (uint32_t v = 0; v < n; ++v) ch.order[levels[v]] = v;
    ch.up_offsets.assign(n + 1, 0);
    ch.down_offsets.assign(n + 1, 0);
    std::map<uint64_t, Shortcut> lightest;
    for (uint32_t x = 0; x < n; ++x) {
        for (const Shortcut& a : arcs) {
            if (a.from == x && levels[a.from] < levels[a.to]) {
                ch.up_targets.push_back(a.to);
                ch.up_weights.push_back(a.weight);
                ch.up_middle.push_back(a.middle);
            }
            if (a.to == x && levels[a.from] > levels[a.to]) {
                ch.down_targets.push_back(a.from);
                ch.down_weights.push_back(a.weight);
                ch.down_middle.push_back(a.middle);
            }
        }
        ch.up_offsets[x + 1] = static_cast<uint32_t>(ch.up_targets.size());
        ch.down_offsets[x + 1] = static_cast<uint32_t>(ch.down_targets.size());
    }
    for (const Shortcut& a : arcs) {
        auto [it, fresh] = lightest.try_emplace(edge_key(a.from, a.to), a);
        if (!fresh && a.weight < it->second.weight) it->second = a;
    }
    for (const auto& [key, a] : lightest) ch.shortcut_map[key] = a.middle;
    return ch;
}

// The map entries of `ch` in its iteration order, as the writer stores them.
inline std::vector<std::pair<uint64_t, uint32_t>> map_entries(const ContractionResult& ch) {
    return {ch.shortcut_map.begin(), ch.shortcut_map.end()};
}

// The bytes of a hierarchy file of `version` (1 to 4) holding the arrays of
// `ch` and `entries` as its map (version 1 stores none).
inline std::string hierarchy_file(const ContractionResult& ch, uint32_t version,
                                  const std::vector<std::pair<uint64_t, uint32_t>>& entries) {
    Bytes b;
    b.magic("SXCH").put<uint32_t>(version).put<uint32_t>(ch.num_nodes);
    auto half = [&](const std::vector<uint32_t>& offsets, const std::vector<uint32_t>& targets,
                    const std::vector<double>& weights, const std::vector<uint32_t>& middles) {
        b.array(offsets);
        if (version <= 2) {
            std::vector<RecordV1> records;
            for (size_t i = 0; i < targets.size(); ++i) records.push_back({targets[i], 0xABCDu, weights[i]});
            b.array(records);
        } else {
            b.array(targets).array(weights);
        }
        b.array(middles);
    };
    half(ch.up_offsets, ch.up_targets, ch.up_weights, ch.up_middle);
    half(ch.down_offsets, ch.down_targets, ch.down_weights, ch.down_middle);
    if (version <= 3)
        b.array(std::vector<uint16_t>(ch.levels.begin(), ch.levels.end()));
    else
        b.array(ch.levels);
    b.array(ch.order);
    if (version >= 2) {
        b.put<uint32_t>(static_cast<uint32_t>(entries.size()));
        for (const auto& [key, middle] : entries) b.put<uint64_t>(key).put<uint32_t>(middle);
    }
    return b.data;
}

inline std::string hierarchy_file(const ContractionResult& ch, uint32_t version) {
    return hierarchy_file(ch, version, map_entries(ch));
}

// Nodes 0 .. n - 1 ranked by id, and a map in which every ordered pair
// (x, y) of nodes below `nested` with min(x, y) >= 1 is a shortcut through
// min(x, y) - 1 (below both ends), so that a pair of minimum j unpacks into
// 2^j edges. With `arcs` every pair of nodes below `nested` is an arc of the
// hierarchy too (those with an end at node 0 original edges, the others
// shortcuts of their map middle), so that only the length of the unpacking
// is out of bounds; without, the hierarchy has no arcs at all.
inline ContractionResult doubling_hierarchy(uint32_t n, uint32_t nested, bool arcs) {
    std::vector<uint32_t> levels(n);
    for (uint32_t v = 0; v < n; ++v) levels[v] = v;
    std::vector<Shortcut> list;
    for (uint32_t x = 0; x < nested; ++x)
        for (uint32_t y = 0; y < nested; ++y) {
            if (x == y) continue;
            const uint32_t low = std::min(x, y);
            list.push_back({x, y, std::ldexp(1.0, static_cast<int>(low)), low == 0 ? INVALID_NODE : low - 1});
        }
    ContractionResult ch = make_hierarchy(levels, arcs ? list : std::vector<Shortcut>{});
    if (!arcs)
        for (const Shortcut& s : list)
            if (s.middle != INVALID_NODE) ch.shortcut_map[edge_key(s.from, s.to)] = s.middle;
    return ch;
}

// The map above over 70 of 74 nodes, no arcs, plus (70 + i) -> y through
// y - 1 for y in (9, 6, 2, 2): the per-edge counts of the shortcut index sum
// to 2^64 + 16, which wraps to 16 in 64 bits.
inline ContractionResult wrapping_hierarchy() {
    ContractionResult ch = doubling_hierarchy(74, 70, false);
    const uint32_t ends[] = {9, 6, 2, 2};
    for (uint32_t i = 0; i < 4; ++i) ch.shortcut_map[edge_key(70 + i, ends[i])] = ends[i] - 1;
    return ch;
}

}  // namespace sontix::testing
