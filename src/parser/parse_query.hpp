// The one entry through which every statement text enters the system.
#pragma once

#include <expected>
#include <string_view>

#include "ast/document.hpp"
#include "parser/errors.hpp"

namespace zelk::parser {

// Parses one statement and lowers it into its syntax tree. The result owns
// everything it holds and borrows nothing from the text. Pure and
// thread-safe: each call is independent and keeps no state.
std::expected<ast::Document, ParseError> parse_query(std::string_view text);

}  // namespace zelk::parser
