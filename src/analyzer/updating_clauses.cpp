// Updating clauses: CREATE, MERGE with its ON MATCH and ON CREATE actions,
// SET, REMOVE, DELETE and DETACH DELETE, FOREACH.
//
// Only names, patterns and expressions are checked here, and that no
// aggregate stands in them: an updating clause works on each row alone, so an
// aggregate there has no rows to fold (AggregationInClause, naming the
// clause), and that CREATE and MERGE put no labels or properties on a node
// (MERGE no type or properties on a relationship) bound before the clause or
// by an earlier mention in it (WrittenOnBoundVariable), that CREATE names no
// such relationship at all (CreateOnBoundRelationship) and that MERGE names
// none twice (RepeatedMergeRelationship). What a write meets
// at run time (a CREATE relationship with a range or without a type, a SET
// or REMOVE target that is no direct property, a DELETE value that cannot be
// deleted) is refused by write execution.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/stack_guard.hpp"

namespace zelk::analyzer {
namespace {

// The VarId of a visible variable named by SET or REMOVE.
Result<VarId> resolve_target(const Analyzer& analyzer, const ast::Variable& variable) {
  if (std::optional<VarId> id = analyzer.scopes().resolve(variable.name)) return *id;
  return std::unexpected(SemanticError::UnknownVariable{variable.name, analyzer.with_hint(variable.name)});
}

// The first entity of an updating pattern part, in written order, that is
// already bound where the clause meets it (bound before the clause, or by an
// earlier mention in the clause: `mentioned` holds the node and relationship
// names met so far, and receives this part's) and written in a way the
// clause cannot honour:
//   - a node written with labels or properties: CREATE and MERGE take a
//     bound node as it is, so they would be neither matched nor written
//     (`CREATE (n:A), (n:B)` makes one node :A); refused pointing at SET;
//   - in MERGE, a relationship bound before it written with a type or
//     properties, likewise; and one written for two steps of the pattern,
//     bare or not, which MERGE could neither match nor make
//     (RepeatedMergeRelationship);
//   - in CREATE, a relationship at all, bare or not: CREATE makes every
//     relationship it names, and a bound one would be neither made nor
//     changed.
// A bare node mention (`CREATE (a:A)-[:R]->(a)`, `MERGE (a:X)-[:R]->(a)`)
// and a bare bound relationship in MERGE keep their meaning.
std::optional<SemanticError> written_on_bound(const Analyzer& analyzer,
                                              const ast::PatternPart& part, const char* clause,
                                              std::set<std::string>& mentioned) {
  const bool merge = std::string_view(clause) == "MERGE";
  // Whether the variable is bound here; a name is counted as met either way.
  auto bound = [&](const std::optional<ast::Variable>& variable) {
    if (!variable) return false;
    const bool before = analyzer.scopes().resolve(variable->name).has_value();
    return !mentioned.insert(variable->name).second || before;
  };
  auto node_refused = [&](const ast::NodePattern& node) -> std::optional<SemanticError> {
    if (!bound(node.variable) || (node.labels.empty() && !node.properties)) return std::nullopt;
    return SemanticError::WrittenOnBoundVariable{clause, node.variable->name, false};
  };
  auto relationship_refused =
      [&](const ast::RelationshipDetail& detail) -> std::optional<SemanticError> {
    if (!detail.variable) return std::nullopt;
    const std::string& name = detail.variable->name;
    const bool again = mentioned.contains(name);
    if (!bound(detail.variable)) return std::nullopt;
    if (!merge) return SemanticError::CreateOnBoundRelationship{name};
    if (again) return SemanticError::RepeatedMergeRelationship{name};
    if (detail.types.empty() && !detail.properties) return std::nullopt;
    return SemanticError::WrittenOnBoundVariable{clause, name, true};
  };
  const ast::PatternElement::NodeChain& chain = innermost_chain(part.element);
  if (auto refused = node_refused(chain.head)) return refused;
  for (const ast::PatternElementChain& step : chain.chain) {
    if (const std::optional<ast::RelationshipDetail>& detail = step.relationship.detail) {
      if (auto refused = relationship_refused(*detail)) return refused;
    }
    if (auto refused = node_refused(step.node)) return refused;
  }
  return std::nullopt;
}

}  // namespace

Result<ResolvedClause> Analyzer::analyze_updating_clause(const ast::UpdatingClause& clause) {
  using U = ast::UpdatingClause;
  if (const auto* create = clause.get_if<U::Create>()) {
    // Checked against the names visible before the pattern; reported after
    // the pattern's own errors.
    std::optional<SemanticError> on_bound;
    std::set<std::string> mentioned;
    for (const ast::PatternPart& part : create->pattern.parts) {
      if ((on_bound = written_on_bound(*this, part, "CREATE", mentioned))) break;
    }
    AggregatesRefusedIn refused(*this, "CREATE");
    // No label consistency check here: labels on a second mention of a
    // variable are refused above.
    Result<ResolvedPattern> pattern = analyze_pattern(create->pattern, PatternContext::Create);
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    if (on_bound) return std::unexpected(std::move(*on_bound));
    return ResolvedCreate{std::move(*pattern)};
  }
  if (const auto* merge = clause.get_if<U::Merge>()) {
    Result<ResolvedMerge> resolved = analyze_merge(*merge);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::move(*resolved);
  }
  if (const auto* del = clause.get_if<U::Delete>()) {
    Result<ResolvedDelete> resolved = analyze_delete(*del);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    return std::move(*resolved);
  }
  if (const auto* set = clause.get_if<U::Set>()) {
    Result<std::vector<ResolvedSetItem>> items = analyze_set(set->items);
    if (!items) return std::unexpected(std::move(items.error()));
    return ResolvedSet{std::move(*items)};
  }
  if (const auto* remove = clause.get_if<U::Remove>()) {
    Result<std::vector<ResolvedRemoveItem>> items = analyze_remove(remove->items);
    if (!items) return std::unexpected(std::move(items.error()));
    return ResolvedRemove{std::move(*items)};
  }
  const auto& foreach = std::get<U::Foreach>(clause.node);
  Result<ResolvedForeach> resolved = analyze_foreach(foreach);
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  return std::move(*resolved);
}

Result<ResolvedMerge> Analyzer::analyze_merge(const ast::UpdatingClause::Merge& merge) {
  // Checked against the names visible before the pattern; reported after
  // the pattern's own errors.
  std::set<std::string> mentioned;
  std::optional<SemanticError> on_bound =
      written_on_bound(*this, merge.pattern_part, "MERGE", mentioned);
  Result<ResolvedPatternPart> part = [&] {
    AggregatesRefusedIn refused(*this, "MERGE");
    return analyze_pattern_part(merge.pattern_part, PatternContext::Create);
  }();
  if (!part) return std::unexpected(std::move(part.error()));
  if (on_bound) return std::unexpected(std::move(*on_bound));
  ResolvedMerge out;
  out.pattern_part = std::move(*part);
  out.actions.reserve(merge.actions.size());
  for (const ast::MergeAction& action : merge.actions) {
    Result<std::vector<ResolvedSetItem>> items = analyze_set(action.set.items);
    if (!items) return std::unexpected(std::move(items.error()));
    out.actions.push_back(ResolvedMergeAction{action.on_match, ResolvedSet{std::move(*items)}});
  }
  return out;
}

Result<std::vector<ResolvedSetItem>> Analyzer::analyze_set(const std::vector<ast::SetItem>& items) {
  AggregatesRefusedIn refused(*this, "SET");
  std::vector<ResolvedSetItem> out;
  out.reserve(items.size());
  for (const ast::SetItem& item : items) {
    if (const auto* property = item.get_if<ast::SetItem::SetProperty>()) {
      Result<ResolvedExpr> target = analyze_expr(property->target);
      if (!target) return std::unexpected(std::move(target.error()));
      Result<ResolvedExpr> value = analyze_expr(property->value);
      if (!value) return std::unexpected(std::move(value.error()));
      out.emplace_back(ResolvedSetItem::SetProperty{std::move(*target), std::move(*value)});
    } else if (const auto* assign = item.get_if<ast::SetItem::SetVariable>()) {
      Result<VarId> id = resolve_target(*this, assign->variable);
      if (!id) return std::unexpected(std::move(id.error()));
      Result<ResolvedExpr> value = analyze_expr(assign->value);
      if (!value) return std::unexpected(std::move(value.error()));
      out.emplace_back(ResolvedSetItem::SetVariable{*id, std::move(*value)});
    } else if (const auto* mutate = item.get_if<ast::SetItem::MutateVariable>()) {
      Result<VarId> id = resolve_target(*this, mutate->variable);
      if (!id) return std::unexpected(std::move(id.error()));
      Result<ResolvedExpr> value = analyze_expr(mutate->value);
      if (!value) return std::unexpected(std::move(value.error()));
      out.emplace_back(ResolvedSetItem::MutateVariable{*id, std::move(*value)});
    } else {
      const auto& labels = std::get<ast::SetItem::SetLabels>(item.node);
      Result<VarId> id = resolve_target(*this, labels.variable);
      if (!id) return std::unexpected(std::move(id.error()));
      out.emplace_back(ResolvedSetItem::SetLabels{*id, labels.labels});
    }
  }
  return out;
}

Result<std::vector<ResolvedRemoveItem>> Analyzer::analyze_remove(
    const std::vector<ast::RemoveItem>& items) {
  AggregatesRefusedIn refused(*this, "REMOVE");
  std::vector<ResolvedRemoveItem> out;
  out.reserve(items.size());
  for (const ast::RemoveItem& item : items) {
    if (const auto* labels = item.get_if<ast::RemoveItem::Labels>()) {
      Result<VarId> id = resolve_target(*this, labels->variable);
      if (!id) return std::unexpected(std::move(id.error()));
      out.emplace_back(ResolvedRemoveItem::Labels{*id, labels->labels});
    } else {
      const auto& property = std::get<ast::RemoveItem::Property>(item.node);
      Result<ResolvedExpr> expr = analyze_expr(property.expr);
      if (!expr) return std::unexpected(std::move(expr.error()));
      out.emplace_back(ResolvedRemoveItem::Property{std::move(*expr)});
    }
  }
  return out;
}

Result<ResolvedDelete> Analyzer::analyze_delete(const ast::UpdatingClause::Delete& del) {
  AggregatesRefusedIn refused(*this, del.detach ? "DETACH DELETE" : "DELETE");
  ResolvedDelete out;
  out.detach = del.detach;
  out.expressions.reserve(del.expressions.size());
  for (const ast::Expr& expr : del.expressions) {
    Result<ResolvedExpr> resolved = analyze_expr(expr);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.expressions.push_back(std::move(*resolved));
  }
  return out;
}

Result<ResolvedForeach> Analyzer::analyze_foreach(const ast::UpdatingClause::Foreach& foreach) {
  if (!stack_room_left()) {
    return std::unexpected(unsupported("FOREACH nested too deeply for the calling thread's stack"));
  }
  // The list and the body: the body's clauses name themselves.
  AggregatesRefusedIn refused(*this, "FOREACH");
  Result<ResolvedExpr> list = analyze_expr(foreach.list);
  if (!list) return std::unexpected(std::move(list.error()));
  const Bindings before = scopes_.visible_bindings();
  Result<VarId> variable = declare_fresh_variable(foreach.variable.name);
  if (!variable) return std::unexpected(std::move(variable.error()));

  ResolvedForeach out;
  out.variable = *variable;
  out.list = std::move(*list);
  out.body.reserve(foreach.body.size());
  for (const ast::UpdatingClause& clause : foreach.body) {
    Result<ResolvedClause> resolved = analyze_updating_clause(clause);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.body.push_back(std::move(*resolved));
  }
  // The iteration variable and everything the body declared end here.
  replace_scope(before);
  return out;
}

}  // namespace zelk::analyzer
