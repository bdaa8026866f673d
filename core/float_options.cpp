#include "core/float_options.h"

#include <cmath>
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

void check_not_nan(std::string_view caller, std::string_view field, double value) {
    if (std::isnan(value)) refuse(caller, field, "must not be NaN");
}

void check_finite(std::string_view caller, std::string_view field, double value) {
    if (std::isfinite(value)) return;
    const char* shown = std::isnan(value) ? "nan" : value > 0.0 ? "inf" : "-inf";
    refuse(caller, field, std::string("must be finite, not ") + shown);
}

}  // namespace sontix
