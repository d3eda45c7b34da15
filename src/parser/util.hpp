// The two checks every lowering function makes on the parse tree.
#pragma once

#include <expected>
#include <string_view>

#include "parser/errors.hpp"
#include "parser/peg/parse_tree.hpp"

namespace zelk::parser {

// The first child of `node`; "expected inner rule" with the node's span when
// it has none. Does not check that the child is the only one.
std::expected<peg::Node, ParseError> single_inner(peg::Node node);

// "expected {what}, got {rule name of node}" with the node's span.
ParseError unexpected_rule(std::string_view what, peg::Node node);

// The span of a node.
inline Span node_span(peg::Node node) { return Span{node.start(), node.end()}; }

}  // namespace zelk::parser
