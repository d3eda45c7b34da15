/*
 * Renders a parse error in two forms, with the offsets printed as stored; only the debug form
 * passes the message through debug_quote.
 */
#include "ast/parse_error.hpp"

#include <string>

#include "util/debug_text.hpp"

namespace zelk::ast {

std::string ParseError::display() const {
  return "parse error at " + std::to_string(span.start) + ".." + std::to_string(span.end) + ": " +
         message;
}

std::string ParseError::debug() const {
  return "Message { message: " + util::debug_quote(message) + ", span: Span { start: " +
         std::to_string(span.start) + ", end: " + std::to_string(span.end) + " } }";
}

}  // namespace zelk::ast
