// Helpers shared by the tests of the schema-command lowering: lowering a whole
// statement text, checks for the name, expression and clause lowerings it
// calls, and hand-built parse trees for shapes the grammar never produces.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ast/ast.hpp"
#include "parser/lower/lower.hpp"
#include "parser/lower/schema_internal.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {

// Parses `text`, which must be a schema command, and lowers its
// `schema_command` node.
inline Lowered<ast::Document> lower_command_text(std::string_view text) {
  auto tree = parse(text);
  if (!tree) return std::unexpected(tree.error());
  auto command = find_rule(tree->root(), Rule::schema_command);
  if (!command) return std::unexpected(ParseError{"no schema_command in the parse", Span{0, text.size()}});
  return lower_schema_command(*command);
}

// The debug text of the lowered command, or "error: {display}".
inline std::string lowered_text(std::string_view text) {
  auto document = lower_command_text(text);
  return document ? ast::debug_text(*document) : "error: " + document.error().display();
}

inline std::string span_text(std::uint64_t start, std::uint64_t end) {
  return "Span { start: " + std::to_string(start) + ", end: " + std::to_string(end) + " }";
}

// Whether the functions the schema lowering calls in the other lowering
// groups are in this build: each is tried on a small node of its rule.
template <class F>
bool lowers(Rule rule, std::string_view text, F lower) {
  auto match = parse_rule(rule, text);
  return match && lower(match->tree.root()).has_value();
}
inline bool names_available() {
  return lowers(Rule::symbolic_name, "a", [](Node n) { return lower_symbolic_name(n); }) &&
         lowers(Rule::label_name, "a", [](Node n) { return lower_schema_name(n); }) &&
         lowers(Rule::parameter, "$a", [](Node n) { return lower_parameter(n); });
}
inline bool expressions_available() {
  return names_available() && lowers(Rule::expression, "1", [](Node n) { return lower_expression(n); });
}
inline bool clauses_available() {
  return expressions_available() &&
         lowers(Rule::yield_item, "a", [](Node n) { return lower_yield_item(n); }) &&
         lowers(Rule::where_clause, "WHERE a", [](Node n) { return lower_where_clause(n); }) &&
         lowers(Rule::projection_items, "a", [](Node n) { return lower_projection_items(n); }) &&
         lowers(Rule::order_clause, "ORDER BY a", [](Node n) { return lower_order_clause(n); });
}

// Until the name, expression and clause lowerings are merged, the tests that
// go through them are skipped.
#define ZELK_NEEDS_NAMES() \
  if (!names_available()) GTEST_SKIP() << "needs expression lowering (names and parameters)"
#define ZELK_NEEDS_EXPRESSIONS() \
  if (!expressions_available()) GTEST_SKIP() << "needs expression lowering"
#define ZELK_NEEDS_CLAUSES() \
  if (!clauses_available()) GTEST_SKIP() << "needs expression and clause lowering"

// A parse-tree node written by hand: for trees the grammar never produces.
struct HandNode {
  Rule rule;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::vector<HandNode> children;
};

// A tree whose root is `root`, over `text` (which must outlive it).
inline peg::ParseTree hand_tree(std::string_view text, const HandNode& root) {
  auto data = std::make_unique<peg::TreeData>();
  data->text = text;
  auto add = [&](auto& self, const HandNode& node) -> std::uint32_t {
    std::vector<std::uint32_t> kids;
    for (const HandNode& child : node.children) kids.push_back(self(self, child));
    const auto index = static_cast<std::uint32_t>(data->nodes.size());
    const auto first = static_cast<std::uint32_t>(data->kids.size());
    data->kids.append(kids.begin(), kids.end());
    data->nodes.push_back(
        peg::NodeRecord{node.rule, node.start, node.end, first, static_cast<std::uint32_t>(kids.size())});
    return index;
  };
  const std::uint32_t root_index = add(add, root);
  return peg::ParseTree(std::move(data), root_index);
}

// A childless node (a keyword) at 0..0.
inline HandNode K(Rule rule) { return HandNode{rule, 0, 0, {}}; }

}  // namespace zelk::parser::testing
