// Dense ids for keys read from a file (node labels of a CSV file, node ids
// of an OpenStreetMap extract): 0, 1, 2 ... in order of first appearance.
//
// An open-addressing table of ids (linear probing, at most half full) beside
// the keys and their hashes. Growing the table places every id again in a
// pass that checks for an interrupt (core/interrupt.h): a node-based map of
// millions of keys would rehash them in one step of seconds, and free them
// one by one at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

template <class Key>
class DenseIds {
public:
    // `full_message`: the runtime_error thrown when a new key would need the
    // id 0xFFFFFFFE (ids stay below it, as node ids do).
    explicit DenseIds(const char* full_message) : full_message_(full_message) {}

    // The id of `key`, a new one when it is new. `Probe` compares equal with
    // Key and hashes as std::hash<Probe>; the key is stored as Key(probe).
    template <class Probe>
    uint32_t id(const Probe& probe) {
        const size_t hash = std::hash<Probe>{}(probe);
        if (2 * (keys_.size() + 1) > slots_.size()) grow();
        size_t i = slot_of(hash);
        for (;; i = (i + 1) & (slots_.size() - 1)) {
            const uint32_t id = slots_[i];
            if (id == EMPTY) break;
            if (hashes_[id] == hash && keys_[id] == probe) return id;
        }
        if (keys_.size() >= std::numeric_limits<uint32_t>::max() - 1) throw std::runtime_error(full_message_);
        const auto id = static_cast<uint32_t>(keys_.size());
        keys_.emplace_back(probe);
        hashes_.push_back(hash);
        slots_[i] = id;
        return id;
    }

    uint32_t size() const { return static_cast<uint32_t>(keys_.size()); }

private:
    static constexpr uint32_t EMPTY = std::numeric_limits<uint32_t>::max();

    // The hash spread over the table by a multiplicative mix (the standard
    // hash of an integer is the integer itself), its high bits taken.
    size_t slot_of(size_t hash) const {
        return static_cast<size_t>((uint64_t{hash} * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    }
    void grow() {
        bits_ = slots_.empty() ? 4 : bits_ + 1;
        assign_in_slices(slots_, uint64_t{1} << bits_, EMPTY);
        for (uint32_t id = 0; id < keys_.size(); ++id) {
            check_interrupt_at(id);
            size_t i = slot_of(hashes_[id]);
            while (slots_[i] != EMPTY) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = id;
        }
    }

    const char* full_message_;
    std::vector<Key> keys_;        // by id
    std::vector<size_t> hashes_;   // by id
    std::vector<uint32_t> slots_;  // ids by hash, EMPTY where none; 2^bits_ of them
    unsigned bits_ = 0;
};

}  // namespace sontix
