// The read executor: runs a reading plan against one graph version and
// returns all of its rows, or the first error.
//
// Entry points:
//   Executor::execute_rows(plan)        a whole plan: deadline handling, the
//                                       error slot emptied, rows hydrated;
//   execute_compiled(executor, query)   the main plan and every UNION part,
//                                       de-duplicated unless all are ALL;
//   Executor::execute_node(plan, i)     one operator and its inputs, rows
//                                       not hydrated (nested plans, callers
//                                       that combine rows themselves);
//   Executor::execute_rows_parallel_safe  the parallel road for plans of
//                                       scans, filters and projections
//                                       (parallel.hpp).
// The executor owns nothing: the graph version and the parameters must
// outlive it. It never changes the graph; a plan holding a write operator
// fails at that operator with its read-only error ("... (CREATE at plan node
// 3)"). Evaluation errors anywhere fail the statement with their message;
// no partial result is returned.
//
// Inside, operators are chained as a push pipeline (pipeline.hpp), so rows
// are held only where an operator needs its whole input. When several
// operators would fail, the error met first in row order is reported.
//
// Deadlines: execute_rows installs the executor's deadline for the run (an
// executor without one leaves an enclosing deadline in force) and fails with
// QueryTimeout ("query deadline exceeded") once it has passed; operators
// check it per row, walks every 256 steps.
#pragma once

#include <expected>
#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/errors.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval.hpp"
#include "executor/value/row.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

class RowSink;

class Executor {
 public:
  Executor(const store::InMemoryGraph& graph, const ParamMap& params,
           std::optional<Deadline> deadline = std::nullopt) noexcept
      : graph(graph), params(params), deadline(deadline) {}

  std::expected<std::vector<Row>, ExecutorError> execute_rows(
      const compiler::PhysicalPlan& plan) const;
  std::expected<std::vector<Row>, ExecutorError> execute_node(const compiler::PhysicalPlan& plan,
                                                             compiler::OpIndex index) const;
  // The rows of an operator run from `argument` (what Argument yields and
  // what scans without an input start from).
  std::expected<std::vector<Row>, ExecutorError> execute_node_from(
      const compiler::PhysicalPlan& plan, compiler::OpIndex index, const Row& argument) const;

  // The parallel road (parallel.cpp).
  std::expected<std::vector<Row>, ExecutorError> execute_rows_parallel_safe(
      const compiler::PhysicalPlan& plan) const;
  std::expected<std::vector<Row>, ExecutorError> execute_node_parallel_safe(
      const compiler::PhysicalPlan& plan, compiler::OpIndex index) const;

  [[nodiscard]] std::optional<ExecutorError> hydrate_row(Row& row) const;
  ZelkValue hydrate_value(ZelkValue value) const;

  const store::InMemoryGraph& graph;
  const ParamMap& params;
  std::optional<Deadline> deadline;
};

// Whether hydrate_row would hand the row back as it is, by a test that never
// errs the other way: every filled slot is named, held inline, and of a kind
// that can hold no node or relationship (not a node, relationship, list or
// map). Rows it does not clear go through hydrate_row; rows it clears skip
// the moves in and out of that call.
bool row_is_plainly_hydrated(const Row& row) noexcept;

// Runs a compiled statement: the main plan, then each UNION part in order,
// rows appended; the first failure is the result. When at least one UNION
// part is not ALL, the whole result goes through dedup_rows.
std::expected<std::vector<Row>, ExecutorError> execute_compiled(
    const Executor& executor, const compiler::CompiledQuery& query);

// Whether the read executor's parallel road may run the plan: no UNION
// parts, and from the root a chain of Filter and Projection operators ending
// in Argument, NodeScan, NodeByLabelScan or NodeByPropertyScan, whose inputs
// follow the same rule.
bool plan_is_parallel_safe(const compiler::CompiledQuery& query);

// Installs a run's deadline and restores the thread's deadline state
// afterwards (the statement roads' rule: a run that starts without an
// installed deadline clears the tripped flag at both ends).
class RunDeadlineScope {
 public:
  explicit RunDeadlineScope(std::optional<Deadline> deadline) noexcept;
  ~RunDeadlineScope();
  RunDeadlineScope(const RunDeadlineScope&) = delete;
  RunDeadlineScope& operator=(const RunDeadlineScope&) = delete;

 private:
  std::optional<Deadline> saved_;
};

}  // namespace zelk::executor
