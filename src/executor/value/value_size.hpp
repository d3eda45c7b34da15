// How large a value is once unfolded, and the bounds on what unfolding it
// builds.
//
// A copied list or map shares its payload, so a value of a few distinct
// parts can stand for a vast one: reduce(a = [1], i IN range(1, 40) | [a, a])
// is 41 lists in memory but 2^40 leaves unfolded. Whatever copies a value
// part by part (a result handed to the caller, a DISTINCT or grouping key,
// a stored property, a builtin that rebuilds its argument) builds every
// place of a shared part anew, so it measures first, sharing-aware, what
// unfolding adds to what the value already holds, and refuses a value that
// would add more than the bounds before building anything. A value none of
// whose lists and maps stands in two places of it adds nothing, however
// large: it is built already.
//
// The size of a value counts every list element and map entry it holds, at
// any depth, each time it stands there (the value itself is not counted:
// [1, 2, 3] has 3 elements), and its bytes as the builtins that build lists
// count them: each value's 40 bytes, plus the bytes of its strings, byte
// strings, map keys, path ids and vector coordinates. What unfolding adds
// is that size less what the value's distinct lists and maps hold: each
// place of a list or map but the first adds the part's elements and bytes,
// all but the 40 bytes of the place itself, which is held already.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "executor/errors.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// The most elements unfolding a value may add: 2^24.
inline constexpr std::uint64_t kMaxValueElements = std::uint64_t{1} << 24;
// The most bytes unfolding a value may add: 2^30.
inline constexpr std::uint64_t kMaxValueBytes = std::uint64_t{1} << 30;

// Elements and bytes, counted as above, each saturating far past the
// bounds.
struct UnfoldedSize {
  std::uint64_t elements = 0;
  std::uint64_t bytes = 0;

  bool within_limits() const noexcept { return elements <= kMaxValueElements && bytes <= kMaxValueBytes; }
  // Adds one element of size `part` (its own elements and bytes).
  void add_element(const UnfoldedSize& part) noexcept {
    elements = saturating(elements + 1 + part.elements);
    bytes = saturating(bytes + part.bytes);
  }
  // Adds what a further place of a list or map of size `part` builds: its
  // elements and its bytes but those of the place (a list's or map's size
  // holds its own 40 bytes).
  void add_repeat(const UnfoldedSize& part) noexcept {
    elements = saturating(elements + part.elements);
    bytes = saturating(bytes + part.bytes - sizeof(ZelkValue));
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

// What unfolding a value builds: its unfolded size (its own bytes
// included), and what of it the value's distinct lists and maps do not
// hold.
struct Unfolding {
  UnfoldedSize size;
  UnfoldedSize added;
};

// Measures `value`, each shared part once: the cost follows its distinct
// parts, never its unfolded size. The walk stops once `added` passes a
// bound; both are then only known to be past it.
Unfolding measure_unfolding(const ZelkValue& value);
// Whether unfolding `value` adds more than kMaxValueElements elements or
// kMaxValueBytes bytes. A value that is no list or map, and a list or map
// of such values, adds nothing and is answered at once.
bool unfolding_adds_past_limits(const ZelkValue& value);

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
