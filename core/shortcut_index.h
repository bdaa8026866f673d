// ShortcutIndex: for each directed original edge, the shortcuts of a
// contraction hierarchy whose full expansion passes it.
//
// A shortcut is a `shortcut_map` entry with a middle node; its expansion
// replaces the pair (a, b) with (a, m) and (m, b), recursively, as long as the
// map gives the pair a middle; a pair without one is an original edge. Every
// shortcut (nested ones included) is listed under each original edge of its
// expansion, once per occurrence.
//
// Layout (flat arrays, built once):
//
//   edge_keys_      sorted keys u << 32 | v of the original edges that lie
//                   inside at least one shortcut          (8 bytes per edge)
//   edge_offsets_   entries of edge i at [edge_offsets_[i], edge_offsets_[i+1])
//   entries_        shortcut ids, ascending within an edge (4 bytes per entry)
//   shortcut_keys_  id -> key from << 32 | to, ascending  (8 bytes per shortcut)
//
// The index is a view: it keeps a pointer to the hierarchy, which must
// outlive it. Read-only after construction, so any number of threads may
// query it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

#include "core/contraction.h"

namespace sontix {

class ShortcutIndex {
public:
    // Read-only view of the shortcut keys stored for one original edge. Valid
    // as long as the index lives; indexing and iteration yield 64-bit keys.
    class KeyView {
    public:
        class iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = uint64_t;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = uint64_t;

            iterator() = default;
            iterator(const uint32_t* id, const uint64_t* keys) : id_(id), keys_(keys) {}
            uint64_t operator*() const { return keys_[*id_]; }
            iterator& operator++() {
                ++id_;
                return *this;
            }
            iterator operator++(int) {
                iterator old = *this;
                ++id_;
                return old;
            }
            bool operator==(const iterator& other) const { return id_ == other.id_; }

        private:
            const uint32_t* id_ = nullptr;
            const uint64_t* keys_ = nullptr;
        };

        KeyView() = default;
        KeyView(const uint32_t* ids, size_t count, const uint64_t* keys)
            : ids_(ids), count_(count), keys_(keys) {}
        size_t size() const { return count_; }
        bool empty() const { return count_ == 0; }
        uint64_t operator[](size_t i) const { return keys_[ids_[i]]; }
        iterator begin() const { return {ids_, keys_}; }
        iterator end() const { return {ids_ + count_, keys_}; }

    private:
        const uint32_t* ids_ = nullptr;
        size_t count_ = 0;
        const uint64_t* keys_ = nullptr;
    };

    // Builds the whole index in O(shortcuts log shortcuts + entries). A
    // hierarchy that hierarchy_violation rejects throws std::invalid_argument;
    // one whose shortcuts unpack into more entries than a vector can hold
    // (only a hierarchy put together by hand: the file readers bound every
    // unpacking, shortcut_map_violation) throws std::length_error.
    explicit ShortcutIndex(const ContractionResult& ch);

    // The hierarchy the index was built on.
    const ContractionResult& ch() const { return *ch_; }

    // Keys of the shortcuts that contain the directed original edge u -> v;
    // empty when none does. O(log size()).
    KeyView shortcuts_using(uint32_t u, uint32_t v) const;

    // Number of original edges that lie inside at least one shortcut.
    size_t size() const { return edge_keys_.size(); }

    // Number of (edge, shortcut) entries over all edges.
    size_t entry_count() const { return entries_.size(); }

    // Bytes held by the index's arrays.
    size_t memory_bytes() const;

private:
    const ContractionResult* ch_;
    std::vector<uint64_t> edge_keys_;
    std::vector<uint64_t> edge_offsets_;
    std::vector<uint32_t> entries_;
    std::vector<uint64_t> shortcut_keys_;
};

}  // namespace sontix
