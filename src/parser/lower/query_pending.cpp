// Placeholders for lowering functions of another group that is not in this
// tree yet; the group replaces this file with its real definitions.
#include "parser/lower/lower.hpp"

namespace zelk::parser {

// Fails for every node without reading its children. The error carries the node's full extent as
// its span, and callers pass it on like any other lowering error.
Lowered<ast::RegularQuery> lower_regular_query(peg::Node node) {
  return std::unexpected(ParseError{"lower_regular_query is not available", Span{node.start(), node.end()}});
}

// `lower_with_clause` calls this only for a `where_clause` child, so a WITH without a condition
// does not meet this error.
Lowered<ast::Expr> lower_where_clause(peg::Node node) {
  return std::unexpected(ParseError{"lower_where_clause is not available", Span{node.start(), node.end()}});
}

Lowered<ast::ProcedureInvocation> lower_procedure_invocation(peg::Node node) {
  return std::unexpected(ParseError{"lower_procedure_invocation is not available", Span{node.start(), node.end()}});
}

Lowered<ast::ProcedureName> lower_procedure_name(peg::Node node) {
  return std::unexpected(ParseError{"lower_procedure_name is not available", Span{node.start(), node.end()}});
}

Lowered<ast::YieldItem> lower_yield_item(peg::Node node) {
  return std::unexpected(ParseError{"lower_yield_item is not available", Span{node.start(), node.end()}});
}

Lowered<std::vector<ast::ProjectionItem>> lower_projection_items(peg::Node node) {
  return std::unexpected(ParseError{"lower_projection_items is not available", Span{node.start(), node.end()}});
}

Lowered<std::vector<ast::SortItem>> lower_order_clause(peg::Node node) {
  return std::unexpected(ParseError{"lower_order_clause is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Pattern> lower_pattern(peg::Node node) {
  return std::unexpected(ParseError{"lower_pattern is not available", Span{node.start(), node.end()}});
}

Lowered<ast::PatternPart> lower_pattern_part(peg::Node node) {
  return std::unexpected(ParseError{"lower_pattern_part is not available", Span{node.start(), node.end()}});
}

// Only the one-argument form is defined here; the form that builds into a caller's record is a
// separate overload, chosen by the number of arguments.
Lowered<ast::PatternElement> lower_pattern_element(peg::Node node) {
  return std::unexpected(ParseError{"lower_pattern_element is not available", Span{node.start(), node.end()}});
}

// Reached from `lower_node_pattern` just when the node has a `node_labels` child; an unlabelled
// node never gets here.
Lowered<ast::LabelGroups> lower_node_labels(peg::Node node) {
  return std::unexpected(ParseError{"lower_node_labels is not available", Span{node.start(), node.end()}});
}

// Node patterns and relationship details both call this for a `properties` child and stop at its
// error, so no pattern with properties is returned half filled.
Lowered<ast::Expr> lower_properties(peg::Node node) {
  return std::unexpected(ParseError{"lower_properties is not available", Span{node.start(), node.end()}});
}

}  // namespace zelk::parser
