// FourHeap: 4-ary min-heap of (node, key) without a position map.
//
// There is no decrease-key: a node whose key improves is pushed again and the
// searches skip stale entries when they pop them. clear() is O(1) and keeps the
// storage, so a heap that lives in a query workspace stops allocating once it
// has grown. Children of position i are 4i + 1 .. 4i + 4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sontix {

class FourHeap {
public:
    struct Entry {
        uint32_t node;
        double key;
    };

    std::vector<Entry> entries;
    size_t size = 0;

    bool empty() const { return size == 0; }
    void clear() { size = 0; }
    void reserve(size_t n) { entries.reserve(n); }
    const Entry& top() const { return entries[0]; }

    void push(uint32_t node, double key) {
        if (size < entries.size())
            entries[size] = Entry{node, key};
        else
            entries.push_back(Entry{node, key});
        sift_up(size);
        ++size;
    }

    // Requires a non-empty heap.
    std::pair<uint32_t, double> pop() {
        Entry result = entries[0];
        --size;
        if (size > 0) {
            entries[0] = entries[size];
            sift_down(0);
        }
        return {result.node, result.key};
    }

    void sift_up(size_t i) {
        Entry moving = entries[i];
        while (i > 0) {
            size_t p = (i - 1) / 4;
            if (moving.key >= entries[p].key) break;
            entries[i] = entries[p];
            i = p;
        }
        entries[i] = moving;
    }

    void sift_down(size_t i) {
        Entry moving = entries[i];
        for (;;) {
            size_t first = 4 * i + 1;
            if (first >= size) break;
            size_t last = first + 3 < size - 1 ? first + 3 : size - 1;
            size_t best = first;
            for (size_t c = first + 1; c <= last; ++c)
                if (entries[c].key < entries[best].key) best = c;
            if (entries[best].key >= moving.key) break;
            entries[i] = entries[best];
            i = best;
        }
        entries[i] = moving;
    }
};

}  // namespace sontix
