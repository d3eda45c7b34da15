// RowSource: the pull cursor every operator of the pull pipeline becomes.
//
// A cursor hands out the rows of one plan operator one at a time. Each call
// of next_row has exactly one of three outcomes:
//   true   a row was written into `out` (whatever `out` held is replaced);
//   false  the end of the rows (`out` is left as it was);
//   error  an ExecutorError; the statement fails with it.
// A caller stops pulling a cursor once it has returned the end or an error.
// Cursors own their input cursors and drop them with themselves; they may
// borrow the graph version and the plan, both of which must outlive them.
// A cursor is pulled by one thread at a time.
//
// The synthetic cursors defined here:
//   ArgumentSource       one empty row, then the end;
//   BufferedRowSource    the rows of an array, in order, then the end;
//   LentRowSource        a row lent by the cursor that runs a nested plan
//                        from it, yielded in place once, then the end.
//
// Rows lent to a nested plan: an OPTIONAL MATCH or a CALL whose nested plan
// only adds bindings to the row it starts from (optional_call.hpp) runs it
// in its current row itself. The nested plan's cursors up to its first
// projection are then built in place: each is pulled into that one row,
// binds its own variables in it (yielding it once per match), and empties
// them again before it pulls its input for the next row, so that when the
// nested plan ends the row is as it was lent. No row is copied per level: a
// chain of n such clauses costs O(n) per row, where a copy of the row per
// clause would cost the square of the row's width.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "executor/errors.hpp"
#include "executor/value/row.hpp"

namespace zelk::executor {

using PullResult = std::expected<bool, ExecutorError>;

class RowSource {
 public:
  virtual ~RowSource() = default;
  virtual PullResult next_row(Row& out) = 0;
  // Makes a cursor that has answered its end ready to run again, as if
  // built anew over the same input: for a nested plan run again in the
  // same lent row for the next outer row (LentPlan). False where the cursor
  // cannot (it keeps rows or counts across its input, or has not ended);
  // the caller then builds the plan anew. Allocates nothing.
  virtual bool restart() noexcept { return false; }
};

using RowSourcePtr = std::unique_ptr<RowSource>;

// A built cursor tree, or the error that stopped the build.
using BuildResult = std::expected<RowSourcePtr, ExecutorError>;

// Pulls the cursor to its end and answers the rows in pull order; on an
// error the rows collected so far are dropped and the error is answered.
std::expected<std::vector<Row>, ExecutorError> drain(RowSource& source);

// One pull in the form of a value: the row, nothing at the end, or the
// error (for callers that take rows one by one, such as streams).
std::expected<std::optional<Row>, ExecutorError> pull_one(RowSource& source);

class ArgumentSource final : public RowSource {
 public:
  PullResult next_row(Row& out) override;

 private:
  bool done_ = false;
};

class BufferedRowSource final : public RowSource {
 public:
  explicit BufferedRowSource(std::vector<Row> rows) noexcept : rows_(std::move(rows)) {}
  // A buffer of one row.
  explicit BufferedRowSource(Row row);
  ~BufferedRowSource() override;
  PullResult next_row(Row& out) override;

 private:
  std::vector<Row> rows_;
  std::size_t at_ = 0;
};

class LentRowSource final : public RowSource {
 public:
  // `row` must outlive the cursor; the cursor must be pulled into it.
  explicit LentRowSource(Row& row) noexcept : row_(row) {}
  PullResult next_row(Row& out) override;
  bool restart() noexcept override {
    done_ = false;
    return true;
  }

 private:
  Row& row_;
  bool done_ = false;
};

}  // namespace zelk::executor
