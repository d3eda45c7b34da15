#include "executor/eval/builtins/temporal/statement_clock.hpp"

namespace zelk::executor::builtins::temporal {
namespace {

thread_local constinit std::optional<WallClockReading> pinned_reading;

}  // namespace

WallClockReading statement_clock() noexcept {
  if (pinned_reading) return *pinned_reading;
  return store::read_utc_wall_clock();
}

StatementClockScope::StatementClockScope() noexcept
    : StatementClockScope(store::read_utc_wall_clock()) {}

StatementClockScope::StatementClockScope(WallClockReading reading) noexcept
    : reading_(reading), previous_(pinned_reading) {
  pinned_reading = reading;
}

StatementClockScope::~StatementClockScope() { pinned_reading = previous_; }

}  // namespace zelk::executor::builtins::temporal
