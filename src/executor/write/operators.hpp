// The operators of the write executor (internal to executor/write). Each
// runs its inputs through MutableExecutor::execute_node and returns its
// rows, or the first error.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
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

// Whether CREATE may pull its input row by row although the input reads the
// store: the input is a chain of UNWIND, projections, filters, SKIP/LIMIT,
// key scans (NodeByPropertyScan) and id seeks over Argument, whose
// expressions read only row values, parameters and properties (no function
// call, no pattern, no subquery), and every node of the pattern is bound by
// one of those scans or seeks, so the CREATE adds relationships only. What
// the input reads (nodes, their labels and properties) is then the same
// before and after each row's CREATE, and each row is the row the input
// would have yielded had it run first. The statement keeps the errors of the
// materialized road: an input error wins over a CREATE error of an earlier
// row (the input is read to its end after a CREATE error).
bool create_streams_over_node_reads(const compiler::PhysicalPlan& plan,
                                    const compiler::CreateExec& op);

// How a write operator receives its input.
enum class InputRoad : std::uint8_t {
  // Run whole (execute_node) before the first row is processed.
  Materialized,
  // Pulled row by row; the first error, of the input or of processing, ends
  // the operator.
  Streamed,
  // Pulled row by row over the reads create_streams_over_node_reads admits;
  // an error of processing waits for the end of the input, whose own error
  // wins. Materialized when the statement is profiled.
  StreamedOverNodeReads,
};
inline InputRoad input_road(const compiler::PhysicalPlan& plan, compiler::OpIndex input) {
  return input_streams(plan, input) ? InputRoad::Streamed : InputRoad::Materialized;
}

// expand_input_rows' road for an input pulled row by row.
template <class F>
[[gnu::noinline]] RowsResult stream_input_rows(MutableExecutor& ex,
                                               const compiler::PhysicalPlan& plan,
                                               compiler::OpIndex input, InputRoad road, bool keep,
                                               F& process) {
  std::vector<Row> out;
  std::vector<Row>* const kept = keep ? &out : nullptr;
  const bool profiled = current_collector() != nullptr;
  // The first processing error of a road that reads on after it.
  std::optional<ExecutorError> failed;
  const bool read_on = road == InputRoad::StreamedOverNodeReads;
  auto consume = [&](Row& row) -> WriteResult {
    if (failed) return {};
    WriteResult done = row_tick();
    if (done) done = process(row, kept);
    if (!done) {
      if (!read_on) return done;
      failed = std::move(done.error());
    }
    return {};
  };
  if (profiled) {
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
  // Over node reads the CREATE changes no node, label or property.
  ctx.nodes_fixed = read_on;
  PlanRunner runner(ctx, plan);
  FunctionSink sink([&](Row& row) -> Step {
    if (auto done = consume(row); !done) return ctx.fail(std::move(done.error()));
    return Step::Taken;
  });
  const std::optional<Row>& argument = ex.argument_row();
  if (runner.run(input, argument ? *argument : Row(), sink) == Step::Stop && ctx.error) {
    return std::unexpected(std::move(*ctx.error));
  }
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

// The input mode of CREATE, MERGE, SET and REMOVE: process(row, out) ->
// WriteResult runs on every input row in order, each row completely before
// the next, and appends the rows it makes of that row to `out` (null when
// the statement drops them: `keep` is false); these are the operator's
// rows, in input order. A streaming input is pulled row by row (through
// metered cursors when the statement is profiled); any other input is
// materialized first, through execute_node: the road a chain of writing
// operators recurses by, kept to a small frame.
template <class F>
RowsResult expand_input_rows(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                             compiler::OpIndex input, InputRoad road, bool keep, F&& process) {
  if (road == InputRoad::StreamedOverNodeReads && current_collector() != nullptr) {
    road = InputRoad::Materialized;
  }
  if (road != InputRoad::Materialized) return stream_input_rows(ex, plan, input, road, keep, process);
  auto rows = ex.execute_node(plan, input);
  if (!rows) return rows;
  std::vector<Row> out;
  std::vector<Row>* const kept = keep ? &out : nullptr;
  if (keep) out.reserve(rows->size());
  for (Row& row : *rows) {
    if (auto tick = row_tick(); !tick) return std::unexpected(std::move(tick.error()));
    if (auto done = process(row, kept); !done) return std::unexpected(std::move(done.error()));
  }
  return out;
}

// expand_input_rows for an operator that makes one row of each input row:
// process(row) -> WriteResult changes the row in place.
template <class F>
RowsResult process_input_rows(MutableExecutor& ex, const compiler::PhysicalPlan& plan,
                              compiler::OpIndex input, InputRoad road, bool keep, F&& process) {
  return expand_input_rows(ex, plan, input, road, keep,
                           [&](Row& row, std::vector<Row>* out) -> WriteResult {
                             WriteResult done = process(row);
                             if (done && out != nullptr) out->push_back(std::move(row));
                             return done;
                           });
}

// The refusal of a Null property value in what a MERGE creates, naming the
// key and showing the node (by its labels) or the relationship (by its type
// and direction) with that key: "cannot merge the following node because of
// null property value for 'id': (:Tag {id: null})".
ExecutorError merge_null_property_error(const compiler::LabelGroups& labels, std::string_view key);
ExecutorError merge_null_property_error(const analyzer::ResolvedRel& rel, std::string_view key);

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
