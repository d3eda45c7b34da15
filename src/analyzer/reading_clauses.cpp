// Reading clauses: MATCH and OPTIONAL MATCH with their WHERE, UNWIND, CALL
// subqueries, and the index search procedures called inside a query, which
// become an UNWIND of an `index.` builtin followed by a WITH.
#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "analyzer/analyzer.hpp"
#include "analyzer/stack_guard.hpp"
#include "ast/procedure_names.hpp"

namespace zelk::analyzer {
namespace {

// An index search procedure callable with CALL ... YIELD inside a query
// (in the order of ast::kIndexProcedureNames): the `index.` builtin it
// becomes, and the field that holds the entity found (every one also yields
// "score").
struct IndexProcedure {
  std::string_view builtin;
  std::string_view entity;
};

constexpr std::array<IndexProcedure, ast::kIndexProcedureNames.size()> kIndexProcedures{{
    {"fulltext_nodes", "node"},
    {"fulltext_relationships", "relationship"},
    {"vector_nodes", "node"},
    {"vector_relationships", "relationship"},
}};

constexpr std::string_view kScoreField = "score";

// The procedures there are, as messages list them.
constexpr std::string_view kProcedureList =
    "db.index.fulltext.queryNodes, db.index.fulltext.queryRelationships, db.index.vector.queryNodes, "
    "db.index.vector.queryRelationships";

std::string join_parts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '.';
    out += parts[i];
  }
  return out;
}

const IndexProcedure* find_procedure(std::string_view written) {
  const std::optional<std::size_t> number = ast::index_procedure_number(written);
  return number ? &kIndexProcedures[*number] : nullptr;
}

}  // namespace

std::optional<SemanticError> unknown_procedure(const std::vector<std::string>& name_parts, bool in_query) {
  const std::string written = join_parts(name_parts);
  if (find_procedure(written) != nullptr) return std::nullopt;
  if (in_query) {
    return unsupported("unknown procedure `" + written + "` (supported in CALL ... YIELD: " +
                       std::string(kProcedureList) + ")");
  }
  return unsupported("unknown procedure `" + written + "` (the procedures are " + std::string(kProcedureList) +
                     ")");
}

Result<std::vector<ResolvedClause>> Analyzer::analyze_reading_clause(
    const ast::ReadingClause& clause) {
  std::vector<ResolvedClause> out;
  // Outside the items of a projection an aggregate has no rows to fold:
  // every expression of a reading clause refuses it, naming the clause.
  if (const auto* match = clause.get_if<ast::ReadingClause::Match>()) {
    Result<ResolvedPattern> pattern = [&] {
      AggregatesRefusedIn refused(*this, match->optional ? "OPTIONAL MATCH" : "MATCH");
      const PatternContext context =
          match->optional ? PatternContext::OptionalMatch : PatternContext::Match;
      return analyze_pattern(match->pattern, context);
    }();
    if (!pattern) return std::unexpected(std::move(pattern.error()));
    ResolvedMatch resolved{match->optional, std::move(*pattern), std::nullopt};
    if (match->where_) {
      AggregatesRefusedIn refused(*this, kWhereClause);
      Result<ResolvedExpr> where = analyze_expr(*match->where_);
      if (!where) return std::unexpected(std::move(where.error()));
      resolved.where_ = std::move(*where);
    }
    out.emplace_back(std::move(resolved));
    return out;
  }
  if (const auto* unwind = clause.get_if<ast::ReadingClause::Unwind>()) {
    AggregatesRefusedIn refused(*this, "UNWIND");
    Result<ResolvedUnwind> resolved = analyze_unwind(*unwind);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.emplace_back(std::move(*resolved));
    return out;
  }
  if (const auto* subquery = clause.get_if<ast::ReadingClause::CallSubquery>()) {
    Result<ResolvedCallSubquery> resolved = analyze_call_subquery(*subquery);
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    out.emplace_back(std::move(*resolved));
    return out;
  }

  // CALL procedure(...) YIELD ...: checked, rewritten into
  //   UNWIND index.<builtin>(args...) AS __call_hit_<offset>
  //   WITH *, __call_hit_<offset>.<field> AS <variable>, ... [WHERE ...]
  // and analyzed as those two clauses.
  const auto& call = std::get<ast::ReadingClause::InQueryCall>(clause.node);
  const std::string written = join_parts(call.procedure.name.parts);
  if (std::optional<SemanticError> unknown = unknown_procedure(call.procedure.name.parts, true)) {
    return std::unexpected(std::move(*unknown));
  }
  const IndexProcedure* procedure = find_procedure(written);
  const std::string entity(procedure->entity);
  if (call.yield_items.empty()) {
    return std::unexpected(unsupported("CALL " + written +
                                       "(...) inside a query needs YIELD (fields: " + entity +
                                       ", score)"));
  }
  const ast::Span span = call.span;
  const std::string hit = "__call_hit_" + std::to_string(span.start);

  ast::ReadingClause::Unwind unwind{
      ast::Expr::FunctionCall{{"index", std::string(procedure->builtin)}, false,
                              call.procedure.args, span},
      ast::Variable{hit, span}, span};

  ast::With with;
  with.span = span;
  with.body.span = span;
  with.body.items.emplace_back(ast::ProjectionItem::Star{span});
  for (const ast::YieldItem& item : call.yield_items) {
    const std::string& field = item.field ? *item.field : item.variable.name;
    if (field != entity && field != kScoreField) {
      return std::unexpected(unsupported(written + " yields `" + entity + "` and `score`, not `" +
                                         field + "`"));
    }
    with.body.items.emplace_back(ast::ProjectionItem::Expression{
        ast::Expr::Property{ast::Expr(ast::Variable{hit, span}), field, item.span},
        item.variable, item.span});
  }
  with.where_ = call.where_;

  Result<ResolvedUnwind> resolved_unwind = [&] {
    AggregatesRefusedIn refused(*this, "CALL");
    return analyze_unwind(unwind);
  }();
  if (!resolved_unwind) return std::unexpected(std::move(resolved_unwind.error()));
  hidden_vars_.insert(resolved_unwind->alias);
  Result<ResolvedWith> resolved_with = analyze_with(with);
  if (!resolved_with) return std::unexpected(std::move(resolved_with.error()));
  out.emplace_back(std::move(*resolved_unwind));
  out.emplace_back(std::move(*resolved_with));
  return out;
}

Result<ResolvedUnwind> Analyzer::analyze_unwind(const ast::ReadingClause::Unwind& unwind) {
  Result<ResolvedExpr> list = analyze_expr(unwind.expr);
  if (!list) return std::unexpected(std::move(list.error()));
  Result<VarId> alias = declare_fresh_variable(unwind.variable.name);
  if (!alias) return std::unexpected(std::move(alias.error()));
  return ResolvedUnwind{std::move(*list), *alias};
}

Result<ResolvedCallSubquery> Analyzer::analyze_call_subquery(
    const ast::ReadingClause::CallSubquery& call) {
  if (!stack_room_left()) {
    return std::unexpected(
        unsupported("CALL { ... } nested too deeply for the calling thread's stack"));
  }
  const ast::RegularQuery& body = *call.query;
  if (!body.unions.empty()) {
    return std::unexpected(unsupported("UNION inside CALL { ... } is not yet supported"));
  }
  // The body sees every name visible before the CALL, with the same VarIds:
  // it starts in a scope of its own above them, and the scopes its first
  // WITH replaces are kept aside whole (a copy of every visible name per
  // CALL would make a chain of n CALLs cost the square of n).
  const std::size_t depth = scopes_.depth();
  std::optional<std::vector<Scope>> outer;
  std::optional<std::vector<Scope>>* const enclosing = std::exchange(call_outer_scopes_, &outer);
  scopes_.push();
  Result<std::vector<ResolvedClause>> clauses = analyze_single_query(body.first);
  call_outer_scopes_ = enclosing;
  // Afterwards: the names visible before plus the returned columns; what the
  // body bound and did not return is gone.
  if (outer) scopes_.put_back(std::move(*outer));
  while (scopes_.depth() > depth) scopes_.pop();
  if (!clauses) return std::unexpected(std::move(clauses.error()));

  ResolvedCallSubquery out;
  if (!clauses->empty()) {
    if (const auto* ret = clauses->back().get_if<ResolvedReturn>()) {
      out.return_vars.reserve(ret->items.size());
      for (const ResolvedProjection& item : ret->items) {
        scopes_.declare(*item.name, item.output);
        out.return_vars.push_back(item.output);
      }
    }
  }
  out.clauses = std::move(*clauses);
  return out;
}

}  // namespace zelk::analyzer
