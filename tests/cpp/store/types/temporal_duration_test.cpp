/*
 * Checks durations made of months, days, seconds and nanoseconds: reading them from ISO 8601 style
 * text, refusing bad text, writing them back, and dividing them by an integer. The four fields are
 * kept apart, because a month has no fixed number of days and a day no fixed number of seconds.
 * Parsing adds each number to the field of its unit, and display spreads the fields over units
 * again. The tables favour values next to the 64-bit limits, where an accepted case and its
 * refused neighbour often differ by one.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "store/types/temporal_duration.hpp"

namespace zelk::store {
namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Used in both directions: the parse test reads text and expects duration, the display test writes
// duration and expects text.
struct Accepted {
  const char* text;
  ZelkDuration duration;
};

TEST(TemporalDuration, ParseAcceptsDesignatorsInAnyOrder) {
  // Years become 12 months and weeks 7 days, so P1Y2M gives 14 months; 1H2M5S gives 3600 + 120 + 5
  // = 3725 seconds. M means months before T and minutes after it. Repeated units add up, and the
  // fractions .5 and .7 stay as 1200000000 nanoseconds without a carry. Digits after the ninth are
  // dropped. A seconds number with a fraction saturates if its whole part is too large.
  // 768614336404564650 years is the largest count whose 12-fold still fits.
  const Accepted cases[] = {
      {"P1Y2M3DT1H2M5.5S", {14, 3, 3725, 500000000}},
      {"PT1.5S", {0, 0, 1, 500000000}},
      {"PT1D", {0, 1, 0, 0}},
      {" P2W ", {0, 14, 0, 0}},
      {"\tP2W\r\n", {0, 14, 0, 0}},
      {"\xc2\xa0P2W\xe3\x80\x80", {0, 14, 0, 0}},  // no-break and ideographic spaces
      {"P1D1D", {0, 2, 0, 0}},
      {"P1D1Y", {12, 1, 0, 0}},
      {"PT", {0, 0, 0, 0}},
      {"P0D", {0, 0, 0, 0}},
      {"P1M", {1, 0, 0, 0}},
      {"PT1M", {0, 0, 60, 0}},
      {"PT2H", {0, 0, 7200, 0}},
      {"PT0.000000001S", {0, 0, 0, 1}},
      {"PT1.S", {0, 0, 1, 0}},
      {"PT.5S", {0, 0, 0, 500000000}},
      {"PT0.3S", {0, 0, 0, 300000000}},
      {"PT12345.6789S", {0, 0, 12345, 678900000}},
      {"PT1.1234567899S", {0, 0, 1, 123456789}},
      {"PT0.5S0.7S", {0, 0, 0, 1200000000}},
      {"P9223372036854775807D", {0, kI64Max, 0, 0}},
      {"PT9223372036854775807S", {0, 0, kI64Max, 0}},
      {"PT99999999999999999999.5S", {0, 0, kI64Max, 500000000}},
      {"P768614336404564650Y", {9223372036854775800, 0, 0, 0}},
      // A "-" opening a number negates it, as negative durations are
      // written.
      {"P-1D", {0, -1, 0, 0}},
      {"P-1Y-1M", {-13, 0, 0, 0}},
      {"PT-1M-30S", {0, 0, -90, 0}},
      {"PT-0.5S", {0, 0, 0, -500000000}},
      {"PT-.5S", {0, 0, 0, -500000000}},
      {"P1MT-1S", {1, 0, -1, 0}},
      {"P-9223372036854775808D", {0, kI64Min, 0, 0}},
      {"PT-2562047788015215H-30M-7.999999999S", {0, 0, -kI64Max, -999999999}},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkDuration::parse(c.text);
    // Stops the test on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.duration) << c.text << " -> " << parsed->debug();
  }
}

// The message quotes the text after surrounding white space is trimmed, so it may be shorter than
// the input.
struct Refused {
  const char* text;
  const char* message;
};

TEST(TemporalDuration, ParseRefusesWithExactMessage) {
  // A wrong start or an unexpected character is a format error. A missing or unreadable number, or
  // one too large by itself, is an invalid duration, and so is a lone P, though PT is accepted.
  // Overflow is reported when the numbers fit but scaling or adding does not: 1317624576693539402
  // weeks is 9223372036854775814 days, seven above the limit. Digits or a sign left without a unit
  // are a trailing number.
  const Refused cases[] = {
      {"", "Invalid duration format: "},
      {"   ", "Invalid duration format: "},
      {"1D", "Invalid duration format: 1D"},
      {"pT1H", "Invalid duration format: pT1H"},
      {"P", "Invalid duration: P"},
      {" P ", "Invalid duration: P"},
      {"P1.5D", "Invalid duration: P1.5D"},
      {"PD", "Invalid duration: PD"},
      {"PT.S", "Invalid duration: PT.S"},
      {"PT1..5S", "Invalid duration: PT1..5S"},
      {"PT1.5.S", "Invalid duration: PT1.5.S"},
      {"P9223372036854775808D", "Invalid duration: P9223372036854775808D"},
      {"P1H", "Invalid duration format: P1H"},
      {"P1S", "Invalid duration format: P1S"},
      {"PT1Y", "Invalid duration format: PT1Y"},
      {"PT1W", "Invalid duration format: PT1W"},
      {"P+1D", "Invalid duration format: P+1D"},
      {"P--1D", "Invalid duration format: P--1D"},
      {"P1-1D", "Invalid duration format: P1-1D"},
      {"P-T1H", "Invalid duration format: P-T1H"},
      {"P-D", "Invalid duration: P-D"},
      {"PT-.S", "Invalid duration: PT-.S"},
      {"P-9223372036854775809D", "Invalid duration: P-9223372036854775809D"},
      {"P1D-", "Trailing number in duration: P1D-"},
      {"P1d", "Invalid duration format: P1d"},
      {"P1 D", "Invalid duration format: P1 D"},
      {"P1T1H", "Invalid duration format: P1T1H"},
      {"P1D2", "Trailing number in duration: P1D2"},
      {" PT1H1 ", "Trailing number in duration: PT1H1"},
      {"P768614336404564651Y", "Duration component overflow: P768614336404564651Y"},
      {"P9223372036854775807D1D", "Duration component overflow: P9223372036854775807D1D"},
      {"P1317624576693539402W", "Duration component overflow: P1317624576693539402W"},
      {"PT2562047788015216H", "Duration component overflow: PT2562047788015216H"},
      {"PT9223372036854775807S1S", "Duration component overflow: PT9223372036854775807S1S"},
      {"PT99999999999999999999.5S1S",
       "Duration component overflow: PT99999999999999999999.5S1S"},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkDuration::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << parsed->debug();
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(TemporalDuration, DisplayFoldsNanosecondsIntoSeconds) {
  // One second less one nanosecond prints as 0.999999999, and 1500000000 nanoseconds as 1.5
  // seconds. Seconds are not turned into days, so 86400 stays PT24H. In the last case the
  // nanoseconds hold 9223372036 more whole seconds, which no longer fit: the seconds stay at the
  // limit and only the fraction .854775808 is added.
  const Accepted cases[] = {
      {"P1Y2M3DT1H2M5.5S", {14, 3, 3725, 500000000}},
      {"PT-1M-30S", {0, 0, -90, 0}},
      {"PT-0.5S", {0, 0, 0, -500000000}},
      {"PT0.000000001S", {0, 0, 0, 1}},
      {"P0D", {0, 0, 0, 0}},
      {"P1Y", {12, 0, 0, 0}},
      {"P-1Y-1M", {-13, 0, 0, 0}},
      {"PT24H", {0, 0, 86400, 0}},
      {"P1D", {0, 1, 0, 0}},
      {"P1M", {1, 0, 0, 0}},
      {"P-3D", {0, -3, 0, 0}},
      {"P1DT1S", {0, 1, 1, 0}},
      {"PT1.5S", {0, 0, 0, 1500000000}},
      {"PT0.999999999S", {0, 0, 1, -1}},
      {"PT-0.999999999S", {0, 0, -1, 1}},
      {"PT-1H-0.25S", {0, 0, -3600, -250000000}},
      {"P1MT-1S", {1, 0, -1, 0}},
      {"PT2562047788015215H30M7.999999999S", {0, 0, kI64Max, 999999999}},
      {"PT2562047788015215H30M7.5S", {0, 0, kI64Max, 500000000}},
      {"P-768614336404564650Y-8M-9223372036854775808DT-2562047788015215H-30M-8.854775808S",
       {kI64Min, kI64Min, kI64Min, kI64Min}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.duration.display(), c.text) << c.duration.debug();
    // Every text written reads back as a duration written the same way.
    auto again = ZelkDuration::parse(c.duration.display());
    ASSERT_TRUE(again.has_value()) << c.text << ": " << again.error();
    // Texts are compared, not durations, since folding changes the fields: 1500000000 nanoseconds
    // read back as 1 second and 500000000.
    EXPECT_EQ(again->display(), c.text);
  }
  EXPECT_EQ((ZelkDuration{1, 2, 3, 4}.debug()),
            "ZelkDuration { months: 1, days: 2, seconds: 3, nanoseconds: 4 }");
}

// Here the fields themselves must match after the round trip. That works because no text has more
// than one fraction, which keeps the nanoseconds below a second. Units may still be regrouped:
// PT1H61M is 7260 seconds and is written as PT2H1M.
TEST(TemporalDuration, ParsedDurationsRoundTripThroughDisplay) {
  const char* texts[] = {"P1Y2M3DT1H2M5.5S", "PT1.5S", "P2W", "P1D1D", "PT", "PT0.000000001S",
                         "PT0.3S", "PT12345.6789S", "P14M", "PT86400S", "PT1H61M", "P1DT0.001S",
                         "P9223372036854775807D", "PT9223372036854775807S", "P1Y1M1W1DT1H1M1.123S"};
  for (const char* text : texts) {
    auto parsed = ZelkDuration::parse(text);
    ASSERT_TRUE(parsed.has_value()) << text;
    auto again = ZelkDuration::parse(parsed->display());
    ASSERT_TRUE(again.has_value()) << text << " -> " << parsed->display();
    EXPECT_EQ(*again, *parsed) << text << " -> " << parsed->display();
  }
}

TEST(TemporalDuration, DividesWithTheMonthRemainderInDays) {
  struct Case {
    ZelkDuration from;
    std::int64_t divisor;
    ZelkDuration to;
  };
  // The remainder of each field passes to the smaller ones. A leftover month counts as an average
  // Gregorian month of 2629746 seconds; half of that is 1314873, which is 15 days and 18873
  // seconds. Five months by two give 2 and the same remainder. Quotients round towards zero, so
  // negative inputs mirror positive ones.
  const Case cases[] = {
      {{1, 0, 0, 0}, 2, {0, 15, 18873, 0}},
      {{5, 0, 0, 0}, 2, {2, 15, 18873, 0}},
      {{-1, 0, 0, 0}, 2, {0, -15, -18873, 0}},
      {{0, 1, 0, 0}, 3, {0, 0, 28800, 0}},
      {{0, 0, 1, 0}, 3, {0, 0, 0, 333333333}},
      {{0, 0, -1, 0}, 3, {0, 0, 0, -333333333}},
      {{0, 3, 0, 0}, 2, {0, 1, 43200, 0}},
      {{12, 7, 3600, 10}, -1, {-12, -7, -3600, -10}},
      {{kI64Max, kI64Max, kI64Max, 999999999}, 1, {kI64Max, kI64Max, kI64Max, 999999999}},
      {{kI64Min, 0, 0, 0}, 1, {kI64Min, 0, 0, 0}},
      {{kI64Min, kI64Min, kI64Min, kI64Min}, kI64Min, {1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto r = c.from.try_div_int(c.divisor);
    ASSERT_TRUE(r.has_value()) << c.from.debug() << " / " << c.divisor;
    EXPECT_EQ(*r, c.to) << c.from.debug() << " / " << c.divisor << " = " << r->debug();
  }
  EXPECT_FALSE((ZelkDuration{1, 1, 1, 1}.try_div_int(0)));
  // Negating the smallest 64-bit value has no representable result, so division by -1 is refused
  // for months, days and seconds alike.
  EXPECT_FALSE((ZelkDuration{kI64Min, 0, 0, 0}.try_div_int(-1)));
  EXPECT_FALSE((ZelkDuration{0, kI64Min, 0, 0}.try_div_int(-1)));
  EXPECT_FALSE((ZelkDuration{0, 0, kI64Min, 0}.try_div_int(-1)));
  // Even dividing by 1 can fail: the nanoseconds contain 9223372036 whole seconds, and the seconds
  // field is already full.
  EXPECT_FALSE((ZelkDuration{0, 0, kI64Max, kI64Max}.try_div_int(1)));
}

}  // namespace
}  // namespace zelk::store
