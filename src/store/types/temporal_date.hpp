// ZelkDate: a calendar date of the proleptic Gregorian calendar, with no time
// zone. A small plain value; every date built by the operations below has a
// month in 1..12 and a day inside that month.
//
// Constructors and the parser return the date or the message text of the
// failure; arithmetic returns an absent result on overflow.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::store {

struct ZelkDuration;

struct ZelkDate {
  std::int32_t year = 1970;
  std::uint32_t month = 1;
  std::uint32_t day = 1;

  // Checks the month ("Invalid month: {}"), then the day
  // ("Invalid day {} for {}-{:02}").
  static std::expected<ZelkDate, std::string> create(std::int32_t year, std::uint32_t month,
                                                     std::uint32_t day);
  // Every text form of the date reader: YYYY-MM-DD, YYYY-MM, YYYY-DDD,
  // YYYY-Www[-D], YYYY-Qq[-dd], YYYY, their basic forms and signed years.
  static std::expected<ZelkDate, std::string> parse(std::string_view text);
  // Day of the year, 1 to 365 (366 in a leap year).
  static std::expected<ZelkDate, std::string> from_ordinal(std::int32_t year,
                                                           std::uint32_t ordinal_day);
  // Quarter 1 to 4 and day of the quarter, 1 to the quarter's length.
  static std::expected<ZelkDate, std::string> from_quarter(std::int32_t year, std::uint32_t quarter,
                                                           std::uint32_t day_of_quarter);
  // ISO 8601 week date: week 1 to 52 or 53 of the week-based year, day of
  // week 1 (Monday) to 7. The week is tested before the day of week.
  static std::expected<ZelkDate, std::string> from_iso_week(std::int32_t week_year,
                                                            std::uint32_t week,
                                                            std::uint32_t day_of_week);
  // The date of an epoch-day count. Not checked: the caller passes a count
  // whose year fits in 32 bits (see kMinEpochDay / kMaxEpochDay).
  static ZelkDate from_epoch_days(std::int64_t days);
  // The current date in UTC from the wall clock; 1970-01-01 if the clock
  // reads earlier than the epoch.
  static ZelkDate today();

  std::int64_t to_epoch_days() const;
  std::uint32_t day_of_week() const;     // Monday 1 .. Sunday 7
  std::uint32_t day_of_year() const;     // 1 .. 366
  std::uint32_t day_of_quarter() const;  // 1 .. 92
  struct IsoWeek {
    std::int32_t year;
    std::uint32_t week;
    bool operator==(const IsoWeek&) const = default;
  };
  // (week-based year, week 1..53). The last days of year 2147483647 belong to
  // week 1 of a week-based year that does not fit; they report the last week
  // of 2147483647 instead (and the first days of year -2147483648, when they
  // fall in the week-based year before it, report week 1 of -2147483648).
  IsoWeek iso_week() const;

  // Months first (the day lowered to the new month's length), then days.
  std::optional<ZelkDate> try_add_duration(std::int64_t months, std::int64_t days) const;
  // As try_add_duration, saturating to -2147483648-01-01 or 2147483647-12-31
  // on the side the shift points to.
  ZelkDate add_duration(std::int64_t months, std::int64_t days) const;
  // Subtracts the months and days of the duration; its seconds and
  // nanoseconds are ignored. Absent when a component is the most negative
  // 64-bit value or the result overflows.
  std::optional<ZelkDate> try_sub_duration(const ZelkDuration& duration) const;

  std::string display() const;  // "{:04}-{:02}-{:02}", the sign counted in the width
  std::string debug() const;    // ZelkDate { year: .., month: .., day: .. }

  bool operator==(const ZelkDate&) const = default;
  auto operator<=>(const ZelkDate&) const = default;
};

}  // namespace zelk::store
