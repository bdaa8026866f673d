// Bounds on the counts, in options records and arguments, that size a result,
// a table or the work of a call before the work starts, and the check that
// refuses a count above its bound by name (std::invalid_argument, so
// ValueError in Python). Counts of one kind share one bound here.
#pragma once

#include <cstdint>
#include <string_view>

namespace sontix {

// Most draws, runs or grid points of one call where each keeps an entry of
// the result (the same pair or order any number of times), so that the
// graph does not bound the count. A million draws know a mean to a
// thousandth of the spread.
inline constexpr uint32_t MAX_SAMPLE_COUNT = 1'000'000;

// Most entries of one table of 64-bit values whose size a count sets
// together with the node count (4 GiB): a count that is capped only at the
// node count would otherwise make an n x n table. Also the most values a
// Monte Carlo result keeps over its runs (one per run and level, about 16
// per sampled trip): each count is bounded alone, but not their product.
inline constexpr uint64_t MAX_TABLE_ENTRIES = uint64_t{1} << 29;

// Throws std::invalid_argument "<caller>: <field> must be at most <most>,
// not <value>" when value exceeds most.
void check_count(std::string_view caller, std::string_view field, uint64_t value, uint64_t most);

}  // namespace sontix
