// The YIELD ... [WHERE ...] [RETURN ...] tail of SHOW INDEXES and SHOW
// CONSTRAINTS. Items, WHERE and ORDER BY are lowered as in queries; the
// facade, not the analyzer, later evaluates them over the listing.
#include <optional>
#include <string>
#include <utility>

#include "parser/lower/schema_internal.hpp"
#include "parser/util.hpp"

namespace zelk::parser {

using peg::Rule;

namespace {

// The ORDER BY, SKIP and LIMIT shared by YIELD and RETURN: true when the child
// was one of them, false when it is of another rule.
template <class Part>
Lowered<bool> lower_ordering_child(peg::Node child, Part& part) {
  // The clause found is stored in the caller's own record, so ShowYield and ShowReturn need the
  // same order_by, skip and limit members. A second clause of the same rule would overwrite the
  // first.
  switch (child.rule()) {
    case Rule::order_clause: {
      auto items = lower_order_clause(child);
      if (!items) return std::unexpected(std::move(items.error()));
      part.order_by = std::move(*items);
      return true;
    }
    case Rule::skip_clause: {
      auto expr = lower_inner_expression(child, "SKIP");
      if (!expr) return std::unexpected(std::move(expr.error()));
      part.skip = std::move(*expr);
      return true;
    }
    case Rule::limit_clause: {
      auto expr = lower_inner_expression(child, "LIMIT");
      if (!expr) return std::unexpected(std::move(expr.error()));
      part.limit = std::move(*expr);
      return true;
    }
    // Not an error yet: the caller knows which rule it is lowering and reports the child under
    // that name.
    default:
      return false;
  }
}

// Walks the children once in written order. For the children YIELD, STAR, skip_clause, the first
// is passed over, the second sets star, and the third reaches the default case, which fills
// yield.skip. Neither a star nor items are demanded here; without them star keeps its default and
// items stays empty.
Lowered<ast::ShowYield> lower_show_yield(peg::Node node) {
  ast::ShowYield yield;
  yield.span = node_span(node);
  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      // The keyword carries no data but needs its case, or the default would reject it as an
      // unexpected rule.
      case Rule::YIELD:
        break;
      case Rule::STAR:
        yield.star = true;
        break;
      case Rule::yield_items:
        for (peg::Node item : child.children()) {
          // Unlike in the outer loop, a child of another rule is skipped here, not rejected.
          if (item.rule() != Rule::yield_item) continue;
          auto lowered = lower_yield_item(item);
          if (!lowered) return std::unexpected(std::move(lowered.error()));
          yield.items.push_back(std::move(*lowered));
        }
        break;
      default: {
        // Two failures are told apart: no value means the clause was recognised but its lowering
        // failed, while a value of false means the child is no ordering clause at all.
        auto handled = lower_ordering_child(child, yield);
        if (!handled) return std::unexpected(std::move(handled.error()));
        if (!*handled) return std::unexpected(unexpected_rule("show_yield", child));
        break;
      }
    }
  }
  return yield;
}

Lowered<ast::ShowReturn> lower_show_return(peg::Node node) {
  ast::ShowReturn ret;
  ret.span = node_span(node);
  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::RETURN:
        break;
      case Rule::projection_items: {
        auto items = lower_projection_items(child);
        if (!items) return std::unexpected(std::move(items.error()));
        // The items are lowered as one list and replace whatever ret held, whereas YIELD appends
        // its items one by one.
        ret.items = std::move(*items);
        break;
      }
      default: {
        auto handled = lower_ordering_child(child, ret);
        if (!handled) return std::unexpected(std::move(handled.error()));
        if (!*handled) return std::unexpected(unexpected_rule("show_return", child));
        break;
      }
    }
  }
  return ret;
}

}  // namespace

// Each part is kept optional until all children are seen. Their order is not checked, and a
// repeated part replaces the earlier one.
Lowered<ast::ShowPipeline> lower_show_pipeline(peg::Node node) {
  std::optional<ast::ShowYield> yield;
  std::optional<ast::Expr> where;
  std::optional<ast::ShowReturn> ret;
  for (peg::Node child : node.children()) {
    switch (child.rule()) {
      case Rule::show_yield: {
        auto lowered = lower_show_yield(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        yield = std::move(*lowered);
        break;
      }
      case Rule::where_clause: {
        auto lowered = lower_where_clause(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        where = std::move(*lowered);
        break;
      }
      case Rule::show_return: {
        auto lowered = lower_show_return(child);
        if (!lowered) return std::unexpected(std::move(lowered.error()));
        ret = std::move(*lowered);
        break;
      }
      default:
        return std::unexpected(unexpected_rule("show_pipeline", child));
    }
  }
  // This check must precede the dereference of yield below. WHERE and RETURN may be absent and are
  // passed on as empty optionals.
  if (!yield) return std::unexpected(ParseError{"SHOW pipeline requires YIELD", node_span(node)});
  return ast::ShowPipeline{std::move(*yield), std::move(where), std::move(ret), node_span(node)};
}

Lowered<ast::Expr> lower_inner_expression(peg::Node node, std::string_view what) {
  // Other children of the clause, such as its keyword, are ignored.
  if (auto expression = node.find_child(Rule::expression)) return lower_expression(*expression);
  return std::unexpected(ParseError{"expected expression in " + std::string(what), node_span(node)});
}

}  // namespace zelk::parser
