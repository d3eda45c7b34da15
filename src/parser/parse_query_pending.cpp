// Placeholder for the parse entry until the query lowering group replaces it.
#include "parser/parse_query.hpp"

namespace zelk::parser {

std::expected<ast::Document, ParseError> parse_query(std::string_view text) {
  return std::unexpected(ParseError{"parse_query is not available", Span{0, text.size()}});
}

}  // namespace zelk::parser
