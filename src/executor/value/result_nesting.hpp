// How deeply a statement's result values may nest.
//
// A result row is handed to its caller whole, and a caller turns it into
// values of its own language (Python lists and dicts) that cannot nest
// without bound. Every road of a statement therefore measures its result
// rows before it commits anything, and a row holding a value nested deeper
// than kMaxResultNesting levels of lists and maps fails the statement, which
// then changes nothing.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "executor/errors.hpp"
#include "executor/value/row.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {

// The most levels of lists and maps a result value may hold.
inline constexpr std::size_t kMaxResultNesting = 10000;

// "result value is nested too deeply to convert (more than 10000 levels of
// lists and maps)".
std::string result_nesting_message();

// The levels of lists and maps in `value`: 0 for any other value, 1 for a
// list of scalars. Stops counting past `limit` and then answers limit + 1.
// Walked with a heap stack; a list or map shared by several places of the
// value is measured once, so a value built by doubling ([a, a] a thousand
// times) costs its distinct parts, not its unfolded size.
std::size_t result_nesting(const ZelkValue& value, std::size_t limit = kMaxResultNesting);

// The error of the first row holding a value nested deeper than
// kMaxResultNesting (a RuntimeError with result_nesting_message()), or
// nothing. Scalars cost one kind test each.
std::optional<ExecutorError> result_nesting_error(const Row& row);
std::optional<ExecutorError> result_nesting_error(const std::vector<Row>& rows);

}  // namespace zelk::executor
