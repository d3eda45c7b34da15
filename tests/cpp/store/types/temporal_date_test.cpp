/*
 * Checks calendar dates from text to day count and back. Parsing and display are tested with
 * tables of exact strings, the constructors with the error for the field that fails first, and the
 * conversion to epoch days against <chrono>. Week, ordinal and quarter forms are then derived from
 * a date and used to rebuild it. The arithmetic tests cover month clamping, the order of months
 * and days, and the two ways of handling overflow: an empty result from the try_ methods and the
 * nearest end of the range from add_duration. Many cases sit at the ends of the 32-bit year range,
 * where an intermediate value may not fit.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>

#include "store/types/temporal_calendar.hpp"
#include "store/types/temporal_date.hpp"
#include "store/types/temporal_duration.hpp"

namespace zelk::store {
namespace {

// These ends are used as real years below, so a calculation that steps one year past them has to
// be done in a wider type or refused.
constexpr std::int32_t kMinYear = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxYear = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Used in both directions: as input with its expected date, and as a date with its expected text.
struct Accepted {
  const char* text;
  ZelkDate date;
};

TEST(TemporalDate, ParseAcceptsEveryPattern) {
  // Parts left out default to the first month, day or weekday. Without separators the digit count
  // decides: six are year and month, seven an ordinal day, eight a full date. Day 60 of 2024 is 31
  // + 29, so February 29, and day 91 of its first quarter is 31 + 29 + 31, so March 31. Week 1 of
  // 2020 starts on 2019-12-30. Years 0, -4 and -400 are leap years.
  const Accepted cases[] = {
      {"2024-02-29", {2024, 2, 29}},
      {"2000-02-29", {2000, 2, 29}},
      {"2024-03", {2024, 3, 1}},
      {"2024-060", {2024, 2, 29}},
      {"2024-366", {2024, 12, 31}},
      {"2024-W10", {2024, 3, 4}},
      {"2024-W01-1", {2024, 1, 1}},
      {"2020-W53-7", {2021, 1, 3}},
      {"2024-Q1", {2024, 1, 1}},
      {"2024-Q2", {2024, 4, 1}},
      {"2024-Q1-91", {2024, 3, 31}},
      {"2024", {2024, 1, 1}},
      {"202403", {2024, 3, 1}},
      {"2024060", {2024, 2, 29}},
      {"20240229", {2024, 2, 29}},
      {"2024W10", {2024, 3, 4}},
      {"2020W011", {2019, 12, 30}},
      {"2024Q3", {2024, 7, 1}},
      {"2024Q392", {2024, 9, 30}},
      {"-44", {-44, 1, 1}},
      {"+12345-06", {12345, 6, 1}},
      {"12345-01-01", {12345, 1, 1}},
      {"-0005-03-01", {-5, 3, 1}},
      {"-5-03-01", {-5, 3, 1}},
      {"-4-02-29", {-4, 2, 29}},
      {"0000-02-29", {0, 2, 29}},
      {"-400-02-29", {-400, 2, 29}},
      {"+2147483647", {kMaxYear, 1, 1}},
      {"-2147483648", {kMinYear, 1, 1}},
      {"+2147483647-12-31", {kMaxYear, 12, 31}},
      {"-2147483648-W01-2", {kMinYear, 1, 1}},
      {"2147483647-W01-1", {kMaxYear - 1, 12, 31}},
      {"0001-Q4-92", {1, 12, 31}},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkDate::parse(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.date) << c.text;
  }
}

struct Refused {
  const char* text;
  const char* message;
};

TEST(TemporalDate, ParseRefusesWithExactMessage) {
  // Two kinds of refusal are kept apart. Text that fits no pattern, or whose year does not fit 32
  // bits, is repeated whole; text that fits a pattern but has a bad field names that field.
  // "2024W100" reads as week 10, day 0, so it reports the weekday. Compact week and quarter forms
  // need a four-digit year without a sign, which is why "-2024W10" and "12020W05" are repeated
  // whole.
  const Refused cases[] = {
      {"", "Invalid date: "},
      {"+", "Invalid date: +"},
      {"-", "Invalid date: -"},
      {"2023-02-29", "Invalid day 29 for 2023-02"},
      {"1900-02-29", "Invalid day 29 for 1900-02"},
      {"-100-02-29", "Invalid day 29 for -100-02"},
      {"-5-02-29", "Invalid day 29 for -5-02"},
      {"2024-01-00", "Invalid day 0 for 2024-01"},
      {"2020-13-01", "Invalid month: 13"},
      {"202013", "Invalid month: 13"},
      {"2024-00", "Invalid month: 0"},
      {"2021-W53", "Invalid week 53 for week-based year 2021"},
      {"2024-W00", "Invalid week 0 for week-based year 2024"},
      {"2024-W10-8", "Invalid dayOfWeek: 8"},
      {"2024W100", "Invalid dayOfWeek: 0"},
      {"2023-Q1-91", "Invalid dayOfQuarter 91 for 2023-Q1"},
      {"2024-Q5", "Invalid quarter: 5"},
      {"2024Q0", "Invalid quarter: 0"},
      {"2023-366", "Invalid ordinalDay 366 for 2023"},
      {"2024-000", "Invalid ordinalDay 0 for 2024"},
      {"123-01-01", "Invalid date: 123-01-01"},
      {"12020W05", "Invalid date: 12020W05"},
      {" 2024-01-01", "Invalid date:  2024-01-01"},
      {"2024-01-01 ", "Invalid date: 2024-01-01 "},
      {"+99999999999", "Invalid date: +99999999999"},
      {"+2147483648", "Invalid date: +2147483648"},
      {"-2147483649-01-01", "Invalid date: -2147483649-01-01"},
      {"+99999999999999999999999", "Invalid date: +99999999999999999999999"},
      {"2024-", "Invalid date: 2024-"},
      {"2024-1", "Invalid date: 2024-1"},
      {"2024-01-1", "Invalid date: 2024-01-1"},
      {"2024-0101", "Invalid date: 2024-0101"},
      {"2024-w10", "Invalid date: 2024-w10"},
      {"2024-q1", "Invalid date: 2024-q1"},
      {"2024-W1", "Invalid date: 2024-W1"},
      {"2024-W10-", "Invalid date: 2024-W10-"},
      {"2024-W101", "Invalid date: 2024-W101"},
      {"2024-Q1-1", "Invalid date: 2024-Q1-1"},
      {"2024-Q101", "Invalid date: 2024-Q101"},
      {"2024W1", "Invalid date: 2024W1"},
      {"2024W10-1", "Invalid date: 2024W10-1"},
      {"2024Q1-01", "Invalid date: 2024Q1-01"},
      {"-2024W10", "Invalid date: -2024W10"},
      {"+2024Q1", "Invalid date: +2024Q1"},
      {"2024/01/01", "Invalid date: 2024/01/01"},
      {"20241", "Invalid date: 20241"},
      {"202401011", "Invalid date: 202401011"},
      {"--01", "Invalid date: --01"},
      {"2024-01-01T", "Invalid date: 2024-01-01T"},
      {"2024-ab", "Invalid date: 2024-ab"},
      // Its Monday would fall in year -2147483649.
      {"-2147483648-W01-1", "Invalid week 1 for week-based year -2147483648"},
      {"2024-\xc3\xa9", "Invalid date: 2024-\xc3\xa9"},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkDate::parse(c.text);
    // The streamed text is built just when the assertion fails, and then parsed holds a date that
    // can be displayed.
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << parsed->display();
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(TemporalDate, DisplayPadsTheYearWithTheSignCountedAndRoundTrips) {
  // The sign takes one of the four places: 5 gives "0005" but -5 gives "-005". Years with more
  // digits are neither cut nor given a plus sign, so the parser has to accept "12345-06-01"
  // without one.
  const Accepted cases[] = {
      {"2024-02-29", {2024, 2, 29}},     {"0005-01-01", {5, 1, 1}},
      {"-005-01-01", {-5, 1, 1}},        {"-044-01-01", {-44, 1, 1}},
      {"12345-06-01", {12345, 6, 1}},    {"-12345-12-31", {-12345, 12, 31}},
      {"0000-01-01", {0, 1, 1}},         {"-2147483648-01-01", {kMinYear, 1, 1}},
      {"2147483647-12-31", {kMaxYear, 12, 31}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.date.display(), c.text);
    auto back = ZelkDate::parse(c.date.display());
    ASSERT_TRUE(back.has_value()) << c.text << ": " << back.error();
    EXPECT_EQ(*back, c.date);
  }
  EXPECT_EQ((ZelkDate{2024, 1, 5}.debug()), "ZelkDate { year: 2024, month: 1, day: 5 }");
}

TEST(TemporalDate, ConstructorsCheckTheirFields) {
  EXPECT_EQ(ZelkDate::create(2024, 0, 1).error(), "Invalid month: 0");
  // The month is tested before the day.
  EXPECT_EQ(ZelkDate::create(2024, 13, 40).error(), "Invalid month: 13");
  EXPECT_EQ(ZelkDate::create(2023, 2, 29).error(), "Invalid day 29 for 2023-02");
  EXPECT_EQ(ZelkDate::from_ordinal(2023, 366).error(), "Invalid ordinalDay 366 for 2023");
  // Year -4 is a leap year, so its day 366 exists, unlike that of 2023 above.
  EXPECT_EQ(*ZelkDate::from_ordinal(-4, 366), (ZelkDate{-4, 12, 31}));
  EXPECT_EQ(ZelkDate::from_quarter(2024, 5, 1).error(), "Invalid quarter: 5");
  // The second quarter has 30 + 31 + 30 = 91 days, so 92 is one too many. The third has 31 + 31 +
  // 30 = 92, so the same number is its last day.
  EXPECT_EQ(ZelkDate::from_quarter(2024, 2, 92).error(), "Invalid dayOfQuarter 92 for 2024-Q2");
  EXPECT_EQ(*ZelkDate::from_quarter(2024, 3, 92), (ZelkDate{2024, 9, 30}));
  // The week is tested before the day of week.
  EXPECT_EQ(ZelkDate::from_iso_week(2021, 53, 9).error(), "Invalid week 53 for week-based year 2021");
  // 2020 does have a week 53, so the week passes and the weekday is what gets reported.
  EXPECT_EQ(ZelkDate::from_iso_week(2020, 53, 0).error(), "Invalid dayOfWeek: 0");
}

TEST(TemporalDate, IsoWeeksAtTheEdgesOfTheYearRange) {
  // 2147483647-01-01 is a Tuesday: the year has 52 weeks and its last two
  // days belong to week 1 of a week-based year that does not fit, so they
  // report the last week of 2147483647. -2147483648-01-01 is a Tuesday too:
  // the Monday of its week 1 lies outside the year range.
  EXPECT_EQ(iso_weeks_in_year(kMaxYear), 52u);
  // A common year ends on the weekday it starts on, so December 31 is a Tuesday as well, and
  // December 29 is the Sunday that closes week 52.
  EXPECT_EQ(*ZelkDate::from_iso_week(kMaxYear, 52, 7), (ZelkDate{kMaxYear, 12, 29}));
  EXPECT_EQ((ZelkDate{kMaxYear, 12, 29}.iso_week()), (ZelkDate::IsoWeek{kMaxYear, 52}));
  EXPECT_EQ((ZelkDate{kMaxYear, 12, 30}.iso_week()), (ZelkDate::IsoWeek{kMaxYear, 52}));
  EXPECT_EQ((ZelkDate{kMaxYear, 12, 31}.iso_week()), (ZelkDate::IsoWeek{kMaxYear, 52}));
  EXPECT_EQ((ZelkDate{kMinYear, 1, 1}.iso_week()), (ZelkDate::IsoWeek{kMinYear, 1}));
  // Day 2 of this week is January 1 and fits. Day 1, the Monday before it, would need a year below
  // the minimum, so it is refused although the week number is valid.
  EXPECT_EQ(*ZelkDate::from_iso_week(kMinYear, 1, 2), (ZelkDate{kMinYear, 1, 1}));
  EXPECT_FALSE(ZelkDate::from_iso_week(kMinYear, 1, 1).has_value());
}

TEST(TemporalDate, EpochDaysMatchTheStandardCalendar) {
  using namespace std::chrono;
  EXPECT_EQ((ZelkDate{1970, 1, 1}.to_epoch_days()), 0);
  EXPECT_EQ((ZelkDate{1969, 12, 31}.to_epoch_days()), -1);
  // Every day of years -2000..2400, then a stride across <chrono>'s whole range.
  auto check = [](std::int64_t d) {
    // A failed ASSERT leaves just this lambda, so the loops below go on with the next day and the
    // streamed day number tells the failures apart.
    const ZelkDate z = ZelkDate::from_epoch_days(d);
    const year_month_day ymd{sys_days{days{d}}};
    ASSERT_EQ(z.year, static_cast<int>(ymd.year())) << d;
    ASSERT_EQ(z.month, static_cast<unsigned>(ymd.month())) << d;
    ASSERT_EQ(z.day, static_cast<unsigned>(ymd.day())) << d;
    ASSERT_EQ(z.to_epoch_days(), d);
    // iso_encoding() numbers Monday as 1 and Sunday as 7, the numbering that day_of_week() has to
    // match.
    ASSERT_EQ(z.day_of_week(), weekday{sys_days{days{d}}}.iso_encoding()) << d;
  };
  // The 1607001 days span more than ten full 400-year cycles of 146097 days, on both sides of day
  // 0, so rounding of negative day counts is covered too.
  for (std::int64_t d = -1450000; d <= 157000; ++d) check(d);
  const std::int64_t lo = sys_days{year::min() / 1 / 1}.time_since_epoch().count();
  const std::int64_t hi = sys_days{year::max() / 12 / 31}.time_since_epoch().count();
  // 97 shares no factor with 7, so the stride does not settle on one weekday.
  for (std::int64_t d = lo; d <= hi; d += 97) check(d);
  // The extremes of the 32-bit year range round-trip.
  for (std::int64_t d : {kMinEpochDay, kMinEpochDay + 1, kMaxEpochDay - 1, kMaxEpochDay}) {
    EXPECT_EQ(ZelkDate::from_epoch_days(d).to_epoch_days(), d);
  }
  // Ties the two constants to their dates. The round trip above would also pass if they named
  // other days inside the range.
  EXPECT_EQ(ZelkDate::from_epoch_days(kMaxEpochDay), (ZelkDate{kMaxYear, 12, 31}));
  EXPECT_EQ(ZelkDate::from_epoch_days(kMinEpochDay), (ZelkDate{kMinYear, 1, 1}));
}

TEST(TemporalDate, QueriesAndTheirInverses) {
  EXPECT_EQ((ZelkDate{1970, 1, 1}.day_of_week()), 4u);
  EXPECT_EQ((ZelkDate{2024, 12, 31}.day_of_year()), 366u);
  EXPECT_EQ((ZelkDate{2024, 3, 31}.day_of_quarter()), 91u);
  EXPECT_EQ((ZelkDate{2023, 9, 30}.day_of_quarter()), 92u);
  // The week-based year can differ from the calendar year both ways: 2021-01-03 belongs to week 53
  // of 2020, and 2019-12-30 to week 1 of 2020.
  EXPECT_EQ((ZelkDate{2021, 1, 3}.iso_week()), (ZelkDate::IsoWeek{2020, 53}));
  EXPECT_EQ((ZelkDate{2019, 12, 30}.iso_week()), (ZelkDate::IsoWeek{2020, 1}));
  EXPECT_EQ((ZelkDate{2024, 12, 30}.iso_week()), (ZelkDate::IsoWeek{2025, 1}));
  EXPECT_EQ((ZelkDate{2027, 1, 1}.iso_week()), (ZelkDate::IsoWeek{2026, 53}));
  // Week, ordinal and quarter forms rebuild the same date.
  for (std::int64_t d = -800000; d <= 800000; d += 13) {
    const ZelkDate z = ZelkDate::from_epoch_days(d);
    const auto w = z.iso_week();
    // Must use w.year and not z.year: 2021-01-03 is day 7 of week 53 of 2020, and 2021 has no week
    // 53.
    ASSERT_EQ(*ZelkDate::from_iso_week(w.year, w.week, z.day_of_week()), z) << z.display();
    ASSERT_EQ(*ZelkDate::from_ordinal(z.year, z.day_of_year()), z);
    // Month 9 gives (9 - 1) / 3 + 1 = 3 with integer division, so July to September map to quarter
    // 3.
    ASSERT_EQ(*ZelkDate::from_quarter(z.year, (z.month - 1) / 3 + 1, z.day_of_quarter()), z);
  }
}

TEST(TemporalDate, AddsMonthsBeforeDaysAndClampsTheDay) {
  struct Case {
    ZelkDate from;
    std::int64_t months;
    std::int64_t days;
    ZelkDate to;
  };
  // January 31 plus one month has no matching day, so it becomes February 29 in 2024 and February
  // 28 in 2023; one more day then gives March 1. Going back 25 months from 2024-01 takes 24 to
  // 2022-01 and one more to 2021-12. Year 0 exists, so the day before 0000-01-01 lies in year -1.
  const Case cases[] = {
      {{2024, 1, 31}, 1, 0, {2024, 2, 29}},  {{2023, 1, 31}, 1, 0, {2023, 2, 28}},
      {{2024, 2, 29}, 12, 0, {2025, 2, 28}}, {{2024, 1, 31}, 1, 1, {2024, 3, 1}},
      {{2024, 3, 31}, -1, 0, {2024, 2, 29}}, {{0, 1, 1}, 0, -1, {-1, 12, 31}},
      {{2024, 1, 15}, -25, 0, {2021, 12, 15}}, {{2024, 1, 1}, 0, 366, {2025, 1, 1}},
  };
  for (const auto& c : cases) {
    auto r = c.from.try_add_duration(c.months, c.days);
    ASSERT_TRUE(r.has_value()) << c.from.display();
    EXPECT_EQ(*r, c.to) << c.from.display() << " + " << c.months << "M " << c.days << "D";
  }
}

TEST(TemporalDate, OverflowIsAbsentOrSaturated) {
  const ZelkDate d{2024, 6, 15};
  const ZelkDate min{kMinYear, 1, 1};
  const ZelkDate max{kMaxYear, 12, 31};
  // The epoch day of 2024-06-15 is positive, so adding the largest 64-bit value would overflow the
  // sum itself. That has to be caught before the result is compared with the year range.
  EXPECT_FALSE(d.try_add_duration(0, kI64Max));
  EXPECT_FALSE(d.try_add_duration(0, kI64Min));
  EXPECT_FALSE(d.try_add_duration(kI64Max, 0));
  EXPECT_FALSE(d.try_add_duration(kI64Min, 0));
  EXPECT_FALSE(max.try_add_duration(0, 1));
  EXPECT_FALSE(max.try_add_duration(1, 0));
  EXPECT_FALSE(min.try_add_duration(0, -1));
  EXPECT_FALSE(min.try_add_duration(-1, 0));
  // The widest step that still fits, from the first day of the range to the last.
  EXPECT_EQ(*min.try_add_duration(0, kMaxEpochDay - kMinEpochDay), max);
  EXPECT_EQ(d.add_duration(0, kI64Max), max);
  // Months decide the direction when they are not zero: -1 month saturates to the minimum despite
  // the huge day count, and in the mixed case below positive months win over negative days. With
  // zero months, the sign of the days decides.
  EXPECT_EQ(d.add_duration(-1, kI64Max), min);
  EXPECT_EQ(d.add_duration(0, kI64Min), min);
  EXPECT_EQ(d.add_duration(kI64Max, kI64Min), max);
  EXPECT_EQ(min.add_duration(0, -1), min);
}

TEST(TemporalDate, SubtractsOnlyMonthsAndDays) {
  const ZelkDate d{2024, 3, 31};
  // Months go first: March 31 less one month clamps to February 29, and one day less is February
  // 28. Taking the day first would give March 30 and then February 29. The 999999 seconds exceed
  // eleven days but are not carried into the date.
  EXPECT_EQ(*d.try_sub_duration(ZelkDuration{1, 1, 999999, 5}), (ZelkDate{2024, 2, 28}));
  // The smallest 64-bit value has no positive counterpart, so it cannot be negated for the
  // subtraction. It is refused in the two time fields as well, although their values otherwise
  // leave the date unchanged.
  EXPECT_FALSE(d.try_sub_duration(ZelkDuration{kI64Min, 0, 0, 0}));
  EXPECT_FALSE(d.try_sub_duration(ZelkDuration{0, 0, kI64Min, 0}));
  EXPECT_FALSE(d.try_sub_duration(ZelkDuration{0, 0, 0, kI64Min}));
  EXPECT_FALSE(d.try_sub_duration(ZelkDuration{0, kI64Max, 0, 0}));
  // The count runs from the first date to the second, so going back from March 1 to February 1 in
  // a leap year is -29.
  EXPECT_EQ(ZelkDuration::in_days(ZelkDate{2024, 3, 1}, ZelkDate{2024, 2, 1}),
            (ZelkDuration{0, -29, 0, 0}));
}

TEST(TemporalDate, TodayReadsTheUtcWallClock) {
  // The clock is read before and after the call because midnight may pass in between. The result
  // may then be either day, so the checks are bounds and not an equality.
  const auto before = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const ZelkDate today = ZelkDate::today();
  const auto after = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::int64_t d = today.to_epoch_days();
  EXPECT_GE(d, before.time_since_epoch().count());
  EXPECT_LE(d, after.time_since_epoch().count());
}

}  // namespace
}  // namespace zelk::store
