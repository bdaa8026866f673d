// Floating-point options refused by name where a call starts. A NaN compares
// false with everything, so a NaN limit, threshold or weight would read as
// "no limit", "never" or "nothing" without a word; an option keeps NaN (or an
// infinity) only where its definition gives that value a meaning, and its
// comment says so. Both checks throw std::invalid_argument (ValueError in
// Python) whose message starts "<caller>: " (nothing when caller is empty).
#pragma once

#include <string_view>

namespace sontix {

// "<caller>: <field> must not be NaN".
void check_not_nan(std::string_view caller, std::string_view field, double value);

// "<caller>: <field> must be finite, not <value>" for NaN and both infinities.
void check_finite(std::string_view caller, std::string_view field, double value);

}  // namespace sontix
