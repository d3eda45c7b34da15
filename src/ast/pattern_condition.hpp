// The advice given where a statement writes a pattern in place of an
// expression (`WHERE NOT (a)-[:KNOWS]->(b)`): the parser gives it with a
// syntax error, the analyzer with the refusal of arithmetic over a node
// that such a pattern reads as (`(a)--(b)` is `a - (-b)`).
#pragma once

#include <string>
#include <string_view>

namespace zelk::ast {

// The pattern as a message shows it: blanks folded into one space, or
// "..." when it is long or holds a comment.
std::string shown_pattern(std::string_view written);

// "; a pattern used as a condition must be written `EXISTS { p }`, and
// counted as `COUNT { p }`", p being `shown_pattern(written)`.
std::string exists_hint(std::string_view written);

}  // namespace zelk::ast
