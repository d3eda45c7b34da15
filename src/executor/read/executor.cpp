/*
 * Runs physical plans over one graph version and hands back either all of their rows or a single
 * error. Whole plans, single operators and operators started from a given row all funnel into one
 * helper, which pushes rows through a pipeline into a collecting sink. Whole-plan runs add the
 * deadline check and hydration around it, and a compiled statement is a sequence of such runs
 * whose rows are appended and, where needed, de-duplicated. Failures reach the helper through the
 * error slot of the shared pipeline context. A separate walk over the operators decides whether a
 * plan suits the parallel road.
 */
#include "executor/read/executor.hpp"

#include <algorithm>

#include "executor/chain_guard.hpp"
#include "executor/eval/eval_errors.hpp"
#include "executor/read/row_ops.hpp"
#include "executor/read/hydration.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/row_sets.hpp"
#include "store/graph/graph.hpp"

namespace zelk::executor {

using namespace compiler;

RunDeadlineScope::RunDeadlineScope(std::optional<Deadline> deadline) noexcept
    : saved_(active_deadline()) {
  // A run nested in another keeps the tripped flag, so execute_rows can still see that the
  // enclosing run has timed out.
  if (!saved_) clear_eval_tripped();
  if (deadline) set_active_deadline(deadline);
}

RunDeadlineScope::~RunDeadlineScope() {
  set_active_deadline(saved_);
  if (!saved_) clear_eval_tripped();
}

bool row_is_plainly_hydrated(const Row& row) noexcept {
  bool plain = true;
  row.for_each_entry([&](const RowEntry& e) {
    // The callback cannot end the iteration, so after the first refusal the remaining entries are
    // passed over here.
    if (!plain) return;
    if (!e.column_name() || e.is_shared()) {
      plain = false;
      return;
    }
    switch (e.value().kind()) {
      case ZelkValue::Kind::Node:
      case ZelkValue::Kind::Relationship:
      // Containers are refused without a look inside: a list such as [1, 2] holds no entity, yet
      // its row still takes the hydrate_row path.
      case ZelkValue::Kind::List:
      case ZelkValue::Kind::Map: plain = false; return;
      default: return;
    }
  });
  return plain;
}

namespace {

// The top of a run: collects the rows, hydrating them as they arrive; a
// row too deep to hand out stops the run with its refusal.
class ResultSink final : public RowSink {
 public:
  ResultSink(PipelineContext& ctx, bool hydrate, std::vector<Row>& out) noexcept
      : ctx_(ctx), hydrate_(hydrate), out_(out) {}
  Step push(Row& row) override {
    if (hydrate_ && !row_is_plainly_hydrated(row)) {
      if (auto refused = hydrate_row(ctx_.graph, row)) {
        // The error must be stored before Stop is returned, because run_plan reads ctx.error
        // without testing it.
        ctx_.error = std::move(*refused);
        return Step::Stop;
      }
    }
    out_.push_back(std::move(row));
    return Step::Taken;
  }
  void expect_rows(std::size_t n) override { reserve_more(out_, n); }

 private:
  PipelineContext& ctx_;
  bool hydrate_;
  std::vector<Row>& out_;
};

std::expected<std::vector<Row>, ExecutorError> run_plan(const Executor& ex,
                                                        const PhysicalPlan& plan, OpIndex index,
                                                        const Row& start, bool hydrate,
                                                        bool parallel_folds = false) {
  PipelineContext ctx(ex.graph, ex.params);
  ctx.fix_graph();  // nothing writes while the executor reads
  PlanRunner runner(ctx, plan);
  if (parallel_folds) runner.allow_parallel_folds();
  std::vector<Row> rows;
  ResultSink sink(ctx, hydrate, rows);
  // Stop means failure here, never an early success: whatever stops the run has to leave an error
  // in ctx.
  if (runner.run(index, start, sink) == Step::Stop) {
    discard_rows(std::move(rows));
    return std::unexpected(std::move(*ctx.error));
  }
  return rows;
}

}  // namespace

std::expected<std::vector<Row>, ExecutorError> Executor::execute_rows(
    const PhysicalPlan& plan) const {
  RunDeadlineScope scope(deadline);
  // Checked after the scope is built, so for an outermost run a flag left by earlier work is
  // already cleared. A deadline equal to the current time counts as passed, and no operator
  // starts.
  if (deadline && (eval_tripped() || MonotonicClock::now() >= *deadline)) {
    return std::unexpected(ExecutorError::query_timeout());
  }
  clear_eval_error();
  return run_plan(*this, plan, plan.root, Row(), /*hydrate=*/true, /*parallel_folds=*/true);
}

std::expected<std::vector<Row>, ExecutorError> Executor::execute_node(const PhysicalPlan& plan,
                                                                     OpIndex index) const {
  // Starts from an empty row and installs no deadline, so one already active on the thread stays
  // in force.
  return run_plan(*this, plan, index, Row(), false);
}

std::expected<std::vector<Row>, ExecutorError> Executor::execute_node_from(
    const PhysicalPlan& plan, OpIndex index, const Row& argument) const {
  return run_plan(*this, plan, index, argument, false);
}

// The qualified name is required: inside the class, plain hydrate_row would find this member and
// not the free function.
std::optional<ExecutorError> Executor::hydrate_row(Row& row) const { return executor::hydrate_row(graph, row); }

ZelkValue Executor::hydrate_value(ZelkValue value) const {
  return executor::hydrate_value(graph, std::move(value));
}

namespace {

std::expected<std::vector<Row>, ExecutorError> run_compiled(const Executor& executor,
                                                            const CompiledQuery& query) {
  const EvalContext eval{executor.graph, executor.params};
  if (auto ok = check_statement_counts(query, eval); !ok) return std::unexpected(std::move(ok.error()));
  auto rows = executor.execute_rows(query.plan);
  if (!rows) return rows;
  bool dedup = false;
  // The deadline is a point in time, so the parts share what remains of it; a later part does not
  // get a fresh allowance.
  for (const UnionPlan& part : query.union_parts) {
    auto more = executor.execute_rows(part.plan);
    if (!more) {
      discard_rows(std::move(*rows));
      return more;
    }
    reserve_more(*rows, more->size());
    for (Row& r : *more) rows->push_back(std::move(r));
    // One part without ALL is enough, wherever it stands. If the main plan yields 1, 1, an ALL
    // part 1 and a plain part 2, the four rows reduce to one 1 and one 2.
    dedup = dedup || !part.all;
  }
  if (dedup) return dedup_rows(std::move(*rows));
  return rows;
}

}  // namespace

std::expected<std::vector<Row>, ExecutorError> execute_compiled(const Executor& executor,
                                                                const CompiledQuery& query) {
  if (auto refused = chain_refusal(query)) return std::unexpected(std::move(*refused));
  auto rows = with_chain_room(query.chain_depth, [&] { return run_compiled(executor, query); });
  if (!rows) rows.error().name_variable(query.variable_names);
  return rows;
}

namespace {

// Follows single inputs in a loop, so a long chain costs no stack. With a projection at 2 over a
// filter at 1 over an input-less scan at 0, `at` goes 2, 1, 0 and the answer is true.
bool chain_is_parallel_safe(const PhysicalPlan& plan, OpIndex at) {
  for (;;) {
    if (at >= plan.ops.size()) return false;
    const PhysicalOp& op = plan.ops[at];
    if (op.is<ArgumentExec>()) return true;
    if (const auto* f = op.get_if<FilterExec>()) {
      at = f->input;
    } else if (const auto* p = op.get_if<ProjectionExec>()) {
      at = p->input;
    } else if (const auto* s = op.get_if<NodeScanExec>()) {
      if (!s->input) return true;
      at = *s->input;
    } else if (const auto* l = op.get_if<NodeByLabelScanExec>()) {
      if (!l->input) return true;
      at = *l->input;
    } else if (const auto* ps = op.get_if<NodeByPropertyScanExec>()) {
      if (!ps->input) return true;
      at = *ps->input;
    } else {
      // Any operator not named above makes the whole plan unsuitable, so a new operator kind stays
      // off the parallel road until it is added here.
      return false;
    }
  }
}

}  // namespace

bool plan_is_parallel_safe(const CompiledQuery& query) {
  return query.union_parts.empty() && chain_is_parallel_safe(query.plan, query.plan.root);
}

}  // namespace zelk::executor
