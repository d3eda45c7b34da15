/*
 * Runs a writing statement to its end and returns its rows. execute_write_statement refuses or
 * makes room for the query's chain depth, then run_write_statement runs the main plan and each
 * UNION part through one MutableExecutor, whose recorded entities are checked once after the last
 * part. The plan predicates decide beforehand whether existence checks wait for that end. The
 * streaming cursors use the same predicates and check_statement_end.
 */
#include "executor/write/write_statement.hpp"

#include <utility>

#include "executor/chain_guard.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/read/hydration.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;

bool plan_defers_existence(const PhysicalPlan& plan) {
  std::size_t creates = 0;
  bool deletes = false;
  for (const PhysicalOp& op : plan.ops) {
    if (op.is<MergeExec>() || op.is<SetExec>() || op.is<RemoveExec>() || op.is<ForeachExec>()) {
      return true;
    }
    creates += op.is<CreateExec>() ? 1 : 0;
    deletes = deletes || op.is<DeleteExec>();
  }
  // One CreateExec with a DeleteExec gives creates 1 and deletes true, so the checks wait; a
  // DeleteExec alone gives creates 0 and they do not.
  return creates >= 2 || (deletes && creates == 1);
}

bool statement_defers_existence(const CompiledQuery& query) {
  if (plan_defers_existence(query.plan)) return true;
  for (const UnionPlan& part : query.union_parts) {
    if (plan_defers_existence(part.plan)) return true;
  }
  return false;
}

bool plan_yields_no_rows(const PhysicalPlan& plan) {
  if (plan.root >= plan.ops.size()) return false;
  const PhysicalOp& root = plan.ops[plan.root];
  if (root.is_write()) return true;
  const auto* call = root.get_if<CallSubqueryExec>();
  return call != nullptr && call->new_vars.empty();
}

namespace {

// Each entity in order through the graph's check of its kind; the first
// failure is a ConstraintViolation carrying the check's message.
using EntityCheck = std::optional<std::string> (store::InMemoryGraph::*)(std::uint64_t) const;

WriteResult check_each(const store::InMemoryGraph& graph, std::span<const TouchedEntity> touched,
                       EntityCheck node_check, EntityCheck relationship_check) {
  for (const TouchedEntity& e : touched) {
    // The id alone does not tell a node from a relationship, so the kind picks which member
    // function is called with it.
    auto violation =
        (graph.*(e.kind == TouchedEntity::Kind::Node ? node_check : relationship_check))(e.id);
    if (violation) return std::unexpected(ExecutorError::constraint_violation(std::move(*violation)));
  }
  return {};
}

}  // namespace

WriteResult check_touched_existence(const store::InMemoryGraph& graph,
                                    std::span<const TouchedEntity> touched) {
  return check_each(graph, touched, &store::InMemoryGraph::check_node_existence_constraints,
                    &store::InMemoryGraph::check_relationship_existence_constraints);
}

WriteResult check_touched_uniqueness(const store::InMemoryGraph& graph,
                                     std::span<const TouchedEntity> touched) {
  return check_each(graph, touched, &store::InMemoryGraph::check_node_uniqueness_constraints,
                    &store::InMemoryGraph::check_relationship_uniqueness_constraints);
}

WriteResult check_statement_end(MutableExecutor& executor) {
  // Uniqueness is decided first, so a statement that breaks both kinds of constraint reports the
  // uniqueness violation. On that early return the entities for the existence check are still in
  // the executor.
  const std::vector<TouchedEntity> unique = executor.take_unique_touched();
  if (auto checked = check_touched_uniqueness(executor.graph(), unique); !checked) return checked;
  const std::vector<TouchedEntity> touched = executor.take_touched();
  return check_touched_existence(executor.graph(), touched);
}

namespace {

bool deadline_reached(const std::optional<Deadline>& deadline) {
  // Without a deadline neither the evaluation state nor the clock is asked. With one, a trip
  // already noticed during evaluation counts even before the clock is read.
  return deadline && (eval_tripped() || MonotonicClock::now() >= *deadline);
}

}  // namespace

namespace {

WriteValue<std::vector<Row>> run_write_statement(store::InMemoryGraph& graph, const CompiledQuery& query,
                                                 const ParamMap& params, std::optional<Deadline> deadline) {
  MutableExecutor executor(graph, borrow_params(params), deadline,
                           statement_defers_existence(query));
  // Lives until the function returns, so the main plan, the UNION parts and the end checks run
  // under one deadline.
  RunDeadlineScope scope(deadline);
  if (deadline_reached(deadline)) return std::unexpected(ExecutorError::query_timeout());
  clear_eval_error();
  if (auto ok = check_statement_counts(query, EvalContext{graph, executor.params()}); !ok) {
    return std::unexpected(std::move(ok.error()));
  }
  auto rows = executor.execute_and_hydrate(query.plan);
  if (!rows) return rows;
  bool dedup = false;
  for (const UnionPlan& part : query.union_parts) {
    if (deadline_reached(deadline)) return std::unexpected(ExecutorError::query_timeout());
    auto more = executor.execute_and_hydrate(part.plan);
    if (!more) return more;
    reserve_more(*rows, more->size());
    for (Row& row : *more) rows->push_back(std::move(row));
    dedup = dedup || !part.all;
  }
  // Done once over the joined rows, so duplicates inside the main plan go too: 1, 1 followed by 1,
  // 2 leaves 1, 2. The writes behind a dropped row remain.
  if (dedup) *rows = dedup_rows(std::move(*rows));
  // A violation here discards the rows but not the writes, which are already in the graph.
  if (auto checked = check_statement_end(executor); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return rows;
}

}  // namespace

WriteValue<std::vector<Row>> execute_write_statement(store::InMemoryGraph& graph,
                                                     const CompiledQuery& query,
                                                     const ParamMap& params,
                                                     std::optional<Deadline> deadline) {
  if (auto refused = chain_refusal(query)) return std::unexpected(std::move(*refused));
  auto rows = with_chain_room(query.chain_depth,
                              [&] { return run_write_statement(graph, query, params, deadline); });
  // Errors from inside the run get their variable names at this one place; a chain refusal
  // returned above does not pass through it.
  if (!rows) rows.error().name_variable(query.variable_names);
  return rows;
}

}  // namespace zelk::executor
