// The projection cursors of WITH and RETURN, and UNWIND.
//
// ProjectionSource: per input row, a fresh row of the items (or, with
// include_existing, the input row with the items added, each item seeing
// those before it), named as RowNames says. A plain variable bound in the
// row is copied (a large value shared); any other item is evaluated, and an
// evaluation error fails the statement. DistinctSource wraps it for
// DISTINCT: the first row of each set of rows whose filled slots hold
// values of equal grouping keys, in input order.
//
// UnwindSource: per input row, one row per element of the list (lazily,
// one per pull), the element under the alias; a value that is not a list
// gives one row binding it, Null and the empty list none.
#pragma once

#include <cstddef>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

class ProjectionSource final : public RowSource {
 public:
  ProjectionSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                   const compiler::ProjectionExec& op) noexcept
      : input_(std::move(input)), env_(graph, std::move(params)), op_(op),
        names_(op.items) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::ProjectionExec& op_;
  RowNames names_;
  Row in_;
};

class DistinctSource final : public RowSource {
 public:
  explicit DistinctSource(RowSourcePtr projection) noexcept : input_(std::move(projection)) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  DistinctRows seen_;
};

class UnwindSource final : public RowSource {
 public:
  UnwindSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
               const compiler::UnwindExec& op) noexcept
      : input_(std::move(input)), env_(graph, std::move(params)), op_(op) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::UnwindExec& op_;
  Row current_;
  ZelkValue::List items_;
  // The list being unwound: items_, or a parameter's list read in place.
  const ZelkValue::List* list_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace zelk::executor
