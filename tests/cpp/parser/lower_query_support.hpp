// Helpers for the tests of the query, clause and pattern lowering: trees of
// any shape built by hand (the shape checks guard trees the grammar never
// makes), real parse trees walked to the node under test, and the check for
// the expression lowering that many of these tests go through.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "parser/lower/query_internal.hpp"
#include "parser_test_support.hpp"

namespace zelk::ast {

// Readable failure output for the records tests compare.
inline void PrintTo(const ParseError& error, std::ostream* os) { *os << error.debug(); }
inline void PrintTo(const Span& span, std::ostream* os) { *os << span.start << ".." << span.end; }
inline void PrintTo(const Variable& variable, std::ostream* os) {
  *os << variable.name << "@" << variable.span.start << ".." << variable.span.end;
}

}  // namespace zelk::ast

namespace zelk::parser::testing {

// One node of a hand-built tree: its rule, its span and its children.
struct Shape {
  Rule rule;
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  std::vector<Shape> kids = {};
};

// A parse tree of any shape over a text (blanks by default), for the checks
// that reject trees the grammar cannot produce. Neither copied nor moved:
// the tree borrows the text.
class HandTree {
 public:
  explicit HandTree(const Shape& root, std::string text = std::string(256, ' ')) : text_(std::move(text)) {
    auto data = std::make_unique<peg::TreeData>();
    data->text = text_;
    const std::uint32_t index = add(*data, root);
    tree_.emplace(std::move(data), index);
  }
  HandTree(const HandTree&) = delete;
  HandTree& operator=(const HandTree&) = delete;

  Node root() const { return tree_->root(); }

 private:
  static std::uint32_t add(peg::TreeData& data, const Shape& shape) {
    std::vector<std::uint32_t> kids;
    for (const Shape& kid : shape.kids) kids.push_back(add(data, kid));
    const auto first = static_cast<std::uint32_t>(data.kids.size());
    data.kids.append(kids.begin(), kids.end());
    data.nodes.push_back({shape.rule, shape.start, shape.end, first, static_cast<std::uint32_t>(kids.size())});
    return static_cast<std::uint32_t>(data.nodes.size() - 1);
  }

  std::string text_;
  std::optional<peg::ParseTree> tree_;
};

// A statement's parse tree and the first node of one rule in it.
class Parsed {
 public:
  explicit Parsed(std::string text) : text_(std::move(text)) {
    auto tree = parse(text_);
    if (!tree) {
      ADD_FAILURE() << "does not parse: " << text_ << "\n" << tree.error().message;
      return;
    }
    tree_.emplace(std::move(*tree));
  }
  Parsed(const Parsed&) = delete;
  Parsed& operator=(const Parsed&) = delete;

  // The first node of `rule` in pre-order; fails the test when there is none.
  Node node(Rule rule) const {
    if (!tree_) throw std::runtime_error("no tree");
    std::optional<Node> found = find_rule(tree_->root(), rule);
    if (!found) throw std::runtime_error("no node " + std::string(peg::rule_name(rule)) + " in " + text_);
    return *found;
  }
  std::vector<Node> all(Rule rule) const { return find_all(tree_->root(), rule); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
  std::optional<peg::ParseTree> tree_;
};

// Walks a Document down to the records most tests look at; a wrong variant
// throws, which fails the test.
inline const ast::RegularQuery& regular(const ast::Document& document) {
  return std::get<ast::RegularQuery>(std::get<ast::Query>(document.node).node);
}
inline const ast::SinglePartQuery& single_part(const ast::SingleQuery& query) {
  return std::get<ast::SinglePartQuery>(query.node);
}
inline const ast::MultiPartQuery& multi_part(const ast::SingleQuery& query) {
  return std::get<ast::MultiPartQuery>(query.node);
}
// The first single-part query of a statement.
inline const ast::SinglePartQuery& first_part(const ast::Document& document) {
  return single_part(regular(document).first);
}
template <class Alternative, class Record>
const Alternative& as(const Record& record) {
  return std::get<Alternative>(record.node);
}

// The error of a lowering, or nullopt when it succeeded.
template <class T>
std::optional<ParseError> error_of(const Lowered<T>& result) {
  if (result) return std::nullopt;
  return result.error();
}
inline std::optional<ParseError> error_of(const Lowered<void>& result) {
  if (result) return std::nullopt;
  return result.error();
}

// Whether the expression group's lowering is in this build: until it is,
// its functions answer "... is not available".
inline bool expression_lowering_ready() {
  static const bool ready = [] {
    auto variable = parse_rule(Rule::variable, "x");
    auto expr = parse_rule(Rule::expression, "x");
    auto name = parse_rule(Rule::label_name, "L");
    return variable && expr && name && lower_variable(variable->tree.root()).has_value() &&
           lower_expression(expr->tree.root()).has_value() && lower_schema_name(name->tree.root()).has_value();
  }();
  return ready;
}

}  // namespace zelk::parser::testing

// Skips a test that goes through the expression, literal or name lowering
// while that lowering is not in the build.
#define ZELK_NEEDS_EXPRESSION_LOWERING()                             \
  do {                                                               \
    if (!::zelk::parser::testing::expression_lowering_ready()) {     \
      GTEST_SKIP() << "needs expression lowering";                   \
    }                                                                \
  } while (false)
