// Placeholders for lowering functions of another group that is not in this
// tree yet; the group replaces this file with its real definitions.
#include "parser/lower/lower.hpp"

namespace zelk::parser {

Lowered<ast::CreateIndexCommand> lower_create_index(peg::Node node) {
  return std::unexpected(ParseError{"lower_create_index is not available", Span{node.start(), node.end()}});
}

Lowered<ast::CreateConstraintCommand> lower_create_constraint(peg::Node node) {
  return std::unexpected(ParseError{"lower_create_constraint is not available", Span{node.start(), node.end()}});
}

Lowered<ast::ShowPipeline> lower_show_pipeline(peg::Node node) {
  return std::unexpected(ParseError{"lower_show_pipeline is not available", Span{node.start(), node.end()}});
}

Lowered<ast::Document> lower_schema_command(peg::Node node) {
  return std::unexpected(ParseError{"lower_schema_command is not available", Span{node.start(), node.end()}});
}

}  // namespace zelk::parser
