/*
 * Builds, converts and shifts calendar dates, mostly by way of one number, the count of days since
 * 1970-01-01. The ordinal, quarter and week factories test their fields, add a day offset to the
 * epoch day of a starting date and convert the sum back to year, month and day. Arithmetic moves a
 * month count first and an epoch-day count second, and tests the range before a year is narrowed
 * to 32 bits. The readers such as iso_week work the other way, subtracting the epoch day of a
 * period's start from that of the date.
 */
#include "store/types/temporal_date.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_text.hpp"

namespace zelk::store {

namespace {

// The one 64-bit value whose negation does not fit; try_sub_duration tests for it before it
// negates.
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

std::string two_digits(std::uint32_t v) {
  char buf[16];
  char* end = temporal_text::write2(buf, v);
  return std::string(buf, end);
}

// The date of an epoch-day count, or absent when its year does not fit.
std::optional<ZelkDate> checked_from_epoch_days(std::int64_t days) {
  // The range has to be tested before the conversion, because from_epoch_days narrows the year to
  // 32 bits without a test.
  if (days < kMinEpochDay || days > kMaxEpochDay) return std::nullopt;
  return ZelkDate::from_epoch_days(days);
}

}  // namespace

std::expected<ZelkDate, std::string> ZelkDate::create(std::int32_t year, std::uint32_t month,
                                                      std::uint32_t day) {
  if (month < 1 || month > 12) return std::unexpected("Invalid month: " + std::to_string(month));
  // The month is known to be 1 to 12 by now, so days_in_month gets a real month. 2023-02-29 fails
  // here with "Invalid day 29 for 2023-02".
  if (day < 1 || day > days_in_month(year, month)) {
    return std::unexpected("Invalid day " + std::to_string(day) + " for " + std::to_string(year) +
                           "-" + two_digits(month));
  }
  return ZelkDate{year, month, day};
}

std::expected<ZelkDate, std::string> ZelkDate::from_ordinal(std::int32_t year,
                                                            std::uint32_t ordinal_day) {
  const std::uint32_t length = is_leap_year(year) ? 366 : 365;
  if (ordinal_day < 1 || ordinal_day > length) {
    return std::unexpected("Invalid ordinalDay " + std::to_string(ordinal_day) + " for " +
                           std::to_string(year));
  }
  // Ordinals count from 1, hence the minus 1: day 60 of 2023 is January 1 plus 59 days, March 1.
  // The bound above keeps the result inside the year, so the unchecked conversion is enough.
  return from_epoch_days(epoch_days_from_civil(year, 1, 1) + ordinal_day - 1);
}

std::expected<ZelkDate, std::string> ZelkDate::from_quarter(std::int32_t year,
                                                            std::uint32_t quarter,
                                                            std::uint32_t day_of_quarter) {
  if (quarter < 1 || quarter > 4) return std::unexpected("Invalid quarter: " + std::to_string(quarter));
  // Quarter 3 gives (3 - 1) * 3 + 1 = 7, July.
  const std::uint32_t first_month = (quarter - 1) * 3 + 1;
  // The length depends on the quarter and, for the first one, on the year: 90 or 91 days, then 91,
  // 92 and 92.
  const std::uint32_t length = days_in_month(year, first_month) + days_in_month(year, first_month + 1) +
                               days_in_month(year, first_month + 2);
  if (day_of_quarter < 1 || day_of_quarter > length) {
    return std::unexpected("Invalid dayOfQuarter " + std::to_string(day_of_quarter) + " for " +
                           std::to_string(year) + "-Q" + std::to_string(quarter));
  }
  return from_epoch_days(epoch_days_from_civil(year, first_month, 1) + day_of_quarter - 1);
}

std::expected<ZelkDate, std::string> ZelkDate::from_iso_week(std::int32_t week_year,
                                                             std::uint32_t week,
                                                             std::uint32_t day_of_week) {
  // Shared by two failures: a week number outside the year, and a valid week number whose day
  // lands outside the range of dates.
  auto bad_week = [&] {
    return std::unexpected("Invalid week " + std::to_string(week) + " for week-based year " +
                           std::to_string(week_year));
  };
  if (week < 1 || week > iso_weeks_in_year(week_year)) return bad_week();
  if (day_of_week < 1 || day_of_week > 7) {
    return std::unexpected("Invalid dayOfWeek: " + std::to_string(day_of_week));
  }
  // Week 2, day 3 is 7 + 2 = 9 days after the Monday of week 1.
  const std::int64_t days = iso_week1_monday(week_year) + static_cast<std::int64_t>(week - 1) * 7 +
                            (day_of_week - 1);
  // The first and last weeks of the extreme week-based years reach into
  // calendar years that do not fit; such a week date names no date.
  auto date = checked_from_epoch_days(days);
  if (!date) return bad_week();
  return *date;
}

ZelkDate ZelkDate::from_epoch_days(std::int64_t days) {
  const CivilDate c = civil_from_epoch_days(days);
  return ZelkDate{static_cast<std::int32_t>(c.year), c.month, c.day};
}

ZelkDate ZelkDate::today() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
  if (seconds < 0) return ZelkDate{1970, 1, 1};
  // Seconds are not negative here, so plain division rounds down to the current day.
  return from_epoch_days(seconds / 86400);
}

std::int64_t ZelkDate::to_epoch_days() const { return epoch_days_from_civil(year, month, day); }

std::uint32_t ZelkDate::day_of_week() const { return iso_weekday_of_epoch_days(to_epoch_days()); }

std::uint32_t ZelkDate::day_of_year() const {
  return static_cast<std::uint32_t>(to_epoch_days() - epoch_days_from_civil(year, 1, 1) + 1);
}

std::uint32_t ZelkDate::day_of_quarter() const {
  // Integer division drops the position inside the quarter: month 8 gives 7 / 3 * 3 + 1 = 7.
  const std::uint32_t first_month = (month - 1) / 3 * 3 + 1;
  return static_cast<std::uint32_t>(to_epoch_days() - epoch_days_from_civil(year, first_month, 1) + 1);
}

ZelkDate::IsoWeek ZelkDate::iso_week() const {
  const std::int64_t days = to_epoch_days();
  const std::int64_t this_week1 = iso_week1_monday(year);
  // Kept in 64 bits so that one year past either limit is still seen as out of range by the tests
  // at the end instead of wrapping.
  std::int64_t week_year = year;
  std::int64_t number = 0;
  // Days before this year's week 1 belong to the last week of the year before. 2021-01-01 comes
  // before Monday 2021-01-04, and lies 368 days after 2019-12-30, so it is in week 368 / 7 + 1 =
  // 53 of 2020.
  if (days < this_week1) {
    week_year = static_cast<std::int64_t>(year) - 1;
    number = (days - iso_week1_monday(week_year)) / 7 + 1;
  } else if (days >= iso_week1_monday(static_cast<std::int64_t>(year) + 1)) {
    // 2024-12-30 is itself the Monday of week 1 of 2025.
    week_year = static_cast<std::int64_t>(year) + 1;
    number = 1;
  } else {
    number = (days - this_week1) / 7 + 1;
  }
  if (week_year > kMaxDateYear) {
    return {static_cast<std::int32_t>(kMaxDateYear), iso_weeks_in_year(kMaxDateYear)};
  }
  if (week_year < kMinDateYear) return {static_cast<std::int32_t>(kMinDateYear), 1};
  return {static_cast<std::int32_t>(week_year), static_cast<std::uint32_t>(number)};
}

std::optional<ZelkDate> ZelkDate::try_add_duration(std::int64_t months, std::int64_t days) const {
  // Months are counted from January of year 0, with January as 0. 2024-01-31 plus one month is
  // 24288 + 0 + 1 = 24289, which splits into year 2024 and month 2. Floor division keeps the month
  // in 1 to 12 for negative counts too.
  std::int64_t month_count = static_cast<std::int64_t>(year) * 12 + (month - 1);
  if (__builtin_add_overflow(month_count, months, &month_count)) return std::nullopt;
  const std::int64_t new_year = floor_div(month_count, 12);
  // The year must fit after the months alone; days that would bring it back into range do not
  // help.
  if (!year_fits(new_year)) return std::nullopt;
  const auto new_month = static_cast<std::uint32_t>(floor_mod(month_count, 12) + 1);
  // The day is lowered before the days are added, so 2024-01-31 plus one month and one day is
  // February 29 plus one, March 1.
  const std::uint32_t new_day = std::min(day, days_in_month(new_year, new_month));
  std::int64_t epoch = epoch_days_from_civil(new_year, new_month, new_day);
  if (__builtin_add_overflow(epoch, days, &epoch)) return std::nullopt;
  return checked_from_epoch_days(epoch);
}

ZelkDate ZelkDate::add_duration(std::int64_t months, std::int64_t days) const {
  if (auto shifted = try_add_duration(months, days)) return *shifted;
  // Months decide the side, and days count only when months is zero.
  if (months < 0 || (months == 0 && days < 0)) {
    return ZelkDate{static_cast<std::int32_t>(kMinDateYear), 1, 1};
  }
  return ZelkDate{static_cast<std::int32_t>(kMaxDateYear), 12, 31};
}

std::optional<ZelkDate> ZelkDate::try_sub_duration(const ZelkDuration& duration) const {
  if (duration.months == kI64Min || duration.days == kI64Min || duration.seconds == kI64Min ||
      duration.nanoseconds == kI64Min) {
    return std::nullopt;
  }
  // Subtraction lowers the day in the same way: 2023-03-31 minus one month is 2023-02-28.
  return try_add_duration(-duration.months, -duration.days);
}

std::string ZelkDate::display() const {
  char buf[48];
  char* end = temporal_text::write_date(buf, year, month, day);
  return std::string(buf, end);
}

std::string ZelkDate::debug() const {
  return "ZelkDate { year: " + std::to_string(year) + ", month: " + std::to_string(month) +
         ", day: " + std::to_string(day) + " }";
}

}  // namespace zelk::store
