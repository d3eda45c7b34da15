// Proleptic Gregorian calendar arithmetic on plain integers, shared by the
// temporal value types. Years use astronomical numbering (year 0 exists, and
// negative years follow the same leap rule). Epoch days count days since
// 1970-01-01 (day 0).
//
// The conversions work in 64 bits and are exact for every year of a signed
// 32-bit integer; callers keep day counts inside [kMinEpochDay, kMaxEpochDay]
// (or a little wider) before converting back, so nothing here overflows.
#pragma once

#include <cstdint>
#include <limits>

namespace zelk::store {

constexpr bool is_leap_year(std::int64_t year) {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// For a month outside 1..12 (only in values decoded without range checks)
// the answer is 31, so that no lookup goes out of bounds.
constexpr std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
  if (month < 1 || month > 12) return 31;
  constexpr std::uint8_t kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) return is_leap_year(year) ? 29 : 28;
  return kLengths[month - 1];
}

// Days since 1970-01-01 of a valid calendar date. Eras of 400 years (146097
// days); inside an era years start on March 1 so that February comes last.
constexpr std::int64_t epoch_days_from_civil(std::int64_t year, std::uint32_t month,
                                             std::uint32_t day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<std::uint32_t>(year - era * 400);
  const std::uint32_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::uint32_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468;
}

struct CivilDate {
  std::int64_t year;
  std::uint32_t month;
  std::uint32_t day;
};

// Inverse of epoch_days_from_civil.
constexpr CivilDate civil_from_epoch_days(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<std::uint32_t>(days - era * 146097);
  const std::uint32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::uint32_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::uint32_t mp = (5 * day_of_year + 2) / 153;
  const std::uint32_t day = day_of_year - (153 * mp + 2) / 5 + 1;
  const std::uint32_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// ISO weekday of an epoch-day count: Monday 1 to Sunday 7 (day 0 is a Thursday).
constexpr std::uint32_t iso_weekday_of_epoch_days(std::int64_t days) {
  std::int64_t r = (days + 3) % 7;
  if (r < 0) r += 7;
  return static_cast<std::uint32_t>(r) + 1;
}

// Number of ISO 8601 weeks (52 or 53) of a week-based year: 53 when the year
// starts on a Thursday, or on a Wednesday in a leap year.
constexpr std::uint32_t iso_weeks_in_year(std::int64_t year) {
  const std::uint32_t jan1 = iso_weekday_of_epoch_days(epoch_days_from_civil(year, 1, 1));
  return jan1 == 4 || (jan1 == 3 && is_leap_year(year)) ? 53 : 52;
}

// Epoch days of the Monday of ISO week 1 (the week holding January 4).
constexpr std::int64_t iso_week1_monday(std::int64_t year) {
  const std::int64_t jan4 = epoch_days_from_civil(year, 1, 4);
  return jan4 - (iso_weekday_of_epoch_days(jan4) - 1);
}

inline constexpr std::int64_t kMinDateYear = std::numeric_limits<std::int32_t>::min();
inline constexpr std::int64_t kMaxDateYear = std::numeric_limits<std::int32_t>::max();
// The first and last epoch days whose year fits a signed 32-bit integer.
inline constexpr std::int64_t kMinEpochDay = epoch_days_from_civil(kMinDateYear, 1, 1);
inline constexpr std::int64_t kMaxEpochDay = epoch_days_from_civil(kMaxDateYear, 12, 31);

constexpr bool year_fits(std::int64_t year) { return year >= kMinDateYear && year <= kMaxDateYear; }

// Floor division and the matching non-negative remainder.
constexpr std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr std::int64_t floor_mod(std::int64_t a, std::int64_t b) { return a - floor_div(a, b) * b; }

static_assert(epoch_days_from_civil(1970, 1, 1) == 0);
static_assert(epoch_days_from_civil(1969, 12, 31) == -1);
static_assert(epoch_days_from_civil(2000, 3, 1) == 11017);
static_assert(civil_from_epoch_days(11016).month == 2 && civil_from_epoch_days(11016).day == 29);
static_assert(civil_from_epoch_days(kMinEpochDay).year == kMinDateYear);
static_assert(civil_from_epoch_days(kMaxEpochDay).year == kMaxDateYear);
static_assert(iso_weekday_of_epoch_days(0) == 4);

}  // namespace zelk::store
