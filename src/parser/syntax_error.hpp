// The syntax-error report: six lines that show where a text stopped
// matching the grammar and which rules were expected (or not expected)
// there.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "parser/peg/rule.hpp"

namespace zelk::parser {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 1;
};

// 1-based line and column of byte offset `pos`: a line feed, or a carriage
// return followed by a line feed, starts a new line; every other character
// (a lone carriage return included) adds one column, whatever its length in
// bytes.
LineColumn line_column(std::string_view text, std::size_t pos);

// "expected a, b, or c", "unexpected x; expected y", "unknown parsing error".
// Both lists must be sorted and free of repeats.
std::string syntax_error_message(std::span<const peg::Rule> expected, std::span<const peg::Rule> unexpected);

// The report for a failure at `pos` with the given message:
//    --> 1:11
//     |
//   1 | RETURN 1; RETURN 2
//     |           ^---
//     |
//     = expected EOI
// (each line indented by as many blanks as the line number has digits).
std::string render_syntax_error(std::string_view text, std::size_t pos, std::string_view message);

}  // namespace zelk::parser
