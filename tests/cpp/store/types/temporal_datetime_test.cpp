/*
 * Checks zoned and local datetimes from text to value and back: parsing, canonical display,
 * refusal messages, calendar and exact arithmetic, conversion between offsets and zones, and
 * differences between two datetimes. Many cases are tables of a text and its expected result, run
 * through one loop. The helpers dt and zone turn literals into values, so the later tests depend
 * on parsing and zone lookup working. Expected values lean on real zone history, such as the Paris
 * and New York clock changes of 2024. The tests share only constants and those helpers, so they
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

#include "store/types/temporal_datetime.hpp"

namespace zelk::store {
namespace {

// The year limits are those of a 32-bit integer. The overflow tests expect results to saturate at
// exactly these years, and the round-trip test writes the same two numbers as text.
constexpr std::int32_t kMinYear = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMaxYear = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// A failed parse is recorded as a non-fatal failure and a default datetime is returned, so the
// calling test goes on and may report further mismatches that stem from the same bad text.
ZelkDateTime dt(const char* text) {
  auto parsed = ZelkDateTime::parse(text);
  // The streamed part is evaluated only when the expectation fails, and the conditional reads
  // error() only when there is no value.
  EXPECT_TRUE(parsed.has_value()) << text << ": " << (parsed ? "" : parsed.error());
  return parsed.value_or(ZelkDateTime{});
}

// The lookup result is dereferenced without a check, so the name has to be one the zone database
// knows.
ZoneId zone(const char* name) { return *ZoneId::lookup(name); }

// Compares what parsing resolves with the canonical text. Seconds are written even when the input
// omits them, the zone name gets its database spelling, and a fraction takes three digits when it
// is whole milliseconds, otherwise nine.
TEST(TemporalDateTime, ParseResolvesZonesAndPrintsCanonically) {
  struct Case {
    const char* text;
    const char* display;
  };
  // In the Paris gap, 02:30 read with the old +01:00 is 01:30Z, which the new +02:00 shows as
  // 03:30. In the New York fold, 01:30 occurs twice: without an offset it takes -04:00, and an
  // explicit -05:00 selects the later instant. Year -0044 prints as -044 because the sign counts
  // towards the four-character width. July of year 10000 gets the winter +01:00, since that is the
  // offset at the end of year 9999.
  const Case cases[] = {
      {"2024-01-15T12:00+01:00[Europe/Berlin]", "2024-01-15T12:00:00+01:00[Europe/Berlin]"},
      {"2024-01-15T12:00[europe/berlin]", "2024-01-15T12:00:00+01:00[Europe/Berlin]"},
      {"2024-07-01T12:00[Europe/Paris]", "2024-07-01T12:00:00+02:00[Europe/Paris]"},
      {"2040-07-01T12:00[Europe/Paris]", "2040-07-01T12:00:00+02:00[Europe/Paris]"},
      {"2040-01-01T12:00[Europe/Paris]", "2040-01-01T12:00:00+01:00[Europe/Paris]"},
      // In the spring gap: moved forward by the change.
      {"2024-03-31T02:30[Europe/Paris]", "2024-03-31T03:30:00+02:00[Europe/Paris]"},
      {"2024-03-10T02:30[America/New_York]", "2024-03-10T03:30:00-04:00[America/New_York]"},
      {"2040-03-25T02:00:00.5[Europe/Paris]", "2040-03-25T03:00:00.500+02:00[Europe/Paris]"},
      // In the autumn fold: the earlier instant, unless the offset says otherwise.
      {"2024-10-27T02:30[Europe/Paris]", "2024-10-27T02:30:00+02:00[Europe/Paris]"},
      {"2024-11-03T01:30[America/New_York]", "2024-11-03T01:30:00-04:00[America/New_York]"},
      {"2024-11-03T01:30-05:00[America/New_York]", "2024-11-03T01:30:00-05:00[America/New_York]"},
      {"2024-W10-1T08:00", "2024-03-04T08:00:00Z"},
      {"20240115T120000Z", "2024-01-15T12:00:00Z"},
      {"2024-01-15T12:00:00.000000001-03:30", "2024-01-15T12:00:00.000000001-03:30"},
      {"-0044-03-15T12:00Z", "-044-03-15T12:00:00Z"},
      {"12345-01-01T00:00[UTC]", "12345-01-01T00:00:00Z[UTC]"},
      // Beyond the years resolved in a zone: the offset at the range's nearer end.
      {"10000-07-01T00:00[Europe/Paris]", "10000-07-01T00:00:00+01:00[Europe/Paris]"},
      {"-10000-07-01T00:00[Europe/Paris]", "-10000-07-01T00:00:00+00:09:21[Europe/Paris]"},
      {"9999-12-31T23:00[Europe/Paris]", "9999-12-31T23:00:00+01:00[Europe/Paris]"},
  };
  for (const auto& c : cases) {
    const ZelkDateTime parsed = dt(c.text);
    EXPECT_EQ(parsed.display(), c.display) << c.text;
  }
  // -14400 is -04:00. The fold case has it because the earlier instant is still on summer time,
  // the gap case because the time was moved past the change.
  EXPECT_EQ(dt("2024-11-03T01:30[America/New_York]").offset_seconds, -14400);
  EXPECT_EQ(dt("2024-03-10T02:30[America/New_York]").offset_seconds, -14400);
  // 561 seconds is 9 minutes 21 seconds, the Paris local mean time that applies at the early end
  // of the range.
  EXPECT_EQ(dt("-10000-07-01T00:00[Europe/Paris]").offset_seconds, 561);
  // A plain Z gives an offset of zero but no zone, which differs from [UTC], whose name is kept in
  // the display.
  EXPECT_EQ(dt("2024-01-15T12:00Z").zone, std::nullopt);
}

// The wording is compared in full, so a change to any of these messages has to be made here as
// well.
TEST(TemporalDateTime, ParseRefusesWithExactMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The message quotes the part that failed. A closed bracket is cut off first, so
  // 2024-01-15[Europe/Paris] is reported as 2024-01-15, and T12:00 leaves an empty date. Hour 24
  // and second 60 are refused, not rolled over. An offset that disagrees with the zone is an error
  // even when both are valid alone, as with +02:00 for Berlin in January.
  const Case cases[] = {
      {"2024-01-15T12:00+02:00[Europe/Berlin]",
       "The offset does not match Europe/Berlin: 2024-01-15T12:00+02:00"},
      {"2024-01-15T12:00[Mars/Base]", "Unknown time zone `Mars/Base`"},
      {"2024-01-15T12:00[]", "Unknown time zone ``"},
      {"2024-01-15T12:00]", "Invalid time zone in: 2024-01-15T12:00]"},
      {"2024-01-15", "Invalid datetime: 2024-01-15"},
      {"2024-01-15[Europe/Paris]", "Invalid datetime: 2024-01-15"},
      {"2024-01-15t12:00", "Invalid datetime: 2024-01-15t12:00"},
      {"2023-02-29T12:00", "Invalid day 29 for 2023-02"},
      {"2024-13T12:00", "Invalid month: 13"},
      {"T12:00", "Invalid date: "},
      {"2024-01-15T24:00", "Invalid hour: 24"},
      {"2024-01-15T24:00[Europe/Paris]", "Invalid hour: 24"},
      {"2024-01-15T12:60[Europe/Paris]", "Invalid minute: 60"},
      {"2024-01-15T12:00:60Z", "Invalid second: 60"},
      {"2024-01-15T12:3", "Invalid time: 12:3"},
      {"2024-01-15T", "Invalid time: "},
      {"2024-01-15T12:00T", "Invalid time: 12:00T"},
      {"2024-01-15T12:00+19:00", "Invalid offset: +19:00"},
      {"2024-01-15T12:00.5Z", "Invalid fractional seconds: 12:00.5Z"},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkDateTime::parse(c.text);
    // This has to be an ASSERT: the next line reads error(), which must not happen on a result
    // that holds a value. The display() in the message runs only when a value is there.
    ASSERT_FALSE(parsed.has_value()) << c.text << " parsed as " << parsed->display();
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

// Local datetimes share the date and time syntax but refuse an offset and have no zone suffix.
TEST(TemporalDateTime, LocalDateTimeText) {
  EXPECT_EQ(ZelkLocalDateTime::parse("2024-01-15T12:00")->display(), "2024-01-15T12:00:00");
  // Week 1 of 2024 starts on Monday 1 January, so day 1 of week 10 is 63 days later, 4 March.
  EXPECT_EQ(ZelkLocalDateTime::parse("2024-W10-1T08:00:00.5")->display(), "2024-03-04T08:00:00.500");
  // Parentheses around the braced value keep its commas from being taken as separators between
  // macro arguments. The case also shows that a negative year may have a single digit.
  EXPECT_EQ(*ZelkLocalDateTime::parse("-5-02-28T23:59:59.999999999"),
            (ZelkLocalDateTime{-5, 2, 28, 23, 59, 59, 999999999}));
  struct Case {
    const char* text;
    const char* message;
  };
  // An offset is recognised and then refused with the whole text quoted. A bracketed zone is not
  // split off here, so it stays in the time part and makes that an invalid time.
  const Case cases[] = {
      {"2024-01-15T12:00Z", "A local datetime has no offset: 2024-01-15T12:00Z"},
      {"2024-01-15T12:00-01:00", "A local datetime has no offset: 2024-01-15T12:00-01:00"},
      {"2024-01-15", "Invalid localdatetime: 2024-01-15"},
      {"2024-01-15T12:00[Europe/Paris]", "Invalid time: 12:00[Europe/Paris]"},
      {"2024-02-30T12:00", "Invalid day 30 for 2024-02"},
      {"2024-02-10T12:00:61", "Invalid second: 61"},
  };
  for (const auto& c : cases) {
    auto parsed = ZelkLocalDateTime::parse(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
  // create applies the same range checks to plain numbers as parse does to text, with the same
  // wording.
  EXPECT_EQ(ZelkLocalDateTime::create(2024, 2, 29, 24, 0, 0, 0).error(), "Invalid hour: 24");
  EXPECT_EQ((ZelkLocalDateTime{2024, 1, 2, 3, 4, 5, 6}.debug()),
            "ZelkLocalDateTime { year: 2024, month: 1, day: 2, hour: 3, minute: 4, second: 5, "
            "nanosecond: 6 }");
}

// The inputs are already canonical, so display must return them unchanged, and a second parse must
// give an equal value.
TEST(TemporalDateTime, DisplayRoundTripsWhatParsingAccepts) {
  // The 2040 pair covers both sides of the Paris autumn fold, where only the written offset tells
  // the two instants apart. At the year limits the offsets point inward: 23:59:59+18:00 on the
  // last day is 05:59:59Z of that same day, so the UTC instant stays within the range.
  const char* texts[] = {
      "2024-01-15T12:00:00+01:00[Europe/Berlin]", "2024-11-03T01:30:00-05:00[America/New_York]",
      "2024-11-03T01:30:00-04:00[America/New_York]", "2040-10-28T02:30:00+01:00[Europe/Paris]",
      "2040-10-28T02:30:00+02:00[Europe/Paris]", "-044-03-15T12:00:00.123Z",
      "0000-01-01T00:00:00Z", "2147483647-12-31T23:59:59.999999999+18:00",
      "-2147483648-01-01T00:00:00-18:00", "2024-12-31T23:59:59.000000001+05:45[Asia/Kathmandu]",
      // Local mean times, whose offsets have seconds.
      "1900-01-01T00:00:00+00:19:32[Europe/Amsterdam]", "1880-06-01T12:00:00-04:56:02[America/New_York]",
      "1900-01-01T00:00:00+00:19:32", "1936-12-31T23:59:59.500+00:19:32[Europe/Amsterdam]",
  };
  for (const char* text : texts) {
    const ZelkDateTime parsed = dt(text);
    EXPECT_EQ(parsed.display(), text);
    EXPECT_EQ(dt(parsed.display().c_str()), parsed) << text;
    // The same fields without offset and zone must also survive a round trip as a local datetime.
    const ZelkLocalDateTime local{parsed.year, parsed.month, parsed.day, parsed.hour, parsed.minute,
                                  parsed.second, parsed.nanosecond};
    EXPECT_EQ(*ZelkLocalDateTime::parse(local.display()), local) << text;
  }
}

// A zone's offset in the days of local mean time has seconds: the text
// keeps them, and the text without an offset resolves to the same value.
TEST(TemporalDateTime, OffsetsWithSecondsReadBack) {
  const ZelkDateTime amsterdam = dt("1900-01-01T00:00[Europe/Amsterdam]");
  // 19 minutes 32 seconds is 19 * 60 + 32 = 1172.
  EXPECT_EQ(amsterdam.offset_seconds, 1172);
  EXPECT_EQ(amsterdam.display(), "1900-01-01T00:00:00+00:19:32[Europe/Amsterdam]");
  EXPECT_EQ(dt(amsterdam.display().c_str()), amsterdam);
  const ZelkDateTime new_york = dt("1880-06-01T12:00[America/New_York]");
  // -04:56:02 is -(4 * 3600 + 56 * 60 + 2) = -17762; the sign covers the minutes and seconds too.
  EXPECT_EQ(new_york.offset_seconds, -17762);
  EXPECT_EQ(dt(new_york.display().c_str()), new_york);
  // After the zones moved to whole minutes nothing changes.
  EXPECT_EQ(dt("1940-06-01T12:00[Europe/Amsterdam]").display(), "1940-06-01T12:00:00+02:00[Europe/Amsterdam]");
  // An offset that misses the zone's by its seconds is still refused.
  EXPECT_EQ(ZelkDateTime::parse("1900-01-01T00:00+00:19[Europe/Amsterdam]").error(),
            "The offset does not match Europe/Amsterdam: 1900-01-01T00:00+00:19");
  EXPECT_EQ(ZelkDateTime::parse("1900-01-01T00:00+00:19:33[Europe/Amsterdam]").error(),
            "The offset does not match Europe/Amsterdam: 1900-01-01T00:00+00:19:33");
  // A fixed offset with seconds, moved to a zone and back.
  const ZelkDateTime fixed = dt("1900-01-01T00:00:00+00:19:32");
  // The conversion keeps the instant, and the zone's offset at that instant is the same 1172
  // seconds, so only the zone name is added.
  EXPECT_EQ(fixed.to_zone(*ZoneId::lookup("Europe/Amsterdam"))->display(),
            "1900-01-01T00:00:00+00:19:32[Europe/Amsterdam]");
  // Midnight less 19 minutes 32 seconds is 23:40:28 of the day before, which here also changes the
  // year.
  EXPECT_EQ(amsterdam.to_offset(0)->display(), "1899-12-31T23:40:28Z");
}

// Durations are written as {months, days, seconds, nanoseconds}. Months and days move the local
// date and the result is resolved in the zone again; seconds and nanoseconds move the instant. For
// {1, 1, 1800, 0} from 31 January 23:30, the month clamps to 29 February, the day gives 1 March,
// and the 1800 seconds reach midnight of 2 March.
TEST(TemporalDateTime, CalendarUnitsKeepTheWallClockExactUnitsKeepTime) {
  // Noon on the day before New York's spring change. One calendar day keeps noon although only 23
  // hours pass, while 86400 seconds arrive at 13:00.
  const ZelkDateTime start = dt("2024-03-09T12:00-05:00[America/New_York]");
  EXPECT_EQ(start.try_add_duration({0, 1, 0, 0})->display(), "2024-03-10T12:00:00-04:00[America/New_York]");
  EXPECT_EQ(start.try_add_duration({0, 0, 86400, 0})->display(),
            "2024-03-10T13:00:00-04:00[America/New_York]");
  // The next day's 02:30 falls in the gap, so it is moved to 03:30 just as in parsing.
  EXPECT_EQ(dt("2024-03-09T02:30-05:00[America/New_York]").try_add_duration({0, 1, 0, 0})->display(),
            "2024-03-10T03:30:00-04:00[America/New_York]");
  // Into the fold: the earlier offset, unless the start had the later one.
  EXPECT_EQ(dt("2024-11-02T01:30[America/New_York]").try_add_duration({0, 1, 0, 0})->display(),
            "2024-11-03T01:30:00-04:00[America/New_York]");
  EXPECT_EQ(dt("2024-11-04T01:30[America/New_York]").try_add_duration({0, -1, 0, 0})->display(),
            "2024-11-03T01:30:00-05:00[America/New_York]");
  // Calendar units first, then exact ones.
  EXPECT_EQ(dt("2024-01-31T23:30Z").try_add_duration({1, 1, 1800, 0})->display(), "2024-03-02T00:00:00Z");
  EXPECT_EQ(dt("2024-01-01T00:00Z").try_add_duration({0, 0, 0, -1})->display(),
            "2023-12-31T23:59:59.999999999Z");
  // Nanoseconds may exceed a second and differ in sign from the seconds: -1 s plus 2.5 s is 1.5 s,
  // which takes 00:00:00.5 to 00:00:02.
  EXPECT_EQ(dt("2024-01-01T00:00:00.5Z").try_add_duration({0, 0, -1, 2500000000})->display(),
            "2024-01-01T00:00:02Z");
  // A fixed offset keeps its offset.
  EXPECT_EQ(dt("2024-03-09T12:00-05:00").try_add_duration({0, 1, 0, 0})->display(),
            "2024-03-10T12:00:00-05:00");
}

// try_add_duration returns an empty result on overflow, whereas add_duration stops at the first or
// last moment of the year range.
TEST(TemporalDateTime, OverflowIsAbsentOrSaturated) {
  const ZelkDateTime max{kMaxYear, 12, 31, 23, 59, 59, 999999999, 3600, zone("Europe/Paris")};
  const ZelkDateTime min{kMinYear, 1, 1, 0, 0, 0, 0, -3600, std::nullopt};
  EXPECT_FALSE(max.try_add_duration({0, 0, 1, 0}));
  // The saturated value keeps the offset but loses the zone, so no [Europe/Paris] is expected
  // although max has one.
  EXPECT_EQ(max.add_duration({0, 0, 1, 0}).display(), "2147483647-12-31T23:59:59.999999999+01:00");
  EXPECT_FALSE(min.try_add_duration({0, 0, 0, -1}));
  EXPECT_EQ(min.add_duration({0, 0, 0, -1}).display(), "-2147483648-01-01T00:00:00-01:00");
  const ZelkDateTime mid = dt("2024-06-15T12:00Z");
  for (const ZelkDuration& d :
       {ZelkDuration{kI64Max, 0, 0, 0}, ZelkDuration{0, kI64Max, 0, 0}, ZelkDuration{0, 0, kI64Max, 0},
        ZelkDuration{kI64Min, 0, 0, 0}, ZelkDuration{0, kI64Min, 0, 0}, ZelkDuration{0, 0, kI64Min, 0},
        ZelkDuration{kI64Max, kI64Max, kI64Max, kI64Max}, ZelkDuration{kI64Min, kI64Min, kI64Min, kI64Min},
        ZelkDuration{0, 0, kI64Max, kI64Max}, ZelkDuration{0, kI64Min / 86400, kI64Min, 0}}) {
    // The date is in the middle of the range, so these cases fail through the size of the duration
    // alone. The largest 64-bit count of seconds is about 292 billion years, far beyond a range of
    // about 2.1 billion each way.
    EXPECT_FALSE(mid.try_add_duration(d).has_value()) << d.debug();
    // The first non-zero field, in the order months, days, seconds, nanoseconds, decides which end
    // the result saturates at.
    const bool backwards = d.months < 0 || (d.months == 0 && (d.days < 0 || (d.days == 0 && (d.seconds < 0 || (d.seconds == 0 && d.nanoseconds < 0)))));
    EXPECT_EQ(mid.add_duration(d).year, backwards ? kMinYear : kMaxYear) << d.debug();
  }
  // Zoned arithmetic overflows the same way.
  const ZelkDateTime zoned = dt("2024-06-15T12:00[Europe/Paris]");
  EXPECT_FALSE(zoned.try_add_duration({kI64Max, 0, 0, 0}));
  EXPECT_FALSE(zoned.try_add_duration({0, 0, kI64Min, 0}));
  // The day count of -1 comes first and sets the direction, so the result is the minimum despite
  // the huge positive seconds. The offset of the start, +02:00, is kept.
  EXPECT_EQ(zoned.add_duration({0, -1, kI64Max, 0}).display(), "-2147483648-01-01T00:00:00+02:00");
  // max has offset +01:00 and is the last local moment, so one more hour of offset would pass the
  // final year. The next line is the mirror case, with min going from -01:00 to -02:00.
  EXPECT_FALSE(max.to_offset(7200));
  EXPECT_FALSE(min.to_offset(-7200));
}

TEST(TemporalDateTime, InstantsOffsetsAndZones) {
  EXPECT_EQ(dt("1970-01-01T00:00Z").epoch_seconds(), 0);
  EXPECT_EQ(dt("1970-01-01T01:00+01:00").epoch_seconds(), 0);
  // Milliseconds round down, not towards zero: one nanosecond before the epoch is -1, while
  // 999.999999 ms after it is 999.
  EXPECT_EQ(dt("1969-12-31T23:59:59.999999999Z").to_epoch_millis(), -1);
  EXPECT_EQ(dt("1970-01-01T00:00:00.999999999Z").to_epoch_millis(), 999);
  // The last year lies about 6.8e19 ms from the epoch, more than 64 bits hold, so the result
  // saturates.
  EXPECT_EQ((ZelkDateTime{kMaxYear, 12, 31, 0, 0, 0, 0, 0, std::nullopt}.to_epoch_millis()), kI64Max);
  EXPECT_EQ((ZelkDateTime{kMinYear, 1, 1, 0, 0, 0, 0, 0, std::nullopt}.to_epoch_millis()), kI64Min);
  const ZelkDateTime noon = dt("2024-01-15T12:00Z");
  EXPECT_EQ(noon.to_offset(3600)->display(), "2024-01-15T13:00:00+01:00");
  // -45000 seconds is -12:30, which takes noon back to 23:30 of the day before.
  EXPECT_EQ(noon.to_offset(-45000)->display(), "2024-01-14T23:30:00-12:30");
  EXPECT_EQ(noon.to_zone(zone("Europe/Paris"))->display(), "2024-01-15T13:00:00+01:00[Europe/Paris]");
  EXPECT_EQ(dt("2040-07-01T10:00Z").to_zone(zone("Europe/Paris"))->display(),
            "2040-07-01T12:00:00+02:00[Europe/Paris]");
  EXPECT_EQ(dt("2024-07-01T12:00[Europe/Paris]").to_offset(0)->display(), "2024-07-01T10:00:00Z");
  // This Paris time occurs twice. With true, the last argument picks the instant: 3600 gives the
  // later one, and 7200 below gives the earlier one.
  const ZelkDateTime in_zone =
      *ZelkDateTime::in_zone(ZelkDate{2024, 10, 27}, 2, 30, 0, 7, zone("Europe/Paris"), true, 3600);
  EXPECT_EQ(in_zone.display(), "2024-10-27T02:30:00.000000007+01:00[Europe/Paris]");
  EXPECT_EQ(ZelkDateTime::in_zone(ZelkDate{2024, 10, 27}, 2, 30, 0, 0, zone("Europe/Paris"), true, 7200)
                ->offset_seconds,
            7200);
  // The clock fields are range-checked here too, with the wording that parse uses.
  EXPECT_EQ(ZelkDateTime::in_zone(ZelkDate{2024, 10, 27}, 2, 60, 0, 0, zone("Europe/Paris"), false, 0)
                .error(),
            "Invalid minute: 60");
  EXPECT_EQ(dt("2024-01-15T12:00+01:00[Europe/Berlin]").debug(),
            "ZelkDateTime { year: 2024, month: 1, day: 15, hour: 12, minute: 0, second: 0, "
            "nanosecond: 0, offset_seconds: 3600, zone: Some(ZoneId(\"Europe/Berlin\")) }");
}

TEST(TemporalDateTime, DurationBetweenDateTimesAtMillisecondPrecision) {
  // Each end is rounded down to a millisecond before subtracting: 0.9 ms becomes 0 and 2.1 ms
  // becomes 2, so the result is 2 ms although the true distance is 1.2 ms.
  EXPECT_EQ(ZelkDuration::between_datetimes(dt("2024-01-01T00:00:00.0009Z"), dt("2024-01-01T00:00:00.0021Z")),
            (ZelkDuration{0, 0, 0, 2000000}));
  EXPECT_EQ(ZelkDuration::between_datetimes(dt("2024-01-01T00:00:00.0021Z"), dt("2024-01-01T00:00:00.0009Z")),
            (ZelkDuration{0, 0, 0, -2000000}));
  // Days here are blocks of 86400 seconds and months stay zero. With the ends swapped, as in the
  // next check, the fields all turn negative together.
  EXPECT_EQ(ZelkDuration::between_datetimes(dt("2024-01-01T00:00Z"), dt("2024-01-03T01:00:01.5Z")),
            (ZelkDuration{0, 2, 3601, 500000000}));
  EXPECT_EQ(ZelkDuration::between_datetimes(dt("2024-01-03T01:00:01.5Z"), dt("2024-01-01T00:00Z")),
            (ZelkDuration{0, -2, -3601, -500000000}));
  // Across a zone's offset change: exact time.
  EXPECT_EQ(ZelkDuration::between_datetimes(dt("2024-03-31T01:00[Europe/Paris]"),
                                            dt("2024-03-31T04:00[Europe/Paris]")),
            (ZelkDuration{0, 0, 7200, 0}));
  // The whole year range: no 64-bit overflow.
  const ZelkDateTime min{kMinYear, 1, 1, 0, 0, 0, 0, 0, std::nullopt};
  const ZelkDateTime max{kMaxYear, 12, 31, 23, 59, 59, 999999999, 0, std::nullopt};
  const ZelkDuration span = ZelkDuration::between_datetimes(min, max);
  // The nanoseconds are 999000000, not 999999999, because of the millisecond precision.
  // to_epoch_millis saturates at both of these years, so a difference of its results could not
  // give this span.
  EXPECT_EQ(span, (ZelkDuration{0, max.date().to_epoch_days() - min.date().to_epoch_days(), 86399, 999000000}));
}

// The clock is read before and after the calls, so the test needs no fixed time and allows a
// second to pass in between. Both bounds are whole seconds, as epoch_seconds is.
TEST(TemporalDateTime, NowIsUtcWithoutZone) {
  using namespace std::chrono;
  const std::int64_t before = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  const ZelkDateTime now = ZelkDateTime::now();
  const ZelkLocalDateTime local = ZelkLocalDateTime::now();
  const std::int64_t after = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(now.offset_seconds, 0);
  EXPECT_EQ(now.zone, std::nullopt);
  EXPECT_GE(now.epoch_seconds(), before);
  EXPECT_LE(now.epoch_seconds(), after);
  // The local value carries no offset. Giving it offset zero makes it comparable with the bounds,
  // and the checks then hold only if now() reads the UTC wall clock.
  const ZelkDateTime local_as_utc{local.year,   local.month,  local.day,        local.hour,
                                  local.minute, local.second, local.nanosecond, 0, std::nullopt};
  EXPECT_GE(local_as_utc.epoch_seconds(), before);
  EXPECT_LE(local_as_utc.epoch_seconds(), after);
}

}  // namespace
}  // namespace zelk::store
