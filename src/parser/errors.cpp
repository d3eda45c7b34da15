/*
 * Renders a parse error and its span as text: a readable line with the range as start..end, or a
 * struct-like form with the message quoted.
 */
#include "parser/errors.hpp"

#include "util/debug_text.hpp"

namespace zelk::parser {

std::string Span::debug() const {
  return "Span { start: " + std::to_string(start) + ", end: " + std::to_string(end) + " }";
}

std::string ParseError::display() const {
  return "parse error at " + std::to_string(span.start) + ".." + std::to_string(span.end) + ": " + message;
}

std::string ParseError::debug() const {
  return "Message { message: " + util::debug_quote(message) + ", span: " + span.debug() + " }";
}

}  // namespace zelk::parser
