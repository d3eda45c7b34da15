// Times of day: ZelkLocalTime (no offset) and ZelkTime (with a UTC offset).
// Small plain values; constructors and parsers return the value or the
// message text of the failure.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zelk::store {

// The system wall clock read as UTC; a clock earlier than the epoch reads as
// exactly 1970-01-01T00:00:00Z. The machine's local zone is never consulted.
struct WallClockReading {
  std::int64_t epoch_seconds;
  std::uint32_t nanosecond;
};
WallClockReading read_utc_wall_clock();

struct ZelkLocalTime {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;

  // Tests hour, minute and second in that order; the nanosecond is not tested.
  static std::expected<ZelkLocalTime, std::string> create(std::uint32_t hour, std::uint32_t minute,
                                                          std::uint32_t second,
                                                          std::uint32_t nanosecond);
  // A time text without offset ("A local time has no offset: {}").
  static std::expected<ZelkLocalTime, std::string> parse(std::string_view text);
  // The UTC time of day.
  static ZelkLocalTime now();

  std::string display() const;  // hh:mm:ss[.fff|.nnnnnnnnn]
  std::string debug() const;

  bool operator==(const ZelkLocalTime&) const = default;
  auto operator<=>(const ZelkLocalTime&) const = default;
};

struct ZelkTime {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // east of UTC

  // Tests hour, minute and second in that order; nanosecond and offset are
  // not tested.
  static std::expected<ZelkTime, std::string> create(std::uint32_t hour, std::uint32_t minute,
                                                     std::uint32_t second, std::uint32_t nanosecond,
                                                     std::int32_t offset_seconds);
  // A time text with an optional offset and an optional zone suffix. Without
  // an offset the zone's offset at the current instant is taken (else 0); the
  // zone itself is not kept.
  static std::expected<ZelkTime, std::string> parse(std::string_view text);
  // The UTC time of day, offset 0.
  static ZelkTime now();

  std::string display() const;  // hh:mm:ss[.fraction](Z|±hh:mm)
  std::string debug() const;

  bool operator==(const ZelkTime&) const = default;
};

}  // namespace zelk::store
