// Names: variables, symbolic names, schema names (labels, relationship types,
// property and map keys) and qualified function and procedure names. Names
// keep the letter case written; a backquoted name loses its two backquotes,
// and a label or relationship-type name also the White_Space around it.
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"
#include "util/white_space.hpp"

namespace zelk::parser {

using peg::Node;
using peg::Rule;

// The span covers the whole variable node, not the inner name node the text comes from.
Lowered<ast::Variable> lower_variable(Node node) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  auto name = lower_symbolic_name(*inner);
  if (!name) return std::unexpected(std::move(name.error()));
  return ast::Variable{std::move(*name), node_span(node)};
}

Lowered<std::string> lower_symbolic_name(Node node) {
  // Each symbolic_name wrapper is replaced by its single child and the switch runs again, until a
  // leaf gives the text or an unexpected rule ends it with an error.
  for (;;) {
    switch (node.rule()) {
      case Rule::symbolic_name: {
        auto inner = single_inner(node);
        if (!inner) return std::unexpected(std::move(inner.error()));
        node = *inner;
        continue;
      }
      case Rule::unescaped_symbolic_name:
      case Rule::COUNT:
      case Rule::ANY_:
      case Rule::NONE:
      case Rule::SINGLE:
        return std::string(node.text());
      case Rule::escaped_symbolic_name: {
        const std::string_view text = node.text();
        // On an empty text substr(1, ...) would throw, and size() - 2 would wrap around. With the
        // guard, five characters such as `a b` give substr(1, 3), the three between the
        // backquotes.
        if (text.size() < 2) return std::string();
        return std::string(text.substr(1, text.size() - 2));
      }
      default:
        return std::unexpected(unexpected_rule("symbolic_name", node));
    }
  }
}

// Unlike lower_symbolic_name, this also takes a reserved_word, so a key or label may be a word
// that is refused as a variable.
Lowered<std::string> lower_schema_name(Node node) {
  for (;;) {
    switch (node.rule()) {
      case Rule::property_key_name:
      case Rule::label_name:
      case Rule::rel_type_name:
      case Rule::schema_name: {
        auto inner = single_inner(node);
        if (!inner) return std::unexpected(std::move(inner.error()));
        node = *inner;
        continue;
      }
      case Rule::symbolic_name:
        return lower_symbolic_name(node);
      case Rule::reserved_word:
        return std::string(node.text());
      default:
        return std::unexpected(unexpected_rule("schema_name", node));
    }
  }
}

Lowered<std::string> lower_label_or_type_name(Node node) {
  auto name = lower_schema_name(node);
  if (!name) return name;
  // The trim runs after the backquotes are gone, so white space just inside them is cut too. The
  // result is a view into *name, hence the copy into a new string before name goes away.
  const std::string_view trimmed = util::trim_unicode_white_space(*name);
  if (trimmed.size() != name->size()) return std::string(trimmed);
  return name;
}

// Parts keep the order of the tree: a namespace_ holding db and create, then the name x, gives
// {db, create, x}. Children of other rules are skipped, and with no names the result is empty, not
// an error.
Lowered<std::vector<std::string>> lower_name_parts(Node node) {
  std::vector<std::string> parts;
  auto add = [&](Node name) -> Lowered<void> {
    auto part = lower_symbolic_name(name);
    if (!part) return std::unexpected(std::move(part.error()));
    parts.push_back(std::move(*part));
    return {};
  };
  for (Node child : node.children()) {
    if (child.rule() == Rule::namespace_) {
      for (Node name : child.children()) {
        if (name.rule() != Rule::symbolic_name) continue;
        if (auto ok = add(name); !ok) return std::unexpected(std::move(ok.error()));
      }
    } else if (child.rule() == Rule::symbolic_name) {
      if (auto ok = add(child); !ok) return std::unexpected(std::move(ok.error()));
    }
  }
  return parts;
}

// The caller supplies the span because a missing child has no node to take one from. A missing
// child and one of the wrong rule give the same message.
Lowered<void> expect_next_rule(ChildCursor& children, Rule rule, std::string_view message, Span span) {
  std::optional<Node> child = children.next();
  if (!child || child->rule() != rule) return lowering_error(std::string(message), span);
  return {};
}

}  // namespace zelk::parser
