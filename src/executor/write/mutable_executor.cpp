#include "executor/write/mutable_executor.hpp"

#include <utility>

#include "executor/eval/eval_errors.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/hydration.hpp"
#include "executor/write/operators.hpp"
#include "executor/write/write_statement.hpp"
#include "store/graph/graph.hpp"
#include "util/internal_error.hpp"

namespace zelk::executor {

using namespace compiler;

MutableExecutor::MutableExecutor(store::InMemoryGraph& graph, ParamMap params,
                                 std::optional<Deadline> deadline, bool defer_existence) noexcept
    : deadline_(deadline),
      graph_(graph),
      params_(std::move(params)),
      defer_existence_(defer_existence) {}

namespace {

// The operators a plan operator reads from: its input and the inner plan of
// OPTIONAL MATCH and CALL.
template <class F>
void for_each_child(const PhysicalOp& op, F&& f) {
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, ArgumentExec>) {
          return;
        } else {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(o.input)>,
                                       std::optional<OpIndex>>) {
            if (o.input) f(*o.input);
          } else {
            f(o.input);
          }
          if constexpr (std::is_same_v<T, OptionalMatchExec> ||
                        std::is_same_v<T, CallSubqueryExec>) {
            f(o.inner);
          }
        }
      },
      op.node);
}

bool deadline_reached(const std::optional<Deadline>& deadline) {
  return deadline && (eval_tripped() || MonotonicClock::now() >= *deadline);
}

// A root whose statement yields no rows: a write operator, or a CALL
// subquery that returns nothing.
bool root_yields_nothing(const PhysicalOp& root) {
  if (root.is_write()) return true;
  const auto* call = root.get_if<CallSubqueryExec>();
  return call != nullptr && call->new_vars.empty();
}

}  // namespace

// subtree_has_write: one definition, the read executor's
// (executor/read/optional_call.cpp), serves both executors.

bool MutableExecutor::writes_below(const PhysicalPlan& plan, OpIndex index) {
  if (write_table_plan_ != &plan || write_table_.size() != plan.ops.size()) {
    // Inputs stand before the operators that read them, so one pass in
    // index order sees every child first.
    write_table_.assign(plan.ops.size(), false);
    for (OpIndex i = 0; i < plan.ops.size(); ++i) {
      bool writes = plan.ops[i].is_write();
      for_each_child(plan.ops[i], [&](OpIndex child) {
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
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  if (!writes_below(plan, index)) {
    // A reading subtree runs whole in the read executor, from the argument
    // row (or an empty row), before anything above it changes the graph.
    const Executor reader(graph_, params_, deadline_);
    return reader.execute_node_from(plan, index, argument_row_ ? *argument_row_ : Row());
  }
  const PhysicalOp& op = plan.ops[index];
  switch (op.node.index()) {
    case 19: return exec_create(*this, plan, *op.get_if<CreateExec>());
    case 20: return exec_merge(*this, plan, *op.get_if<MergeExec>());
    case 21: return exec_delete(*this, plan, *op.get_if<DeleteExec>());
    case 22: return exec_set(*this, plan, *op.get_if<SetExec>());
    case 23: return exec_remove(*this, plan, *op.get_if<RemoveExec>());
    case 24: return exec_foreach(*this, plan, *op.get_if<ForeachExec>());
    case 27: return exec_call_subquery(*this, plan, *op.get_if<CallSubqueryExec>());
    default: return exec_read_over_writes(*this, plan, index);
  }
}

WriteValue<std::vector<Row>> MutableExecutor::execute_and_hydrate(const PhysicalPlan& plan) {
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  auto rows = execute_node(plan, plan.root);
  if (!rows) return rows;
  if (root_yields_nothing(plan.ops[plan.root])) return std::vector<Row>();
  if (plan_may_need_hydration(plan)) {
    for (Row& row : *rows) row = executor::hydrate_row(graph_, std::move(row));
  }
  return rows;
}

WriteValue<std::vector<Row>> MutableExecutor::execute_plan_rows(const PhysicalPlan& plan) {
  RunDeadlineScope scope(deadline_);
  if (deadline_reached(deadline_)) return std::unexpected(ExecutorError::query_timeout());
  clear_eval_error();
  return execute_and_hydrate(plan);
}

Row MutableExecutor::hydrate_row(Row row) const {
  return executor::hydrate_row(graph_, std::move(row));
}

ZelkValue MutableExecutor::hydrate_value(ZelkValue value) const {
  return executor::hydrate_value(graph_, std::move(value));
}

}  // namespace zelk::executor
