// Helpers shared by the parser tests.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parse.hpp"

namespace zelk::parser::testing {

using peg::Node;
using peg::Rule;

// The rule names of a node's children, separated by blanks.
inline std::string child_rules(Node node) {
  std::string out;
  for (Node child : node.children()) {
    if (!out.empty()) out += ' ';
    out += child.rule_name();
  }
  return out;
}

// The first node of `rule` in pre-order below (and including) `node`.
inline std::optional<Node> find_rule(Node node, Rule rule) {
  std::vector<Node> stack{node};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.rule() == rule) return n;
    for (std::size_t i = n.child_count(); i > 0; --i) stack.push_back(n.child(i - 1));
  }
  return std::nullopt;
}

// Every node of `rule` in pre-order.
inline std::vector<Node> find_all(Node node, Rule rule) {
  std::vector<Node> found;
  std::vector<Node> stack{node};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    if (n.rule() == rule) found.push_back(n);
    for (std::size_t i = n.child_count(); i > 0; --i) stack.push_back(n.child(i - 1));
  }
  return found;
}

// A compact pre-order listing of every node (rule, span, child count),
// linear in the size of the tree (the indented dump is quadratic in depth).
inline std::string fingerprint(const peg::ParseTree& tree) {
  std::string out;
  std::vector<Node> stack{tree.root()};
  while (!stack.empty()) {
    Node n = stack.back();
    stack.pop_back();
    out += std::to_string(static_cast<int>(n.rule())) + ':' + std::to_string(n.start()) + '-' +
           std::to_string(n.end()) + '/' + std::to_string(n.child_count()) + ';';
    for (std::size_t i = n.child_count(); i > 0; --i) stack.push_back(n.child(i - 1));
  }
  return out;
}

// The message of the syntax error of `text`, or "" when it parses.
inline std::string error_of(std::string_view text) {
  auto tree = parse(text);
  return tree ? std::string() : tree.error().message;
}

// The last line of the report ("expected EOI", ...), or "" when it parses.
inline std::string error_summary(std::string_view text) {
  const std::string message = error_of(text);
  const std::size_t eq = message.rfind(" = ");
  return eq == std::string::npos ? message : message.substr(eq + 3);
}

// The "line:column" of the report's first line.
inline std::string error_position(std::string_view text) {
  const std::string message = error_of(text);
  const std::size_t arrow = message.find("--> ");
  if (arrow == std::string::npos) return {};
  return message.substr(arrow + 4, message.find('\n') - arrow - 4);
}

// Applies one rule at the start of `text`; the text it matched, or nullopt.
inline std::optional<std::string> matched_text(Rule rule, std::string_view text) {
  auto m = parse_rule(rule, text);
  if (!m) return std::nullopt;
  return std::string(text.substr(0, m->end));
}

}  // namespace zelk::parser::testing
