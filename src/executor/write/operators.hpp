// The operators of the write executor (internal to executor/write). Each
// runs its inputs through MutableExecutor::execute_node and returns its
// rows, or the first error.
#pragma once

#include <utility>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/profile.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/write/mutable_executor.hpp"
#include "executor/write/write_support.hpp"

namespace zelk::executor {

using RowsResult = WriteValue<std::vector<Row>>;

// Whether the input below a write operator can be pulled row by row while
// the operator changes the graph: a chain of UNWIND, projections, filters
// and SKIP/LIMIT over Argument. These hold nothing of the store between
// rows, so a change made for one row cannot disturb the production of the
// next (scans and expansions walk the store's lists, and are materialized
// first instead).
bool input_streams(const compiler::PhysicalPlan& plan, compiler::OpIndex input);

// The input mode of CREATE, MERGE, SET and REMOVE: process(row) ->
// WriteResult runs on every input row in order, each row completely before
// the next, and the processed rows are the operator's rows (none are kept
// when `keep` is false: the statement drops them). A streaming input is
// pulled row by row (through metered cursors when the statement is
// profiled); any other input is materialized first.
template <class F>
RowsResult process_input_rows(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                              compiler::OpIndex input, bool keep, F&& process) {
  std::vector<Row> out;
  if (input_streams(plan, input)) {
    auto consume = [&](Row& row) -> WriteResult {
      if (auto tick = row_tick(); !tick) return tick;
      if (auto done = process(row); !done) return done;
      if (keep) out.push_back(std::move(row));
      return {};
    };
    if (current_collector() != nullptr) {
      auto cursor = ex.open_metered(plan, input, ex.argument_row());
      if (!cursor) return std::unexpected(std::move(cursor.error()));
      for (Row row;; row = Row()) {
        PullResult pulled = (*cursor)->next_row(row);
        if (!pulled) return std::unexpected(std::move(pulled.error()));
        if (!*pulled) return out;
        if (auto done = consume(row); !done) return std::unexpected(std::move(done.error()));
      }
    }
    PipelineContext ctx(ex.graph(), ex.params());
    PlanRunner runner(ctx, plan);
    FunctionSink sink([&](Row& row) -> Step {
      if (auto done = consume(row); !done) return ctx.fail(std::move(done.error()));
      return Step::Taken;
    });
    const std::optional<Row>& argument = ex.argument_row();
    if (runner.run(input, argument ? *argument : Row(), sink) == Step::Stop && ctx.error) {
      return std::unexpected(std::move(*ctx.error));
    }
    return out;
  }
  auto rows = ex.execute_node(plan, input);
  if (!rows) return rows;
  for (Row& row : *rows) {
    if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
    if (auto done = process(row); !done) return std::unexpected(std::move(done.error()));
  }
  if (!keep) rows->clear();
  return rows;
}

RowsResult exec_create(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::CreateExec& op, bool keep);
RowsResult exec_merge(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::MergeExec& op, bool keep);
RowsResult exec_set(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::SetExec& op, bool keep);
RowsResult exec_remove(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::RemoveExec& op, bool keep);
RowsResult exec_delete(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                       const compiler::DeleteExec& op);
RowsResult exec_foreach(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                        const compiler::ForeachExec& op);
RowsResult exec_call_subquery(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                              const compiler::CallSubqueryExec& op);

// A read operator whose input holds a write operator: the input's rows are
// produced first (writes and all), then the operator runs over them.
RowsResult exec_read_over_writes(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                                 compiler::OpIndex index);

}  // namespace zelk::executor
