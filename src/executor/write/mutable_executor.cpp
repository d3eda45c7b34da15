#include "executor/write/mutable_executor.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "compiler/plan/op_inputs.hpp"
#include "executor/chain_guard.hpp"
#include "executor/eval/deleted_entities.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/profile.hpp"
#include "executor/pull/builder.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/match/optional_call.hpp"
#include "executor/read/row_sets.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_statement.hpp"
#include "store/graph/graph.hpp"
#include "store/intern.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

namespace {

const ParamMap& no_params() noexcept {
  static const ParamMap empty;
  return empty;
}

}  // namespace

MutableExecutor::MutableExecutor(store::InMemoryGraph& graph,
                                 std::shared_ptr<const ParamMap> params,
                                 std::optional<Deadline> deadline, bool defer_existence) noexcept
    : deadline_(deadline),
      graph_(graph),
      shared_params_(params ? std::move(params) : borrow_params(no_params())),
      params_(*shared_params_),
      defer_existence_(defer_existence) {}

store::Name MutableExecutor::plan_key(const std::string& key) {
  const auto at = reinterpret_cast<std::uintptr_t>(&key);
  PlanKey& slot = plan_keys_[((at >> 5) ^ (at >> 9)) % plan_keys_.size()];
  if (slot.text != &key || slot.name.view() != key) slot = PlanKey{&key, store::intern(key)};
  return slot.name;
}

void MutableExecutor::touch_unique(TouchedEntity::Kind kind, std::uint64_t id,
                                   std::optional<std::string_view> key) {
  if (!defer_existence_) return;
  if (!unique_keys_) {
    unique_keys_.emplace();
    if (graph_.has_constraints()) {
      for (const store::ConstraintDefinition& definition : graph_.list_constraints()) {
        if (!definition.kind.is_uniqueness()) continue;
        for (const std::string& listed : definition.properties) {
          if (std::find(unique_keys_->begin(), unique_keys_->end(), listed) == unique_keys_->end()) {
            unique_keys_->push_back(listed);
          }
        }
      }
    }
  }
  if (unique_keys_->empty()) return;
  if (key && std::find(unique_keys_->begin(), unique_keys_->end(), *key) == unique_keys_->end()) {
    return;
  }
  const TouchedEntity entity{kind, id};
  if (!unique_touched_.empty() && unique_touched_.back() == entity) return;
  unique_touched_.push_back(entity);
}

namespace {

[[gnu::noinline]] WriteValue<std::vector<Row>> refuse_chain(const PhysicalPlan& plan) {
  return std::unexpected(chain_too_deep(plan));
}

bool deadline_reached(const std::optional<Deadline>& deadline) {
  return deadline && (eval_tripped() || MonotonicClock::now() >= *deadline);
}

// Whether the value of `expr` may be, or hold, a node or relationship at
// any depth. False only where no value the expression can give holds one:
// a literal, a comparison or test, arithmetic other than `+` (which joins
// lists), a count or sum; everywhere else the parts the value is taken from
// decide: the base of a key read, an index or a slice (a map's entry or a
// list's element may be an entity, a stored property never is), the
// elements of a list or map, the branches of a CASE, the projection of a
// comprehension, the operands of `+`. A variable, a parameter and a builtin
// call may hold one. Walked with an explicit stack: expressions nest
// without a bound here.
bool expr_may_hold_entity(const ResolvedExpr& root) {
  using E = ResolvedExpr;
  std::vector<const E*> todo{&root};
  while (!todo.empty()) {
    const E& expr = *todo.back();
    todo.pop_back();
    auto push = [&todo](const E& e) { todo.push_back(&e); };
    if (expr.is<E::Variable>() || expr.is<E::Parameter>()) return true;
    if (const auto* e = expr.get_if<E::Property>()) {
      push(*e->expr);
    } else if (const auto* e = expr.get_if<E::Binary>()) {
      if (e->op == analyzer::BinaryOp::Add) {
        push(*e->lhs);
        push(*e->rhs);
      }
    } else if (const auto* e = expr.get_if<E::Unary>()) {
      if (e->op == analyzer::UnaryOp::Pos) push(*e->expr);  // the operand as it is
    } else if (const auto* e = expr.get_if<E::Function>()) {
      if (!e->function.is_aggregate()) return true;
      using A = analyzer::AggregateKind;
      const A kind = e->function.aggregate_kind();
      if (kind == A::Min || kind == A::Max || kind == A::Collect) {
        for (const E& arg : e->args) push(arg);
      }
    } else if (const auto* e = expr.get_if<E::List>()) {
      for (const E& item : e->items) push(item);
    } else if (const auto* e = expr.get_if<E::Map>()) {
      for (const auto& entry : e->entries) push(entry.second);
    } else if (const auto* e = expr.get_if<E::Case>()) {
      for (const auto& alternative : e->alternatives) push(alternative.second);
      if (e->else_expr) push(*e->else_expr);
    } else if (const auto* e = expr.get_if<E::ListComprehension>()) {
      push(e->map_expr ? *e->map_expr : *e->list);
    } else if (const auto* e = expr.get_if<E::Reduce>()) {
      push(*e->init);
      push(*e->expr);
    } else if (const auto* e = expr.get_if<E::MapProjection>()) {
      bool reads_base = false;
      for (const auto& selector : e->selectors) {
        if (const auto* literal = selector.get_if<analyzer::ResolvedMapSelector::Literal>()) {
          push(*literal->value);
        } else {
          reads_base = true;  // the entries of a map base are copied in
        }
      }
      if (reads_base) push(*e->base);
    } else if (const auto* e = expr.get_if<E::Index>()) {
      push(*e->expr);
    } else if (const auto* e = expr.get_if<E::Slice>()) {
      push(*e->expr);
    } else if (const auto* e = expr.get_if<E::PatternComprehension>()) {
      push(*e->map_expr);
    }
    // Literal, ListPredicate, ExistsSubquery: never an entity.
  }
  return false;
}

// Whether the rows a plan returns may hold a node or relationship, read off
// the operators above its last write: when they can't, the records the
// plan deletes need not be kept for its result (deleted_entities.hpp).
bool plan_may_return_entities(const PhysicalPlan& plan) {
  OpIndex at = plan.root;
  for (;;) {
    if (at >= plan.ops.size()) return true;
    const PhysicalOp& op = plan.ops[at];
    if (const auto* o = op.get_if<FilterExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<SortExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<LimitExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<ProjectionExec>()) {
      if (o->include_existing) return true;
      return std::ranges::any_of(o->items, [](const auto& i) { return expr_may_hold_entity(i.expr); });
    } else if (const auto* o = op.get_if<HashAggregationExec>()) {
      const auto holds = [](const auto& i) { return expr_may_hold_entity(i.expr); };
      return std::ranges::any_of(o->group_by, holds) || std::ranges::any_of(o->aggregates, holds);
    } else {
      return true;
    }
  }
}

}  // namespace

bool input_streams(const PhysicalPlan& plan, OpIndex input) {
  OpIndex at = input;
  for (;;) {
    check_invariant(at < plan.ops.size(), "plan operator index within the plan");
    const PhysicalOp& op = plan.ops[at];
    if (op.is<ArgumentExec>()) return true;
    if (const auto* o = op.get_if<UnwindExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<ProjectionExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<FilterExec>()) {
      at = o->input;
    } else if (const auto* o = op.get_if<LimitExec>()) {
      at = o->input;
    } else {
      return false;
    }
  }
}

bool MutableExecutor::writes_below(const PhysicalPlan& plan, OpIndex index) {
  if (write_table_plan_ != &plan || write_table_.size() != plan.ops.size()) {
    // Inputs stand before the operators that read them, so one pass in
    // index order sees every child first.
    write_table_.assign(plan.ops.size(), false);
    for (OpIndex i = 0; i < plan.ops.size(); ++i) {
      bool writes = plan.ops[i].is_write();
      for_each_input(plan.ops[i], [&](OpIndex child) {
        if (child < i) {
          writes = writes || write_table_[child];
        } else {
          writes = writes || subtree_has_write(plan, child);
        }
      });
      write_table_[i] = writes;
    }
    write_table_plan_ = &plan;
  }
  return write_table_[index];
}

WriteValue<std::vector<Row>> MutableExecutor::execute_node(const PhysicalPlan& plan,
                                                           OpIndex index) {
  check_invariant(index < plan.ops.size(), "plan operator index within the plan");
  // Each writing operator runs its input first, through here: one level of
  // the plan's chain.
  if (!chain_room_left()) return refuse_chain(plan);
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  const bool profiled = current_collector() != nullptr;
  if (!writes_below(plan, index)) return execute_reading_node(plan, index, profiled);
  if (!profiled) return execute_writing_node(plan, index);
  return execute_profiled_node(plan, index);
}

WriteValue<std::vector<Row>> MutableExecutor::execute_reading_node(const PhysicalPlan& plan,
                                                                   OpIndex index, bool profiled) {
  // A reading subtree runs whole, from the argument row (or an empty row),
  // before anything above it changes the graph: in the read executor, or
  // through metered cursors when the statement is profiled.
  if (profiled) return drain_metered(plan, index, argument_row_);
  const Executor reader(graph_, params_, deadline_);
  return reader.execute_node_from(plan, index, argument_row_ ? *argument_row_ : Row());
}

WriteValue<std::vector<Row>> MutableExecutor::execute_profiled_node(const PhysicalPlan& plan,
                                                                    OpIndex index) {
  const auto start = std::chrono::steady_clock::now();
  auto rows = execute_writing_node(plan, index);
  current_collector()->record_run(index, start, rows ? rows->size() : 0);
  return rows;
}

BuildResult MutableExecutor::open_metered(const PhysicalPlan& plan, OpIndex index,
                                          const std::optional<Row>& outer) const {
  return build_streaming_dispatch(plan, index, graph_, shared_params_, outer);
}

WriteValue<std::vector<Row>> MutableExecutor::drain_metered(const PhysicalPlan& plan,
                                                            OpIndex index,
                                                            const std::optional<Row>& outer) const {
  auto cursor = open_metered(plan, index, outer);
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  return drain(**cursor);
}

WriteValue<std::vector<Row>> MutableExecutor::execute_writing_node(const PhysicalPlan& plan,
                                                                   OpIndex index) {
  const PhysicalOp& op = plan.ops[index];
  // A profiled statement keeps the rows of its root too, so that they count.
  const bool keep = &op != dropped_rows_ || current_collector() != nullptr;
  switch (op.node.index()) {
    case 19: return exec_create(*this, plan, *op.get_if<CreateExec>(), keep);
    case 20: return exec_merge(*this, plan, *op.get_if<MergeExec>(), keep);
    case 21: return exec_delete(*this, plan, *op.get_if<DeleteExec>());
    case 22: return exec_set(*this, plan, *op.get_if<SetExec>(), keep);
    case 23: return exec_remove(*this, plan, *op.get_if<RemoveExec>(), keep);
    case 24: return exec_foreach(*this, plan, *op.get_if<ForeachExec>());
    case 27: return exec_call_subquery(*this, plan, *op.get_if<CallSubqueryExec>());
    default: return exec_read_over_writes(*this, plan, index);
  }
}

WriteValue<std::vector<Row>> MutableExecutor::execute_and_hydrate(const PhysicalPlan& plan) {
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  const bool yields_nothing = plan_yields_no_rows(plan);
  // What the plan deletes stays readable as it was (ids, endpoints, and
  // for its result the whole record) until its rows are hydrated.
  const DeletedEntitiesScope deleted(graph_, !yields_nothing && plan_may_return_entities(plan));
  const PhysicalOp* saved = dropped_rows_;
  if (yields_nothing) dropped_rows_ = &plan.ops[plan.root];
  auto rows = execute_node(plan, plan.root);
  dropped_rows_ = saved;
  if (!rows) return rows;
  if (yields_nothing) return std::vector<Row>();
  for (Row& row : *rows) {
    if (auto refused = executor::hydrate_row(graph_, row)) {
      discard_rows(std::move(*rows));
      return std::unexpected(std::move(*refused));
    }
  }
  return rows;
}

WriteValue<std::vector<Row>> MutableExecutor::execute_plan_rows(const PhysicalPlan& plan) {
  RunDeadlineScope scope(deadline_);
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  clear_eval_error();
  return execute_and_hydrate(plan);
}

std::optional<ExecutorError> MutableExecutor::hydrate_row(Row& row) const {
  return executor::hydrate_row(graph_, row);
}

ZelkValue MutableExecutor::hydrate_value(ZelkValue value) const {
  return executor::hydrate_value(graph_, std::move(value));
}

}  // namespace zelk::executor
