// The statement clock: one reading of the UTC wall clock for a whole
// statement, so that every "now" of the statement (temporal.now, today,
// timestamp, the constructors without argument, the zone offsets that
// building a value reads for the current instant) sees the same instant.
//
// The reading is per-thread state, read without locks. A statement road
// installs a StatementClockScope around the statement (beside its
// DeadlineScope); the scope reads the clock when the statement first asks
// for it, so a statement that never does reads no clock. The road hands
// the reading (statement_clock()) to every worker thread that evaluates
// for the statement, which installs it with the same scope type; the scope
// restores the previous reading at its end, so scopes nest. Without a
// scope each call reads the wall clock afresh.
#pragma once

#include <optional>

#include "store/types/temporal_time.hpp"

namespace zelk::executor::builtins::temporal {

using store::WallClockReading;

// The reading of the scope installed on this thread, else the wall clock now
// (UTC; a clock before the epoch reads as the epoch).
WallClockReading statement_clock() noexcept;

class StatementClockScope {
 public:
  // Pins a fresh reading of the wall clock, taken on first use.
  StatementClockScope() noexcept;
  // Pins a given reading (a worker thread takes its statement's reading).
  explicit StatementClockScope(WallClockReading reading) noexcept;
  ~StatementClockScope();
  StatementClockScope(const StatementClockScope&) = delete;
  StatementClockScope& operator=(const StatementClockScope&) = delete;

 private:
  std::optional<WallClockReading> previous_;
  bool previous_pin_on_first_use_;
};

}  // namespace zelk::executor::builtins::temporal
