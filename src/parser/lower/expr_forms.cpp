// Expression forms with a shape of their own: postfix chains (property
// lookup, map projection, subscript, slice, `::` cast), CASE in both forms,
// EXISTS and COUNT subqueries, label predicates and the cast calls.
//
// Two forms never reach later stages as written: COUNT { ... } becomes
// size() over a pattern comprehension that maps every match to 1, and a label
// predicate `v:A|B:C` becomes node.has_label calls joined by OR within a
// label group and by AND across groups.
#include <string>
#include <utility>
#include <vector>

#include "parser/lower/expr_internal.hpp"

namespace zelk::parser {

using peg::Node;
using peg::Rule;

namespace {

// The expression built by one postfix operator around `base`, spanning
// `span`; nullopt for an operator node this lowering does not know.
Lowered<std::optional<ast::Expr>> apply_postfix(ast::Expr& base, Node op, Span span) {
  switch (op.rule()) {
    case Rule::type_cast_postfix: {
      auto type = op.find_child(Rule::literal_type_expr);
      if (!type) return lowering_error("expected type after ::", node_span(op));
      auto target = lower_literal_type_expr(*type);
      if (!target) return std::unexpected(std::move(target.error()));
      return ast::Expr::TypeCast{std::move(base), std::move(*target), false, span};
    }
    case Rule::property_lookup: {
      auto key_node = op.find_child(Rule::property_key_name);
      if (!key_node) return lowering_error("expected property key", node_span(op));
      auto key = lower_schema_name(*key_node);
      if (!key) return std::unexpected(std::move(key.error()));
      return ast::Expr::Property{std::move(base), std::move(*key), span};
    }
    case Rule::map_projection_postfix: {
      std::vector<ast::MapProjectionSelector> selectors;
      for (Node child : op.children()) {
        if (child.rule() != Rule::map_projection_selector) continue;
        auto selector = lower_map_projection_selector(child);
        if (!selector) return std::unexpected(std::move(selector.error()));
        selectors.push_back(std::move(*selector));
      }
      return ast::Expr::MapProjection{std::move(base), std::move(selectors), span};
    }
    case Rule::index_or_slice: {
      auto inner = single_inner(op);
      if (!inner) return std::unexpected(std::move(inner.error()));
      if (inner->rule() == Rule::slice_op) {
        ast::OptBox<ast::Expr> from;
        ast::OptBox<ast::Expr> to;
        bool after_dots = false;
        for (Node child : inner->children()) {
          if (child.rule() == Rule::slice_dots) {
            after_dots = true;
          } else if (child.rule() == Rule::expression) {
            auto bound = lower_expression(child);
            if (!bound) return std::unexpected(std::move(bound.error()));
            (after_dots ? to : from) = std::move(*bound);
          }
        }
        return ast::Expr::Slice{std::move(base), std::move(from), std::move(to), span};
      }
      if (inner->rule() == Rule::index_op) {
        auto index_node = inner->find_child(Rule::expression);
        if (!index_node) return lowering_error("expected expression", node_span(*inner));
        auto index = lower_expression(*index_node);
        if (!index) return std::unexpected(std::move(index.error()));
        return ast::Expr::Index{std::move(base), std::move(*index), span};
      }
      return std::unexpected(unexpected_rule("index_or_slice", *inner));
    }
    default:
      return std::optional<ast::Expr>();
  }
}

}  // namespace

Lowered<ast::Expr> lower_postfix_expression(Node node) {
  if (!node.has_children()) return lowering_error("expected atom", node_span(node));
  auto base = lower_expression(node.child(0));
  if (!base) return base;
  const std::size_t count = node.child_count();
  for (std::size_t i = 1; i < count; ++i) {
    auto op = single_inner(node.child(i));
    if (!op) return std::unexpected(std::move(op.error()));
    const Span span = span_union(base->span(), node_span(*op));
    auto built = apply_postfix(*base, *op, span);
    if (!built) return std::unexpected(std::move(built.error()));
    if (*built) *base = std::move(**built);
  }
  return base;
}

Lowered<ast::MapProjectionSelector> lower_map_projection_selector(Node node) {
  const Span span = node_span(node);
  const std::size_t count = node.child_count();
  if (count == 0) return lowering_error("invalid map projection selector", span);
  const Node first = node.child(0);
  if (first.rule() == Rule::STAR) {
    if (count != 1) return lowering_error("invalid map projection selector", span);
    return ast::MapProjectionSelector::AllProperties{};
  }
  if (first.rule() != Rule::property_key_name) return lowering_error("invalid map projection selector", span);
  auto key = lower_schema_name(first);
  if (!key) return std::unexpected(std::move(key.error()));
  if (count == 1) return ast::MapProjectionSelector::Property{std::move(*key)};
  if (count != 2 || node.child(1).rule() != Rule::expression) {
    return lowering_error("invalid map projection selector", span);
  }
  auto value = lower_expression(node.child(1));
  if (!value) return std::unexpected(std::move(value.error()));
  return ast::MapProjectionSelector::Literal{std::move(*key), std::move(*value)};
}

namespace {

// The WHEN ... THEN ... and ELSE ... children of a CASE, from the cursor on;
// other children (CASE, END) are skipped.
Lowered<void> lower_case_branches(ChildCursor& children, Span span, ast::Expr::Case& out) {
  auto expression_after = [&](const char* missing) -> Lowered<ast::Expr> {
    std::optional<Node> child = children.next();
    if (!child) return lowering_error(missing, span);
    return lower_expression(*child);
  };
  while (std::optional<Node> child = children.next()) {
    if (child->rule() == Rule::WHEN) {
      auto when = expression_after("expected WHEN expression");
      if (!when) return std::unexpected(std::move(when.error()));
      std::optional<Node> then = children.next();
      if (!then) return lowering_error("expected THEN", span);
      if (then->rule() != Rule::THEN) return std::unexpected(unexpected_rule("THEN", *then));
      auto result = expression_after("expected THEN expression");
      if (!result) return std::unexpected(std::move(result.error()));
      out.alternatives.emplace_back(std::move(*when), std::move(*result));
    } else if (child->rule() == Rule::ELSE) {
      auto otherwise = expression_after("expected ELSE expression");
      if (!otherwise) return std::unexpected(std::move(otherwise.error()));
      out.else_expr = std::move(*otherwise);
    }
  }
  return {};
}

}  // namespace

Lowered<ast::Expr> lower_simple_case_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  std::optional<Node> keyword = children.next();
  if (!keyword) return lowering_error("expected CASE", span);
  if (keyword->rule() != Rule::CASE) return std::unexpected(unexpected_rule("CASE", *keyword));
  std::optional<Node> input_node = children.next();
  if (!input_node) return lowering_error("expected CASE input expression", span);
  auto input = lower_expression(*input_node);
  if (!input) return input;
  ast::Expr::Case result{std::move(*input), {}, nullptr, span};
  if (auto ok = lower_case_branches(children, span, result); !ok) return std::unexpected(std::move(ok.error()));
  return result;
}

Lowered<ast::Expr> lower_generic_case_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  ast::Expr::Case result{nullptr, {}, nullptr, span};
  if (auto ok = lower_case_branches(children, span, result); !ok) return std::unexpected(std::move(ok.error()));
  return result;
}

Lowered<ast::Expr> lower_exists_subquery(Node node) {
  const Span span = node_span(node);
  std::optional<ast::Pattern> pattern;
  ast::OptBox<ast::Expr> where;
  for (Node child : node.children()) {
    if (child.rule() == Rule::pattern) {
      auto lowered = lower_pattern(child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      pattern = std::move(*lowered);
    } else if (child.rule() == Rule::where_clause) {
      auto condition_node = child.find_child(Rule::expression);
      if (!condition_node) return lowering_error("expected expression", span);
      auto condition = lower_expression(*condition_node);
      if (!condition) return condition;
      where = std::move(*condition);
    }
  }
  if (!pattern) return lowering_error("expected pattern in EXISTS", span);
  return ast::Expr::ExistsSubquery{std::move(*pattern), std::move(where), span};
}

Lowered<ast::Expr> lower_count_subquery(Node node) {
  const Span span = node_span(node);
  std::optional<ast::PatternElement> element;
  ast::OptBox<ast::Expr> where;
  ChildCursor children(node);
  while (std::optional<Node> child = children.next()) {
    if (child->rule() == Rule::pattern_element) {
      auto lowered = lower_pattern_element(*child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      element = std::move(*lowered);
    } else if (child->rule() == Rule::WHERE) {
      std::optional<Node> condition_node = children.next();
      if (!condition_node) return lowering_error("expected WHERE expression", span);
      auto condition = lower_expression(*condition_node);
      if (!condition) return condition;
      where = std::move(*condition);
    }
  }
  if (!element) return lowering_error("expected pattern in COUNT { }", span);
  // COUNT { p WHERE c } is size([p WHERE c | 1]).
  ast::Expr comprehension =
      ast::Expr::PatternComprehension{std::move(*element), std::move(where), ast::Expr::Integer{1, span}, span};
  std::vector<ast::Expr> args;
  args.push_back(std::move(comprehension));
  return ast::Expr::FunctionCall{{"size"}, false, std::move(args), span};
}

Lowered<ast::Expr> label_predicate_expr(const ast::Variable& variable, const ast::LabelGroups& groups, Span span) {
  auto has_label = [&](const std::string& label) -> ast::Expr {
    std::vector<ast::Expr> args;
    args.reserve(2);
    args.emplace_back(variable);
    args.push_back(ast::Expr::String{label, span});
    return ast::Expr::FunctionCall{{"node", "has_label"}, false, std::move(args), span};
  };
  // Left folds: a, b, c give op(op(a, b), c).
  std::optional<ast::Expr> all;
  for (const ast::LabelGroup& group : groups) {
    std::optional<ast::Expr> any;
    for (const std::string& label : group) {
      ast::Expr call = has_label(label);
      any = any ? ast::Expr(ast::Expr::Binary{std::move(*any), ast::BinaryOp::Or, std::move(call), span})
                : std::move(call);
    }
    if (!any) return lowering_error("expected label", span);
    all = all ? ast::Expr(ast::Expr::Binary{std::move(*all), ast::BinaryOp::And, std::move(*any), span})
              : std::move(*any);
  }
  if (!all) return lowering_error("expected label", span);
  return std::move(*all);
}

Lowered<ast::Expr> lower_label_predicate(Node node) {
  const Span span = node_span(node);
  std::optional<ast::Variable> variable;
  std::optional<ast::LabelGroups> groups;
  for (Node child : node.children()) {
    if (child.rule() == Rule::variable) {
      auto lowered = lower_variable(child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      variable = std::move(*lowered);
    } else if (child.rule() == Rule::node_labels) {
      auto lowered = lower_node_labels(child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      groups = std::move(*lowered);
    }
  }
  if (!variable) return lowering_error("expected variable", span);
  if (!groups) return lowering_error("expected label", span);
  return label_predicate_expr(*variable, *groups, span);
}

namespace {

// CAST(e AS t), TRY_CAST(e AS t) and (e AS t): `skip` tells the keyword
// children to pass over, `what` names the node in the error about any other.
template <class Skip>
Lowered<ast::Expr> lower_cast(Node node, bool try_cast, Skip&& skip, std::string_view what) {
  std::optional<ast::Expr> operand;
  std::optional<ast::LiteralTypeExpr> target;
  for (Node child : node.children()) {
    if (skip(child.rule())) continue;
    if (child.rule() == Rule::expression) {
      auto lowered = lower_expression(child);
      if (!lowered) return lowered;
      operand = std::move(*lowered);
    } else if (child.rule() == Rule::literal_type_expr) {
      auto lowered = lower_literal_type_expr(child);
      if (!lowered) return std::unexpected(std::move(lowered.error()));
      target = std::move(*lowered);
    } else {
      return std::unexpected(unexpected_rule(what, child));
    }
  }
  if (!operand) return lowering_error("expected expression", node_span(node));
  if (!target) return lowering_error("expected type after AS", node_span(node));
  return ast::Expr::TypeCast{std::move(*operand), std::move(*target), try_cast, node_span(node)};
}

}  // namespace

Lowered<ast::Expr> lower_type_cast_call_expression(Node node, bool try_cast) {
  return lower_cast(
      node, try_cast, [](Rule r) { return r == Rule::CAST || r == Rule::TRY_CAST || r == Rule::AS; },
      "cast_call_expression");
}

Lowered<ast::Expr> lower_type_cast_expression(Node node) {
  return lower_cast(node, false, [](Rule r) { return r == Rule::AS; }, "type_cast_expression");
}

}  // namespace zelk::parser
