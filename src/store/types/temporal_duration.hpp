// ZelkDuration: months, days, seconds and nanoseconds, each a signed 64-bit
// count. The components are independent and never normalized against each
// other (nanoseconds may exceed a second, seconds a day, signs may differ);
// only the text form folds nanoseconds into seconds for printing.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::store {

struct ZelkDate;
struct ZelkDateTime;

struct ZelkDuration {
  std::int64_t months = 0;
  std::int64_t days = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  // ISO 8601 duration text: "P", then nY nM nW nD, "T", nH nM nS (seconds
  // may carry a fraction). Trimmed of white space first; no signs.
  static std::expected<ZelkDuration, std::string> parse(std::string_view text);
  // Days from `from` to `to` (negative when `to` is earlier).
  static ZelkDuration in_days(const ZelkDate& from, const ZelkDate& to);
  // Exact time from `from` to `to` at millisecond precision: days, then the
  // seconds and nanoseconds of the rest, all with the sign of the difference.
  static ZelkDuration between_datetimes(const ZelkDateTime& from, const ZelkDateTime& to);

  // Divides by an integer, carrying the month remainder into days at
  // 2629746 seconds a month. Absent for 0, for the most negative months
  // divided by -1, and when the days or seconds do not fit.
  std::optional<ZelkDuration> try_div_int(std::int64_t divisor) const;

  std::string display() const;  // P1Y2M3DT1H2M5.5S, P0D for zero
  std::string debug() const;

  bool operator==(const ZelkDuration&) const = default;
};

}  // namespace zelk::store
