#include "executor/eval/builtins/temporal/differences.hpp"

#include <utility>

#include "executor/eval/builtins/temporal/temporal_build.hpp"

namespace zelk::executor::builtins::temporal_build {

i128 days_until(const ZelkDate& d1, i128 t1, const ZelkDate& d2, i128 t2) noexcept {
  i128 d = static_cast<i128>(d2.to_epoch_days()) - d1.to_epoch_days();
  if (d > 0 && t2 < t1) --d;
  if (d < 0 && t2 > t1) ++d;
  return d;
}

i128 months_until(const ZelkDate& d1, i128 t1, const ZelkDate& d2, i128 t2) noexcept {
  ZelkDate end = d2;
  // A partial last day does not count: step the end back toward the start.
  if (d1 < d2 && t2 < t1) end = ZelkDate::from_epoch_days(d2.to_epoch_days() - 1);
  if (d2 < d1 && t2 > t1) end = ZelkDate::from_epoch_days(d2.to_epoch_days() + 1);
  i128 m = (static_cast<i128>(end.year) * 12 + end.month) - (static_cast<i128>(d1.year) * 12 + d1.month);
  if (m > 0 && end.day < d1.day) --m;
  if (m < 0 && end.day > d1.day) ++m;
  return m;
}

ZelkDuration between_dates(const ZelkDate& a, const ZelkDate& b) {
  const bool backwards = b < a;
  const ZelkDate& earlier = backwards ? b : a;
  const ZelkDate& later = backwards ? a : b;
  std::int64_t months = (static_cast<std::int64_t>(later.year) - earlier.year) * 12 +
                        (static_cast<std::int64_t>(later.month) - earlier.month);
  if (earlier.add_duration(months, 0) > later) --months;
  const std::int64_t days = later.to_epoch_days() - earlier.add_duration(months, 0).to_epoch_days();
  const std::int64_t sign = backwards ? -1 : 1;
  return ZelkDuration{months * sign, days * sign, 0, 0};
}

}  // namespace zelk::executor::builtins::temporal_build

namespace zelk::executor::builtins::temporal {

using temporal_build::i128;
using temporal_build::kNanosPerDay;
using temporal_build::kNanosPerSecond;
using temporal_build::Parts;

namespace {

// The instant of a date-time in nanoseconds since 1970-01-01T00:00:00Z.
i128 instant_nanos(const ZelkDateTime& dt) noexcept {
  return static_cast<i128>(dt.epoch_seconds()) * kNanosPerSecond + dt.nanosecond;
}

}  // namespace

std::expected<ZelkDuration, std::string> duration_between(const ZelkValue& a, const ZelkValue& b,
                                                          DifferenceMode mode) {
  const std::optional<Parts> pa = Parts::of(a);
  std::optional<Parts> pb = Parts::of(b);
  if (!pa || !pb) return ZelkDuration{};
  // From a date-time in a named zone to another date-time, months and days
  // are counted on the zone's wall clock (the second value read in the zone
  // at its own instant) and the rest is elapsed time, as addition moves a
  // zoned value: so a + duration.between(a, b) = b across clock changes.
  const bool zone_clock = a.kind() == ZelkValue::Kind::DateTime && a.as_datetime().zone &&
                          b.kind() == ZelkValue::Kind::DateTime;
  if (pa->has_offset && pb->has_offset) {
    const std::int32_t to = zone_clock ? a.as_datetime().zone->offset_at(b.as_datetime().epoch_seconds())
                                       : pa->offset_seconds;
    if (auto moved = pb->shift_to(to); !moved) return std::unexpected(std::move(moved.error()));
  }
  const i128 ta = pa->time_of_day_nanos();
  const i128 tb = pb->time_of_day_nanos();
  if (!pa->has_date || !pb->has_date) {
    if (mode == DifferenceMode::Months || mode == DifferenceMode::Days) return ZelkDuration{};
    return temporal_build::duration(0, 0, tb - ta);
  }
  const ZelkDate da = pa->date();
  const ZelkDate db = pb->date();
  const i128 day_a = da.to_epoch_days();
  const i128 day_b = db.to_epoch_days();
  // Nanoseconds that pass from a to b: the readings are at one offset
  // unless b was read in a's zone.
  const i128 offset_gap = zone_clock ? static_cast<i128>(pb->offset_seconds) - pa->offset_seconds : 0;
  const i128 elapsed = (tb - ta) + (day_b - day_a) * kNanosPerDay - offset_gap * kNanosPerSecond;
  switch (mode) {
    case DifferenceMode::Days:
      return temporal_build::duration(0, temporal_build::days_until(da, ta, db, tb), 0);
    case DifferenceMode::Seconds:
      return temporal_build::duration(0, 0, elapsed);
    case DifferenceMode::Months:
      return temporal_build::duration(temporal_build::months_until(da, ta, db, tb), 0, 0);
    case DifferenceMode::Full:
      break;
  }
  const i128 months = temporal_build::months_until(da, ta, db, tb);
  // Months between two dates of 32-bit years always fit 64 bits.
  const std::optional<ZelkDate> mid = da.try_add_duration(static_cast<std::int64_t>(months), 0);
  if (!mid) return std::unexpected(std::string("duration out of range"));
  const i128 days = temporal_build::days_until(*mid, ta, db, tb);
  if (zone_clock) {
    // The rest is the time from a moved by those months and days (resolved
    // in the zone as addition resolves it: a skipped reading moves forward,
    // a repeated one keeps a's offset) to b.
    const std::optional<ZelkDateTime> reached = a.as_datetime().try_add_duration(
        ZelkDuration{static_cast<std::int64_t>(months), static_cast<std::int64_t>(days), 0, 0});
    if (!reached) return std::unexpected(std::string("duration out of range"));
    return temporal_build::duration(months, days, instant_nanos(b.as_datetime()) - instant_nanos(*reached));
  }
  const i128 nanos = (tb - ta) + (day_b - mid->to_epoch_days() - days) * kNanosPerDay;
  return temporal_build::duration(months, days, nanos);
}

}  // namespace zelk::executor::builtins::temporal
