// OPTIONAL MATCH and CALL subqueries: the rows of an outer plan joined with
// the rows of an inner plan run once per outer row, started from that row.
//
// OPTIONAL MATCH: each inner row compatible with the outer row (every slot
// both fill holds the same value, a value counting as the same as its own
// copy, NaN included) gives the outer row completed with the inner row's
// other slots; an outer row without any gives itself, its new variables set
// to Null. When the inner plan holds a write operator it is run once, apart
// (and in a read-only run fails with that operator's read-only error).
//
// CALL { ... }: every body row gives the outer row completed with the body
// row's other slots; an outer row whose body yields nothing is dropped.
// Values present in both come from the outer row.
#pragma once

#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

// Structural equality in which a Float NaN equals NaN (a value equals its
// own copy).
bool same_value(const ZelkValue& a, const ZelkValue& b) noexcept;
bool rows_compatible(const Row& outer, const Row& inner);
// The outer row completed by the inner row's slots that it does not fill.
Row join_rows(const Row& outer, const Row& inner);
// The row with each listed variable it does not hold set to Null (unnamed).
Row null_extend_optional_row(Row row, const std::vector<VarId>& new_vars);
// Joins every outer row with the inner rows computed once.
std::vector<Row> optional_match_rows(std::vector<Row> outer, const std::vector<Row>& inner,
                                     const std::vector<VarId>& new_vars);
// Whether the subtree below `index` (nested plans included) holds a write
// operator.
bool subtree_has_write(const compiler::PhysicalPlan& plan, compiler::OpIndex index);

class OptionalMatchSink final : public RowSink {
 public:
  OptionalMatchSink(PlanRunner& runner, const compiler::OptionalMatchExec& op, RowSink& down) noexcept
      : runner_(runner), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PlanRunner& runner_;
  const compiler::OptionalMatchExec& op_;
  RowSink& down_;
};

class CallSubquerySink final : public RowSink {
 public:
  CallSubquerySink(PlanRunner& runner, const compiler::CallSubqueryExec& op, RowSink& down) noexcept
      : runner_(runner), op_(op), down_(down) {}
  Step push(Row& row) override;

 private:
  PlanRunner& runner_;
  const compiler::CallSubqueryExec& op_;
  RowSink& down_;
};

}  // namespace zelk::executor
