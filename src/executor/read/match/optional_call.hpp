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

#include <optional>
#include <vector>

#include "compiler/plan/physical_op.hpp"
#include "executor/read/pipeline.hpp"
#include "executor/read/plan_runner.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

// Structural equality in which a Float NaN equals NaN (a value equals its
// own copy).
bool same_value(const ZelkValue& a, const ZelkValue& b);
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

// The variables the inner plan of an OPTIONAL MATCH binds, when each of
// its operators only adds bindings to the row it is given and reads the
// others: node scans (which check a variable the row binds), single-hop
// expansions and filters, over the argument row. None for any other plan.
// Such a plan leaves every slot the outer row fills as it was, so each of
// its rows is compatible with the outer row and holds the join already.
std::optional<std::vector<VarId>> lent_bindings(const compiler::PhysicalPlan& plan,
                                                compiler::OpIndex inner);

// The variables a CALL body binds in the row it starts from, when the body
// may start from the outer row itself: below its lowest projection (which
// makes rows of its own) only operators that add bindings to the row they
// are given (node scans, single-hop expansions, filters, UNWIND), and above
// it nothing that reads the row the body started from. None for any other
// body.
std::optional<std::vector<VarId>> lent_body_bindings(const compiler::PhysicalPlan& plan,
                                                     compiler::OpIndex inner);
// lent_body_bindings of a body that holds a projection (whose rows are rows
// of its own); none for any other body.
std::optional<std::vector<VarId>> lent_projected_body(const compiler::PhysicalPlan& plan,
                                                      compiler::OpIndex inner);

class OptionalMatchSink final : public RowSink {
 public:
  OptionalMatchSink(PlanRunner& runner, const compiler::OptionalMatchExec& op, RowSink& down)
      : runner_(runner), op_(op), down_(down), binds_(lent_bindings(runner.plan(), op.inner)) {}
  Step push(Row& row) override;

 private:
  // push() for an inner plan of lent_bindings: the inner plan runs in the
  // outer row itself, whose matches go down as they are (no copy of the
  // outer row per outer row or per match: a chain of n OPTIONAL MATCHes
  // costs O(n), not the square of the row's width); the bindings it leaves
  // are emptied again afterwards.
  Step push_lent(Row& row);

  PlanRunner& runner_;
  const compiler::OptionalMatchExec& op_;
  RowSink& down_;
  std::optional<std::vector<VarId>> binds_;
  // The variables of binds_ the current outer row leaves empty.
  std::vector<VarId> fresh_;
};

class CallSubquerySink final : public RowSink {
 public:
  // A plan this long may chain CALLs (or other operators) deep enough that
  // a copy of the row per CALL costs the square of the chain; a shorter one
  // takes the copies, which cost less per row than keeping the body's rows.
  static constexpr std::size_t kLentPlanOps = 64;

  CallSubquerySink(PlanRunner& runner, const compiler::CallSubqueryExec& op, RowSink& down)
      : runner_(runner),
        op_(op),
        down_(down),
        binds_(runner.plan().ops.size() >= kLentPlanOps ? lent_body_bindings(runner.plan(), op.inner)
                                                         : std::nullopt) {}
  Step push(Row& row) override;

 private:
  // push() for a body of lent_body_bindings: the body starts from the outer
  // row itself, and the last body row goes down in it (no copy of the
  // outer row per outer row: a chain of n CALLs costs O(n), not the square
  // of the row's width); the bindings the body left are emptied again.
  Step push_lent(Row& row);

  PlanRunner& runner_;
  const compiler::CallSubqueryExec& op_;
  RowSink& down_;
  std::optional<std::vector<VarId>> binds_;
  // The variables of binds_ the current outer row leaves empty.
  std::vector<VarId> fresh_;
  // The body's rows for the current outer row.
  std::vector<Row> bodies_;
};

}  // namespace zelk::executor
