// The parse entry: recognise the statement, then lower the one statement it
// holds into its Document by the statement's road (regular query,
// standalone CALL or schema command).
#include "parser/parse_query.hpp"

#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ast/procedure_names.hpp"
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

// Whether `text` holds the word CALL in any letter case: no statement
// without one can end with a procedure call.
bool mentions_call(std::string_view text) {
  for (std::size_t i = 0; i + 4 <= text.size(); ++i) {
    if ((text[i] | 0x20) == 'c' && (text[i + 1] | 0x20) == 'a' && (text[i + 2] | 0x20) == 'l' &&
        (text[i + 3] | 0x20) == 'l') {
      return true;
    }
  }
  return false;
}

// The names of the procedures called by the in-query CALLs that end a
// single-part query of the tree (a query the language does not accept);
// none when one of them can't be read.
std::optional<std::vector<std::string>> trailing_call_names(Node root) {
  std::vector<std::string> names;
  std::vector<Node> stack{root};
  while (!stack.empty()) {
    const Node node = stack.back();
    stack.pop_back();
    for (Node child : node.children()) stack.push_back(child);
    if (node.rule() != Rule::single_part_query || node.children().empty()) continue;
    const Node last = node.children()[node.children().size() - 1];
    if (last.rule() != Rule::reading_clause) continue;
    const std::optional<Node> call = last.find_child(Rule::in_query_call);
    if (!call) continue;
    const std::optional<Node> invocation = call->find_child(Rule::procedure_invocation);
    const std::optional<Node> name_node =
        invocation ? invocation->find_child(Rule::procedure_name) : std::optional<Node>();
    if (!name_node) return std::nullopt;
    auto name = lower_procedure_name(*name_node);
    if (!name) return std::nullopt;
    std::string joined;
    for (const std::string& part : name->parts) {
      if (!joined.empty()) joined += '.';
      joined += part;
    }
    names.push_back(std::move(joined));
  }
  return names;
}

// A statement that fails only because a query of it ends with a CALL of a
// procedure there is none of (`MATCH (m) CALL db.create.x(m)`) is lowered
// as it stands, so that the analysis refuses the procedure by its name, as
// it does where a RETURN follows the call. A call of a known procedure that
// ends a query keeps its syntax error.
std::optional<ast::Document> unknown_trailing_call(std::string_view text) {
  if (!mentions_call(text)) return std::nullopt;
  std::optional<peg::ParseTree> tree = parse_with_trailing_call(text);
  if (!tree) return std::nullopt;
  const std::optional<std::vector<std::string>> names = trailing_call_names(tree->root());
  if (!names || names->empty()) return std::nullopt;
  for (const std::string& name : *names) {
    if (ast::index_procedure_number(name)) return std::nullopt;
  }
  Lowered<ast::Document> document = lower_document(tree->root(), text.size());
  if (!document) return std::nullopt;
  return std::move(*document);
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
  try {
    auto tree = parse(text);
    if (!tree) {
      if (std::optional<ast::Document> document = unknown_trailing_call(text)) return std::move(*document);
      return std::unexpected(std::move(tree.error()));
    }
    return lower_document(tree->root(), text.size());
  } catch (const std::bad_alloc&) {
    // The syntax tree grows with the text; a huge statement must not take
    // the host down.
    return std::unexpected(ParseError{
        "out of memory while parsing a statement of " + std::to_string(text.size()) + " bytes", Span{0, text.size()}});
  }
}

}  // namespace zelk::parser
