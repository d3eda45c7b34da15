#include "database/road/runners.hpp"

#include "database/road/plan_shape.hpp"
#include "executor/chain_guard.hpp"
#include "executor/pull/pull_executor.hpp"
#include "executor/read/executor.hpp"
#include "executor/read/key_probe_run.hpp"
#include "executor/write/write_statement.hpp"
#include "store/graph/graph.hpp"

namespace zelk::database {

namespace {

// Filters and Projections over the Argument and nothing else: at most one
// row passes through. The parallel road would run such a plan on this
// thread too, after cutting it into stages and building their sinks for
// that one row; the sequential executor runs it directly.
bool chain_without_scan(const compiler::PhysicalPlan& plan) {
  for (compiler::OpIndex at = plan.root; at < plan.ops.size();) {
    const compiler::PhysicalOp& op = plan.ops[at];
    if (op.is<compiler::ArgumentExec>()) return true;
    if (const auto* f = op.get_if<compiler::FilterExec>()) {
      at = f->input;
    } else if (const auto* p = op.get_if<compiler::ProjectionExec>()) {
      at = p->input;
    } else {
      return false;
    }
  }
  return false;
}

}  // namespace

StatementDeadline::StatementDeadline(std::optional<executor::Deadline> deadline) noexcept
    : previous_(executor::active_deadline()) {
  if (!previous_) executor::clear_eval_tripped();
  if (deadline) executor::set_active_deadline(deadline);
}

StatementDeadline::~StatementDeadline() {
  executor::set_active_deadline(previous_);
  if (!previous_) executor::clear_eval_tripped();
}

namespace {

Result<std::vector<executor::Row>> run_read_plan_here(const compiler::CompiledQuery& compiled,
                                                      const store::InMemoryGraph& graph,
                                                      const ParamMap& params) {
  // A plan that starts from one key probe runs straight from the probe's ids
  // when the call allows it (see key_probe_run.hpp), with the same rows.
  if (compiled.key_probe) {
    if (auto rows = executor::run_key_probe_shape(compiled, graph, params)) return std::move(*rows);
  }
  // The materializing executor, with no deadline of its own: the statement's
  // is installed around the run by the caller.
  // A LIMIT stops the run of its input once it has its rows (LimitSink),
  // so a read with a LIMIT takes the road it takes without one: a LIMIT that
  // cuts nothing costs nothing, and SKIP costs the rows it passes.
  const executor::Executor executor(graph, params);
  // Chains of scans, filters and projections take the parallel road, which
  // switches to the worker pool for large inputs and keeps the row order; a
  // chain without a scan has one row and stays on the sequential road.
  auto rows = executor::plan_is_parallel_safe(compiled) && !chain_without_scan(compiled.plan)
                  ? executor.execute_rows_parallel_safe(compiled.plan)
                  : executor::execute_compiled(executor, compiled);
  if (!rows) {
    rows.error().name_variable(compiled.variable_names);
    return std::unexpected(util::AnyError::from(std::move(rows.error())));
  }
  return std::move(*rows);
}

}  // namespace

Result<std::vector<executor::Row>> run_read_plan(const compiler::CompiledQuery& compiled,
                                                 const store::InMemoryGraph& graph,
                                                 const ParamMap& params) {
  if (auto refused = executor::chain_refusal(compiled)) {
    return std::unexpected(util::AnyError::from(std::move(*refused)));
  }
  return executor::with_chain_room(compiled.chain_depth, [&] {
    return run_read_plan_here(compiled, graph, params);
  });
}

Result<std::vector<executor::Row>> execute_mutating_optimistic(const StatementContext& context,
                                                               store::InMemoryGraph& graph) {
  auto rows = executor::execute_write_statement(graph, *context.compiled, context.params,
                                                context.deadline);
  if (!rows) return std::unexpected(util::AnyError::from(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace zelk::database
