#include "core/shortcut_index.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace sontix {

ShortcutIndex::ShortcutIndex(const ContractionResult& ch) : ch_(&ch) {
    // Every map middle lies below both ends of its key, so the expansions
    // below end; a hierarchy that breaks it is refused rather than looped on.
    if (std::string violation = hierarchy_violation(ch); !violation.empty())
        throw std::invalid_argument("ShortcutIndex: " + violation);
    // 1. The shortcuts, numbered in ascending key order.
    std::vector<std::pair<uint64_t, uint32_t>> shortcuts;  // (key, middle)
    for (const auto& [key, middle] : ch.shortcut_map)
        if (middle != INVALID_NODE) shortcuts.emplace_back(key, middle);
    if (shortcuts.empty()) {
        edge_offsets_.assign(1, 0);
        return;
    }
    std::sort(shortcuts.begin(), shortcuts.end());
    const size_t shortcut_count = shortcuts.size();
    shortcut_keys_.resize(shortcut_count);
    for (size_t i = 0; i < shortcut_count; ++i) shortcut_keys_[i] = shortcuts[i].first;

    // 2. The two halves of every shortcut: another shortcut (its id) or an
    //    original edge (collected, then numbered by sorted key).
    const uint32_t LEAF = INVALID_NODE;
    std::vector<uint32_t> children(2 * shortcut_count);
    auto shortcut_id = [&](uint64_t key) -> uint32_t {
        auto it = ch.shortcut_map.find(key);
        if (it == ch.shortcut_map.end() || it->second == INVALID_NODE) return LEAF;
        return static_cast<uint32_t>(
            std::lower_bound(shortcut_keys_.begin(), shortcut_keys_.end(), key) - shortcut_keys_.begin());
    };
    auto half_key = [&](size_t i, int side) {
        const uint64_t key = shortcuts[i].first;
        const uint32_t m = shortcuts[i].second;
        return side == 0 ? edge_key(key_source(key), m) : edge_key(m, key_target(key));
    };
    for (size_t i = 0; i < shortcut_count; ++i)
        for (int side = 0; side < 2; ++side) {
            const uint64_t key = half_key(i, side);
            children[2 * i + side] = shortcut_id(key);
            if (children[2 * i + side] == LEAF) edge_keys_.push_back(key);
        }
    std::sort(edge_keys_.begin(), edge_keys_.end());
    edge_keys_.erase(std::unique(edge_keys_.begin(), edge_keys_.end()), edge_keys_.end());
    edge_keys_.shrink_to_fit();
    const size_t edge_count = edge_keys_.size();
    if (shortcut_count + edge_count >= LEAF)
        throw std::length_error("shortcut index: too many shortcuts and edges for 32-bit ids");
    // Child encoding from here on: c < shortcut_count is a shortcut, otherwise
    // the original edge c - shortcut_count.
    for (size_t i = 0; i < shortcut_count; ++i)
        for (int side = 0; side < 2; ++side)
            if (children[2 * i + side] == LEAF)
                children[2 * i + side] = static_cast<uint32_t>(
                    shortcut_count +
                    (std::lower_bound(edge_keys_.begin(), edge_keys_.end(), half_key(i, side)) -
                     edge_keys_.begin()));

    // 3. Entries per edge without expanding anything: the children of a
    //    shortcut have lower middles, so visiting shortcuts by descending
    //    middle level reaches every parent before its children. paths[c]
    //    counts the occurrences of shortcut c inside all expansions (itself
    //    included); an edge's entry count sums the paths of its parents.
    std::vector<uint32_t> by_level(shortcut_count);
    for (uint32_t i = 0; i < shortcut_count; ++i) by_level[i] = i;
    std::sort(by_level.begin(), by_level.end(), [&](uint32_t a, uint32_t b) {
        return ch.levels[shortcuts[a].second] > ch.levels[shortcuts[b].second];
    });
    shortcuts = {};
    std::vector<uint64_t> paths(shortcut_count, 1);
    edge_offsets_.assign(edge_count + 1, 0);
    for (uint32_t i : by_level)
        for (int side = 0; side < 2; ++side) {
            const uint32_t c = children[2 * i + side];
            if (c < shortcut_count)
                paths[c] += paths[i];
            else
                edge_offsets_[c - shortcut_count + 1] += paths[i];
        }
    paths = {};
    by_level = {};
    for (size_t e = 0; e < edge_count; ++e) edge_offsets_[e + 1] += edge_offsets_[e];

    // 4. Fill: expand each shortcut in id order with an explicit stack, so
    //    the ids under one edge come out ascending.
    entries_.resize(edge_offsets_[edge_count]);
    std::vector<uint64_t> cursor(edge_offsets_.begin(), edge_offsets_.end() - 1);
    std::vector<uint32_t> stack;
    for (uint32_t i = 0; i < shortcut_count; ++i) {
        stack.push_back(i);
        while (!stack.empty()) {
            const uint32_t c = stack.back();
            stack.pop_back();
            if (c < shortcut_count) {
                stack.push_back(children[2 * c + 1]);
                stack.push_back(children[2 * c]);
            } else {
                entries_[cursor[c - shortcut_count]++] = i;
            }
        }
    }
}

ShortcutIndex::KeyView ShortcutIndex::shortcuts_using(uint32_t u, uint32_t v) const {
    const uint64_t key = edge_key(u, v);
    auto it = std::lower_bound(edge_keys_.begin(), edge_keys_.end(), key);
    if (it == edge_keys_.end() || *it != key) return {};
    const size_t e = static_cast<size_t>(it - edge_keys_.begin());
    return {entries_.data() + edge_offsets_[e], static_cast<size_t>(edge_offsets_[e + 1] - edge_offsets_[e]),
            shortcut_keys_.data()};
}

size_t ShortcutIndex::memory_bytes() const {
    return edge_keys_.capacity() * sizeof(uint64_t) + edge_offsets_.capacity() * sizeof(uint64_t) +
           entries_.capacity() * sizeof(uint32_t) + shortcut_keys_.capacity() * sizeof(uint64_t);
}

}  // namespace sontix
