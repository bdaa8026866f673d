/*
 * Formats doubles for messages and refuses NaN or non-finite option values with
 * std::invalid_argument. number_text follows Python's repr: std::to_chars gives the shortest
 * round-trip digits in scientific form. These are then laid out in fixed notation for decimal
 * exponents -4 through 15, or in scientific notation with at least two exponent digits otherwise.
 * check_not_nan and check_finite share refuse, which writes "<caller>: <field> <rule>" and drops
 * the caller prefix when the caller is empty.
 */
#include "core/float_options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace sontix {

namespace {

[[noreturn]] void refuse(std::string_view caller, std::string_view field, std::string_view rule) {
    std::string message;
    if (!caller.empty()) message.append(caller).append(": ");
    message.append(field).append(" ").append(rule);
    throw std::invalid_argument(message);
}

}  // namespace

std::string number_text(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0.0 ? "inf" : "-inf";
    // The shortest digits, in scientific form: [-]d[.ddd]e(+|-)dd[d].
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view text(buffer, static_cast<size_t>(written.ptr - buffer));
    const size_t e = text.find('e');
    const bool negative = text[0] == '-';
    std::string digits;
    for (char c : text.substr(negative ? 1 : 0, e - (negative ? 1 : 0)))
        if (c != '.') digits.push_back(c);
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    // The decimal point after `point` digits; Python's repr switches to an
    // exponent below 1e-4 and from 1e16 on.
    const int point = exponent + 1;
    std::string out = negative ? "-" : "";
    // The test point > -4 && point <= 16 covers exponents -4 to 15. For example, 1.2e-04 gives
    // digits 12 and point -3, so 0.00012; 1.2345e+03 gives point 4, so 1234.5.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out.append("0.").append(static_cast<size_t>(-point), '0').append(digits);
        } else if (static_cast<size_t>(point) >= digits.size()) {
            // Whole numbers keep the trailing .0: 1e+02 gives 100.0.
            out.append(digits).append(static_cast<size_t>(point) - digits.size(), '0').append(".0");
        } else {
            out.append(digits, 0, static_cast<size_t>(point))
                .append(".")
                .append(digits, static_cast<size_t>(point));
        }
        return out;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) out.append(".").append(digits, 1);
    const int magnitude = std::abs(exponent);
    // 1e-05 prints as 1e-05 and 1e+100 as 1e+100.
    out.append(exponent < 0 ? "e-" : "e+")
        .append(magnitude < 10 ? "0" : "")
        .append(std::to_string(magnitude));
    return out;
}

void check_not_nan(std::string_view caller, std::string_view field, double value) {
    if (std::isnan(value)) refuse(caller, field, "must not be NaN");
}

void check_finite(std::string_view caller, std::string_view field, double value) {
    if (std::isfinite(value)) return;
    refuse(caller, field, "must be finite, not " + number_text(value));
}

}  // namespace sontix
