// The push pipeline under the read executor.
//
// The read executor's contract is materializing: an operator yields all of
// its rows or one error, and a run returns every result row or the first
// error. Inside, rows are pushed one at a time from the operator that makes
// them up through the operators above it, and only operators that need their
// whole input (sorting, grouping, the top-level result) hold rows. A scan
// feeding a filter feeding a count therefore never holds more than one row.
//
// A RowSink receives rows. push() lends the row: the sink reads it and may
// change it or move its contents away, and answers
//   Kept   the row is exactly as it was lent (the producer may lend it again),
//   Taken  the row was changed or moved from (the producer must rebuild it),
//   Stop   the run ends; the error, if any, is in the context.
// Producers keep a working copy of their input row and rebind only the slots
// they own, so a row that nobody takes costs one copy per input row, not one
// per output row.
//
// PipelineContext carries what every operator of one run reads (the graph,
// the parameters) and the run's first error. One context per run and thread.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "executor/errors.hpp"
#include "executor/eval/deadline.hpp"
#include "executor/eval/eval.hpp"
#include "executor/eval/subquery_cache.hpp"
#include "executor/value/row.hpp"

namespace zelk::store {
class InMemoryGraph;
}  // namespace zelk::store

namespace zelk::executor {

enum class Step : std::uint8_t { Kept, Taken, Stop };

struct PipelineContext {
  PipelineContext(const store::InMemoryGraph& g, const ParamMap& p) noexcept
      : graph(g), params(p), eval{g, p} {}
  PipelineContext(const PipelineContext&) = delete;
  PipelineContext& operator=(const PipelineContext&) = delete;

  const store::InMemoryGraph& graph;
  const ParamMap& params;
  EvalContext eval;
  // The values of the run's row-independent subqueries, kept once the graph
  // is known to stay as it is (fix_graph, keep_subquery_values).
  SubqueryCache subqueries;
  // The first error of the run.
  std::optional<ExecutorError> error;
  // The graph stays as it is for as long as the run's operators live (a
  // read executor run): operators may rely on counts read when they start.
  bool graph_fixed = false;
  // Nodes, their labels and their properties stay as they are for the run:
  // in a read executor run (graph_fixed), or under a write that only adds
  // relationships. A key scan's exact answer then still holds when its rows
  // reach the operators above it.
  bool nodes_fixed = false;
  bool node_reads_fixed() const noexcept { return graph_fixed || nodes_fixed; }

  // The run reads a graph that nothing writes while the context lives
  // (graph_fixed), and keeps the values of its row-independent subqueries.
  void fix_graph() noexcept {
    graph_fixed = true;
    keep_subquery_values();
  }
  // Keeps the values of row-independent subqueries, for a context whose
  // graph stays as it is without the other promises of graph_fixed.
  void keep_subquery_values() noexcept { eval.subqueries = &subqueries; }

  Step fail(ExecutorError e) {
    if (!error) error = std::move(e);
    return Step::Stop;
  }
  // An evaluation message as the run's error (QueryTimeout for the deadline
  // message, RuntimeError otherwise).
  Step fail_eval(std::string message) { return fail(from_eval(std::move(message))); }
  // Fails with QueryTimeout when the installed deadline has passed or the
  // tripped flag is set; reads the clock only while a deadline is installed.
  bool deadline_hit() {
    if (!active_deadline() && !eval_tripped()) return false;
    if (!deadline_passed()) return false;
    fail(ExecutorError::query_timeout());
    return true;
  }
  // Counts one step of a walk (expansion, variable-length paths) and, on
  // every 256th step of the thread, reads the clock; true when the run must
  // stop for its deadline (the error is then set).
  bool walk_tick() {
    if (eval_tick()) return false;
    fail(ExecutorError::query_timeout());
    return true;
  }
  // Evaluates with the error channel: the value, or nothing with the error
  // set.
  std::optional<ZelkValue> eval_checked(const ResolvedExpr& expr, const Row& row) {
    auto v = eval_expr_result(expr, row, eval);
    if (!v) {
      fail_eval(std::move(v.error()));
      return std::nullopt;
    }
    return std::move(*v);
  }
};

// Takes, instead of a row that binds one variable to a live node and
// nothing else (a scan's row over an empty input), the node's id alone:
// push_node(id) answers as push() of that row would, without the row being
// built or read.
class NodeInput {
 public:
  virtual ~NodeInput() = default;
  virtual Step push_node(std::uint64_t id) = 0;
};

class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual Step push(Row& row) = 0;
  // At most this many rows are about to arrive (an operator that holds its
  // rows tells before it pushes them, so that a collector sizes once).
  virtual void expect_rows(std::size_t /*n*/) {}
  // This sink as a NodeInput for rows binding only `var`, or null when it
  // takes rows only. The answer holds for the sink's lifetime.
  virtual NodeInput* node_input(VarId /*var*/) { return nullptr; }
};

// Collects every row it is given, in order.
class VectorSink final : public RowSink {
 public:
  explicit VectorSink(std::vector<Row>& out) noexcept : out_(out) {}
  Step push(Row& row) override {
    out_.push_back(std::move(row));
    return Step::Taken;
  }
  void expect_rows(std::size_t n) override { reserve_more(out_, n); }

 private:
  std::vector<Row>& out_;
};

// Drops every row (runs an input for its errors only).
class DiscardSink final : public RowSink {
 public:
  Step push(Row&) override { return Step::Kept; }
};

// Calls a callable with each row: f(Row&) -> Step.
template <class F>
class FunctionSink final : public RowSink {
 public:
  explicit FunctionSink(F f) : f_(std::move(f)) {}
  Step push(Row& row) override { return f_(row); }

 private:
  F f_;
};

// The copy of a producer's input row that it lends downstream, rebuilt only
// after a consumer took it.
class WorkingRow {
 public:
  explicit WorkingRow(const Row& base) noexcept : base_(&base) {}
  Row& get() {
    if (!fresh_) {
      row_ = *base_;
      fresh_ = true;
    }
    return row_;
  }
  // Records what the consumer answered.
  void after(Step step) noexcept {
    if (step == Step::Taken) fresh_ = false;
  }

 private:
  const Row* base_;
  Row row_;
  bool fresh_ = false;
};

// Lends every row of a vector (consumed) to a sink; Stop on the first stop.
inline Step push_all(std::vector<Row>& rows, RowSink& sink) {
  for (Row& row : rows) {
    if (sink.push(row) == Step::Stop) return Step::Stop;
  }
  return Step::Kept;
}

}  // namespace zelk::executor
