// Relationship uniqueness within one MATCH pattern, as the expansions test
// it (compiler::RelUniqueness): a row passes when the relationship an
// expansion bound (one, or the list of a variable-length step) shares no
// relationship with those its pattern expanded before it, read from the
// row's slots. A slot before it that is empty or Null fails the row, as
// the comparison `r <> s` of two relationships does when one is Null.
//
// The single-hop expansions test the relationship id of each step before
// they bind it; the variable-length ones and the expansions that arrive by
// other roads pass their rows through a UniqueRelSink (push) or a
// UniqueRelSource (pull).
#pragma once

#include <cstdint>

#include "compiler/plan/physical_op.hpp"
#include "executor/pull/source.hpp"
#include "executor/read/pipeline.hpp"

namespace zelk::executor {

// Whether the relationship `rel_id` differs from every relationship the
// row binds in the earlier slots that `unique` names.
bool rel_id_unique_in_row(const Row& row, const compiler::RelUniqueness& unique,
                          std::uint64_t rel_id);

// Whether the row's value of the expansion's relationship (a relationship
// or a list of them) shares none with the earlier slots.
bool rel_unique_in_row(const Row& row, const compiler::ExpandExec& op);

// Passes on the rows that keep the expansion's uniqueness.
class UniqueRelSink final : public RowSink {
 public:
  UniqueRelSink(const compiler::ExpandExec& op, RowSink& down) noexcept : op_(op), down_(down) {}
  Step push(Row& row) override {
    if (!rel_unique_in_row(row, op_)) return Step::Kept;
    return down_.push(row);
  }

 private:
  const compiler::ExpandExec& op_;
  RowSink& down_;
};

// Yields the rows of `input` that keep the expansion's uniqueness. The
// plan must outlive the cursor.
class UniqueRelSource final : public RowSource {
 public:
  UniqueRelSource(RowSourcePtr input, const compiler::ExpandExec& op) noexcept
      : input_(std::move(input)), op_(op) {}
  PullResult next_row(Row& out) override;

 private:
  RowSourcePtr input_;
  const compiler::ExpandExec& op_;
};

}  // namespace zelk::executor
