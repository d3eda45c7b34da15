// The error of the parser layer. A text that is not a statement fails with
// the six-line syntax-error report as its message and the span of the whole
// text; every other parse failure carries its own message and span.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::parser {

// Start (inclusive) and end (exclusive) byte offsets into the statement text.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  // "Span { start: 0, end: 5 }"
  std::string debug() const;
  friend bool operator==(const Span&, const Span&) = default;
};

// One kind of failure, `Message`: a message text and where it applies.
struct ParseError {
  std::string message;
  Span span;

  // "parse error at {start}..{end}: {message}"
  std::string display() const;
  // "Message { message: \"...\", span: Span { start: s, end: e } }"
  std::string debug() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

}  // namespace zelk::parser
