// CallSubquerySource: CALL { ... }. For each outer row the body plan is
// built anew and pulled lazily; each body row gives the outer row completed
// with the body row's other slots (values present in both come from the
// outer row). An outer row whose body yields nothing gives nothing. The
// body is metered under its own operator indexes and checked against the
// deadline like the outer tree.
//
// Lent mode (below its first projection the body only adds bindings to the
// row it starts from: lent_body_bindings, optional_call.hpp): the body runs
// in place in the outer row (source.hpp) and its rows are rows of its own.
// Each body row waits while the body is pulled once more: when another
// follows, it goes out joined in a copy of the outer row; the last one is
// joined in the outer row itself. A chain of CALLs over single body rows
// then copies no row, where a copy per CALL would cost the square of the
// chain's length. Otherwise the body is seeded with a copy of the outer
// row (its leaf yields the row, so the body sees every outer binding).
#pragma once

#include <optional>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/pull/nested/lent_plan.hpp"

namespace zelk::executor {

class CallSubquerySource final : public RowSource {
 public:
  CallSubquerySource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                     const compiler::PhysicalPlan& plan, const compiler::CallSubqueryExec& op);
  ~CallSubquerySource() override;
  PullResult next_row(Row& out) override;

 private:
  PullResult next_lent(Row& out);

  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  SharedParams params_;
  const compiler::PhysicalPlan& plan_;
  const compiler::CallSubqueryExec& op_;
  // Lent mode: the body over the current row.
  std::optional<LentPlan> lent_;

  Row current_;
  RowSourcePtr body_;
  Row body_row_;
  // Lent mode: the body row not yet handed out.
  Row pending_;
};

}  // namespace zelk::executor
