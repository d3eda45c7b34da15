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

// Each postfix operator replaces `base` by the expression built around it,
// spanning `span`, or by the error that ends the chain. Out of line, one per
// operator kind, so that the frames on the recursive path hold only what
// the nested lowering needs.

[[gnu::noinline]] void apply_type_cast(Lowered<ast::Expr>& base, Node op, Span span) {
  // Everything that can fail, the search for the type and its lowering, comes before `*base` is
  // moved from. On failure set_error drops the base lowered so far and leaves only the error.
  std::optional<Node> type = op.find_child(Rule::literal_type_expr);
  if (!type) return set_error(base, "expected type after ::", node_span(op));
  Lowered<ast::LiteralTypeExpr> target = lower_literal_type_expr(*type);
  if (!target) return set_error(base, target.error());
  // The old base moves into a box of its own first, then `*base` is overwritten by the record that
  // owns that box. The `false` is the try_cast flag, so `e::t` builds the same record as CAST(e AS
  // t).
  ast::Box<ast::Expr> operand(std::move(*base));
  *base = ast::Expr::TypeCast{std::move(operand), std::move(*target), false, span};
}

// Each lookup wraps what came before: for `a.b.c` the base goes from a to Property(a, b), then to
// Property(Property(a, b), c).
[[gnu::noinline]] void apply_property(Lowered<ast::Expr>& base, Node op, Span span) {
  std::optional<Node> key_node = op.find_child(Rule::property_key_name);
  if (!key_node) return set_error(base, "expected property key", node_span(op));
  Lowered<std::string> key = lower_schema_name(*key_node);
  if (!key) return set_error(base, key.error());
  ast::Box<ast::Expr> operand(std::move(*base));
  *base = ast::Expr::Property{std::move(operand), std::move(*key), span};
}

// The builders of the records around a base whose parts are lowered.
[[gnu::noinline]] void build_projection(ast::Expr& base, std::vector<ast::MapProjectionSelector>& selectors,
                                        Span span) {
  // `base` must hold a value here, and `selectors` is moved from; it is a local that
  // apply_map_projection does not read again.
  ast::Box<ast::Expr> operand(std::move(base));
  base = ast::Expr::MapProjection{std::move(operand), std::move(selectors), span};
}

// Either bound may be null, which is how an open end of the slice is recorded.
[[gnu::noinline]] void build_slice(ast::Expr& base, ast::OptBox<ast::Expr>& from, ast::OptBox<ast::Expr>& to,
                                   Span span) {
  ast::Box<ast::Expr> operand(std::move(base));
  base = ast::Expr::Slice{std::move(operand), std::move(from), std::move(to), span};
}

[[gnu::noinline]] void build_index(ast::Expr& base, ast::Box<ast::Expr>& index, Span span) {
  ast::Box<ast::Expr> operand(std::move(base));
  base = ast::Expr::Index{std::move(operand), std::move(index), span};
}

[[gnu::noinline]] void apply_map_projection(Lowered<ast::Expr>& base, Node op, Span span) {
  std::vector<ast::MapProjectionSelector> selectors;
  for (Node child : op.children()) {
    if (child.rule() != Rule::map_projection_selector) continue;
    // The selector is appended empty and filled in place. The reference from emplace_back is used
    // only during this call, so a later append may reallocate the vector without harm. On an error
    // the partly filled list is dropped with this frame.
    Lowered<void> ok = lower_map_projection_selector_into(child, selectors.emplace_back());
    if (!ok) return set_error(base, ok.error());
  }
  build_projection(*base, selectors, span);
}

[[gnu::noinline]] void apply_slice(Lowered<ast::Expr>& base, Node slice, Span span) {
  ast::OptBox<ast::Expr> from;
  ast::OptBox<ast::Expr> to;
  // Only the position relative to the dots tells the two bounds apart. `[1..]` sets `from` and
  // leaves `to` null, `[..3]` sets only `to`, and `[..]` leaves both null.
  bool after_dots = false;
  for (Node child : slice.children()) {
    if (child.rule() == Rule::slice_dots) {
      after_dots = true;
    } else if (child.rule() == Rule::expression) {
      Lowered<void> ok = lower_expression_into(child, after_dots ? to : from);
      if (!ok) return set_error(base, ok.error());
    }
  }
  build_slice(*base, from, to, span);
}

[[gnu::noinline]] void apply_index(Lowered<ast::Expr>& base, Node index, Span span) {
  std::optional<Node> index_node = index.find_child(Rule::expression);
  if (!index_node) return set_error(base, "expected expression", node_span(index));
  // The box starts with an empty expression because lower_expression_into assigns to an existing
  // target. The subscript thus goes straight to its final place and only the box is moved
  // afterwards.
  ast::Box<ast::Expr> value(ast::Expr{});
  Lowered<void> ok = lower_expression_into(*index_node, *value);
  if (!ok) return set_error(base, ok.error());
  build_index(*base, value, span);
}

// `base` must hold a value, since its span is read before the operator is applied. With `a` at
// 0..1, `.b` at 1..3 and `[0]` at 3..6, `a.b[0]` gives a Property spanning 0..3 and then an Index
// spanning 0..6.
void apply_postfix(Lowered<ast::Expr>& base, Node postfix_op) {
  if (!postfix_op.has_children()) return set_error(base, "expected inner rule", node_span(postfix_op));
  const Node op = postfix_op.child(0);
  // From the start of the atom to the end of this operator.
  const Span span = span_union(base->span(), node_span(op));
  switch (op.rule()) {
    case Rule::type_cast_postfix:
      return apply_type_cast(base, op, span);
    case Rule::property_lookup:
      return apply_property(base, op, span);
    case Rule::map_projection_postfix:
      return apply_map_projection(base, op, span);
    case Rule::index_or_slice: {
      // index_or_slice is a wrapper whose first child decides between the two forms, so it must be
      // known to have a child before child(0) is taken.
      if (!op.has_children()) return set_error(base, "expected inner rule", node_span(op));
      const Node inner = op.child(0);
      if (inner.rule() == Rule::slice_op) return apply_slice(base, inner, span);
      if (inner.rule() == Rule::index_op) return apply_index(base, inner, span);
      // The error needs a name because set_error takes it by non-const reference, to which a
      // temporary does not bind.
      ParseError error = unexpected_rule("index_or_slice", inner);
      return set_error(base, error);
    }
    default:
      // An operator this lowering does not know leaves the base as it is.
      return;
  }
}

// The first child's lowering; `missing` with the node's span without one.
[[gnu::noinline]] Lowered<ast::Expr> first_child(Node node, const char* missing) {
  if (!node.has_children()) return lowering_error(missing, node_span(node));
  return lower_expression(node.child(0));
}

}  // namespace

Lowered<ast::Expr> lower_postfix_expression(Node node) {
  Lowered<ast::Expr> base = first_child(node, "expected atom");
  const std::size_t count = node.child_count();
  // Child 0 is the atom, so operators start at 1. Testing `base` on each turn stops at the first
  // error, which apply_postfix relies on when it dereferences the base. A lone atom is returned
  // unwrapped.
  for (std::size_t i = 1; base && i < count; ++i) apply_postfix(base, node.child(i));
  return base;
}

// Three shapes are accepted: a star alone, a key alone, and a key followed by an expression. When
// this fails `out` may be partly written, so a caller must drop it, as both callers here do.
Lowered<void> lower_map_projection_selector_into(Node node, ast::MapProjectionSelector& out) {
  const Span span = node_span(node);
  const std::size_t count = node.child_count();
  if (count == 0) return lowering_error("invalid map projection selector", span);
  const Node first = node.child(0);
  if (first.rule() == Rule::STAR) {
    if (count != 1) return lowering_error("invalid map projection selector", span);
    out = ast::MapProjectionSelector::AllProperties{};
    return {};
  }
  if (first.rule() != Rule::property_key_name) return lowering_error("invalid map projection selector", span);
  Lowered<std::string> key = lower_schema_name(first);
  if (!key) return pass_on(key.error());
  if (count == 1) {
    out = ast::MapProjectionSelector::Property{std::move(*key)};
    return {};
  }
  // Counts 0 and 1 have been dealt with above, so child(1) is read only when there are exactly two
  // children.
  if (count != 2 || node.child(1).rule() != Rule::expression) {
    return lowering_error("invalid map projection selector", span);
  }
  // The literal is placed in `out` with an empty value first, so that the nested expression is
  // lowered directly into it. If that lowering fails, `out` keeps the key and the empty value.
  auto& literal = out.node.emplace<ast::MapProjectionSelector::Literal>(std::move(*key), ast::Expr());
  return lower_expression_into(node.child(1), *literal.value);
}

Lowered<ast::MapProjectionSelector> lower_map_projection_selector(Node node) {
  ast::MapProjectionSelector selector;
  if (auto ok = lower_map_projection_selector_into(node, selector); !ok) return pass_on(ok.error());
  return selector;
}

namespace {

// The WHEN ... THEN ... and ELSE ... children of a CASE, from the cursor on;
// other children (CASE, END) are skipped.
Lowered<void> lower_case_branches(ChildCursor& children, Span span, ast::Expr::Case& out) {
  // Takes the next child whatever its rule, so a misplaced keyword is reported by
  // lower_expression. When no child is left, the error carries the span of the whole CASE.
  auto expression_into = [&](ast::Expr& target, const char* missing) -> Lowered<void> {
    std::optional<Node> child = children.next();
    if (!child) return lowering_error(missing, span);
    return lower_expression_into(*child, target);
  };
  while (std::optional<Node> child = children.next()) {
    if (child->rule() == Rule::WHEN) {
      // One turn consumes four children: WHEN, the condition, THEN and the result. `when` and
      // `then` refer into the new last alternative and stay valid, because a nested CASE fills a
      // record of its own and nothing is appended to this one meanwhile.
      auto& [when, then] = out.alternatives.emplace_back();
      if (auto ok = expression_into(when, "expected WHEN expression"); !ok) return ok;
      std::optional<Node> keyword = children.next();
      if (!keyword) return lowering_error("expected THEN", span);
      if (keyword->rule() != Rule::THEN) return rule_error("THEN", *keyword);
      if (auto ok = expression_into(then, "expected THEN expression"); !ok) return ok;
    } else if (child->rule() == Rule::ELSE) {
      // else_expr stays null for a CASE without ELSE. It has to hold an expression before it can
      // be dereferenced as a target, and a repeated ELSE would overwrite the earlier value.
      if (!out.else_expr) out.else_expr = ast::Expr();
      if (auto ok = expression_into(*out.else_expr, "expected ELSE expression"); !ok) return ok;
    }
  }
  return {};
}

}  // namespace

Lowered<ast::Expr> lower_simple_case_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  // The keyword and the input are taken from the same cursor that lower_case_branches continues
  // with, so the branch loop begins right after the input and does not meet it as a stray child.
  std::optional<Node> keyword = children.next();
  if (!keyword) return lowering_error("expected CASE", span);
  if (keyword->rule() != Rule::CASE) return rule_error("CASE", *keyword);
  std::optional<Node> input_node = children.next();
  if (!input_node) return lowering_error("expected CASE input expression", span);
  // The input is created empty so that `*result.input` is a valid target on the next line; the
  // ELSE slot starts null.
  ast::Expr::Case result{ast::Expr(), {}, nullptr, span};
  Lowered<void> ok = lower_expression_into(*input_node, *result.input);
  // Branches are lowered only after the input succeeded, so `ok` holds the first error in source
  // order.
  if (ok) ok = lower_case_branches(children, span, result);
  if (!ok) return pass_on(ok.error());
  return result;
}

Lowered<ast::Expr> lower_generic_case_expression(Node node) {
  const Span span = node_span(node);
  ChildCursor children(node);
  // The null input is what marks this form: each WHEN stands as a condition of its own instead of
  // being paired with an input. The CASE keyword is left on the cursor, and the branch loop skips
  // it.
  ast::Expr::Case result{nullptr, {}, nullptr, span};
  if (auto ok = lower_case_branches(children, span, result); !ok) return pass_on(ok.error());
  return result;
}

Lowered<ast::Expr> lower_exists_subquery(Node node) {
  const Span span = node_span(node);
  // Optional so that an absent pattern can be told from a lowered one after the loop; the pattern
  // is required, while `where` simply stays null without a WHERE.
  std::optional<ast::Pattern> pattern;
  ast::OptBox<ast::Expr> where;
  for (Node child : node.children()) {
    if (child.rule() == Rule::pattern) {
      auto lowered = lower_pattern(child);
      if (!lowered) return pass_on(lowered.error());
      pattern = std::move(*lowered);
    } else if (child.rule() == Rule::where_clause) {
      // The condition sits inside the where_clause node, so it is looked up there; its absence is
      // reported with the span of the whole EXISTS.
      std::optional<Node> condition = child.find_child(Rule::expression);
      if (!condition) return lowering_error("expected expression", span);
      if (auto ok = lower_expression_into(*condition, where); !ok) return pass_on(ok.error());
    }
  }
  if (!pattern) return lowering_error("expected pattern in EXISTS", span);
  return ast::Expr::ExistsSubquery{std::move(*pattern), std::move(where), span};
}

Lowered<ast::Expr> lower_count_subquery(Node node) {
  const Span span = node_span(node);
  std::optional<ast::PatternElement> element;
  std::optional<ast::Variable> binding;
  ast::OptBox<ast::Expr> where;
  // Here WHERE and its condition are siblings, unlike in EXISTS. A cursor lets the WHERE branch
  // take the following child itself, so the loop does not see the condition again.
  ChildCursor children(node);
  while (std::optional<Node> child = children.next()) {
    if (child->rule() == Rule::variable) {
      auto lowered = lower_variable(*child);
      if (!lowered) return pass_on(lowered.error());
      binding = std::move(*lowered);
    } else if (child->rule() == Rule::pattern_element || child->rule() == Rule::shortest_path_pattern) {
      auto lowered = lower_pattern_element(*child);
      if (!lowered) return pass_on(lowered.error());
      element = std::move(*lowered);
    } else if (child->rule() == Rule::WHERE) {
      std::optional<Node> condition = children.next();
      if (!condition) return lowering_error("expected WHERE expression", span);
      if (auto ok = lower_expression_into(*condition, where); !ok) return pass_on(ok.error());
    }
  }
  if (!element) return lowering_error("expected pattern in COUNT { }", span);
  // COUNT { p WHERE c } is size([p WHERE c | 1]).
  ast::Expr comprehension = ast::Expr::PatternComprehension{std::move(*element), std::move(where),
                                                            ast::Expr::Integer{1, span}, span, std::move(binding)};
  // The argument is pushed rather than listed in braces, because an initializer list would copy
  // the whole comprehension instead of moving it.
  std::vector<ast::Expr> args;
  args.push_back(std::move(comprehension));
  // The `false` is the distinct flag of the call.
  return ast::Expr::FunctionCall{{"size"}, false, std::move(args), span};
}

// For `v:A|B:C` the groups are [A, B] and [C]. The first group folds to Or(A, B) and becomes
// `all`; the second gives C alone, and the result is And(Or(A, B), C), where each letter stands
// for a has_label call.
Lowered<ast::Expr> label_predicate_expr(const ast::Variable& variable, const ast::LabelGroups& groups, Span span) {
  auto has_label = [&](const std::string& label) -> ast::Expr {
    std::vector<ast::Expr> args;
    args.reserve(2);
    // The variable is copied, since each call owns its arguments and the same variable is needed
    // for the next label.
    args.emplace_back(variable);
    args.push_back(ast::Expr::String{label, span});
    return ast::Expr::FunctionCall{{"node", "has_label"}, false, std::move(args), span};
  };
  // Left folds: a, b, c give op(op(a, b), c).
  std::optional<ast::Expr> all;
  for (const ast::LabelGroup& group : groups) {
    // Starts empty for each group, so the first label is taken as it is and a group of one label
    // gets no OR node.
    std::optional<ast::Expr> any;
    for (const std::string& label : group) {
      ast::Expr call = has_label(label);
      any = any ? ast::Expr(ast::Expr::Binary{std::move(*any), ast::BinaryOp::Or, std::move(call), span})
                : std::move(call);
    }
    // An empty group has no expression to join with AND, so it is an error and not a condition
    // that always holds.
    if (!any) return lowering_error("expected label", span);
    all = all ? ast::Expr(ast::Expr::Binary{std::move(*all), ast::BinaryOp::And, std::move(*any), span})
              : std::move(*any);
  }
  if (!all) return lowering_error("expected label", span);
  // The move is explicit because `*all` is the content of an optional, which a plain return would
  // copy.
  return std::move(*all);
}

Lowered<ast::Expr> lower_label_predicate(Node node) {
  const Span span = node_span(node);
  std::optional<ast::Variable> variable;
  // Left unset when the node has no node_labels child; a list that is present but empty is caught
  // by label_predicate_expr with the same message.
  std::optional<ast::LabelGroups> groups;
  for (Node child : node.children()) {
    if (child.rule() == Rule::variable) {
      auto lowered = lower_variable(child);
      if (!lowered) return pass_on(lowered.error());
      variable = std::move(*lowered);
    } else if (child.rule() == Rule::node_labels) {
      auto lowered = lower_node_labels(child);
      if (!lowered) return pass_on(lowered.error());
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
  ast::OptBox<ast::Expr> operand;
  std::optional<ast::LiteralTypeExpr> target;
  for (Node child : node.children()) {
    // Keywords are passed over first, so that the last branch can reject whatever is neither
    // operand nor type. The EXISTS and COUNT loops, by contrast, ignore children they do not know.
    if (skip(child.rule())) continue;
    if (child.rule() == Rule::expression) {
      if (auto ok = lower_expression_into(child, operand); !ok) return pass_on(ok.error());
    } else if (child.rule() == Rule::literal_type_expr) {
      auto lowered = lower_literal_type_expr(child);
      if (!lowered) return pass_on(lowered.error());
      target = std::move(*lowered);
    } else {
      return rule_error(what, child);
    }
  }
  // Both parts are checked after the loop, so their order among the children does not matter; a
  // missing operand is reported before a missing type.
  if (!operand) return lowering_error("expected expression", node_span(node));
  if (!target) return lowering_error("expected type after AS", node_span(node));
  return ast::Expr::TypeCast{std::move(*operand), std::move(*target), try_cast, node_span(node)};
}

}  // namespace

// Both call forms share one skip set, so the keyword in the tree does not influence the record:
// `try_cast`, chosen by the caller from the node's rule, alone decides.
Lowered<ast::Expr> lower_type_cast_call_expression(Node node, bool try_cast) {
  return lower_cast(
      node, try_cast, [](Rule r) { return r == Rule::CAST || r == Rule::TRY_CAST || r == Rule::AS; },
      "cast_call_expression");
}

// Only AS is skipped here, so a CAST keyword under this node would be reported as an unexpected
// rule.
Lowered<ast::Expr> lower_type_cast_expression(Node node) {
  return lower_cast(node, false, [](Rule r) { return r == Rule::AS; }, "type_cast_expression");
}

}  // namespace zelk::parser
