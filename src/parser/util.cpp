/*
 * Builds the errors reported for parse tree nodes, each with the node's span, and fetches a node's
 * first child where it has one.
 */
#include "parser/util.hpp"

#include <string>

namespace zelk::parser {

std::expected<peg::Node, ParseError> single_inner(peg::Node node) {
  if (!node.has_children()) return std::unexpected(ParseError{"expected inner rule", node_span(node)});
  return node.child(0);
}

ParseError unexpected_rule(std::string_view what, peg::Node node) {
  return ParseError{"expected " + std::string(what) + ", got " + std::string(node.rule_name()), node_span(node)};
}

}  // namespace zelk::parser
