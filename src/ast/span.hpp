// Where a syntax-tree record stands in the statement text, and the variable
// record that patterns, clauses and expressions share.
#pragma once

#include <cstdint>
#include <string>

namespace zelk::ast {

// Byte offsets into the statement text: `start` inclusive, `end` exclusive.
struct Span {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const Span&, const Span&) = default;
};

// A variable as written: its name without the backquotes of an escaped name,
// and the span of the name in the text.
struct Variable {
  std::string name;
  Span span;

  friend bool operator==(const Variable&, const Variable&) = default;
};

}  // namespace zelk::ast
