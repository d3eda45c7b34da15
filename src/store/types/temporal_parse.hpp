// Shared readers of the temporal text forms. The date and duration readers
// are ZelkDate::parse and ZelkDuration::parse; the readers here serve the
// times and date-times.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/types/temporal_zone.hpp"

namespace zelk::store {

// The fields of a time text, ranges not yet tested: the callers test hour
// (below 24), minute and second (below 60) in that order.
struct ParsedTime {
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  std::uint32_t second = 0;
  std::uint32_t nanosecond = 0;
  std::optional<std::int32_t> offset_seconds;  // "Z", ±hh, ±hhmm, ±hh:mm, ±hhmmss or ±hh:mm:ss

  bool operator==(const ParsedTime&) const = default;
};

// hh, hhmm, hh:mm, hhmmss or hh:mm:ss, an optional fraction after the
// seconds, and an optional offset. Messages quote the whole text, except
// "Invalid offset: {}", which quotes the offset from its sign on.
std::expected<ParsedTime, std::string> parse_time_string(std::string_view text);

// "Invalid hour: {}", "Invalid minute: {}", "Invalid second: {}" for the first
// field out of range, in that order; nothing when all are in range.
std::optional<std::string> check_time_fields(std::uint32_t hour, std::uint32_t minute,
                                             std::uint32_t second);

// A text with its trailing zone suffix ("[Europe/Paris]") split off.
struct ZoneSuffix {
  std::string_view text;  // the text before the suffix (all of it without one)
  std::optional<ZoneId> zone;
};

// Splits off a trailing "[name]": "Invalid time zone in: {}" when the text
// ends in "]" without a "[", "Unknown time zone `{}`" for a name no zone has.
std::expected<ZoneSuffix, std::string> split_zone_suffix(std::string_view text);

}  // namespace zelk::store
