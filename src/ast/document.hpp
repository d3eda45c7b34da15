// The syntax tree of one statement. A Document is a value: copying it copies
// the whole tree, and the copy shares nothing with the original. The facade
// routes a statement by its variant: schema commands to its own handling, a
// query to the analyzer.
#pragma once

#include <variant>

#include "ast/constraint_command.hpp"
#include "ast/index_command.hpp"
#include "ast/query.hpp"
#include "ast/variant_node.hpp"

namespace zelk::ast {

struct Document {
  using Query = ast::Query;
  using CreateIndexCommand = ast::CreateIndexCommand;
  using DropIndexCommand = ast::DropIndexCommand;
  using ShowIndexesCommand = ast::ShowIndexesCommand;
  using CreateConstraintCommand = ast::CreateConstraintCommand;
  using DropConstraintCommand = ast::DropConstraintCommand;
  using ShowConstraintsCommand = ast::ShowConstraintsCommand;
  using Node = std::variant<ast::Query, ast::CreateIndexCommand, ast::DropIndexCommand,
                            ast::ShowIndexesCommand, ast::CreateConstraintCommand,
                            ast::DropConstraintCommand, ast::ShowConstraintsCommand>;

  Document() = default;
  ZELK_AST_VARIANT_ACCESS(Document)

  Node node;
};

}  // namespace zelk::ast
