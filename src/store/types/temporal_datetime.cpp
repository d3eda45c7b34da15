/*
 * Builds, parses, shifts and prints date-times, with or without a UTC offset and a named zone.
 * Shifts turn the wall-clock fields into one count of seconds, move it, and split it back into
 * fields in from_wall_seconds. Two routes lead into a zone: in_zone starts from a wall-clock
 * reading and has to settle skipped or repeated hours, while to_zone starts from an instant and
 * looks up its offset. try_add_duration uses the first for months and days and the second for
 * seconds and nanoseconds. The closing function measures the time between two instants.
 */
#include "store/types/temporal_datetime.hpp"

#include <algorithm>
#include <limits>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_parse.hpp"
#include "store/types/temporal_text.hpp"
#include "store/types/temporal_time.hpp"

namespace zelk::store {

namespace {

constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
// Readings are resolved in a zone only for these years; outside them the
// zone's offset at the nearer end of its range applies.
constexpr std::int32_t kZoneResolveMinYear = -9999;
constexpr std::int32_t kZoneResolveMaxYear = 9999;

// The fields are widened before they are multiplied, so no 32-bit input can overflow. 23:59:59
// gives 86399.
std::int64_t seconds_of_day(std::uint32_t hour, std::uint32_t minute, std::uint32_t second) {
  return static_cast<std::int64_t>(hour) * 3600 + static_cast<std::int64_t>(minute) * 60 + second;
}

// The date and time of a count of wall-clock seconds since 1970-01-01T00:00,
// absent when the year does not fit.
std::optional<ZelkDateTime> from_wall_seconds(std::int64_t total, std::uint32_t nanosecond,
                                              std::int32_t offset, std::optional<ZoneId> zone) {
  // Floor division keeps times before 1970 right: a total of -1 is day -1 with 86399 seconds left,
  // 1969-12-31T23:59:59. Truncation would leave a negative rest, which the unsigned casts below
  // would turn into huge field values.
  const std::int64_t days = floor_div(total, 86400);
  if (days < kMinEpochDay || days > kMaxEpochDay) return std::nullopt;
  const std::int64_t rest = floor_mod(total, 86400);
  const ZelkDate date = ZelkDate::from_epoch_days(days);
  // Offset and zone are stored as given. The caller must pass a total that is already the reading
  // at that offset.
  return ZelkDateTime{date.year,
                      date.month,
                      date.day,
                      static_cast<std::uint32_t>(rest / 3600),
                      static_cast<std::uint32_t>(rest % 3600 / 60),
                      static_cast<std::uint32_t>(rest % 60),
                      nanosecond,
                      offset,
                      zone};
}

// Shifts wall-clock fields by a duration: months as for dates (the day
// lowered to the new month's length), then days, seconds and nanoseconds.
// Absent on any 64-bit overflow or when the year does not fit.
std::optional<ZelkDateTime> shift_fields(const ZelkDateTime& from, const ZelkDuration& d) {
  // Months are counted with January as 0, so 2023-11 plus three months is 24276 + 10 + 3 = 24289,
  // year 2024 and month 2.
  std::int64_t month_count = static_cast<std::int64_t>(from.year) * 12 + (from.month - 1);
  if (__builtin_add_overflow(month_count, d.months, &month_count)) return std::nullopt;
  const std::int64_t year = floor_div(month_count, 12);
  if (!year_fits(year)) return std::nullopt;
  const auto month = static_cast<std::uint32_t>(floor_mod(month_count, 12) + 1);
  const std::uint32_t day = std::min(from.day, days_in_month(year, month));
  std::int64_t days = epoch_days_from_civil(year, month, day);
  std::int64_t nanos = 0;
  std::int64_t tod = 0;
  std::int64_t total = 0;
  // The order matters: each step uses the result of those before it, and the chain stops at the
  // first overflow. An overflow on the way makes the result absent even if a later component would
  // have brought the sum back into range. Nanoseconds carry into seconds by floor division, so
  // taking 1 ns from a zero fraction borrows a second and leaves 999999999.
  if (__builtin_add_overflow(days, d.days, &days) ||
      __builtin_mul_overflow(days, std::int64_t{86400}, &total) ||
      __builtin_add_overflow(seconds_of_day(from.hour, from.minute, from.second), d.seconds, &tod) ||
      __builtin_add_overflow(total, tod, &total) ||
      __builtin_add_overflow(static_cast<std::int64_t>(from.nanosecond), d.nanoseconds, &nanos) ||
      __builtin_add_overflow(total, floor_div(nanos, kNanosPerSecond), &total)) {
    return std::nullopt;
  }
  // Offset and zone are carried over although the zone may use another offset at the new time;
  // try_add_duration resolves that afterwards.
  return from_wall_seconds(total, static_cast<std::uint32_t>(floor_mod(nanos, kNanosPerSecond)),
                           from.offset_seconds, from.zone);
}

}  // namespace

// ------------------------------------------------------------ local date-time

std::expected<ZelkLocalDateTime, std::string> ZelkLocalDateTime::create(
    std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
    std::uint32_t minute, std::uint32_t second, std::uint32_t nanosecond) {
  auto date = ZelkDate::create(year, month, day);
  if (!date) return std::unexpected(std::move(date.error()));
  // check_time_fields returns a message on failure and nothing on success, so a value here means
  // an error. The nanosecond is stored without a test.
  if (auto error = check_time_fields(hour, minute, second)) return std::unexpected(std::move(*error));
  return ZelkLocalDateTime{year, month, day, hour, minute, second, nanosecond};
}

std::expected<ZelkLocalDateTime, std::string> ZelkLocalDateTime::parse(std::string_view text) {
  const std::size_t t = text.find('T');
  if (t == std::string_view::npos) return std::unexpected("Invalid localdatetime: " + std::string(text));
  auto date = ZelkDate::parse(text.substr(0, t));
  if (!date) return std::unexpected(std::move(date.error()));
  auto time = parse_time_string(text.substr(t + 1));
  if (!time) return std::unexpected(std::move(time.error()));
  // The time reader accepts an offset, so one found here is reported instead of being silently
  // dropped.
  if (time->offset_seconds) {
    return std::unexpected("A local datetime has no offset: " + std::string(text));
  }
  return create(date->year, date->month, date->day, time->hour, time->minute, time->second,
                time->nanosecond);
}

ZelkLocalDateTime ZelkLocalDateTime::now() {
  const ZelkDateTime utc = ZelkDateTime::now();
  // The source has offset 0, so its fields are the UTC reading and can be copied as they stand.
  return ZelkLocalDateTime{utc.year, utc.month,  utc.day,       utc.hour,
                           utc.minute, utc.second, utc.nanosecond};
}

std::string ZelkLocalDateTime::display() const {
  char buf[96];
  // Each writer returns the position after its last character, which is where the next part
  // begins; the string is built from that range without a terminator.
  char* p = temporal_text::write_date(buf, year, month, day);
  *p++ = 'T';
  p = temporal_text::write_time_of_day(p, hour, minute, second, nanosecond);
  return std::string(buf, p);
}

std::string ZelkLocalDateTime::debug() const {
  return "ZelkLocalDateTime { year: " + std::to_string(year) + ", month: " + std::to_string(month) +
         ", day: " + std::to_string(day) + ", hour: " + std::to_string(hour) +
         ", minute: " + std::to_string(minute) + ", second: " + std::to_string(second) +
         ", nanosecond: " + std::to_string(nanosecond) + " }";
}

// ------------------------------------------------------------------ date-time

std::expected<ZelkDateTime, std::string> ZelkDateTime::create(
    std::int32_t year, std::uint32_t month, std::uint32_t day, std::uint32_t hour,
    std::uint32_t minute, std::uint32_t second, std::uint32_t nanosecond, std::int32_t offset_seconds) {
  auto date = ZelkDate::create(year, month, day);
  if (!date) return std::unexpected(std::move(date.error()));
  if (auto error = check_time_fields(hour, minute, second)) return std::unexpected(std::move(*error));
  return ZelkDateTime{year, month, day, hour, minute, second, nanosecond, offset_seconds, std::nullopt};
}

std::expected<ZelkDateTime, std::string> ZelkDateTime::parse(std::string_view text) {
  // The zone suffix comes off before the search for 'T', because a zone name may hold that letter
  // itself, as in America/Toronto.
  auto split = split_zone_suffix(text);
  if (!split) return std::unexpected(std::move(split.error()));
  const std::string_view rest = split->text;
  const std::size_t t = rest.find('T');
  if (t == std::string_view::npos) return std::unexpected("Invalid datetime: " + std::string(rest));
  auto date = ZelkDate::parse(rest.substr(0, t));
  if (!date) return std::unexpected(std::move(date.error()));
  auto time = parse_time_string(rest.substr(t + 1));
  if (!time) return std::unexpected(std::move(time.error()));
  // Without a zone, a missing offset is read as 0, that is UTC.
  if (!split->zone) {
    return create(date->year, date->month, date->day, time->hour, time->minute, time->second,
                  time->nanosecond, time->offset_seconds.value_or(0));
  }
  const ZoneId zone = *split->zone;
  // The text gives no offset to choose with, so a reading that occurs twice takes the earlier
  // instant.
  if (!time->offset_seconds) {
    return in_zone(*date, time->hour, time->minute, time->second, time->nanosecond, zone, false, 0);
  }
  auto built = create(date->year, date->month, date->day, time->hour, time->minute, time->second,
                      time->nanosecond, *time->offset_seconds);
  if (!built) return built;
  // The zone is asked about the instant that reading and offset give together, so both passes of a
  // repeated hour can be written. In Europe/Paris, 2024-10-27T02:30 matches with +02:00 and with
  // +01:00, while the skipped 2024-03-31T02:30 matches with neither.
  if (zone.offset_at(built->epoch_seconds()) != *time->offset_seconds) {
    return std::unexpected("The offset does not match " + std::string(zone.name()) + ": " +
                           std::string(rest));
  }
  built->zone = zone;
  return built;
}

ZelkDateTime ZelkDateTime::now() {
  const WallClockReading clock = read_utc_wall_clock();
  // With offset 0 the wall-clock seconds equal the epoch seconds, so the clock reading goes in
  // unchanged.
  return *from_wall_seconds(clock.epoch_seconds, clock.nanosecond, 0, std::nullopt);
}

std::expected<ZelkDateTime, std::string> ZelkDateTime::in_zone(
    const ZelkDate& date, std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
    std::uint32_t nanosecond, ZoneId zone, bool prefer_previous, std::int32_t previous_offset) {
  std::int32_t offset = 0;
  // Times that fail the field test skip the resolver and take the other branch; the offset found
  // there does not matter, since create below then returns the error.
  if (date.year >= kZoneResolveMinYear && date.year <= kZoneResolveMaxYear &&
      !check_time_fields(hour, minute, second)) {
    // This counts the reading as if it were UTC. No offset is subtracted, because the offset is
    // what is being looked for.
    const std::int64_t local = date.to_epoch_days() * 86400 + seconds_of_day(hour, minute, second);
    const LocalResolution r = zone.resolve_local(local);
    switch (r.kind) {
      case LocalResolution::Kind::Unique:
        offset = r.before;
        break;
      case LocalResolution::Kind::Fold:
        // The offset before the change gives the earlier instant: 02:30 at +02:00 is 00:30 UTC, at
        // +01:00 it is 01:30 UTC. The later one is taken only when the caller was already at that
        // offset.
        offset = prefer_previous && previous_offset == r.after ? r.after : r.before;
        break;
      case LocalResolution::Kind::Gap: {
        // Skipped by the clock change: move forward by the length of the change.
        auto before =
            create(date.year, date.month, date.day, hour, minute, second, nanosecond, r.before);
        if (!before) return before;
        // When clocks go from +01:00 to +02:00 the change is 3600 seconds, so a skipped 02:30
        // becomes 03:30. At the new offset that is the same instant as 02:30 at the old one.
        const std::int64_t change = static_cast<std::int64_t>(r.after) - r.before;
        auto moved = before->add_fixed(ZelkDuration{0, 0, change, 0});
        if (!moved) return std::unexpected(std::string("datetime out of range"));
        // add_fixed keeps the offset from before the change, so the new one has to be set after
        // the move.
        moved->offset_seconds = r.after;
        moved->zone = zone;
        return *moved;
      }
    }
  } else {
    // The sign of the year picks the end: 12000 takes the zone's offset at kZoneMaxInstant, -12000
    // the one at kZoneMinInstant.
    offset = zone.offset_at(date.year >= 0 ? kZoneMaxInstant : kZoneMinInstant);
  }
  auto built = create(date.year, date.month, date.day, hour, minute, second, nanosecond, offset);
  if (!built) return built;
  built->zone = zone;
  return built;
}

// 01:00 at +01:00 on 1970-01-01 is 3600 - 3600 = 0. No overflow test is needed, as the extreme
// 32-bit years lie only about 6.8e16 seconds from 1970.
std::int64_t ZelkDateTime::epoch_seconds() const {
  return date().to_epoch_days() * 86400 + seconds_of_day(hour, minute, second) - offset_seconds;
}

std::int64_t ZelkDateTime::to_epoch_millis() const {
  std::int64_t millis = 0;
  // The fraction counts forward in time before 1970 as well: second -1 with 999000000 ns is -1000
  // + 999 = -1 ms.
  if (__builtin_mul_overflow(epoch_seconds(), std::int64_t{1000}, &millis) ||
      __builtin_add_overflow(millis, static_cast<std::int64_t>(nanosecond / 1000000), &millis)) {
    return epoch_seconds() < 0 ? kI64Min : kI64Max;
  }
  return millis;
}

std::optional<ZelkDateTime> ZelkDateTime::add_fixed(const ZelkDuration& duration) const {
  return shift_fields(*this, duration);
}

std::optional<ZelkDateTime> ZelkDateTime::try_add_duration(const ZelkDuration& duration) const {
  // At a fixed offset a day is 86400 seconds of exact time, so wall-clock and exact shifts agree
  // and one step is enough.
  if (!zone) return add_fixed(duration);
  ZelkDateTime result = *this;
  if (duration.months != 0 || duration.days != 0) {
    // Calendar units keep the wall-clock time across offset changes.
    auto shifted = add_fixed(ZelkDuration{duration.months, duration.days, 0, 0});
    if (!shifted) return std::nullopt;
    // The current offset is passed on so that a repeated hour keeps its side:
    // 2024-10-28T02:30+01:00 in Europe/Paris minus one day stays at +01:00, the second 02:30.
    auto resolved = in_zone(shifted->date(), shifted->hour, shifted->minute, shifted->second,
                            shifted->nanosecond, *zone, true, offset_seconds);
    if (!resolved) return std::nullopt;
    result = *resolved;
  }
  if (duration.seconds != 0 || duration.nanoseconds != 0) {
    // Exact units pass exact time.
    auto moved = result.add_fixed(ZelkDuration{0, 0, duration.seconds, duration.nanoseconds});
    if (!moved) return std::nullopt;
    // After the exact shift the instant is right but the offset may be out of date, so the fields
    // are read again in the zone. In Europe/Paris, 2024-03-31T01:30+01:00 plus 3600 seconds is
    // first 02:30+01:00, then 03:30+02:00. For the same reason one day and 86400 seconds can give
    // different wall-clock times.
    return moved->to_zone(*zone);
  }
  return result;
}

ZelkDateTime ZelkDateTime::add_duration(const ZelkDuration& duration) const {
  if (auto result = try_add_duration(duration)) return *result;
  // The direction is the sign of the first non-zero component.
  const ZelkDuration& d = duration;
  // Later components are ignored even if larger: months of 1 with negative days still points
  // forwards.
  const std::int64_t lead = d.months != 0 ? d.months
                            : d.days != 0 ? d.days
                            : d.seconds != 0 ? d.seconds
                                             : d.nanoseconds;
  const bool backwards = lead < 0;
  if (backwards) {
    return ZelkDateTime{std::numeric_limits<std::int32_t>::min(), 1, 1, 0, 0, 0, 0, offset_seconds,
                        std::nullopt};
  }
  return ZelkDateTime{std::numeric_limits<std::int32_t>::max(), 12, 31, 23, 59, 59, 999999999,
                      offset_seconds, std::nullopt};
}

std::optional<ZelkDateTime> ZelkDateTime::to_offset(std::int32_t new_offset) const {
  // Subtracting the old offset gives the instant, and adding the new one gives its reading there:
  // 10:00 at +01:00 moved to +02:00 is 36000 - 3600 + 7200 = 39600, 11:00.
  const std::int64_t wall = date().to_epoch_days() * 86400 + seconds_of_day(hour, minute, second) -
                            offset_seconds + new_offset;
  return from_wall_seconds(wall, nanosecond, new_offset, std::nullopt);
}

std::optional<ZelkDateTime> ZelkDateTime::to_zone(ZoneId target) const {
  // An instant has exactly one offset in a zone, so this direction has no skipped or repeated
  // readings to settle.
  auto moved = to_offset(target.offset_at(epoch_seconds()));
  if (moved) moved->zone = target;
  return moved;
}

std::string ZelkDateTime::display() const {
  char buf[128];
  char* p = temporal_text::write_date(buf, year, month, day);
  *p++ = 'T';
  p = temporal_text::write_time_of_day(p, hour, minute, second, nanosecond);
  p = temporal_text::write_offset(p, offset_seconds);
  std::string out(buf, p);
  if (zone) {
    const std::string_view name = zone->name();
    // The extra two characters are the brackets. The name goes into the string and not the fixed
    // buffer, so its length is not limited by that buffer.
    out.reserve(out.size() + name.size() + 2);
    out += '[';
    out += name;
    out += ']';
  }
  return out;
}

std::string ZelkDateTime::debug() const {
  return "ZelkDateTime { year: " + std::to_string(year) + ", month: " + std::to_string(month) +
         ", day: " + std::to_string(day) + ", hour: " + std::to_string(hour) +
         ", minute: " + std::to_string(minute) + ", second: " + std::to_string(second) +
         ", nanosecond: " + std::to_string(nanosecond) +
         ", offset_seconds: " + std::to_string(offset_seconds) +
         ", zone: " + (zone ? "Some(" + zone->debug() + ")" : std::string("None")) + " }";
}

// ------------------------------------------------------------------ durations

ZelkDuration ZelkDuration::between_datetimes(const ZelkDateTime& from, const ZelkDateTime& to) {
  // In 128 bits: milliseconds of the extreme years do not fit in 64.
  using i128 = __int128;
  // Digits below a millisecond are dropped on each side before the subtraction, so fractions of
  // 900000 ns and 1100000 ns in the same second are 1 ms apart, not 200000 ns.
  auto millis = [](const ZelkDateTime& dt) {
    return static_cast<i128>(dt.epoch_seconds()) * 1000 + dt.nanosecond / 1000000;
  };
  const i128 d = millis(to) - millis(from);
  // Division truncates towards zero, so the parts do not differ in sign. A difference of -90061001
  // ms gives -1 day, -3661 seconds and -1000000 nanoseconds. A day here is 86400 seconds of exact
  // time, whatever the zones did in between, and months stay 0.
  const i128 days = d / 86400000;
  const i128 whole_seconds = d / 1000;
  return ZelkDuration{0, static_cast<std::int64_t>(days),
                      static_cast<std::int64_t>(whole_seconds - days * 86400),
                      static_cast<std::int64_t>((d - whole_seconds * 1000) * 1000000)};
}

}  // namespace zelk::store
