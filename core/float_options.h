// Floating-point options refused by name where a call starts. A NaN compares
// false with everything, so a NaN limit, threshold or weight would read as
// "no limit", "never" or "nothing" without a word; an option keeps NaN (or an
// infinity) only where its definition gives that value a meaning, and its
// comment says so. Both checks throw std::invalid_argument (ValueError in
// Python) whose message starts "<caller>: " (nothing when caller is empty).
#pragma once

#include <string>
#include <string_view>

namespace sontix {

// `value` as messages write a number: as Python's repr writes a float, the
// fewest digits that read back as the same double (1e+308, 0.1, 2.0, 1e-05,
// inf, -inf; every NaN as nan).
std::string number_text(double value);

// "<caller>: <field> must not be NaN".
void check_not_nan(std::string_view caller, std::string_view field, double value);

// "<caller>: <field> must be finite, not <value>" for NaN and both infinities.
void check_finite(std::string_view caller, std::string_view field, double value);

}  // namespace sontix
