/*
 * Turns text, separate fields or the system clock into times of day, and times back into text.
 * Both parse functions hand their fields to create, which checks hour, minute and second before a
 * value is made. The now functions skip that check, because time_of_day derives its fields by
 * division from a clock reading that is never negative.
 */
#include "store/types/temporal_time.hpp"

#include <chrono>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_parse.hpp"
#include "store/types/temporal_text.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {

WallClockReading read_utc_wall_clock() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  // Division truncates toward zero, so a negative count would leave a negative remainder that
  // wraps in the unsigned nanosecond.
  if (nanos < 0) return {0, 0};
  return {nanos / 1000000000, static_cast<std::uint32_t>(nanos % 1000000000)};
}

namespace {

// Needs epoch_seconds to be zero or more, since the remainder of a negative count is negative too.
// Example: 90061 % 86400 = 3661, which gives 01:01:01.
ZelkLocalTime time_of_day(const WallClockReading& clock) {
  const std::int64_t seconds = clock.epoch_seconds % 86400;
  return ZelkLocalTime{static_cast<std::uint32_t>(seconds / 3600),
                       static_cast<std::uint32_t>(seconds % 3600 / 60),
                       static_cast<std::uint32_t>(seconds % 60), clock.nanosecond};
}

}  // namespace

std::expected<ZelkLocalTime, std::string> ZelkLocalTime::create(std::uint32_t hour,
                                                                std::uint32_t minute,
                                                                std::uint32_t second,
                                                                std::uint32_t nanosecond) {
  if (auto error = check_time_fields(hour, minute, second)) return std::unexpected(std::move(*error));
  return ZelkLocalTime{hour, minute, second, nanosecond};
}

std::expected<ZelkLocalTime, std::string> ZelkLocalTime::parse(std::string_view text) {
  auto parsed = parse_time_string(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The presence of an offset is tested, not its value, so an explicit offset of zero is refused
  // as well.
  if (parsed->offset_seconds) return std::unexpected("A local time has no offset: " + std::string(text));
  return create(parsed->hour, parsed->minute, parsed->second, parsed->nanosecond);
}

ZelkLocalTime ZelkLocalTime::now() { return time_of_day(read_utc_wall_clock()); }

std::string ZelkLocalTime::display() const {
  // Unchecked fields fit too: three numbers of up to ten digits, two colons and a fraction of up
  // to eleven characters make 43.
  char buf[64];
  char* end = temporal_text::write_time_of_day(buf, hour, minute, second, nanosecond);
  return std::string(buf, end);
}

std::string ZelkLocalTime::debug() const {
  return "ZelkLocalTime { hour: " + std::to_string(hour) + ", minute: " + std::to_string(minute) +
         ", second: " + std::to_string(second) + ", nanosecond: " + std::to_string(nanosecond) + " }";
}

std::expected<ZelkTime, std::string> ZelkTime::create(std::uint32_t hour, std::uint32_t minute,
                                                      std::uint32_t second,
                                                      std::uint32_t nanosecond,
                                                      std::int32_t offset_seconds) {
  if (auto error = check_time_fields(hour, minute, second)) return std::unexpected(std::move(*error));
  return ZelkTime{hour, minute, second, nanosecond, offset_seconds};
}

std::expected<ZelkTime, std::string> ZelkTime::parse(std::string_view text) {
  // The suffix comes off first, so that parse_time_string gets the text without the zone.
  auto split = split_zone_suffix(text);
  if (!split) return std::unexpected(std::move(split.error()));
  auto parsed = parse_time_string(split->text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // An offset in the text wins over the zone. With a zone alone the clock decides, so the same
  // text can give different offsets in summer and winter.
  std::int32_t offset = 0;
  if (parsed->offset_seconds) {
    offset = *parsed->offset_seconds;
  } else if (split->zone) {
    offset = split->zone->offset_at(read_utc_wall_clock().epoch_seconds);
  }
  return create(parsed->hour, parsed->minute, parsed->second, parsed->nanosecond, offset);
}

ZelkTime ZelkTime::now() {
  const ZelkLocalTime t = time_of_day(read_utc_wall_clock());
  return ZelkTime{t.hour, t.minute, t.second, t.nanosecond, 0};
}

std::string ZelkTime::display() const {
  char buf[80];
  char* p = temporal_text::write_time_of_day(buf, hour, minute, second, nanosecond);
  p = temporal_text::write_offset(p, offset_seconds);
  return std::string(buf, p);
}

std::string ZelkTime::debug() const {
  return "ZelkTime { hour: " + std::to_string(hour) + ", minute: " + std::to_string(minute) +
         ", second: " + std::to_string(second) + ", nanosecond: " + std::to_string(nanosecond) +
         ", offset_seconds: " + std::to_string(offset_seconds) + " }";
}

}  // namespace zelk::store
