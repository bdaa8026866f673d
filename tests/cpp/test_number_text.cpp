// How messages write a number: the fewest digits that read back as the same
// double, laid out as Python's repr lays out a float. The oracles are the C
// library: strtod reads the text back, and printf's %.*e finds the fewest
// significant digits that round-trip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "core/float_options.h"

using sontix::number_text;

TEST(NumberText, LaysNumbersOutAsPythonsRepr) {
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double value;
        const char* text;
    } cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {2.0, "2.0"},
        {0.1, "0.1"},
        {-1.5, "-1.5"},
        {100.0, "100.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {0.0001, "0.0001"},
        {0.00012345, "0.00012345"},
        {1e-5, "1e-05"},
        {1.5e-5, "1.5e-05"},
        {1e308, "1e+308"},
        {-1e308, "-1e+308"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {4294967295.5, "4294967295.5"},
        {inf, "inf"},
        {-inf, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_text(c.value), c.text) << c.text;
}

// Significant digits of a number_text: leading zeros, the ".0" of a whole
// number and the zeros that only place its point aside.
int significant_digits(const std::string& text) {
    std::string mantissa = text.substr(0, text.find('e'));
    if (mantissa.size() > 2 && mantissa.compare(mantissa.size() - 2, 2, ".0") == 0)
        mantissa.resize(mantissa.size() - 2);
    std::string digits;
    for (char c : mantissa)
        if (c >= '0' && c <= '9') digits.push_back(c);
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;
    digits.erase(0, first);
    const size_t last = digits.find_last_not_of('0');
    // Zeros before the point of a fixed form count as places, not digits.
    return text.find('e') == std::string::npos && mantissa.find('.') == std::string::npos
               ? static_cast<int>(last + 1)
               : static_cast<int>(digits.size());
}

TEST(NumberText, ReadsBackExactlyWithTheFewestDigits) {
    std::mt19937_64 rng(11);
    for (int i = 0; i < 100000; ++i) {
        double value;
        const uint64_t bits = rng();
        if (i % 2 == 0) {
            std::memcpy(&value, &bits, sizeof value);
        } else {  // ordinary magnitudes, where both layouts occur
            value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(rng() % 140) - 100);
        }
        if (!std::isfinite(value)) continue;
        const std::string text = number_text(value);
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), value) << text;
        int fewest = 1;
        char buffer[64];
        for (; fewest < 17; ++fewest) {
            std::snprintf(buffer, sizeof buffer, "%.*e", fewest - 1, value);
            if (std::strtod(buffer, nullptr) == value) break;
        }
        EXPECT_EQ(significant_digits(text), fewest) << text;
        const bool exponent = text.find('e') != std::string::npos;
        const double magnitude = std::abs(value);
        EXPECT_EQ(exponent, magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16)) << text;
    }
}
