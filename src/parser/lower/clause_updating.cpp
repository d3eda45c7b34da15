// Updating clause lowering: CREATE, MERGE with its actions, DELETE, SET with
// its four item forms, REMOVE with its two, and FOREACH with its body.
#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "parser/lower/query_internal.hpp"

namespace zelk::parser {
namespace {

using peg::Node;
using peg::Rule;

// Takes a whole pattern, where MERGE takes a single pattern_part. `out` is assigned only once the
// pattern has been lowered.
[[gnu::noinline]] Lowered<void> lower_create_clause(Node node, ast::UpdatingClause& out) {
  const std::optional<Node> pattern = node.find_child(Rule::pattern);
  if (!pattern) return fail("expected pattern", node);
  auto lowered = lower_pattern(*pattern);
  if (!lowered) return forward(lowered);
  out = ast::UpdatingClause::Create{std::move(*lowered), node_span(node)};
  return {};
}

// The keyword after ON sets the flag: `ON MATCH SET ...` gives true, `ON CREATE SET ...` gives
// false. The assignments go through lower_set, the same path as a SET clause standing alone, so
// both accept the same item forms.
Lowered<ast::MergeAction> lower_merge_action(Node node) {
  bool on_match = false;
  std::optional<ast::Set> set;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::set_clause: {
        auto lowered = lower_set(child);
        if (!lowered) return forward(lowered);
        set = std::move(*lowered);
        break;
      }
      case Rule::CREATE:
        on_match = false;
        break;
      case Rule::MATCH:
        on_match = true;
        break;
      default:
        break;
    }
  }
  if (!set) return fail("expected SET clause", node);
  return ast::MergeAction{on_match, std::move(*set), node_span(node)};
}

// Actions keep their written order and may be absent, which leaves an empty list; only the pattern
// part is required.
[[gnu::noinline]] Lowered<void> lower_merge_clause(Node node, ast::UpdatingClause& out) {
  std::optional<ast::PatternPart> part;
  std::vector<ast::MergeAction> actions;
  for (Node child : node.children()) {
    if (child.rule() == Rule::merge_action) {
      auto lowered = lower_merge_action(child);
      if (!lowered) return forward(lowered);
      actions.push_back(std::move(*lowered));
    } else if (child.rule() == Rule::pattern_part) {
      auto lowered = lower_pattern_part(child);
      if (!lowered) return forward(lowered);
      part = std::move(*lowered);
    }
  }
  if (!part) return fail("expected pattern part", node);
  out = ast::UpdatingClause::Merge{std::move(*part), std::move(actions), node_span(node)};
  return {};
}

// DETACH is recognised by its rule wherever it stands among the children, and the expressions keep
// their written order.
[[gnu::noinline]] Lowered<void> lower_delete_clause(Node node, ast::UpdatingClause& out) {
  bool detach = false;
  std::vector<ast::Expr> expressions;
  for (Node child : node.children()) {
    if (child.rule() == Rule::expression) {
      auto lowered = lower_expression(child);
      if (!lowered) return forward(lowered);
      expressions.push_back(std::move(*lowered));
    } else if (child.rule() == Rule::DETACH) {
      detach = true;
    }
  }
  out = ast::UpdatingClause::Delete{detach, std::move(expressions), node_span(node)};
  return {};
}

// The label groups of `v:A|B:C`, flattened group after group: A, B, C.
Lowered<std::vector<std::string>> lower_flat_labels(Node node) {
  auto groups = lower_node_labels(node);
  if (!groups) return forward(groups);
  std::vector<std::string> labels;
  for (ast::LabelGroup& group : *groups) {
    // The strings are moved out of the groups, which are local and not read again. Repeated labels
    // are not merged here.
    for (std::string& label : group) labels.push_back(std::move(label));
  }
  return labels;
}

// `v.k1.k2`: property records around the variable, the first key innermost;
// each spans from the variable to the end of its own key.
Lowered<ast::Expr> lower_property_set_target(Node node) {
  // This check has to come before child(0) is read.
  if (!node.has_children()) return fail("expected variable", node);
  auto variable = lower_variable(node.child(0));
  if (!variable) return forward(variable);
  ast::Expr target{std::move(*variable)};
  // Child 0 is the variable, so the lookups start at 1. Each round wraps the target built so far,
  // which makes the last key the outermost record.
  for (std::size_t i = 1; i < node.child_count(); ++i) {
    const Node lookup = node.child(i);
    if (lookup.rule() != Rule::property_lookup) continue;
    const std::optional<Node> key_node = lookup.find_child(Rule::property_key_name);
    if (!key_node) return fail("expected property key", lookup);
    auto key = lower_schema_name(*key_node);
    if (!key) return forward(key);
    // The span has to be read before `target` is moved into the new record below.
    const Span inner = target.span();
    // With v at 0 to 1 and lookups at 1 to 4 and 4 to 7, the first record spans 0 to 4 and the
    // second 0 to 7. Naming the type lets min and max take operands of differing integer types,
    // which they could not deduce.
    const Span span{std::min<std::uint64_t>(inner.start, lookup.start()),
                    std::max<std::uint64_t>(inner.end, lookup.end())};
    // The new record is complete before the assignment runs, so moving from `target` and assigning
    // to it in one statement is sound.
    target = ast::Expr::Property{std::move(target), std::move(*key), span};
  }
  return target;
}

// Only wraps the result of lower_set into a clause, since MERGE actions need the bare Set.
[[gnu::noinline]] Lowered<void> lower_set_clause(Node node, ast::UpdatingClause& out) {
  auto lowered = lower_set(node);
  if (!lowered) return forward(lowered);
  out = ast::UpdatingClause{std::move(*lowered)};
  return {};
}

[[gnu::noinline]] Lowered<void> lower_remove_clause(Node node, ast::UpdatingClause& out) {
  auto lowered = lower_remove(node);
  if (!lowered) return forward(lowered);
  out = ast::UpdatingClause{std::move(*lowered)};
  return {};
}

// The loop variable or the list of a FOREACH, each replacing an earlier one.
[[gnu::noinline]] Lowered<void> lower_foreach_head(Node child, ast::UpdatingClause::Foreach& out, bool& variable,
                                                   bool& list) {
  // The caller passes nothing but expression and variable children, so the else branch can take a
  // variable for granted. Each flag is set only after its part has been lowered and stored.
  if (child.rule() == Rule::expression) {
    auto lowered = lower_expression(child);
    if (!lowered) return forward(lowered);
    out.list = std::move(*lowered);
    list = true;
  } else {
    auto lowered = lower_variable(child);
    if (!lowered) return forward(lowered);
    out.variable = std::move(*lowered);
    variable = true;
  }
  return {};
}

}  // namespace

Lowered<void> lower_updating_clause(Node node, ast::UpdatingClause& out) {
  // A FOREACH body leads back into this function through lower_foreach, so the check runs again at
  // each level of nesting, before anything deeper is visited.
  if (!nesting_allowed()) return std::unexpected(nesting_error(node));
  auto inner = single_inner(node);
  if (!inner) return forward(inner);
  switch (inner->rule()) {
    case Rule::create_clause:
      return lower_create_clause(*inner, out);
    case Rule::merge_clause:
      return lower_merge_clause(*inner, out);
    case Rule::delete_clause:
      return lower_delete_clause(*inner, out);
    case Rule::set_clause:
      return lower_set_clause(*inner, out);
    case Rule::remove_clause:
      return lower_remove_clause(*inner, out);
    case Rule::foreach_clause:
      // Here the record is created in `out` first and then filled in place. Unlike the other
      // clauses, a failing FOREACH can leave `out` partly filled, so callers must not use it after
      // an error.
      return lower_foreach(*inner, out.node.emplace<ast::UpdatingClause::Foreach>());
    default:
      return std::unexpected(unexpected_rule("updating_clause", *inner));
  }
}

// Items keep their written order, and the first one that fails ends the lowering of the whole
// list.
Lowered<ast::Set> lower_set(Node node) {
  ast::Set set;
  for (Node child : node.children()) {
    if (child.rule() != Rule::set_item) continue;
    auto item = lower_set_item(child);
    if (!item) return forward(item);
    set.items.push_back(std::move(*item));
  }
  set.span = node_span(node);
  return set;
}

Lowered<ast::SetItem> lower_set_item(Node node) {
  const std::size_t count = node.child_count();
  if (count == 2) {
    if (node.child(0).rule() != Rule::variable || node.child(1).rule() != Rule::node_labels) {
      return fail("invalid SET item", node);
    }
    auto variable = lower_variable(node.child(0));
    if (!variable) return forward(variable);
    auto labels = lower_flat_labels(node.child(1));
    if (!labels) return forward(labels);
    return ast::SetItem::SetLabels{std::move(*variable), std::move(*labels), node_span(node)};
  }
  // Any count other than two or three ends here. The count is tested first, so child(2) is read
  // only when it exists.
  if (count != 3 || node.child(2).rule() != Rule::expression) return fail("invalid SET item", node);
  const Rule target = node.child(0).rule();
  const Rule op = node.child(1).rule();
  // A property target goes with `=` only. `v.k += 1` does not match here, falls to the next check,
  // and is refused there because its target is not a variable.
  if (target == Rule::property_set_target && op == Rule::eq) {
    auto lowered_target = lower_property_set_target(node.child(0));
    if (!lowered_target) return forward(lowered_target);
    auto value = lower_expression(node.child(2));
    if (!value) return forward(value);
    return ast::SetItem::SetProperty{std::move(*lowered_target), std::move(*value), node_span(node)};
  }
  if (target != Rule::variable || (op != Rule::eq && op != Rule::plus_eq)) return fail("invalid SET item", node);
  auto variable = lower_variable(node.child(0));
  if (!variable) return forward(variable);
  auto value = lower_expression(node.child(2));
  if (!value) return forward(value);
  // The check above leaves just `=` and `+=`, so whatever is not `=` here must be `+=`. The two
  // stay separate records because `=` replaces all properties while `+=` merges into them.
  if (op == Rule::eq) return ast::SetItem::SetVariable{std::move(*variable), std::move(*value), node_span(node)};
  return ast::SetItem::MutateVariable{std::move(*variable), std::move(*value), node_span(node)};
}

Lowered<ast::UpdatingClause::Remove> lower_remove(Node node) {
  ast::UpdatingClause::Remove remove;
  for (Node item : node.children()) {
    if (item.rule() != Rule::remove_item) continue;
    const std::size_t count = item.child_count();
    if (count == 1) {
      // Any single child is read as an expression, normally `v.k`.
      auto expr = lower_expression(item.child(0));
      if (!expr) return forward(expr);
      remove.items.emplace_back(ast::RemoveItem::Property{std::move(*expr), node_span(item)});
      continue;
    }
    // An item with no children fails on the count, before either child is read.
    if (count != 2 || item.child(0).rule() != Rule::variable || item.child(1).rule() != Rule::node_labels) {
      return fail("invalid REMOVE item", item);
    }
    auto variable = lower_variable(item.child(0));
    if (!variable) return forward(variable);
    auto labels = lower_flat_labels(item.child(1));
    if (!labels) return forward(labels);
    remove.items.emplace_back(ast::RemoveItem::Labels{std::move(*variable), std::move(*labels), node_span(item)});
  }
  remove.span = node_span(node);
  return remove;
}

// Fills `out` directly instead of returning a record, so nested clauses are built in their final
// place.
Lowered<void> lower_foreach(Node node, ast::UpdatingClause::Foreach& out) {
  bool variable = false;
  bool list = false;
  for (Node child : node.children()) {
    switch (child.rule()) {
      case Rule::updating_clause: {
        // The new slot is added first and the nested clause is lowered into it. The reference
        // stays valid meanwhile, because a nested FOREACH grows its own body, not this one.
        auto lowered = lower_updating_clause(child, out.body.emplace_back());
        if (!lowered) return forward(lowered);
        break;
      }
      case Rule::expression:
      case Rule::variable: {
        auto lowered = lower_foreach_head(child, out, variable, list);
        if (!lowered) return forward(lowered);
        break;
      }
      default:
        break;
    }
  }
  // The flags are checked after the loop, so the variable and the list may come in either order
  // among the children.
  if (!variable) return fail("expected FOREACH variable", node);
  if (!list) return fail("expected FOREACH list", node);
  out.span = node_span(node);
  return {};
}

}  // namespace zelk::parser
