#include "executor/eval/builtins/temporal/statement_clock.hpp"

namespace zelk::executor::builtins::temporal {
namespace {

// The reading pinned on this thread, if any; while none is pinned and a
// fresh scope is installed, the first call of statement_clock pins one.
thread_local constinit std::optional<WallClockReading> pinned_reading;
thread_local constinit bool pin_on_first_use = false;

}  // namespace

WallClockReading statement_clock() noexcept {
  if (pinned_reading) return *pinned_reading;
  const WallClockReading now = store::read_utc_wall_clock();
  if (pin_on_first_use) pinned_reading = now;
  return now;
}

StatementClockScope::StatementClockScope() noexcept
    : previous_(pinned_reading), previous_pin_on_first_use_(pin_on_first_use) {
  pinned_reading.reset();
  pin_on_first_use = true;
}

StatementClockScope::StatementClockScope(WallClockReading reading) noexcept
    : previous_(pinned_reading), previous_pin_on_first_use_(pin_on_first_use) {
  pinned_reading = reading;
}

StatementClockScope::~StatementClockScope() {
  pinned_reading = previous_;
  pin_on_first_use = previous_pin_on_first_use_;
}

}  // namespace zelk::executor::builtins::temporal
