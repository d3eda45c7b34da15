// Placeholders for lowering functions of another group that is not in this
// tree yet; the group replaces this file with its real definitions.
#include "parser/lower/lower.hpp"

namespace zelk::parser {

// Gives each of these lowering functions a body that fails at once, so a caller gets an ordinary
// parse error instead of a value. The node is read for its start and end offsets alone, which
// become the error's span and point at the source text that was to be lowered. The message names
// the function called.
Lowered<ast::Expr> lower_expression(peg::Node node) {
  return std::unexpected(ParseError{"lower_expression is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Variable> lower_variable(peg::Node node) {
  return std::unexpected(ParseError{"lower_variable is not available", Span{node.start(), node.end()}});
}

Lowered<std::string> lower_symbolic_name(peg::Node node) {
  return std::unexpected(ParseError{"lower_symbolic_name is not available", Span{node.start(), node.end()}});
}

Lowered<std::string> lower_schema_name(peg::Node node) {
  return std::unexpected(ParseError{"lower_schema_name is not available", Span{node.start(), node.end()}});
}

// The error fits whatever the function would have returned, be it a vector, a string or an
// integer, since std::unexpected carries no value type.
Lowered<std::vector<std::string>> lower_name_parts(peg::Node node) {
  return std::unexpected(ParseError{"lower_name_parts is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Expr> lower_parameter(peg::Node node) {
  return std::unexpected(ParseError{"lower_parameter is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Expr> lower_literal(peg::Node node) {
  return std::unexpected(ParseError{"lower_literal is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Expr> lower_map_literal(peg::Node node) {
  return std::unexpected(ParseError{"lower_map_literal is not available", Span{node.start(), node.end()}});
}

// The flag stays unnamed because it has no effect here: both settings give the same message and
// span.
Lowered<std::int64_t> lower_signed_integer_literal(peg::Node node, bool) {
  return std::unexpected(ParseError{"lower_signed_integer_literal is not available", Span{node.start(), node.end()}});
}

Lowered<ast::LiteralTypeExpr> lower_literal_type_expr(peg::Node node) {
  return std::unexpected(ParseError{"lower_literal_type_expr is not available", Span{node.start(), node.end()}});
}

}  // namespace zelk::parser
