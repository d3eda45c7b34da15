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
// gives one row binding it, Null and the empty list none. The last element
// takes the row itself. Built in place (a nested plan run in a lent row,
// source.hpp), it binds the alias in the row it is pulled into and empties
// it again before it pulls its input.
//
// A ProjectionSource built as the first projection of a nested plan run in
// a lent row pulls its input into that row (its rows are rows of its own).
#pragma once

#include <cstddef>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/cursor_support.hpp"
#include "executor/read/row_ops.hpp"

namespace zelk::executor {

class ProjectionSource final : public RowSource {
 public:
  // `lent_input`, when given, is the row the input is pulled into (it must
  // outlive the cursor).
  ProjectionSource(RowSourcePtr input, const store::InMemoryGraph& graph, SharedParams params,
                   const compiler::ProjectionExec& op, Row* lent_input = nullptr) noexcept
      : input_(std::move(input)), env_(graph, std::move(params)), op_(op),
        names_(op.items), in_(lent_input != nullptr ? *lent_input : own_in_) {}
  ProjectionSource(const ProjectionSource&) = delete;
  ProjectionSource& operator=(const ProjectionSource&) = delete;
  PullResult next_row(Row& out) override;
  bool restart() noexcept override { return input_->restart(); }

 private:
  // Whether the row's filled slots are exactly the items' columns.
  bool holds_only_items(const Row& row) const noexcept;

  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::ProjectionExec& op_;
  RowNames names_;
  Row own_in_;
  Row& in_;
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
               const compiler::UnwindExec& op, bool in_place = false) noexcept
      : input_(std::move(input)), env_(graph, std::move(params)), op_(op), in_place_(in_place) {}
  PullResult next_row(Row& out) override;
  // Ended, it holds no list and no binding of its alias.
  bool restart() noexcept override {
    return list_ == nullptr && !bound_here_ && input_->restart();
  }

 private:
  RowSourcePtr input_;
  EvalEnv env_;
  const compiler::UnwindExec& op_;
  bool in_place_;
  // In place: the alias is bound in the row by this cursor.
  bool bound_here_ = false;
  Row current_;
  ZelkValue::List items_;
  // The list being unwound: items_, or a parameter's list read in place.
  const ZelkValue::List* list_ = nullptr;
  std::size_t at_ = 0;
};

}  // namespace zelk::executor
