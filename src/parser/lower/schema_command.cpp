// The entry of the schema-command lowering and the name operations shared by
// the index and constraint commands.
#include <optional>
#include <string>
#include <utility>

#include "parser/lower/schema_internal.hpp"
#include "parser/util.hpp"
#include "util/internal_error.hpp"

namespace zelk::parser {

using peg::Rule;

namespace {

// `Command` is named by the caller and `T` is deduced from the argument. The result is taken by
// value, so either its error or its content can be moved out.
template <class Command, class T>
Lowered<ast::Document> as_document(Lowered<T> lowered) {
  if (!lowered) return std::unexpected(std::move(lowered.error()));
  return ast::Document{Command{std::move(*lowered)}};
}

// One command node: the child of a `schema_command` node.
Lowered<ast::Document> lower_command(peg::Node node) {
  // Each case pairs a rule with its lowering and its command type, so a new command needs all
  // three here. A rule without a case ends in the error below.
  switch (node.rule()) {
    case Rule::create_index_command:
      return as_document<ast::CreateIndexCommand>(lower_create_index(node));
    case Rule::drop_index_command:
      return as_document<ast::DropIndexCommand>(lower_drop_index(node));
    case Rule::show_indexes_command:
      return as_document<ast::ShowIndexesCommand>(lower_show_indexes(node));
    case Rule::create_constraint_command:
      return as_document<ast::CreateConstraintCommand>(lower_create_constraint(node));
    case Rule::drop_constraint_command:
      return as_document<ast::DropConstraintCommand>(lower_drop_constraint(node));
    case Rule::show_constraints_command:
      return as_document<ast::ShowConstraintsCommand>(lower_show_constraints(node));
    default:
      return std::unexpected(unexpected_rule("schema_command", node));
  }
}

}  // namespace

// Takes the command node itself or the `schema_command` node around it.
Lowered<ast::Document> lower_schema_command(peg::Node node) {
  // A node of any other rule is taken to be the command itself; `lower_command` rejects it if it
  // is not one.
  if (node.rule() != Rule::schema_command) return lower_command(node);
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return lower_command(*inner);
}

// Shared by the DROP commands: `keyword` and `name_rule` say which children belong to the command,
// while `what` and `missing` supply the wording of the two errors.
Lowered<DropTarget> lower_drop_target(peg::Node node, peg::Rule keyword, peg::Rule name_rule,
                                      std::string_view what, std::string_view missing) {
  std::optional<ast::NameSpec> name;
  bool if_exists = false;
  for (peg::Node child : node.children()) {
    const peg::Rule rule = child.rule();
    if (rule == peg::Rule::DROP_KW || rule == keyword) continue;
    if (rule == name_rule) {
      auto lowered = lower_name_spec(child, peg::rule_name(name_rule));
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      name = std::move(*lowered);
    } else if (rule == peg::Rule::if_exists) {
      if_exists = true;
    } else {
      // Stricter than the query lowering, which skips children it does not know: here an unknown
      // child fails the whole command.
      return std::unexpected(unexpected_rule(what, child));
    }
  }
  // The name is required, while IF EXISTS is optional and only sets the flag.
  if (!name) return std::unexpected(ParseError{std::string(missing), node_span(node)});
  return DropTarget{std::move(*name), if_exists};
}

// Keeps the two kinds of name apart in the result: `$name` becomes a Parameter and a written name
// becomes a Name, so later code can tell which one still needs a value.
Lowered<ast::NameSpec> lower_name_spec(peg::Node node, std::string_view what) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  switch (inner->rule()) {
    case Rule::parameter: {
      // The same parameter name as in an expression: `$name`, `$ name` and
      // $`name` all name "name", so the facade finds the value the caller
      // supplied under that name.
      auto parameter = lower_parameter(*inner);
      if (!parameter) return std::unexpected(std::move(parameter.error()));
      auto* lowered = parameter->get_if<ast::Expr::Parameter>();
      // `get_if` gives null for another kind of expression, so this must come before the
      // dereference below. The pointer refers into `parameter`, which has to stay alive until the
      // name is moved out.
      check_invariant(lowered != nullptr, "lower_parameter returned another expression than a parameter");
      return ast::NameSpec{ast::NameSpec::Parameter{std::move(lowered->name)}};
    }
    case Rule::symbolic_name: {
      auto name = lower_symbolic_name(*inner);
      if (!name) return std::unexpected(std::move(name.error()));
      return ast::NameSpec{ast::NameSpec::Name{std::move(*name)}};
    }
    default:
      return std::unexpected(unexpected_rule(what, *inner));
  }
}

// Only unwraps the node; the rule of the inner node is not checked here but left to
// `lower_symbolic_name`.
Lowered<std::string> lower_index_var(peg::Node node) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  return lower_symbolic_name(*inner);
}

}  // namespace zelk::parser
