// copy_strided (core/interrupt.h): elements of another program's strided
// buffer, as a NumPy view gives them (every other double of a buffer that
// starts at an odd address), copied by value, converted one by one, with an
// interrupt check before each stride, after which the caller tells whether
// the source may still be read. The misaligned reads are what the
// sanitised build (UndefinedBehaviorSanitizer's alignment check) would stop
// at, had an element been read through a reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "core/interrupt.h"
#include "interrupt_fixtures.h"

using namespace sontix;
using sontix::testing::calls_left;
using sontix::testing::expect_interrupted;
using sontix::testing::InterruptAfter;

namespace {

// `values` written `stride` bytes apart from byte 1 of an aligned buffer,
// so that no element is aligned for T.
template <class T>
std::vector<unsigned char> misaligned(const std::vector<T>& values, size_t stride) {
    std::vector<unsigned char> buffer(1 + values.size() * stride + sizeof(T), 0xAB);
    for (size_t i = 0; i < values.size(); ++i)
        std::memcpy(buffer.data() + 1 + i * stride, &values[i], sizeof(T));
    return buffer;
}

}  // namespace

TEST(StridedCopy, ReadsMisalignedElementsByValue) {
    // Three strides and a bit: the copy checks once before each.
    const size_t n = 3 * INTERRUPT_STRIDE + 5;
    std::vector<double> values(n);
    for (size_t i = 0; i < n; ++i) values[i] = 0.5 * static_cast<double>(i) - 7.25;
    const auto buffer = misaligned(values, 2 * sizeof(double));
    const auto* from = reinterpret_cast<const char*>(buffer.data()) + 1;
    ASSERT_NE(reinterpret_cast<uintptr_t>(from) % alignof(double), 0u);

    std::vector<double> copied(n);
    {
        InterruptAfter counting(1L << 40);
        copy_strided<double>(from, 2 * sizeof(double), n, copied.data(), [](double x, size_t) { return x; });
        EXPECT_EQ((1L << 40) - calls_left.load(), 4);
    }
    EXPECT_EQ(copied, values);

    // Converted with the element's position; a conversion that throws
    // stops the copy with its exception.
    const std::vector<uint32_t> ids = {5, 0, 4294967295u, 17};
    const auto id_buffer = misaligned(ids, 7);
    const auto* id_from = reinterpret_cast<const char*>(id_buffer.data()) + 1;
    std::vector<uint64_t> shifted(ids.size());
    copy_strided<uint32_t>(id_from, 7, ids.size(), shifted.data(),
                           [](uint32_t x, size_t i) { return (uint64_t{x} << 8) | i; });
    EXPECT_EQ(shifted,
              (std::vector<uint64_t>{(5ull << 8) | 0, 1, (4294967295ull << 8) | 2, (17ull << 8) | 3}));
    EXPECT_THROW(copy_strided<uint32_t>(id_from, 7, ids.size(), shifted.data(),
                                        [](uint32_t x, size_t) -> uint64_t {
                                            if (x == 0) throw std::invalid_argument("zero");
                                            return x;
                                        }),
                 std::invalid_argument);

    // Backwards, as a reversed view runs.
    std::vector<double> reversed(n);
    copy_strided<double>(from + (n - 1) * 2 * sizeof(double),
                         -2 * static_cast<std::ptrdiff_t>(sizeof(double)), n, reversed.data(),
                         [](double x, size_t) { return x; });
    EXPECT_EQ(reversed, std::vector<double>(values.rbegin(), values.rend()));

    expect_interrupted("copy_strided", [&] {
        std::vector<double> out(n);
        copy_strided<double>(from, 2 * sizeof(double), n, out.data(), [](double x, size_t) { return x; });
    });
}

TEST(StridedCopy, ASourceThatChangedDuringACheckIsNotReadFurther) {
    // The check before each stride (or slice) may run code that moves the
    // source's buffer; the copy asks `unchanged` after each check, and its
    // exception stops the copy before another element is read. Elements
    // copied before stay; none after.
    struct Moved : std::runtime_error {
        Moved() : std::runtime_error("moved") {}
    };
    for (bool contiguous : {false, true}) {
        const size_t n = contiguous ? INTERRUPT_SLICE<uint32_t> + 5 : INTERRUPT_STRIDE + 5;
        const std::vector<uint32_t> values(n, 7u);
        std::vector<uint32_t> out(n, 0u);
        int asked = 0;
        auto unchanged = [&] {
            if (++asked == 2) throw Moved();  // before the second stride or slice
        };
        if (contiguous)
            EXPECT_THROW(copy_in_slices(values.data(), n, out.data(), unchanged), Moved);
        else
            EXPECT_THROW(copy_strided<uint32_t>(
                             reinterpret_cast<const char*>(values.data()), sizeof(uint32_t), n, out.data(),
                             [](uint32_t x, size_t) { return x; }, unchanged),
                         Moved);
        EXPECT_EQ(asked, 2);
        const size_t first = contiguous ? INTERRUPT_SLICE<uint32_t> : INTERRUPT_STRIDE;
        EXPECT_EQ(std::count(out.begin(), out.end(), 7u), static_cast<std::ptrdiff_t>(first)) << contiguous;
    }
}
