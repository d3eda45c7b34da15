// FOREACH and CALL subqueries in writing plans.
//
// FOREACH runs its body (updating clauses, not planned) once per element of
// its list, on a copy of the row with the element bound; a MERGE in the body
// turns each row of the body into one row per match, and the clauses after
// it work on each. Bindings made in the body reach neither the next element
// nor the output, which is the input unchanged.
//
// A CALL subquery that writes runs its inner plan once per outer row, with
// the outer row as the row its Argument yields; one that only reads is run
// by the read executor from each outer row. Each subquery row extends its
// outer row; a subquery without RETURN passes each outer row on once.
#include <string>
#include <utility>

#include "executor/read/executor.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_statement.hpp"
#include "executor/write/write_support.hpp"

namespace zelk::executor {

using namespace compiler;
using analyzer::ResolvedClause;

namespace {

// The list of a FOREACH for one row: nothing to do for Null, a refusal for
// anything but a list.
WriteValue<std::optional<ZelkValue::List>> foreach_list(const ResolvedExpr& expr, const Row& row,
                                                        const EvalContext& ctx) {
  auto value = eval_checked(expr, row, ctx);
  if (!value) return std::unexpected(std::move(value.error()));
  if (value->is_null()) return std::optional<ZelkValue::List>();
  if (!value->is_list()) {
    return std::unexpected(
        ExecutorError::runtime_error("FOREACH expects a list, got " + value_kind(*value)));
  }
  return std::optional<ZelkValue::List>(std::move(value->as_list()));
}

// Runs the body once per element of the list, each time on a fresh copy of
// `row` with the element under `variable`.
WriteResult run_foreach(MutableExecutor& ex, const Row& row, VarId variable,
                        const ResolvedExpr& list, const std::vector<ResolvedClause>& body) {
  auto items = foreach_list(list, row, EvalContext{ex.graph(), ex.params()});
  if (!items) return std::unexpected(std::move(items.error()));
  if (!*items) return {};
  std::vector<Row> scopes;
  for (ZelkValue& item : **items) {
    if (auto tick = row_tick(); !tick) return tick;
    scopes.clear();
    scopes.push_back(row);
    scopes.back().insert(variable, std::move(item));
    for (const ResolvedClause& clause : body) {
      if (auto done = ex.apply_foreach_body_clause(scopes, clause); !done) return done;
    }
  }
  return {};
}

}  // namespace

RowsResult exec_foreach(MutableExecutor& ex, const PhysicalPlan& plan, const ForeachExec& op) {
  auto rows = ex.execute_node(plan, op.input);
  if (!rows) return rows;
  for (const Row& row : *rows) {
    if (auto done = run_foreach(ex, row, op.variable, op.list, op.body); !done) {
      return std::unexpected(std::move(done.error()));
    }
  }
  return rows;
}

WriteResult MutableExecutor::apply_foreach_body_clause(std::vector<Row>& rows,
                                                       const ResolvedClause& clause) {
  if (const auto* merge = clause.get_if<ResolvedClause::Merge>()) {
    // Each row becomes the rows of its matches, which the later clauses of
    // the body work on.
    std::vector<Row> next;
    next.reserve(rows.size());
    for (Row& row : rows) {
      if (auto done = apply_merge(std::move(row), merge->pattern_part, merge->actions, &next);
          !done) {
        return done;
      }
    }
    rows = std::move(next);
    return {};
  }
  for (Row& row : rows) {
    if (auto done = apply_body_clause_to_row(row, clause); !done) return done;
  }
  return {};
}

WriteResult MutableExecutor::apply_body_clause_to_row(Row& row, const ResolvedClause& clause) {
  if (const auto* create = clause.get_if<ResolvedClause::Create>()) {
    for (const auto& part : create->pattern.parts) {
      if (auto done = apply_create_pattern_part(row, part); !done) return done;
    }
    return {};
  }
  if (const auto* del = clause.get_if<ResolvedClause::Delete>()) {
    const EvalContext ctx{graph_, params_};
    for (const ResolvedExpr& expr : del->expressions) {
      auto value = eval_checked(expr, row, ctx);
      if (!value) return std::unexpected(std::move(value.error()));
      if (auto done = delete_value(*value, del->detach); !done) return done;
    }
    return {};
  }
  if (const auto* set = clause.get_if<ResolvedClause::Set>()) {
    return apply_set_items(row, set->items);
  }
  if (const auto* remove = clause.get_if<ResolvedClause::Remove>()) {
    for (const auto& item : remove->items) {
      if (auto done = apply_remove_item(row, item); !done) return done;
    }
    return {};
  }
  if (const auto* nested = clause.get_if<ResolvedClause::Foreach>()) {
    return run_foreach(*this, row, nested->variable, nested->list, nested->body);
  }
  return std::unexpected(ExecutorError::runtime_error(
      "FOREACH body may only contain updating clauses, got Discriminant(" +
      std::to_string(clause.node.index()) + ")"));
}

RowsResult exec_call_subquery(MutableExecutor& ex, const PhysicalPlan& plan,
                              const CallSubqueryExec& op) {
  auto outer = ex.execute_node(plan, op.input);
  if (!outer) return outer;
  std::vector<Row> out;
  if (outer->empty()) return out;
  const bool writes = subtree_has_write(plan, op.inner);
  for (const Row& row : *outer) {
    RowsResult inner;
    if (writes) {
      const auto& deadline = ex.deadline();
      if (deadline && (eval_tripped() || MonotonicClock::now() >= *deadline)) {
        return std::unexpected(ExecutorError::query_timeout());
      }
      std::optional<Row> saved = ex.argument_row();
      ex.set_argument_row(row);
      inner = ex.execute_node(plan, op.inner);
      ex.set_argument_row(std::move(saved));
    } else if (current_collector() != nullptr) {
      inner = ex.drain_metered(plan, op.inner, row);
    } else {
      const Executor reader(ex.graph(), ex.params(), ex.deadline());
      inner = reader.execute_node_from(plan, op.inner, row);
    }
    if (!inner) return std::unexpected(std::move(inner.error()));
    if (op.new_vars.empty()) {
      out.push_back(row);
      continue;
    }
    for (const Row& sub : *inner) {
      Row extended = row;
      extended.fill_missing_from(sub);
      out.push_back(std::move(extended));
    }
  }
  return out;
}

}  // namespace zelk::executor
