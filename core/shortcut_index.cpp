#include "core/shortcut_index.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/interrupt.h"

namespace sontix {

namespace {

// Sorted keys with the position of each source node's first key, so that a
// lookup searches the few keys of one node.
class KeyLookup {
public:
    KeyLookup(const std::vector<uint64_t>& keys, uint32_t node_count)
        : keys_(keys), first_(static_cast<size_t>(node_count) + 1, 0) {
        for (size_t i = 0; i < keys.size(); ++i) {
            check_interrupt_at(i);
            ++first_[key_source(keys[i]) + 1];
        }
        for (uint32_t x = 0; x < node_count; ++x) {
            check_interrupt_at(x);
            first_[x + 1] += first_[x];
        }
    }
    // Position of `key`, or `missing` when it is absent.
    uint32_t find(uint64_t key, uint32_t missing) const {
        const uint32_t x = key_source(key);
        auto begin = keys_.begin() + first_[x], end = keys_.begin() + first_[x + 1];
        auto it = std::lower_bound(begin, end, key);
        return it != end && *it == key ? static_cast<uint32_t>(it - keys_.begin()) : missing;
    }

private:
    const std::vector<uint64_t>& keys_;
    std::vector<uint32_t> first_;
};

}  // namespace

ShortcutIndex::ShortcutIndex(const ContractionResult& ch) : ch_(&ch) {
    // Every map middle lies below both ends of its key, so the expansions
    // below end; a hierarchy that breaks it is refused rather than looped on.
    if (std::string violation = hierarchy_violation(ch); !violation.empty())
        throw std::invalid_argument("ShortcutIndex: " + violation);
    // 1. The shortcuts, numbered in ascending key order.
    std::vector<std::pair<uint64_t, uint32_t>> shortcuts;  // (key, middle)
    shortcuts.reserve(ch.shortcut_map.size());             // no copy of millions while it grows
    uint64_t entry = 0;
    for (const auto& [key, middle] : ch.shortcut_map) {
        check_interrupt_at(entry++);
        if (middle != INVALID_NODE) shortcuts.emplace_back(key, middle);
    }
    if (shortcuts.empty()) {
        edge_offsets_.assign(1, 0);
        return;
    }
    interruptible_sort(shortcuts.begin(), shortcuts.end());
    const size_t shortcut_count = shortcuts.size();
    shortcut_keys_.resize(shortcut_count);
    for (size_t i = 0; i < shortcut_count; ++i) {
        check_interrupt_at(i);
        shortcut_keys_[i] = shortcuts[i].first;
    }

    // 2. The two halves of every shortcut: another shortcut (its id) or an
    //    original edge (collected, then numbered by sorted key).
    const uint32_t LEAF = INVALID_NODE;
    std::vector<uint32_t> children(2 * shortcut_count);
    // A half is a shortcut exactly when its key has a middle in the map,
    // that is when it is among shortcut_keys_.
    const KeyLookup shortcut_ids(shortcut_keys_, ch.num_nodes);
    auto half_key = [&](size_t i, int side) {
        const uint64_t key = shortcuts[i].first;
        const uint32_t m = shortcuts[i].second;
        return side == 0 ? edge_key(key_source(key), m) : edge_key(m, key_target(key));
    };
    for (size_t i = 0; i < shortcut_count; ++i) {
        check_interrupt_at(i);
        for (int side = 0; side < 2; ++side) {
            const uint64_t key = half_key(i, side);
            children[2 * i + side] = shortcut_ids.find(key, LEAF);
            if (children[2 * i + side] == LEAF) edge_keys_.push_back(key);
        }
    }
    interruptible_sort(edge_keys_.begin(), edge_keys_.end());
    edge_keys_.erase(std::unique(edge_keys_.begin(), edge_keys_.end()), edge_keys_.end());
    edge_keys_.shrink_to_fit();
    const size_t edge_count = edge_keys_.size();
    if (shortcut_count + edge_count >= LEAF)
        throw std::length_error("shortcut index: too many shortcuts and edges for 32-bit ids");
    // Child encoding from here on: c < shortcut_count is a shortcut, otherwise
    // the original edge c - shortcut_count.
    const KeyLookup edge_ids(edge_keys_, ch.num_nodes);
    for (size_t i = 0; i < shortcut_count; ++i) {
        check_interrupt_at(i);
        for (int side = 0; side < 2; ++side)
            if (children[2 * i + side] == LEAF)
                children[2 * i + side] =
                    static_cast<uint32_t>(shortcut_count + edge_ids.find(half_key(i, side), 0));
    }

    // 3. Entries per edge without expanding anything: the children of a
    //    shortcut have lower middles, so visiting shortcuts by descending
    //    middle level reaches every parent before its children. paths[c]
    //    counts the occurrences of shortcut c inside all expansions (itself
    //    included); an edge's entry count sums the paths of its parents.
    std::vector<uint32_t> by_level(shortcut_count);
    {
        // Counting sort on the middle's rank (its position in the contraction
        // order, which the check above proved a permutation; stored levels
        // are not trusted: files of versions 1 to 3 keep them in 16 bits),
        // highest rank first.
        const uint32_t n = ch.num_nodes;
        std::vector<uint32_t> rank(n);
        for (uint32_t i = 0; i < n; ++i) {
            check_interrupt_at(i);
            rank[ch.order[i]] = i;
        }
        std::vector<uint32_t> start(static_cast<size_t>(n) + 1, 0);
        for (uint32_t i = 0; i < shortcut_count; ++i) {
            check_interrupt_at(i);
            ++start[n - rank[shortcuts[i].second]];
        }
        for (uint32_t l = 0; l < n; ++l) {
            check_interrupt_at(l);
            start[l + 1] += start[l];
        }
        for (uint32_t i = 0; i < shortcut_count; ++i) {
            check_interrupt_at(i);
            by_level[start[n - 1 - rank[shortcuts[i].second]]++] = i;
        }
    }
    //    The counts saturate instead of wrapping: nested shortcuts can
    //    double them at every level (a hierarchy put together by hand, or
    //    one that a file check would refuse), and a wrapped total would size
    //    the entries below what the fill writes.
    shortcuts = {};
    auto add = [](uint64_t& sum, uint64_t value) {
        sum = value > UINT64_MAX - sum ? UINT64_MAX : sum + value;
    };
    std::vector<uint64_t> paths(shortcut_count, 1);
    edge_offsets_.assign(edge_count + 1, 0);
    for (size_t k = 0; k < shortcut_count; ++k) {
        check_interrupt_at(k);
        const uint32_t i = by_level[k];
        for (int side = 0; side < 2; ++side) {
            const uint32_t c = children[2 * i + side];
            add(c < shortcut_count ? paths[c] : edge_offsets_[c - shortcut_count + 1], paths[i]);
        }
    }
    paths = {};
    by_level = {};
    for (size_t e = 0; e < edge_count; ++e) {
        check_interrupt_at(e);
        add(edge_offsets_[e + 1], edge_offsets_[e]);
    }
    if (edge_offsets_[edge_count] > entries_.max_size())
        throw std::length_error(
            "shortcut index: the shortcuts unpack into more entries than memory can hold");

    // 4. Fill: expand each shortcut in id order with an explicit stack, so
    //    the ids under one edge come out ascending.
    assign_in_slices(entries_, edge_offsets_[edge_count], 0u);
    std::vector<uint64_t> cursor(edge_offsets_.begin(), edge_offsets_.end() - 1);
    std::vector<uint32_t> stack;
    InterruptCountdown<> interrupt;
    for (uint32_t i = 0; i < shortcut_count; ++i) {
        stack.push_back(i);
        while (!stack.empty()) {
            interrupt.tick();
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
