// Differences between temporal values: whole months and whole days between
// two readings, the calendar difference of two dates, and the durations of
// temporal.duration_between and its month, day and second forms.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::temporal_build {

// Whole days from (d1, t1) to (d2, t2), a partial day counting as none; the
// times are nanoseconds since midnight.
i128 days_until(const ZelkDate& d1, i128 t1, const ZelkDate& d2, i128 t2) noexcept;
// Whole months from (d1, t1) to (d2, t2), a partial month counting as none.
i128 months_until(const ZelkDate& d1, i128 t1, const ZelkDate& d2, i128 t2) noexcept;

// temporal.between of two dates: months and days from `a` to `b` with the
// sign of the direction.
ZelkDuration between_dates(const ZelkDate& a, const ZelkDate& b);

}  // namespace zelk::executor::builtins::temporal_build

namespace zelk::executor::builtins::temporal {

// What temporal::duration_between measures.
enum class DifferenceMode : std::uint8_t { Full, Months, Days, Seconds };

// The duration from `a` to `b` (both of the five temporal kinds) in the
// mode's units; a message ("duration out of range", "date out of range")
// when it cannot be represented. From a date-time in a named zone to a
// date-time, months and days count on that zone's wall clock and the rest
// is elapsed time, so that adding the full duration to `a` gives `b`.
std::expected<ZelkDuration, std::string> duration_between(const ZelkValue& a, const ZelkValue& b,
                                                          DifferenceMode mode);

}  // namespace zelk::executor::builtins::temporal
