// Parts: taking temporal values apart, moving them between zones and
// offsets, and building the final value.
#include <utility>

#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/builtins/temporal/temporal_build.hpp"
#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_parse.hpp"

namespace zelk::executor::builtins::temporal_build {
namespace {

std::expected<ZelkValue, std::string> fail(std::string message) {
  return std::unexpected(std::move(message));
}

}  // namespace

// Copies whatever the value carries and raises the matching flags, so later steps test has_date,
// has_time and has_offset and not the original kind. A value of a non-temporal kind, or a
// Duration, gives nothing.
std::optional<Parts> Parts::of(const ZelkValue& value) {
  Parts p;
  auto take_time = [&p](std::uint32_t h, std::uint32_t m, std::uint32_t s, std::uint32_t ns) {
    p.has_time = true;
    p.hour = h;
    p.minute = m;
    p.second = s;
    p.nanosecond = ns;
  };
  switch (value.kind()) {
    case ZelkValue::Kind::Date:
      p.set_date(value.as_date());
      return p;
    case ZelkValue::Kind::Time: {
      const ZelkTime& t = value.as_time();
      take_time(t.hour, t.minute, t.second, t.nanosecond);
      p.has_offset = true;
      p.offset_seconds = t.offset_seconds;
      return p;
    }
    case ZelkValue::Kind::LocalTime: {
      const ZelkLocalTime& t = value.as_local_time();
      take_time(t.hour, t.minute, t.second, t.nanosecond);
      return p;
    }
    case ZelkValue::Kind::DateTime: {
      const ZelkDateTime& t = value.as_datetime();
      p.set_date(t.date());
      take_time(t.hour, t.minute, t.second, t.nanosecond);
      // The offset is kept beside the zone, since build passes both to in_zone.
      p.has_offset = true;
      p.offset_seconds = t.offset_seconds;
      p.zone = t.zone;
      return p;
    }
    case ZelkValue::Kind::LocalDateTime: {
      const ZelkLocalDateTime& t = value.as_local_datetime();
      p.set_date(t.date());
      take_time(t.hour, t.minute, t.second, t.nanosecond);
      return p;
    }
    default:
      return std::nullopt;
  }
}

void Parts::set_date(const ZelkDate& date) noexcept {
  has_date = true;
  year = date.year;
  month = date.month;
  day = date.day;
}

// A missing time counts as midnight. The offset is not applied here, so the result is the local
// reading: 01:00:00.000000005 gives 3600000000005.
i128 Parts::time_of_day_nanos() const noexcept {
  if (!has_time) return 0;
  // 128 bits: fields read from storage are not range-checked.
  return (static_cast<i128>(hour) * 3600 + static_cast<i128>(minute) * 60 + second) * kNanosPerSecond +
         nanosecond;
}

// Settles the offset first, then lets the requested kind decide which fields are needed. Fields
// the kind has no place for are dropped, so a date-time can be built as a plain date; a missing
// date is an error, while a missing time is midnight.
std::expected<ZelkValue, std::string> Parts::build(TemporalKind kind) const {
  std::int32_t offset = 0;
  // An explicit offset wins over the zone. With only a zone, its offset at the statement clock's
  // time is used, which gives a bare time an offset although it has no date to look one up by;
  // with neither, the offset is 0.
  if (has_offset) {
    offset = offset_seconds;
  } else if (zone) {
    offset = zone->offset_at(temporal::statement_clock().epoch_seconds);
  }
  const std::uint32_t h = has_time ? hour : 0;
  const std::uint32_t m = has_time ? minute : 0;
  const std::uint32_t s = has_time ? second : 0;
  const std::uint32_t ns = has_time ? nanosecond : 0;
  // check_time_fields receives only hour, minute and second, so the nanosecond is tested here. The
  // test stands before the switch and therefore applies to a Date build as well.
  if (has_time && nanosecond > 999999999) {
    return fail("nanosecond out of range: " + std::to_string(nanosecond));
  }
  switch (kind) {
    case TemporalKind::Time:
    case TemporalKind::LocalTime: {
      if (auto error = store::check_time_fields(h, m, s)) return fail(std::move(*error));
      if (kind == TemporalKind::LocalTime) return ZelkValue(ZelkLocalTime{h, m, s, ns});
      return ZelkValue(ZelkTime{h, m, s, ns, offset});
    }
    case TemporalKind::Date:
      if (!has_date) return fail("a date is required");
      return ZelkValue(date());
    case TemporalKind::LocalDateTime: {
      if (!has_date) return fail("a date is required");
      if (auto error = store::check_time_fields(h, m, s)) return fail(std::move(*error));
      return ZelkValue(ZelkLocalDateTime{year, month, day, h, m, s, ns});
    }
    case TemporalKind::DateTime: {
      if (!has_date) return fail("a date is required");
      // has_offset goes along with the offset because, without an explicit one, the number passed
      // is merely the zone's offset at the statement clock and not one that belongs to this date.
      auto built = zone ? ZelkDateTime::in_zone(date(), h, m, s, ns, *zone, has_offset, offset)
                        : ZelkDateTime::create(year, month, day, h, m, s, ns, offset);
      if (!built) return fail(std::move(built.error()));
      return ZelkValue(std::move(*built));
    }
  }
  return fail("a date is required");
}

// Works in two ways. Without both a time and an offset there is no instant to preserve, so the
// zone or offset is merely attached. With both, the instant is kept and the reading moves: 12:00
// at +02:00 set to +05:00 becomes 15:00.
std::expected<void, std::string> Parts::set_zone(const ZoneSpec& spec) {
  if (!has_offset || !has_time) {
    if (spec.zone) {
      zone = spec.zone;
      // Clearing the flag makes build take the offset from the new zone; a leftover offset would
      // win over it.
      has_offset = false;
    } else {
      zone.reset();
      has_offset = true;
      offset_seconds = spec.offset_seconds;
    }
    return {};
  }
  std::int32_t new_offset = spec.offset_seconds;
  if (spec.zone) {
    // The instant of the reading: its date (today's UTC date for a bare
    // time) and time of day, less its offset.
    std::int64_t day_number = 0;
    if (has_date) {
      day_number = date().to_epoch_days();
    } else {
      day_number = store::floor_div(temporal::statement_clock().epoch_seconds, 86400);
    }
    // A named zone's offset depends on the instant, so the reading is first turned into UTC
    // seconds: 1970-01-02T01:00 at offset 7200 is 86400 + 3600 - 7200 = 82800.
    const auto instant = static_cast<std::int64_t>(static_cast<i128>(day_number) * 86400 +
                                                   time_of_day_nanos() / kNanosPerSecond -
                                                   offset_seconds);
    new_offset = spec.zone->offset_at(instant);
  }
  if (auto moved = shift_to(new_offset); !moved) return moved;
  // Set after the shift, because shift_to clears the zone.
  if (spec.zone) zone = spec.zone;
  return {};
}

// Moves the reading by the difference of the offsets, so the instant stays the same. Without an
// old offset there is nothing to convert from, and the reading only gains the new offset.
std::expected<void, std::string> Parts::shift_to(std::int32_t new_offset) {
  zone.reset();
  if (has_offset) {
    const i128 moved = time_of_day_nanos() +
                       (static_cast<i128>(new_offset) - offset_seconds) * kNanosPerSecond;
    // Flooring splits the moved time into whole days and a time within the day. 23:00 moved two
    // hours ahead is 90000 seconds: one day and 01:00. Going back past midnight gives -1 day. A
    // bare time has no date to take the days, so it simply wraps.
    const i128 days = floor_div(moved, kNanosPerDay);
    const auto rest = static_cast<std::int64_t>(moved - days * kNanosPerDay);
    if (has_date) {
      const i128 day_number = static_cast<i128>(date().to_epoch_days()) + days;
      // Checked before set_date, so a failure leaves the date and time fields unchanged.
      if (day_number < -kMaxDayNumber || day_number > kMaxDayNumber) {
        return std::unexpected(std::string("date out of range"));
      }
      set_date(ZelkDate::from_epoch_days(static_cast<std::int64_t>(day_number)));
    }
    if (has_time) {
      const std::int64_t seconds = rest / kNanosPerSecond;
      hour = static_cast<std::uint32_t>(seconds / 3600);
      minute = static_cast<std::uint32_t>(seconds % 3600 / 60);
      second = static_cast<std::uint32_t>(seconds % 60);
      nanosecond = static_cast<std::uint32_t>(rest % kNanosPerSecond);
    }
  }
  has_offset = true;
  offset_seconds = new_offset;
  return {};
}

}  // namespace zelk::executor::builtins::temporal_build
