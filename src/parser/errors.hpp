// The error of the parser layer is the syntax tree's ParseError: a text that
// is not a statement fails with the six-line syntax-error report as its
// message and the span of the whole text; every other parse failure carries
// its own message and span.
#pragma once

#include "ast/parse_error.hpp"
#include "ast/span.hpp"

namespace zelk::parser {

using Span = ast::Span;
using ParseError = ast::ParseError;

}  // namespace zelk::parser
