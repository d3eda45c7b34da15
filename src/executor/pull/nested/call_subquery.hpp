// CallSubquerySource: CALL { ... }. For each outer row the body plan is
// built anew, seeded with a copy of the row (its leaf yields the row, so the
// body sees every outer binding), and pulled lazily; each body row gives the
// outer row completed with the body row's other slots (values present in
// both come from the outer row). An outer row whose body yields nothing
// gives nothing. The body is metered under its own operator indexes and
// checked against the deadline like the outer tree.
#pragma once

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"

namespace zelk::executor {

class CallSubquerySource final : public RowSource {
 public:
  CallSubquerySource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                     const compiler::PhysicalPlan& plan,
                     const compiler::CallSubqueryExec& op) noexcept
      : input_(std::move(input)), graph_(graph), params_(std::move(params)), plan_(plan), op_(op) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const store::InMemoryGraph& graph_;
  SharedParams params_;
  const compiler::PhysicalPlan& plan_;
  const compiler::CallSubqueryExec& op_;

  Row current_;
  RowSourcePtr body_;
  Row body_row_;
};

}  // namespace zelk::executor
