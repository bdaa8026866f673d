// Per-node values that reset in O(1): a value counts only while its stamp
// equals the current generation (the idiom of every reusable search
// workspace). When the 32-bit generation wraps, the stamps are cleared once.
// Each value lies beside its stamp, so reading or writing one touches one
// place in memory; a value type whose size leaves no padding for the 32-bit
// stamp (a 12-byte record, say) packs into 16 bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

template <class T>
class StampedArray {
public:
    StampedArray() = default;
    StampedArray(size_t n, T absent) { resize(n, absent); }

    // n entries, none set, generation 1. The entries are filled in slices
    // (core/interrupt.h) into a new array, so an interrupt leaves the array
    // as it was.
    void resize(size_t n, T absent) {
        std::vector<Slot> slots;
        assign_in_slices(slots, n, Slot{absent, 0});
        slots_.swap(slots);
        absent_ = absent;
        generation_ = 1;
    }
    size_t size() const { return slots_.size(); }

    // Forgets every value in O(1) (amortised).
    void reset() {
        if (++generation_ == 0) {
            for (Slot& slot : slots_) slot.stamp = 0;
            generation_ = 1;
        }
    }
    bool is_set(size_t i) const { return slots_[i].stamp == generation_; }
    T get(size_t i) const {
        const Slot& slot = slots_[i];
        return slot.stamp == generation_ ? slot.value : absent_;
    }
    void set(size_t i, T value) { slots_[i] = Slot{value, generation_}; }
    // Forgets one value.
    void unset(size_t i) { slots_[i].stamp = 0; }
    // Reference to a value, first reset to `absent` when not current.
    T& at(size_t i) {
        Slot& slot = slots_[i];
        if (slot.stamp != generation_) slot = Slot{absent_, generation_};
        return slot.value;
    }

    // The current generation: 1 after resize and after a wrap-around.
    uint32_t generation() const { return generation_; }
    // Continues at generation g, which must exceed every stamp held (so every
    // value is forgotten); lets tests reach the wrap-around.
    void set_generation(uint32_t g) { generation_ = g; }

private:
    struct Slot {
        T value;
        uint32_t stamp;  // 0 is never a generation
    };
    std::vector<Slot> slots_;
    uint32_t generation_ = 1;
    T absent_{};
};

// Membership that resets in O(1): the stamps of StampedArray without values,
// 4 bytes per entry. An entry is in the set while its stamp equals the
// current generation; when the generation wraps, the stamps are cleared once.
class StampedSet {
public:
    StampedSet() = default;
    explicit StampedSet(size_t n) { resize(n); }

    // n entries, none in the set, generation 1; filled in slices, so an
    // interrupt leaves the set as it was.
    void resize(size_t n) {
        std::vector<uint32_t> stamps;
        assign_in_slices(stamps, n, uint32_t{0});
        stamps_.swap(stamps);
        generation_ = 1;
    }
    size_t size() const { return stamps_.size(); }

    // Empties the set in O(1) (amortised).
    void reset() {
        if (++generation_ == 0) {
            for (uint32_t& stamp : stamps_) stamp = 0;
            generation_ = 1;
        }
    }
    bool contains(size_t i) const { return stamps_[i] == generation_; }
    // Adds i; false when it was in the set already.
    bool insert(size_t i) {
        if (stamps_[i] == generation_) return false;
        stamps_[i] = generation_;
        return true;
    }

    uint32_t generation() const { return generation_; }
    // Continues at generation g, which must exceed every stamp held; lets
    // tests reach the wrap-around.
    void set_generation(uint32_t g) { generation_ = g; }

private:
    std::vector<uint32_t> stamps_;  // 0 is never a generation
    uint32_t generation_ = 1;
};

}  // namespace sontix
