// Date-times: ZelkLocalDateTime (a wall-clock reading with no offset) and
// ZelkDateTime (a wall-clock reading at a UTC offset, optionally in a named
// zone). The fields of a ZelkDateTime are the reading at `offset_seconds`; its
// instant is that reading minus the offset. With a zone, the offset is the
// one the zone had at that instant.
//
// Constructors and parsers return the value or the message text of the
// failure; arithmetic returns an absent result on overflow.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/types/temporal_date.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {

struct ZelkLocalDateTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;

  // Tests month, day, hour, minute and second in that order.
  static std::expected<ZelkLocalDateTime, std::string> create(std::int32_t year, std::uint32_t month,
                                                              std::uint32_t day, std::uint32_t hour,
                                                              std::uint32_t minute,
                                                              std::uint32_t second,
                                                              std::uint32_t nanosecond);
  // Date text, "T", time text without offset.
  static std::expected<ZelkLocalDateTime, std::string> parse(std::string_view text);
  // The UTC date and time.
  static ZelkLocalDateTime now();

  ZelkDate date() const { return ZelkDate{year, month, day}; }

  std::string display() const;  // yyyy-mm-ddThh:mm:ss[.fraction]
  std::string debug() const;

  bool operator==(const ZelkLocalDateTime&) const = default;
  auto operator<=>(const ZelkLocalDateTime&) const = default;
};

struct ZelkDateTime {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;
  std::optional<ZoneId> zone;

  // Tests month, day, hour, minute and second in that order; nanosecond and
  // offset are not tested. No zone.
  static std::expected<ZelkDateTime, std::string> create(std::int32_t year, std::uint32_t month,
                                                         std::uint32_t day, std::uint32_t hour,
                                                         std::uint32_t minute, std::uint32_t second,
                                                         std::uint32_t nanosecond,
                                                         std::int32_t offset_seconds);
  // Date text, "T", time text with an optional offset, an optional zone
  // suffix. A zone without an offset resolves the reading in the zone; a
  // zone with an offset must agree with it.
  static std::expected<ZelkDateTime, std::string> parse(std::string_view text);
  // The UTC date and time, offset 0, no zone.
  static ZelkDateTime now();

  // The date-time whose wall-clock reading in `zone` is the one given. A
  // reading skipped by a clock change moves forward by the change; a reading
  // that occurs twice takes the earlier instant, unless `prefer_previous` is
  // set and `previous_offset` is the later one's offset.
  static std::expected<ZelkDateTime, std::string> in_zone(const ZelkDate& date, std::uint32_t hour,
                                                          std::uint32_t minute,
                                                          std::uint32_t second,
                                                          std::uint32_t nanosecond, ZoneId zone,
                                                          bool prefer_previous,
                                                          std::int32_t previous_offset);

  ZelkDate date() const { return ZelkDate{year, month, day}; }

  // Seconds of the instant since 1970-01-01T00:00:00Z (nanosecond ignored).
  std::int64_t epoch_seconds() const;
  // epoch_seconds × 1000 + whole milliseconds, saturating at the 64-bit
  // limits (reached only by years beyond about ±292 million).
  std::int64_t to_epoch_millis() const;

  // The duration added to the wall-clock fields; offset and zone unchanged.
  std::optional<ZelkDateTime> add_fixed(const ZelkDuration& duration) const;
  // Months and days move the wall clock (re-resolved in the zone, if any),
  // then seconds and nanoseconds move the instant.
  std::optional<ZelkDateTime> try_add_duration(const ZelkDuration& duration) const;
  // As try_add_duration; on overflow the earliest or latest date-time on the
  // side the duration points to, with the starting offset and no zone.
  ZelkDateTime add_duration(const ZelkDuration& duration) const;
  // The same instant at another offset, no zone.
  std::optional<ZelkDateTime> to_offset(std::int32_t offset_seconds) const;
  // The same instant in a zone, at the zone's offset then.
  std::optional<ZelkDateTime> to_zone(ZoneId zone) const;

  // yyyy-mm-ddThh:mm:ss[.fraction](Z|±hh:mm)[[zone]]
  std::string display() const;
  std::string debug() const;

  bool operator==(const ZelkDateTime&) const = default;
};

}  // namespace zelk::store
