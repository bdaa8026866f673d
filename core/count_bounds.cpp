/*
 * Builds the refusal for a count above its bound: with value 11 and most 10 the message ends "must
 * be at most 10, not 11".
 */
#include "core/count_bounds.h"

#include <stdexcept>
#include <string>

namespace sontix {

void check_count(std::string_view caller, std::string_view field, uint64_t value, uint64_t most) {
    if (value <= most) return;
    throw std::invalid_argument(std::string(caller) + ": " + std::string(field) + " must be at most " +
                                std::to_string(most) + ", not " + std::to_string(value));
}

}  // namespace sontix
