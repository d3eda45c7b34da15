// How large a value is once unfolded, and the bounds on a built value.
//
// A copied list or map shares its payload, so a value of a few distinct
// parts can stand for a vast one: reduce(a = [1], i IN range(1, 40) | [a, a])
// is 41 lists in memory but 2^40 leaves unfolded. Whatever copies a value
// part by part (a result handed to the caller, a DISTINCT or grouping key,
// a stored property, a builtin that rebuilds its argument) pays for the
// unfolded size, so it measures that first, sharing-aware, and refuses a
// value past the bounds before building anything.
//
// The size of a value counts every list element and map entry it holds, at
// any depth, each time it stands there (the value itself is not counted:
// [1, 2, 3] has 3 elements), and its bytes as the builtins that build lists
// count them: each value's 40 bytes, plus the bytes of its strings, byte
// strings, map keys, path ids and vector coordinates.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "executor/errors.hpp"
#include "executor/value/shared_parts.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// The most elements a built value may hold, unfolded: 2^24.
inline constexpr std::uint64_t kMaxValueElements = std::uint64_t{1} << 24;
// The most bytes a built value may hold, unfolded: 2^30.
inline constexpr std::uint64_t kMaxValueBytes = std::uint64_t{1} << 30;

// A value's unfolded size. Past a bound a walk stops: the counts are then
// only known to be past it.
struct UnfoldedSize {
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;

  bool within_limits() const noexcept { return elements <= kMaxValueElements && bytes <= kMaxValueBytes; }
  // Adds one element of size `part` (its own elements and bytes), saturating
  // at the bounds' far side.
  void add_element(const UnfoldedSize& part) noexcept {
    elements = saturating(elements + 1 + part.elements);
    bytes = saturating(bytes + part.bytes);
  }
  static std::uint64_t saturating(std::uint64_t v) noexcept {
    constexpr std::uint64_t kCap = std::uint64_t{1} << 62;
    return v > kCap ? kCap : v;
  }
};

// The bytes of a value that is no list or map: its 40 bytes and what it
// owns (a string's bytes, a byte string's, a path's ids, a vector's
// coordinates). A list or map counts its 40 bytes here.
std::uint64_t own_bytes(const ZelkValue& value) noexcept;

// The sizes a walk has measured, by shared payload (shared_parts.hpp).
using SizedParts = SharedParts<UnfoldedSize>;

// The unfolded size of `value` (its own bytes included), each shared part
// measured once; the walk stops once the size passes a bound.
UnfoldedSize unfolded_size(const ZelkValue& value, SizedParts& parts);
UnfoldedSize unfolded_size(const ZelkValue& value);
// Whether `value` unfolds past kMaxValueElements or kMaxValueBytes. A value
// that is no list or map is measured at once.
bool unfolds_past_limits(const ZelkValue& value);

// "value is too large to build: it unfolds to more than 16777216 elements
// or 1073741824 bytes"
std::string value_too_large_message();
// The refusal of a value too large to build: a RuntimeError with
// value_too_large_message().
ExecutorError value_too_large_error();
// The refusal of a builtin asked to write a value's text (json.encode,
// string.join): "`{function}` cannot write a value that unfolds to more
// than 16777216 elements or 1073741824 bytes".
std::string cannot_write_unfolded(std::string_view function);

// Thrown by the builders that cannot answer an error (the keys of DISTINCT
// and grouping) for a value past the bounds, before anything is built. It
// is a failed allocation to every handler of one, so a road that reports
// running out of memory reports it at least as that; the statement's road
// reports it with its own message (database/memory_road.hpp).
class ValueTooLarge : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

}  // namespace zelk::executor
