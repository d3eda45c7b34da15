// Reading clause and projection lowering: MATCH, UNWIND, in-query CALL and
// CALL { }, WHERE, procedure names and invocations, YIELD lists, projection
// bodies and items, ORDER BY, and the standalone CALL statement.
#include <optional>
#include <string>
#include <utility>

#include "parser/lower/query_internal.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

// Like the other clause handlers here, this walks the children once, collects the parts in
// optionals and assigns `out` only at the end, so a failure halfway leaves `out` as it was.
// Children are told apart by rule, not by position. Marking it noinline keeps its locals out of
// the stack frame of lower_reading_clause.
[[gnu::noinline]] Lowered<void> lower_match_clause(Node node, ast::ReadingClause& out) {
  bool optional = false;
  std::optional<ast::Pattern> pattern;
  std::optional<ast::Expr> where;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::OPTIONAL:
        optional = true;
        break;
      case Rule::pattern: {
        auto lowered = lower_pattern(child);
        if (!lowered) return forward(lowered);
        pattern = std::move(*lowered);
        break;
      }
      case Rule::where_clause: {
        auto lowered = lower_where_clause(child);
        if (!lowered) return forward(lowered);
        where = std::move(*lowered);
        break;
      }
      // Children with no case of their own add nothing to the record and are skipped without an
      // error.
      default:
        break;
    }
  }
  // The pattern is the one required part: a MATCH without OPTIONAL keeps `optional` false, and one
  // without WHERE passes on an empty optional.
  if (!pattern) return fail("expected pattern", node);
  out = ast::ReadingClause::Match{optional, std::move(*pattern), std::move(where), node_span(node)};
  return {};
}

// Both parts are required, and the expression is checked first, so a node lacking both reports the
// missing expression.
[[gnu::noinline]] Lowered<void> lower_unwind_clause(Node node, ast::ReadingClause& out) {
  std::optional<ast::Expr> expr;
  std::optional<ast::Variable> variable;
  for (Node child : node.children()) {
    if (child.rule() == Rule::expression) {
      auto lowered = lower_expression(child);
      if (!lowered) return forward(lowered);
      expr = std::move(*lowered);
    } else if (child.rule() == Rule::variable) {
      auto lowered = lower_variable(child);
      if (!lowered) return forward(lowered);
      variable = std::move(*lowered);
    }
  }
  if (!expr) return fail("expected expression", node);
  if (!variable) return fail("expected alias", node);
  out = ast::ReadingClause::Unwind{std::move(*expr), std::move(*variable), node_span(node)};
  return {};
}

// The WHERE belongs to this call and is stored in its record, next to the yield items it follows.
// Only the procedure is required.
[[gnu::noinline]] Lowered<void> lower_in_query_call(Node node, ast::ReadingClause& out) {
  std::optional<ast::ProcedureInvocation> procedure;
  std::vector<ast::YieldItem> yield_items;
  std::optional<ast::Expr> where;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::procedure_invocation: {
        auto lowered = lower_procedure_invocation(child);
        if (!lowered) return forward(lowered);
        procedure = std::move(*lowered);
        break;
      }
      case Rule::yield_clause: {
        // Inside a query YIELD * leaves no mark: only the items are kept.
        auto lowered = lower_yield_clause(child);
        if (!lowered) return forward(lowered);
        // A call with no YIELD at all also ends with an empty list, so the InQueryCall record does
        // not tell it apart from `YIELD *`.
        yield_items = std::move(lowered->items);
        break;
      }
      case Rule::where_clause: {
        auto lowered = lower_where_clause(child);
        if (!lowered) return forward(lowered);
        where = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  if (!procedure) return fail("expected procedure invocation", node);
  out = ast::ReadingClause::InQueryCall{std::move(*procedure), std::move(yield_items), std::move(where),
                                      node_span(node)};
  return {};
}

// The first `expression` child of a SKIP or LIMIT clause.
Lowered<ast::Expr> lower_bound_clause(Node clause, Node body, const char* missing) {
  // The caller supplies the message, since SKIP and LIMIT share this code. The error is raised on
  // the whole projection body, not on the clause that lacks its expression.
  const std::optional<Node> expr = clause.find_child(Rule::expression);
  if (!expr) return fail(missing, body);
  return lower_expression(*expr);
}

Lowered<ast::SortItem> lower_sort_item(Node node) {
  // Ascending is the starting value, so `ORDER BY n` and `ORDER BY n ASC` give the same direction;
  // only DESC or DESCENDING changes it.
  ast::SortDirection direction = ast::SortDirection::Asc;
  std::optional<ast::Expr> expr;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::ASC:
      case Rule::ASCENDING:
        direction = ast::SortDirection::Asc;
        break;
      case Rule::DESC:
      case Rule::DESCENDING:
        direction = ast::SortDirection::Desc;
        break;
      case Rule::expression: {
        auto lowered = lower_expression(child);
        if (!lowered) return forward(lowered);
        expr = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  if (!expr) return fail("expected expression", node);
  return ast::SortItem{std::move(*expr), direction, node_span(node)};
}

// The text without the white space at its ends.
std::string_view trim_blanks(std::string_view text) {
  // Only these six ASCII characters count as blank; any other kind of space stays in the text.
  constexpr std::string_view kBlank = " \t\r\n\f\v";
  const std::size_t from = text.find_first_not_of(kBlank);
  // Empty or all-blank text must leave here, because substr throws when its start is npos.
  if (from == std::string_view::npos) return {};
  // For " n.a " the first kept index is 1 and the last is 3, so the length is 3 + 1 - 1 = 3 and
  // the result is "n.a". The result is a view into the same characters, so it is valid only as
  // long as they are.
  return text.substr(from, text.find_last_not_of(kBlank) + 1 - from);
}

// Handles the three forms `*`, `e` and `e AS x`. The form is settled only after the loop, once it
// is known which of star, expression and alias were found.
Lowered<ast::ProjectionItem> lower_projection_item(Node node) {
  bool star = false;
  std::optional<ast::Expr> expr;
  std::string_view text;
  std::optional<ast::Variable> alias;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::star:
        star = true;
        break;
      case Rule::expression: {
        auto lowered = lower_expression(child);
        if (!lowered) return forward(lowered);
        expr = std::move(*lowered);
        // Only a view is kept for now. Whether the text is needed depends on the alias, which may
        // still follow, so the copy waits until the loop is over.
        text = child.text();
        break;
      }
      case Rule::variable: {
        auto lowered = lower_variable(child);
        if (!lowered) return forward(lowered);
        alias = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  // The star is tested before the expression because a star item has none and would otherwise fail
  // the next check.
  if (star) return ast::ProjectionItem::Star{node_span(node)};
  if (!expr) return fail("expected expression", node);
  // Only an unaliased item's text can name its column: an item named by AS
  // keeps none (the text of a long expression is as long as the statement).
  std::string written = alias ? std::string() : std::string(trim_blanks(text));
  // `n.a` is stored with no alias and the written text "n.a"; `n.a AS x` is stored with alias x
  // and an empty text.
  return ast::ProjectionItem::Expression{std::move(*expr), std::move(alias), node_span(node), std::move(written)};
}

}  // namespace

// Unwraps the single child of the reading_clause node and hands it, with the same `out`, to the
// handler for its rule. The handlers therefore see the inner clause node, and the spans they
// record are those of that node.
Lowered<void> lower_reading_clause(Node node, ast::ReadingClause& out) {
  auto inner = single_inner(node);
  if (!inner) return forward(inner);
  switch (inner->rule()) {
    case Rule::match_clause:
      return lower_match_clause(*inner, out);
    case Rule::unwind_clause:
      return lower_unwind_clause(*inner, out);
    case Rule::in_query_call:
      return lower_in_query_call(*inner, out);
    case Rule::call_subquery: {
      auto call = lower_call_subquery_pair(*inner);
      if (!call) return forward(call);
      // The subquery record is built directly inside `out.node`, and only after the lowering has
      // succeeded, so an error leaves `out` untouched here too.
      out.node.emplace<ast::ReadingClause::CallSubquery>(std::move(*call));
      return {};
    }
    default:
      // Unlike the child loops, which skip rules they do not use, an unknown clause is an error
      // here; skipping it would drop a whole clause from the query without notice.
      return std::unexpected(unexpected_rule("reading_clause", *inner));
  }
}

// Serves both MATCH and the in-query CALL. Just the condition is returned, so the span of the
// WHERE clause as a whole is not kept.
Lowered<ast::Expr> lower_where_clause(Node node) {
  const std::optional<Node> expr = node.find_child(Rule::expression);
  if (!expr) return fail("expected expression", node);
  return lower_expression(*expr);
}

// Arguments are appended in child order, so their positions match the call as written. `p()` gives
// an empty list and is no error; only the name is required.
Lowered<ast::ProcedureInvocation> lower_procedure_invocation(Node node) {
  std::optional<ast::ProcedureName> name;
  std::vector<ast::Expr> args;
  for (Node child : node.children()) {
    if (child.rule() == Rule::procedure_name) {
      auto lowered = lower_procedure_name(child);
      if (!lowered) return forward(lowered);
      name = std::move(*lowered);
    } else if (child.rule() == Rule::expression) {
      auto lowered = lower_expression(child);
      if (!lowered) return forward(lowered);
      args.push_back(std::move(*lowered));
    }
  }
  if (!name) return fail("expected procedure name", node);
  return ast::ProcedureInvocation{std::move(*name), std::move(args), node_span(node)};
}

// The parts of the name stay separate instead of being joined to one string, and the span covers
// the whole name.
Lowered<ast::ProcedureName> lower_procedure_name(Node node) {
  auto parts = lower_name_parts(node);
  if (!parts) return forward(parts);
  return ast::ProcedureName{std::move(*parts), node_span(node)};
}

// Returns star and items side by side and leaves it to the caller what to keep: the in-query call
// takes the items alone, the standalone call takes both. A failing item discards the whole list.
Lowered<YieldList> lower_yield_clause(Node node) {
  YieldList list;
  for (Node child : node.children()) {
    // The star of a YIELD is matched as `STAR`, whereas a projection item matches `star`; these
    // are two different rules and cannot be swapped.
    if (child.rule() == Rule::STAR) {
      list.star = true;
    } else if (child.rule() == Rule::yield_items) {
      for (Node item : child.children()) {
        if (item.rule() != Rule::yield_item) continue;
        auto lowered = lower_yield_item(item);
        if (!lowered) return forward(lowered);
        list.items.push_back(std::move(*lowered));
      }
    }
  }
  return list;
}

// The rule tells the two names apart: symbolic_name is the procedure's output, variable is the
// alias. `YIELD a AS b` becomes variable b with original name a, and `YIELD a` becomes variable a
// with no original name.
Lowered<ast::YieldItem> lower_yield_item(Node node) {
  std::optional<std::string> name;
  std::optional<ast::Variable> variable;
  for (Node child : node.children()) {
    if (child.rule() == Rule::symbolic_name) {
      auto lowered = lower_symbolic_name(child);
      if (!lowered) return forward(lowered);
      name = std::move(*lowered);
    } else if (child.rule() == Rule::variable) {
      auto lowered = lower_variable(child);
      if (!lowered) return forward(lowered);
      variable = std::move(*lowered);
    }
  }
  if (!name) return fail("invalid YIELD item", node);
  // With AS the output named first is bound under the alias; without, the
  // output binds under its own name, spanning the whole item.
  if (variable) return ast::YieldItem{std::move(*variable), std::move(*name), node_span(node)};
  return ast::YieldItem{ast::Variable{std::move(*name), node_span(node)}, std::nullopt, node_span(node)};
}

// Each part is written straight into `body`, so a part that is absent keeps the value of a default
// ProjectionBody.
Lowered<ast::ProjectionBody> lower_projection_body(Node node) {
  ast::ProjectionBody body;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::DISTINCT:
        body.distinct = true;
        break;
      case Rule::projection_items: {
        auto lowered = lower_projection_items(child);
        if (!lowered) return forward(lowered);
        body.items = std::move(*lowered);
        break;
      }
      case Rule::order_clause: {
        auto lowered = lower_order_clause(child);
        if (!lowered) return forward(lowered);
        body.order_by = std::move(*lowered);
        break;
      }
      case Rule::skip_clause: {
        // The body node is passed along with the clause because it is where a missing expression
        // is reported.
        auto lowered = lower_bound_clause(child, node, "expected skip expression");
        if (!lowered) return forward(lowered);
        body.skip = std::move(*lowered);
        break;
      }
      case Rule::limit_clause: {
        auto lowered = lower_bound_clause(child, node, "expected limit expression");
        if (!lowered) return forward(lowered);
        body.limit = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  body.span = node_span(node);
  return body;
}

// Item order is kept, as it is the order of the columns. The count uses the same rule as the
// filter in the loop, so the reserved space fits exactly.
Lowered<std::vector<ast::ProjectionItem>> lower_projection_items(Node node) {
  std::vector<ast::ProjectionItem> items;
  items.reserve(node.count_children(Rule::projection_item));
  for (Node child : node.children()) {
    if (child.rule() != Rule::projection_item) continue;
    auto lowered = lower_projection_item(child);
    if (!lowered) return forward(lowered);
    items.push_back(std::move(*lowered));
  }
  return items;
}

// Sort items stay in written order, which matters because earlier keys take precedence over later
// ones.
Lowered<std::vector<ast::SortItem>> lower_order_clause(Node node) {
  std::vector<ast::SortItem> items;
  items.reserve(node.count_children(Rule::sort_item));
  for (Node child : node.children()) {
    if (child.rule() != Rule::sort_item) continue;
    auto lowered = lower_sort_item(child);
    if (!lowered) return forward(lowered);
    items.push_back(std::move(*lowered));
  }
  return items;
}

// `CALL p(1)` has a procedure_invocation child and `CALL p` a procedure_name child. The
// StandaloneProcedure is built from whichever was lowered, so a bare `p` is not turned into `p()`
// with an empty argument list.
Lowered<ast::StandaloneCall> lower_standalone_call(Node node) {
  std::optional<ast::StandaloneProcedure> procedure;
  // Without a YIELD clause this stays a default list, so its items are empty.
  YieldList yield;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::procedure_invocation: {
        auto lowered = lower_procedure_invocation(child);
        if (!lowered) return forward(lowered);
        procedure = ast::StandaloneProcedure{std::move(*lowered)};
        break;
      }
      case Rule::procedure_name: {
        // A bare name, written without an argument list.
        auto lowered = lower_procedure_name(child);
        if (!lowered) return forward(lowered);
        procedure = ast::StandaloneProcedure{std::move(*lowered)};
        break;
      }
      case Rule::yield_clause: {
        auto lowered = lower_yield_clause(child);
        if (!lowered) return forward(lowered);
        yield = std::move(*lowered);
        break;
      }
      default:
        break;
    }
  }
  if (!procedure) return fail("expected procedure", node);
  // The star is passed on here, so `CALL p() YIELD *` can be told apart from `CALL p()`, which the
  // in-query form does not allow.
  return ast::StandaloneCall{std::move(*procedure), std::move(yield.items), yield.star, node_span(node)};
}

}  // namespace zelk::parser
