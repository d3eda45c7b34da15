// How deeply a statement's result values may nest.
//
// A result row is handed to its caller whole, and a caller turns it into
// values of its own language (Python lists and dicts) that cannot nest
// without bound. Every result row is therefore measured where it is
// hydrated (executor/read/hydration.hpp), before any road commits or hands
// it out, and a row holding a value nested deeper than kMaxResultNesting
// levels of lists and maps fails the statement, which then changes nothing.
//
// The walks here measure each shared part of a value once, the first time
// they meet it (executor/value/shared_parts.hpp), so a value built by
// doubling costs its distinct parts, not its unfolded size; the same walk
// bounds what unfolding a value adds (executor/value/value_size.hpp), so a
// row holding a value whose unfolding would add past the bounds is refused
// before any road commits too. They run with a heap stack, so any depth is
// measured on any thread.
#pragma once

#include <cstddef>
#include <string>

#include "executor/errors.hpp"
#include "executor/value/shared_parts.hpp"
#include "executor/value/value_size.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// The most levels of lists and maps a result value may hold.
inline constexpr std::size_t kMaxResultNesting = 10000;

// "result value is nested too deeply to convert (more than 10000 levels of
// lists and maps)".
std::string result_nesting_message();
// The refusal of a row holding a value nested too deeply: a RuntimeError
// with result_nesting_message().
ExecutorError result_nesting_error();

// What a walk finds in a value.
struct ResultReach {
  // The levels of lists and maps, a node or relationship counted as one
  // level (the least the map it is hydrated into holds): 0 for a scalar, 1
  // for a list of scalars, 2 for a list holding a node. Past the walk's
  // limit only limit + 1 is known.
  std::size_t levels = 0;
  // Whether it holds a node or relationship at any depth (known when
  // levels is within the limit).
  bool entity = false;
  // Its unfolded size (executor/value/value_size.hpp), a node or
  // relationship counted as itself (known when levels is within the limit).
  UnfoldedSize size;
  // For the value result_reach was given (never kept for its parts): at
  // least what unfolding it adds, as measure_unfolding counts it (known
  // when levels is within the limit). Exact when `parts` held none of its
  // parts before; more when they were met in another value (a part met
  // there counts as met again), so only a value past the bounds by this
  // count need be measured again on its own.
  UnfoldedSize added;
};

// The shared lists and maps a walk has measured, by payload, with what it
// found in them; reused by later walks with the same limit (over the other
// values of a row, say), so a part several of them hold is measured once.
using MeasuredParts = SharedParts<ResultReach>;

// Measures `value`, stopping as soon as it passes `limit` levels. The
// payloads of `parts` must stay alive and unchanged while it is in use.
ResultReach result_reach(const ZelkValue& value, std::size_t limit, MeasuredParts& parts);

// The levels of `value` as result_reach counts them; limit + 1 past `limit`.
std::size_t result_nesting(const ZelkValue& value, std::size_t limit = kMaxResultNesting);

}  // namespace zelk::executor
