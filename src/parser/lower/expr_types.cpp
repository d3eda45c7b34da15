// Cast target types: named types, LIST<inner> and VECTOR<coordinate>(n).
// Named types come out in upper case and are judged by the analyzer; the
// VECTOR dimension is checked here.
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"

namespace zelk::parser {

using peg::Node;
using peg::Rule;

namespace {

// Turns the parse tree of a type expression into an ast::LiteralTypeExpr. The entry point,
// lower_literal_type_expr, picks a route by the rule of its node's first child: names and vectors
// go to a helper each, while list levels are walked in place and wrapped around the finished inner
// type. The vector helper gets its coordinate name and its dimension from two further helpers. The
// first failure ends the work and is returned in place of a type.
constexpr std::uint32_t kMaxVectorDimension = 4096;

Lowered<ast::LiteralTypeExpr> lower_named_type(Node node) {
  auto inner = single_inner(node);
  if (!inner) return std::unexpected(std::move(inner.error()));
  std::string name;
  // Keyword types get a fixed spelling whatever the source text looked like, and the zoned forms
  // drop their prefix: ZONED_DATETIME gives DATETIME.
  switch (inner->rule()) {
    case Rule::LOCAL_DATETIME:
      name = "LOCAL_DATETIME";
      break;
    case Rule::ZONED_DATETIME:
      name = "DATETIME";
      break;
    case Rule::LOCAL_TIME:
      name = "LOCAL_TIME";
      break;
    case Rule::ZONED_TIME:
      name = "TIME";
      break;
    case Rule::symbolic_name: {
      auto written = lower_schema_name(*inner);
      if (!written) return std::unexpected(std::move(written.error()));
      name = std::move(*written);
      // Changes ASCII letters only, so bytes of multi-byte UTF-8 characters pass through untouched
      // and the length stays the same.
      for (char& c : name) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      }
      break;
    }
    default:
      return std::unexpected(unexpected_rule("literal_named_type", *inner));
  }
  return ast::LiteralTypeExpr::Named{std::move(name), node_span(node)};
}

Lowered<std::string> coordinate_name(Node node) {
  auto keyword = single_inner(node);
  if (!keyword) return std::unexpected(std::move(keyword.error()));
  // Synonyms collapse to one spelling: INT, INT64 and INTEGER64 all come out as INTEGER, without a
  // width, while FLOAT comes out as FLOAT64.
  switch (keyword->rule()) {
    case Rule::FLOAT:
    case Rule::FLOAT64:
      return std::string("FLOAT64");
    case Rule::FLOAT32:
      return std::string("FLOAT32");
    case Rule::INTEGER:
    case Rule::INTEGER64:
    case Rule::INT64:
    case Rule::INT:
      return std::string("INTEGER");
    case Rule::INTEGER32:
    case Rule::INT32:
      return std::string("INTEGER32");
    case Rule::INTEGER16:
    case Rule::INT16:
      return std::string("INTEGER16");
    case Rule::INTEGER8:
    case Rule::INT8:
      return std::string("INTEGER8");
    default:
      return std::unexpected(unexpected_rule("vector_coord_type", *keyword));
  }
}

// The dimension as written: decimal digits only (a leading zero does not
// make it octal), within 1..=4096.
Lowered<std::uint32_t> vector_dimension(Node integer, Span span) {
  const std::string_view text = integer.text();
  std::uint64_t value = 0;
  bool ok = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9') {
      ok = false;
      break;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit so the 64-bit value can't wrap: it is at most 4294967295 before the
    // next multiplication by ten. Hence 4294967296 fails here with the first message below, while
    // 5000 reaches the range check.
    if (value > 0xFFFF'FFFFu) {
      ok = false;
      break;
    }
  }
  if (!ok) return lowering_error("VECTOR dimension must be a positive integer", span);
  // With leading zeros dropped by the arithmetic, 0010 passes as 10; 0 and 4097 are refused.
  if (value == 0 || value > kMaxVectorDimension) return lowering_error("VECTOR dimension must be in 1..=4096", span);
  return static_cast<std::uint32_t>(value);
}

// The span is the caller's, so a bad dimension is reported over the whole type expression, not
// just its digits. Both parts must turn up, in either order.
Lowered<ast::LiteralTypeExpr> lower_vector_type(Node node, Span span) {
  std::optional<std::string> coordinate;
  std::optional<std::uint32_t> dimension;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::VECTOR:
        break;
      case Rule::vector_coord_type: {
        auto name = coordinate_name(child);
        if (!name) return std::unexpected(std::move(name.error()));
        coordinate = std::move(*name);
        break;
      }
      case Rule::integer_literal: {
        auto value = vector_dimension(child, span);
        if (!value) return std::unexpected(std::move(value.error()));
        dimension = *value;
        break;
      }
      default:
        return std::unexpected(unexpected_rule("literal_vector_type", child));
    }
  }
  if (!coordinate) return lowering_error("VECTOR requires a coordinate type", span);
  if (!dimension) return lowering_error("VECTOR requires a dimension", span);
  return ast::LiteralTypeExpr::Vector{std::move(*coordinate), *dimension, span};
}

}  // namespace

Lowered<ast::LiteralTypeExpr> lower_literal_type_expr(Node node) {
  // LIST<LIST<...>> nests as deep as the grammar allows: walk down the list
  // levels in a loop, then wrap the innermost type from the inside out.
  std::vector<Span> lists;  // the spans of the list levels passed, outermost first
  // Starts out as a success holding a default value. The child loop below runs only while this is
  // a success, and it stays so on the way down until the innermost type or an error replaces it.
  Lowered<ast::LiteralTypeExpr> result;
  for (bool descend = true; descend;) {
    descend = false;
    if (!node.has_children()) {
      result = lowering_error("expected inner rule", node_span(node));
      break;
    }
    const Node inner = node.child(0);
    if (inner.rule() == Rule::literal_named_type) {
      result = lower_named_type(inner);
    } else if (inner.rule() == Rule::literal_vector_type) {
      result = lower_vector_type(inner, node_span(node));
    } else if (inner.rule() != Rule::literal_list_type) {
      result = rule_error("literal_type_expr", inner);
    } else {
      // The element type is the last literal_type_expr child; one written
      // as the last child is walked into, any other is lowered here.
      std::optional<ast::LiteralTypeExpr> element;
      const std::size_t count = inner.child_count();
      for (std::size_t i = 0; result && i < count; ++i) {
        const Node child = inner.child(i);
        if (child.rule() == Rule::LIST) continue;
        if (child.rule() != Rule::literal_type_expr) {
          result = rule_error("literal_list_type", child);
        } else if (i + 1 == count) {
          // The span must be saved before node moves on to the child, or this level's position
          // would be lost.
          lists.push_back(node_span(node));
          node = child;
          // Recursion is left for an element type that has further children after it; plain
          // nesting costs no call depth.
          descend = true;
        } else if (auto lowered = lower_literal_type_expr(child); lowered) {
          element = std::move(*lowered);
        } else {
          result = pass_on(lowered.error());
        }
      }
      // When descending, the element is not known yet, so the check for a missing one waits for
      // the level that ends the walk.
      if (result && !descend) {
        if (element) {
          lists.push_back(node_span(node));
          result = std::move(*element);
        } else {
          result = lowering_error("LIST<...> requires an inner type", node_span(node));
        }
      }
    }
  }
  if (result) {
    // Runs backwards because the outermost span was stored first: for LIST<LIST<INT8>> the inner
    // list wraps the name, then the outer list wraps that.
    for (auto span = lists.rbegin(); span != lists.rend(); ++span) {
      // The current type moves into its own box first, since the assignment that follows
      // overwrites the place it came from.
      ast::Box<ast::LiteralTypeExpr> element(std::move(*result));
      *result = ast::LiteralTypeExpr::List{std::move(element), *span};
    }
  }
  return result;
}

}  // namespace zelk::parser
