// Building temporal values (dates, times, local times, date-times, local
// date-times) from maps of named components and from other temporal values:
// the component reader Given, the value under construction Parts, the field
// application apply_fields and the final validation Parts::build. Used by
// the casts (and so the constructors date(...), datetime(...), ...) and by
// truncation.
//
// Every operation answers its result or a message text; the caller decides
// whether the message fails a cast or is raised. The only state read is the
// statement clock (temporal/statement_clock.hpp) and the zone database, for
// the offset of a named zone "now" when a value has no date to anchor it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::temporal_build {

// The component keys of a temporal map, by index.
enum class Key : std::uint8_t {
  Year,
  Month,
  Day,
  Week,
  DayOfWeek,
  OrdinalDay,
  Quarter,
  DayOfQuarter,
  Hour,
  Minute,
  Second,
  Millisecond,
  Microsecond,
  Nanosecond,
  Timezone,
  Date,
  Time,
  Datetime,
  EpochSeconds,
  EpochMillis,
};
inline constexpr std::size_t kKeyCount = 20;

// The key's spelling in messages: "year", ..., "dayOfWeek", "epochMillis".
std::string_view key_name(Key key) noexcept;

// A temporal value taken apart, or a value under construction.
struct Parts {
  bool has_date = false;
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  bool has_time = false;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  bool has_offset = false;
  std::int32_t offset_seconds = 0;
  std::optional<store::ZoneId> zone;

  // The parts of a temporal value: a Date its date; a Time its time and
  // offset; a LocalTime its time; a DateTime date, time, offset and zone; a
  // LocalDateTime date and time. Nothing for any other value.
  static std::optional<Parts> of(const ZelkValue& value);

  void set_date(const ZelkDate& date) noexcept;
  ZelkDate date() const noexcept { return ZelkDate{year, month, day}; }
  // Nanoseconds since midnight; 0 without a time.
  i128 time_of_day_nanos() const noexcept;

  // The value of a kind, after the last checks: the offset is the parts'
  // own, else that of their zone at the current instant, else 0; a date is
  // needed for Date, DateTime and LocalDateTime; the time fields must be in
  // range; a DateTime with a zone is resolved in it (the parts' offset picks
  // between the two readings of a repeated hour).
  std::expected<ZelkValue, std::string> build(TemporalKind kind) const;

  // Puts the parts in a zone. Without a time or without an offset the zone
  // is only recorded; otherwise the instant is kept and the reading moves to
  // the zone's offset.
  std::expected<void, std::string> set_zone(const ZoneSpec& spec);

  // Moves the reading to a new offset keeping the instant (when the parts
  // have an offset), clears the zone and sets the offset.
  std::expected<void, std::string> shift_to(std::int32_t new_offset);
};

// The components of a temporal map: per key, the value given (absent when
// the key is missing or holds Null).
struct Given {
  std::array<const ZelkValue*, kKeyCount> slots{};

  const ZelkValue* get(Key key) const noexcept { return slots[static_cast<std::size_t>(key)]; }
  bool has(Key key) const noexcept { return get(key) != nullptr; }

  // Reads a map: keys are matched ASCII case-insensitively ("unknown key
  // `{}`") and checked against the kind ("`{}` is not a component of {}");
  // in component-only mode date, time, datetime and the epoch keys are
  // refused. The map must outlive the result.
  static std::expected<Given, std::string> collect(const ValueMap& map, TemporalKind kind,
                                                   bool component_only);

  // The parts of the temporal value under a key ("`{}` must be a temporal
  // value, got {}"), or nothing when the key is absent.
  std::expected<std::optional<Parts>, std::string> temporal(Key key) const;
  // The unsigned 32-bit value under a key ("`{}` out of range: {}", "`{}`
  // must be an integer, got {}"), or nothing when the key is absent.
  std::expected<std::optional<std::uint32_t>, std::string> u32(Key key) const;
};

// Applies the date and time components of `given` to `parts` (what the
// parts already hold is the base that absent components default to) and
// builds the value of `kind`. With `add_base_nanos` the sub-second
// components add to the base nanosecond instead of replacing it.
std::expected<ZelkValue, std::string> apply_fields(const Given& given, Parts parts,
                                                   TemporalKind kind, bool add_base_nanos);

// A temporal value from a map of components (the map form of the casts and
// constructors), including the epoch form of DATETIME.
std::expected<ZelkValue, std::string> from_map(const ValueMap& map, TemporalKind kind);

}  // namespace zelk::executor::builtins::temporal_build
