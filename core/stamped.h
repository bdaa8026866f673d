// Per-node values that reset in O(1): a value counts only while its stamp
// equals the current generation (the idiom of every reusable search
// workspace). When the 32-bit generation wraps, the stamps are cleared once.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace sontix {

template <class T>
class StampedArray {
public:
    StampedArray() = default;
    StampedArray(size_t n, T absent) { resize(n, absent); }

    void resize(size_t n, T absent) {
        absent_ = absent;
        values_.assign(n, absent);
        stamps_.assign(n, 0);
        generation_ = 1;
    }
    size_t size() const { return values_.size(); }

    // Forgets every value in O(1) (amortised).
    void reset() {
        if (++generation_ == 0) {
            std::fill(stamps_.begin(), stamps_.end(), 0);
            generation_ = 1;
        }
    }
    bool is_set(size_t i) const { return stamps_[i] == generation_; }
    T get(size_t i) const { return stamps_[i] == generation_ ? values_[i] : absent_; }
    void set(size_t i, T value) {
        stamps_[i] = generation_;
        values_[i] = value;
    }
    // Reference to a value, first reset to `absent` when not current.
    T& at(size_t i) {
        if (stamps_[i] != generation_) {
            stamps_[i] = generation_;
            values_[i] = absent_;
        }
        return values_[i];
    }

private:
    std::vector<T> values_;
    std::vector<uint32_t> stamps_;
    uint32_t generation_ = 1;
    T absent_{};
};

}  // namespace sontix
