// The row operators: WHERE (Filter), WITH/RETURN projection (with
// DISTINCT), UNWIND, and SKIP/LIMIT.
//
// Each comes in two forms: a sink of the push pipeline (pipeline.hpp), which
// the read executor chains, and a function over a whole row vector, which
// consumes the vector and returns the new one or the first error (for
// callers that hold rows, such as the write executor). Both evaluate every
// expression through the error channel: an evaluation error ends the
// operator with that error ("query deadline exceeded" as QueryTimeout,
// anything else as RuntimeError), and no partial result is returned.
//
// Filter, projection and unwind check the installed deadline before every
// input row.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/aggregate/group_key.hpp"
#include "executor/read/fast_expr.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

using analyzer::ResolvedProjection;

template <class T>
using ExecResult = std::expected<T, ExecutorError>;

// Keeps the rows whose predicate is neither Null nor false.
class FilterSink final : public RowSink, private NodeInput {
 public:
  FilterSink(PipelineContext& ctx, const ResolvedExpr& predicate, RowSink& down)
      : ctx_(ctx),
        predicate_(predicate),
        down_(down),
        fast_(FastPredicate::compile(predicate, ctx.eval, ctx.graph_fixed)) {}
  Step push(Row& row) override;
  void expect_rows(std::size_t n) override { down_.expect_rows(n); }
  // Takes nodes when the sink below does and the predicate has a
  // precompiled form; a node that passes goes down as a node. The
  // predicate reads one row kept for the purpose, rebound to each node.
  NodeInput* node_input(VarId var) override;
  // Whether every row binding `var` to a live node passes (see
  // FastPredicate::true_for_every_live_node).
  bool passes_every_live_node(VarId var) const noexcept {
    return fast_ && fast_->true_for_every_live_node(var);
  }
  // See FastPredicate::assume_live.
  void assume_live(VarId var) noexcept {
    if (fast_) fast_->assume_live(var);
  }

 private:
  Step push_node(std::uint64_t id) override;

  PipelineContext& ctx_;
  const ResolvedExpr& predicate_;
  RowSink& down_;
  std::optional<FastPredicate> fast_;  // the predicate's precompiled form
  // Taking nodes: the variable, the sink below as a NodeInput, whether the
  // predicate holds for every live node, whether its precompiled form
  // takes node ids (FastPredicate::take_nodes), and the row the general
  // evaluator reads.
  struct NodeRoad {
    VarId var;
    NodeInput* down = nullptr;
    bool every_node = false;
    bool by_id = false;
    Row row;
  };
  std::optional<NodeRoad> node_road_;
};

// Remembers the rows seen (by the keys of their filled slots, in slot order,
// names and variable ids left out) and answers whether a row is new.
class DistinctRows {
 public:
  bool insert(const Row& row);

 private:
  std::unordered_set<GroupKeyList, GroupKeyListHash> seen_;
};

// The column names an operator gives the rows it names, one after
// another. Each row counts a reference on every name it carries, each time
// it is named, copied and released; with the plan's own names, threads
// running one cached plan at once would all count on the same words, row
// after row, and each run would pay for the others'. So the first
// kPlanNameRows rows take the plan's names (a small statement makes no
// copies), and the rows after them names of this operator's own, copied
// once.
class RowNames {
 public:
  static constexpr std::uint32_t kPlanNameRows = 16;

  // With `copy_at_once`, every row takes the copies (an operator that runs
  // beside others of the same plan, as on worker threads).
  explicit RowNames(std::span<const ResolvedProjection> items, bool copy_at_once = false)
      : items_(items) {
    if (copy_at_once) {
      rows_ = kPlanNameRows + 1;
      copy_names();
    }
  }
  // Called once per row named, before its names are read.
  void next_row() {
    if (rows_ <= kPlanNameRows && ++rows_ > kPlanNameRows) copy_names();
  }
  // The name of item i (null when it has none).
  const ColumnName& operator[](std::size_t i) const noexcept {
    return own_.empty() ? items_[i].name : own_[i];
  }

 private:
  void copy_names();

  std::span<const ResolvedProjection> items_;
  std::vector<ColumnName> own_;
  std::uint32_t rows_ = 0;
};

// WITH and RETURN: a fresh row of the items (or, with include_existing, the
// input row with the items added), then DISTINCT when asked.
class ProjectionSink final : public RowSink {
 public:
  // With `apply_distinct` false, a DISTINCT projection passes every row
  // (its caller applies DISTINCT itself). Rows are named as RowNames says;
  // with `private_names` (sinks running side by side on worker threads)
  // with copies of the sink's own from the first row on.
  ProjectionSink(PipelineContext& ctx, const compiler::ProjectionExec& op, RowSink& down,
                 bool apply_distinct = true, bool private_names = false);
  Step push(Row& row) override;
  void expect_rows(std::size_t n) override { down_.expect_rows(n); }

 private:
  // Stores item i of the projection into `target`, reading `source`.
  std::optional<ExecutorError> project(std::size_t i, Row& target, const Row& source);

  PipelineContext& ctx_;
  const compiler::ProjectionExec& op_;
  RowSink& down_;
  std::optional<DistinctRows> distinct_;
  bool apply_distinct_;
  std::vector<std::optional<FastValue>> fast_;  // per item: its precompiled form
  RowNames names_;
};

// The value of a Parameter expression read in place (the shared Null when
// the parameter is absent); null for any other expression. UNWIND over a
// parameter reads its list through this: the list (a bulk load's whole
// batch) is never copied, only each element into its row.
const ZelkValue* lent_parameter(const ResolvedExpr& expr, const EvalContext& ctx) noexcept;

// One row per element of the list (one row for a value that is not a list,
// none for Null), the element under the alias.
class UnwindSink final : public RowSink {
 public:
  UnwindSink(PipelineContext& ctx, const compiler::UnwindExec& op, RowSink& down) noexcept
      : ctx_(ctx), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PipelineContext& ctx_;
  const compiler::UnwindExec& op_;
  RowSink& down_;
};

// Passes rows skip .. skip + limit - 1 of its input (counted from 0) and
// drops the others. Once it has seen the last row it needs it stops the
// run below it, as the pull road's limit stops pulling: its push answers
// Stop with no error in the context, and whoever runs its input (run_limit)
// takes that stop for the input's end when finished() holds.
class LimitSink final : public RowSink {
 public:
  LimitSink(std::uint64_t skip, std::uint64_t limit, RowSink& down) noexcept
      : skip_(skip),
        limit_(limit),
        end_(limit > ~std::uint64_t{0} - skip ? ~std::uint64_t{0} : skip + limit),
        down_(down) {}
  Step push(Row& row) override;
  void expect_rows(std::size_t n) override {
    down_.expect_rows(static_cast<std::size_t>(std::min<std::uint64_t>(n, limit_)));
  }
  // Every row it passes has been seen (with LIMIT 0 and no SKIP, from the
  // start: its input need not run).
  bool finished() const noexcept { return seen_ >= end_; }

 private:
  std::uint64_t skip_;
  std::uint64_t limit_;
  // skip + limit, saturated.
  std::uint64_t end_;
  std::uint64_t seen_ = 0;
  RowSink& down_;
};

// Stores the value of one item in `target`, reading `source`, under `name`
// (the item's name, or a copy of it). A bare variable whose slot is
// filled is taken without evaluation (a shared value is shared).
std::optional<ExecutorError> project_item(Row& target, const Row& source,
                                          const ResolvedProjection& item, const ColumnName& name,
                                          const EvalContext& ctx);
inline std::optional<ExecutorError> project_item(Row& target, const Row& source,
                                                 const ResolvedProjection& item,
                                                 const EvalContext& ctx) {
  return project_item(target, source, item, item.name, ctx);
}
// The same with one row as source and target (a later item of an
// include_existing projection reads what earlier items stored).
std::optional<ExecutorError> project_item_in_place(Row& row, const ResolvedProjection& item,
                                                   const ColumnName& name, const EvalContext& ctx);

ExecResult<std::vector<Row>> filter_rows_checked(std::vector<Row> rows,
                                                 const ResolvedExpr& predicate,
                                                 const EvalContext& ctx);
ExecResult<std::vector<Row>> project_rows_checked(std::vector<Row> rows,
                                                  const compiler::ProjectionExec& op,
                                                  const EvalContext& ctx);
ExecResult<std::vector<Row>> unwind_rows(std::vector<Row> rows, const compiler::UnwindExec& op,
                                         const EvalContext& ctx);
ExecResult<std::vector<Row>> limit_rows(std::vector<Row> rows, const compiler::LimitExec& op,
                                        const EvalContext& ctx);

// The skip and limit counts of a Limit operator: the LIMIT is evaluated
// first and its error wins; absent expressions give skip 0 and no limit.
struct RowCounts {
  std::uint64_t skip = 0;
  std::optional<std::uint64_t> limit;
};
ExecResult<RowCounts> eval_limit_counts(const compiler::LimitExec& op, const EvalContext& ctx);

// The SKIP and LIMIT counts of the statement. A count that reads a
// variable refuses the statement (count_reads_variable), whatever its
// value. Those that read no variable (a literal, a parameter, an
// expression of them) are evaluated as their operators evaluate them, so
// that the first bad one fails the statement before any part produces a
// row or writes anything, whatever the road:
// with UNION parts every such count (the main part first, then the parts in
// order; in a plan from its root down, an operator's input before the
// subquery it runs); in a statement of one part those of its subquery
// plans, since its own chain checks its counts as each operator starts.
ExecResult<void> check_statement_counts(const compiler::CompiledQuery& query,
                                        const EvalContext& ctx);

// A SKIP or LIMIT count, evaluated once against an empty row: a
// non-negative Int, or a finite whole Float that is not negative (converted,
// saturating at the Int range); anything else fails with
// "{clause} expects a non-negative integer, got {describe_count}".
ExecResult<std::uint64_t> eval_row_count(std::string_view clause, const ResolvedExpr& expr,
                                         const EvalContext& ctx);
// The refusal of a statement whose SKIP or LIMIT count reads a variable,
// named from `names` (the statement's variable names by VarId):
// "{clause} cannot read a variable (`{name}`): SKIP and LIMIT take literals
// and parameters, such as `{clause} 10` or `{clause} ${name}`".
ExecutorError count_reads_variable(const analyzer::CountVariableRead& read,
                                   const std::vector<std::string>& names);
// "null", an Int in decimal, a Float in its shortest plain text, else the
// kind word.
std::string describe_count(const ZelkValue& value);

// Keeps the first of each group of rows whose filled slots have equal keys.
std::vector<Row> dedup_rows_by_vars(std::vector<Row> rows);

}  // namespace zelk::executor
