// A hint for the syntax error of a statement that writes a pattern where an
// expression belongs (`WHERE NOT (a)-[:KNOWS]->(b)`, `RETURN (a)-->()`): the
// grammar reads such a pattern as a parenthesized expression and fails
// inside it, with a list of expected rules that says nothing of patterns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::parser {

// "; a pattern used as a condition must be written `EXISTS { ... }` ..."
// when the syntax error at `error_pos` of the statement `text` lies in a
// pattern that begins at a "(" at or before it and that the statement
// accepts once written as `EXISTS { pattern }` (the parse then gets past
// the pattern); empty otherwise. `stack_floor` bounds the parses it runs
// as for the statement's own parse. Runs only for a failed statement.
std::string pattern_condition_hint(std::string_view text, std::size_t error_pos, std::uintptr_t stack_floor);

// Whether `written` (an expression's text, trimmed) is, as a whole, also a
// pattern: `(a)--(b)` and `(a)<--(b)` parse as `a - (-b)` and `a < -(-b)`,
// and the analyzer refuses such arithmetic over a node naming the pattern.
// A text longer than a few kilobytes is taken for no pattern.
bool reads_as_pattern(std::string_view written);

}  // namespace zelk::parser
