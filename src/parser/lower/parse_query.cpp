// The parse entry: recognise the statement, then lower the one statement it
// holds into its Document by the statement's road (regular query,
// standalone CALL or schema command).
#include "parser/parse_query.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "parser/lower/query_internal.hpp"
#include "parser/parse.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

Lowered<ast::Document> lower_statement(Node statement) {
  auto inner = single_inner(statement);
  if (!inner) return forward(inner);
  switch (inner->rule()) {
    case Rule::schema_command: {
      auto command = single_inner(*inner);
      if (!command) return forward(command);
      switch (command->rule()) {
        case Rule::create_index_command:
        case Rule::drop_index_command:
        case Rule::show_indexes_command:
        case Rule::create_constraint_command:
        case Rule::drop_constraint_command:
        case Rule::show_constraints_command:
          return lower_schema_command(*command);
        default:
          return std::unexpected(unexpected_rule("schema_command", *command));
      }
    }
    case Rule::regular_query: {
      auto query = lower_regular_query(*inner);
      if (!query) return forward(query);
      return ast::Document{ast::Query{std::move(*query)}};
    }
    case Rule::standalone_call: {
      auto call = lower_standalone_call(*inner);
      if (!call) return forward(call);
      return ast::Document{ast::Query{std::move(*call)}};
    }
    default:
      return std::unexpected(unexpected_rule("statement", *inner));
  }
}

}  // namespace

Lowered<ast::Document> lower_document(Node root, std::size_t text_length) {
  const LoweringStackScope stack_scope;
  if (root.rule() != Rule::query) return std::unexpected(ParseError{"expected query", Span{0, text_length}});
  const std::optional<Node> statement = root.find_child(Rule::statement);
  if (!statement) return fail("expected statement", root);
  return lower_statement(*statement);
}

std::expected<ast::Document, ParseError> parse_query(std::string_view text) {
  auto tree = parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  try {
    return lower_document(tree->root(), text.size());
  } catch (const std::bad_alloc&) {
    // The syntax tree grows with the text; a huge statement must not take
    // the host down.
    return std::unexpected(ParseError{
        "out of memory while parsing a statement of " + std::to_string(text.size()) + " bytes", Span{0, text.size()}});
  }
}

}  // namespace zelk::parser
