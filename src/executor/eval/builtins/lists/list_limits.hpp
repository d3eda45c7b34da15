// Bounds on the lists that builtins build from counts (list.range,
// list.repeat, list.windows, list.combinations, list.concat).
//
// A count in a query can ask for any size; without a bound a single call
// such as list.range(0, 9223372036854775807) would try to allocate far more
// memory than the machine has. The builders check the size of the result
// before allocating and fail with a clear message instead. Both the number of
// elements and an estimate of the bytes the result holds are bounded: a few
// copies of a large value cost as much as many small ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::list_limits {

// The most elements a built list may hold, counted over every element the
// call creates (the windows of list.windows, the combinations of
// list.combinations, all together): 2^24.
inline constexpr std::uint64_t kMaxListElements = std::uint64_t{1} << 24;
// The most bytes the built values may hold by footprint(): 2^30.
inline constexpr std::uint64_t kMaxResultBytes = std::uint64_t{1} << 30;

// "`{function}` result would exceed the maximum list size of 16777216 elements"
std::string too_many_elements(std::string_view function);
// "`{function}` result would exceed the maximum result size of 1073741824 bytes"
std::string too_many_bytes(std::string_view function);

// The bytes a copy of the value holds: the value itself plus its strings,
// byte strings, elements and entries, nested. Counting stops once it passes
// `limit` (the answer is then above `limit`), so a huge value costs no more
// than the bound to measure.
std::uint64_t footprint(const ZelkValue& value, std::uint64_t limit = kMaxResultBytes);
// The same for the elements of a list (without the list value itself).
std::uint64_t list_footprint(const ZelkValue::List& list, std::uint64_t limit = kMaxResultBytes);

// a * b, or nullopt when the product passes 2^64 - 1.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) noexcept;

// The error message when a result of `elements` elements holding `bytes`
// bytes passes a bound (an absent count means it passed 2^64); nullopt when
// it fits.
std::optional<std::string> check_size(std::string_view function, std::optional<std::uint64_t> elements,
                                      std::optional<std::uint64_t> bytes);

}  // namespace zelk::executor::builtins::list_limits
