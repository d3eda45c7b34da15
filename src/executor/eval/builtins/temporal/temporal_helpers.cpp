/*
 * Checks and converts loose inputs for the rest of temporal building, keeping no state between
 * calls. Kinds and their names map both ways through one table, and type_name builds on that
 * mapping to word messages, including those of parse_zone. The two numeric builders take 128-bit
 * counts, test the range while the value is still wide and narrow it only afterwards, so an
 * oversized total ends as an error text and not as a wrapped number.
 */
#include "executor/eval/builtins/temporal/temporal_helpers.hpp"

#include <array>
#include <limits>
#include <utility>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_time.hpp"

namespace zelk::executor::builtins::temporal_build {
namespace {

// The order must match TemporalKind: kind_name indexes this table by the enum value, and
// kind_from_name casts a found index back to the enum. DATETIME at index 3 is
// TemporalKind::DateTime.
constexpr std::array<std::string_view, 5> kKindNames{"DATE", "TIME", "LOCAL_TIME", "DATETIME",
                                                     "LOCAL_DATETIME"};

// Zones known by name even where the zone database lacks them, as the fixed
// offsets of their standard time.
constexpr std::array<std::pair<std::string_view, std::int32_t>, 21> kFixedZones{{
    {"CET", 3600},
    {"Europe/Berlin", 3600},
    {"Europe/Paris", 3600},
    {"Europe/Amsterdam", 3600},
    {"Europe/Moscow", 10800},
    {"EST", -18000},
    {"US/Eastern", -18000},
    {"America/New_York", -18000},
    {"CST", -21600},
    {"US/Central", -21600},
    {"America/Chicago", -21600},
    {"MST", -25200},
    {"US/Mountain", -25200},
    {"America/Denver", -25200},
    {"PST", -28800},
    {"US/Pacific", -28800},
    {"America/Los_Angeles", -28800},
    {"Asia/Shanghai", 28800},
    {"Asia/Hong_Kong", 28800},
    {"JST", 32400},
    {"Asia/Tokyo", 32400},
}};

// The limits are held as 128-bit values so that fits_i64 compares at full width, before a caller
// narrows.
constexpr i128 kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr i128 kI64Max = std::numeric_limits<std::int64_t>::max();

bool fits_i64(i128 v) noexcept { return v >= kI64Min && v <= kI64Max; }

}  // namespace

std::string_view kind_name(TemporalKind kind) noexcept {
  return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<TemporalKind> kind_of(const ZelkValue& value) noexcept {
  switch (value.kind()) {
    case ZelkValue::Kind::Date:
      return TemporalKind::Date;
    case ZelkValue::Kind::Time:
      return TemporalKind::Time;
    case ZelkValue::Kind::LocalTime:
      return TemporalKind::LocalTime;
    case ZelkValue::Kind::DateTime:
      return TemporalKind::DateTime;
    case ZelkValue::Kind::LocalDateTime:
      return TemporalKind::LocalDateTime;
    default:
      return std::nullopt;
  }
}

std::optional<TemporalKind> kind_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (kKindNames[i] == name) return static_cast<TemporalKind>(i);
  }
  return std::nullopt;
}

std::string type_name(const ZelkValue& value) {
  if (auto kind = kind_of(value)) return std::string(kind_name(*kind));
  std::string word(kind_word(value.kind()));
  // Only ASCII letters change, independent of the locale; an underscore or digit in the word stays
  // as it is.
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return word;
}

std::expected<ZoneSpec, std::string> parse_zone(const ZelkValue& value) {
  if (!value.is_string()) {
    return std::unexpected("`timezone` must be a string, got " + type_name(value));
  }
  const std::string& text = value.as_string();
  if (text == "Z" || (!text.empty() && (text.front() == '+' || text.front() == '-'))) {
    // The offset is read by the time parser, which needs a time in front of it, so midnight is
    // prepended and only the offset of the result is used: "+02:00" is parsed as "00:00+02:00" and
    // gives 7200.
    auto time = store::ZelkTime::parse("00:00" + text);
    if (!time) return std::unexpected("invalid time zone offset `" + text + "`");
    return ZoneSpec{std::nullopt, time->offset_seconds};
  }
  if (auto zone = store::ZoneId::lookup(text)) return ZoneSpec{*zone, 0};
  // Reached only after the zone lookup fails, so a zone known there keeps its own rules. A match
  // here carries no zone, just a constant offset: Europe/Berlin is then 3600 in summer too.
  for (const auto& [name, offset] : kFixedZones) {
    if (name == text) return ZoneSpec{std::nullopt, offset};
  }
  return std::unexpected("unknown time zone `" + text + "`");
}

std::expected<ZelkDateTime, std::string> datetime_from_instant(i128 nanos) {
  // Floored, so that an instant before 1970 lands on the earlier day with a non-negative time of
  // day: -1 gives day -1 and a rest of 86399999999999, which is 1969-12-31T23:59:59.999999999.
  const i128 days = floor_div(nanos, kNanosPerDay);
  // Must precede the casts below: within this bound the day number fits 64 bits and the year, at
  // most a few million either way, fits 32.
  if (days < -kMaxDayNumber || days > kMaxDayNumber) {
    return std::unexpected(std::string("date out of range"));
  }
  const auto rest = static_cast<std::int64_t>(nanos - days * kNanosPerDay);
  const store::CivilDate civil = store::civil_from_epoch_days(static_cast<std::int64_t>(days));
  const std::int64_t seconds = rest / kNanosPerSecond;
  return ZelkDateTime::create(static_cast<std::int32_t>(civil.year), civil.month, civil.day,
                              static_cast<std::uint32_t>(seconds / 3600),
                              static_cast<std::uint32_t>(seconds % 3600 / 60),
                              static_cast<std::uint32_t>(seconds % 60),
                              static_cast<std::uint32_t>(rest % kNanosPerSecond), 0);
}

std::expected<ZelkDuration, std::string> duration(i128 months, i128 days, i128 nanos) {
  // Division truncates toward zero, so both parts share the sign of the total: -1500000000 becomes
  // -1 second and -500000000 nanoseconds. Seconds are not carried into days, nor days into months.
  const i128 seconds = nanos / kNanosPerSecond;
  if (!fits_i64(months) || !fits_i64(days) || !fits_i64(seconds)) {
    return std::unexpected(std::string("duration out of range"));
  }
  return ZelkDuration{static_cast<std::int64_t>(months), static_cast<std::int64_t>(days),
                      static_cast<std::int64_t>(seconds),
                      static_cast<std::int64_t>(nanos - seconds * kNanosPerSecond)};
}

}  // namespace zelk::executor::builtins::temporal_build
