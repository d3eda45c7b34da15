// Small routines shared by temporal construction, the casts and the temporal
// builtins: the temporal kinds and their names, a value's type name for
// messages, the time-zone argument reader, date-times from epoch instants
// and durations from wide component totals. Every failure is a message text
// for the caller to use; nothing here raises an error itself.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::executor::builtins::temporal_build {

using i128 = __int128;

inline constexpr std::int64_t kNanosPerSecond = 1000000000;
inline constexpr std::int64_t kNanosPerDay = 86400 * kNanosPerSecond;
// Day numbers (days since 1970-01-01) that temporal construction accepts.
inline constexpr std::int64_t kMaxDayNumber = 2000000000;

// The five temporal kinds that can be built, in this order.
enum class TemporalKind : std::uint8_t { Date, Time, LocalTime, DateTime, LocalDateTime };

// "DATE", "TIME", "LOCAL_TIME", "DATETIME", "LOCAL_DATETIME".
std::string_view kind_name(TemporalKind kind) noexcept;
// The temporal kind of a value; nothing for a Duration and every other kind.
std::optional<TemporalKind> kind_of(const ZelkValue& value) noexcept;
// The kind of an exact kind name ("DATE", ... "LOCAL_DATETIME"); nothing for
// any other text (compared case-sensitively).
std::optional<TemporalKind> kind_from_name(std::string_view name) noexcept;

// The type name of a value in messages: the kind name for the five temporal
// kinds, else the kind word in upper case (NULL, INT, STRING, DURATION, ...).
std::string type_name(const ZelkValue& value);

// A time-zone argument: a named zone or a fixed offset in seconds.
struct ZoneSpec {
  std::optional<store::ZoneId> zone;  // set for a named zone
  std::int32_t offset_seconds = 0;    // the offset of a fixed zone
};

// Reads a time-zone argument: a String starting with '+' or '-', or "Z",
// is an offset ("invalid time zone offset `{}`"); else a zone name the zone
// database knows; else a name of a small fixed table of well-known zones
// (fixed offsets); else "unknown time zone `{}`". A value that is no String
// gives "`timezone` must be a string, got {}".
std::expected<ZoneSpec, std::string> parse_zone(const ZelkValue& value);

// The date-time at offset 0, without zone, of a count of nanoseconds since
// 1970-01-01T00:00Z; "date out of range" when its day number leaves
// -2000000000..2000000000.
std::expected<ZelkDateTime, std::string> datetime_from_instant(i128 nanos);

// A duration of the given months and days (each must fit 64 bits) and
// nanoseconds, split into whole seconds (must fit 64 bits) and a remainder
// that carries the total's sign; else "duration out of range".
std::expected<ZelkDuration, std::string> duration(i128 months, i128 days, i128 nanos);

// Floor division and its non-negative remainder, for 128-bit values.
inline i128 floor_div(i128 a, i128 b) noexcept {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace zelk::executor::builtins::temporal_build
