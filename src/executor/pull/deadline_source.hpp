// DeadlineSource: stops a cursor tree at the statement's deadline.
//
// Wraps one cursor. Every pull first counts itself; on every 64th pull it
// reads the monotonic clock and, when the deadline has been reached, fails
// with QueryTimeout ("query deadline exceeded") without pulling the inner
// cursor. After the inner pull it looks at the thread's tripped flag (set by
// expression evaluation and walks once they saw the deadline pass) and
// fails the same way, dropping the row. Errors of the inner cursor pass up
// unchanged.
//
// wrap() adds no cursor when there is no deadline, so a statement without
// one pays nothing per pull.
#pragma once

#include <cstdint>
#include <optional>

#include "executor/eval/deadline.hpp"
#include "executor/pull/source.hpp"

namespace zelk::executor {

class DeadlineSource final : public RowSource {
 public:
  static constexpr std::uint32_t kClockEvery = 64;

  DeadlineSource(RowSourcePtr inner, Deadline deadline) noexcept
      : inner_(std::move(inner)), deadline_(deadline) {}
  // The cursor itself without a deadline, else a DeadlineSource around it.
  static RowSourcePtr wrap(RowSourcePtr inner, std::optional<Deadline> deadline);

  PullResult next_row(Row& out) override;
  // The pull count goes on, so a nested plan run again for each outer row
  // still reads the clock every kClockEvery pulls.
  bool restart() noexcept override { return inner_->restart(); }

 private:
  RowSourcePtr inner_;
  Deadline deadline_;
  std::uint32_t pulls_ = 0;
};

}  // namespace zelk::executor
