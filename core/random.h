// The system's random draws, defined bit for bit on the standard Mersenne
// Twister engines (std::mt19937_64, and std::mt19937 where raw outputs are
// used). The standard library's distributions are implementation-defined, so
// results would differ between toolchains; every random choice of the library
// goes through these functions instead.
//
// - uniform_int(g, a, b): a when a == b; otherwise R = b - a + 1 in the
//   unsigned type of the result. When R wraps to 0 the draw is a plus the low
//   bits of one output; else keep the lowest w bits of one output, w the
//   smallest bit count with 2^w >= R, redraw while the value is >= R, add a.
// - uniform_real(g, lo, hi): lo + (hi - lo) * u, u = one 64-bit output * 2^-64
//   (two 32-bit outputs, low word first, on a 32-bit engine).
// - shuffle(g, first, last): for i = 0 .. n-2, j = uniform_int(0, n-1-i) over
//   the signed size type; swap positions i and i + j when j != 0.
//   shuffle_prefix runs only its first steps.
// - NormalDistribution: polar method; the second value of each pair is kept
//   for the next draw.
// - discrete(g, weights): the number of normalised cumulative weights (of the
//   first n-1 weights) not above one uniform real.
//
// Weights whose sum overflows are first divided by the largest of them
// (overflow_divisor): the shares stay the same, and weights with a finite sum
// are used as given, so their draws are unchanged bit for bit.
#pragma once

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <random>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/interrupt.h"

namespace sontix {

using Rng64 = std::mt19937_64;
using Rng32 = std::mt19937;

namespace detail {

// w low bits of engine output: one output of a 64-bit engine, or as many 32-bit
// outputs as needed, concatenated low word first.
template <class Engine>
uint64_t draw_bits(Engine& g, unsigned w) {
    static_assert(Engine::min() == 0, "engine must start at 0");
    if constexpr (Engine::max() == 0xFFFFFFFFFFFFFFFFull) {
        uint64_t x = g();
        return w >= 64 ? x : (x & ((uint64_t{1} << w) - 1));
    } else {
        static_assert(Engine::max() == 0xFFFFFFFFull, "32- or 64-bit engines only");
        if (w <= 32) {
            uint64_t x = g();
            return w == 32 ? x : (x & ((uint64_t{1} << w) - 1));
        }
        // Two words as the standard independent-bits construction takes them:
        // the first output supplies the high part; with odd w the second word
        // carries the extra bit.
        unsigned w0 = w / 2;
        unsigned w1 = w - w0;
        uint64_t first = static_cast<uint64_t>(g()) & ((uint64_t{1} << w0) - 1);
        uint64_t second = static_cast<uint64_t>(g()) & ((uint64_t{1} << w1) - 1);
        return (first << w1) | second;
    }
}

template <class Engine>
double canonical(Engine& g) {
    if constexpr (Engine::max() == 0xFFFFFFFFFFFFFFFFull) {
        return static_cast<double>(g()) * 0x1p-64;
    } else {
        uint64_t lo = g();
        uint64_t hi = g();
        return (static_cast<double>(lo) + static_cast<double>(hi) * 0x1p32) * 0x1p-64;
    }
}

}  // namespace detail

template <class Int, class Engine>
Int uniform_int(Engine& g, Int a, Int b) {
    static_assert(std::is_integral_v<Int>);
    using U = std::make_unsigned_t<Int>;
    if (a == b) return a;
    U range = static_cast<U>(static_cast<U>(b) - static_cast<U>(a) + U{1});
    if (range == 0) {
        return static_cast<Int>(static_cast<U>(a) + static_cast<U>(detail::draw_bits(g, sizeof(U) * 8)));
    }
    unsigned w = static_cast<unsigned>(std::bit_width(static_cast<uint64_t>(range)));
    if ((uint64_t{1} << (w - 1)) == range) --w;  // range is a power of two
    uint64_t x;
    do {
        x = detail::draw_bits(g, w);
    } while (x >= range);
    return static_cast<Int>(static_cast<U>(a) + static_cast<U>(x));
}

template <class Engine>
double uniform_real(Engine& g, double lo, double hi) {
    return lo + (hi - lo) * detail::canonical(g);
}

// The first `steps` steps of shuffle(): positions 0 .. steps - 1 then hold
// what the whole shuffle leaves there, drawn with the same outputs, so a
// caller that keeps only a prefix of a shuffle (and draws nothing more from
// the generator) need not shuffle the rest.
template <class RandomIt, class Engine>
void shuffle_prefix(RandomIt first, RandomIt last, size_t steps, Engine& g) {
    using Diff = typename std::iterator_traits<RandomIt>::difference_type;
    Diff n = last - first;
    for (Diff i = 0; i + 1 < n && static_cast<size_t>(i) < steps; ++i) {
        check_interrupt_at(static_cast<uint64_t>(i));
        Diff j = uniform_int<Diff>(g, 0, n - 1 - i);
        if (j != 0) std::iter_swap(first + i, first + i + j);
    }
}

template <class RandomIt, class Engine>
void shuffle(RandomIt first, RandomIt last, Engine& g) {
    shuffle_prefix(first, last, static_cast<size_t>(last - first), g);
}

// Standard normal variates by the polar method.
class NormalDistribution {
public:
    template <class Engine>
    double operator()(Engine& g) {
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = uniform_real(g, -1.0, 1.0);
            v = uniform_real(g, -1.0, 1.0);
            s = u * u + v * v;
        } while (s > 1.0 || s == 0.0);
        double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }
    void reset() { has_spare_ = false; }

private:
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// The divisor that keeps sums of the finite `weights` finite: 1.0 when their
// sum (in order) and the largest magnitude times `factor` are finite, so the
// weights are used as given; else the largest magnitude, which leaves every
// scaled weight within [-1, 1] and their sum within [-n, n].
inline double overflow_divisor(std::span<const double> weights, double factor = 1.0) {
    double sum = 0.0, largest = 0.0;
    for (size_t i = 0; i < weights.size(); ++i) {
        check_interrupt_at(i);
        const double w = weights[i];
        sum += w;
        largest = std::max(largest, std::abs(w));
    }
    return std::isfinite(sum) && std::isfinite(largest * factor) ? 1.0 : largest;
}

// Index drawn with probability proportional to its weight (weights must be
// finite and non-negative with a positive sum).
class DiscreteDistribution {
public:
    DiscreteDistribution() = default;
    explicit DiscreteDistribution(const std::vector<double>& weights) {
        if (weights.size() > 1) {
            const double divisor = overflow_divisor(weights);  // 1.0 unless the sum overflows
            double sum = 0.0;
            for (size_t i = 0; i < weights.size(); ++i) {
                check_interrupt_at(i);
                sum += weights[i] / divisor;
            }
            cumulative_.resize(weights.size() - 1);
            double running = 0.0;
            for (size_t i = 0; i + 1 < weights.size(); ++i) {
                check_interrupt_at(i);
                running += weights[i] / divisor / sum;
                cumulative_[i] = running;
            }
        }
    }
    template <class Engine>
    size_t operator()(Engine& g) const {
        double u = uniform_real(g, 0.0, 1.0);
        size_t lo = 0, hi = cumulative_.size();  // upper bound of u
        while (lo < hi) {
            size_t mid = (lo + hi) / 2;
            if (cumulative_[mid] <= u)
                lo = mid + 1;
            else
                hi = mid;
        }
        return lo;
    }

private:
    std::vector<double> cumulative_;
};

}  // namespace sontix
