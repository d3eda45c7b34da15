// The one error of turning a statement text into its syntax tree: a message
// and the span of the text it concerns. Both the grammar's syntax-error
// report and every lowering check produce it; the first error ends a parse.
#pragma once

#include <string>

#include "ast/span.hpp"

namespace zelk::ast {

struct ParseError {
  std::string message;
  Span span;

  // "parse error at {start}..{end}: {message}".
  std::string display() const;
  // Message { message: "...", span: Span { start: s, end: e } }
  std::string debug() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace zelk::ast
