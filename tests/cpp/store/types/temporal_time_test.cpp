/*
 * Checks times of day with and without an offset, in two layers. parse_time_string splits a text
 * into clock fields and an optional offset, testing its shape and the offset's range but not the
 * clock's. ZelkTime::parse and ZelkLocalTime::parse then test the clock ranges and differ over
 * offsets and zones: the first takes both, the second neither. Display and now() are checked for
 * both types. Cases that depend on the current time read the clock on either side of the call.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "store/types/temporal_parse.hpp"
#include "store/types/temporal_time.hpp"
#include "store/types/temporal_zone.hpp"

namespace zelk::store {
namespace {

TEST(TemporalTime, TimeTextAcceptsEveryShape) {
  struct Case {
    const char* text;
    ParsedTime parsed;
  };
  // Offsets are seconds east of UTC: +05:30 is 19800 and -04:56:02 is -17762. Z gives 0, while a
  // text without an offset gives nullopt, a difference the local parser needs in order to refuse
  // Z. The limit of 18:00, or 64800 seconds, is itself allowed in both directions. Fraction digits
  // after the ninth are dropped, not rounded.
  const Case cases[] = {
      {"12:30", {12, 30, 0, 0, std::nullopt}},
      {"1230", {12, 30, 0, 0, std::nullopt}},
      {"123045", {12, 30, 45, 0, std::nullopt}},
      {"12:30:45", {12, 30, 45, 0, std::nullopt}},
      {"12", {12, 0, 0, 0, std::nullopt}},
      {"12:30:45.5+05:30", {12, 30, 45, 500000000, 19800}},
      {"12:00-0800", {12, 0, 0, 0, -28800}},
      {"12:00+18", {12, 0, 0, 0, 64800}},
      {"12:00-18:00", {12, 0, 0, 0, -64800}},
      {"12:00:00.1234567899", {12, 0, 0, 123456789, std::nullopt}},
      {"12:00Z", {12, 0, 0, 0, 0}},
      {"120000.000000001Z", {12, 0, 0, 1, 0}},
      {"12:00+00:00", {12, 0, 0, 0, 0}},
      // Offsets with seconds, as local mean times have them.
      {"12:00+00:19:32", {12, 0, 0, 0, 1172}},
      {"12:00-045602", {12, 0, 0, 0, -17762}},
      {"12:00+01:00:00", {12, 0, 0, 0, 3600}},
      {"12:00+17:59:59", {12, 0, 0, 0, 64799}},
      {"23:59:59.999999999", {23, 59, 59, 999999999, std::nullopt}},
      // Ranges are the callers' to test.
      {"25:61:61", {25, 61, 61, 0, std::nullopt}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_time_string(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.parsed) << c.text;
  }
}

TEST(TemporalTime, TimeTextRefusesWithExactMessage) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Errors in the clock part quote the whole text, errors in the offset only the text from its
  // sign on. A fraction needs seconds before it, so 12:00.5 is refused. Within an offset the
  // colons are used throughout or not at all: both +01:0000 and +0100:00 fail. Unlike the hour,
  // the offset is range-checked here, so +18:00:01 is already too large.
  const Case cases[] = {
      {"12:3", "Invalid time: 12:3"},
      {"12:30:4", "Invalid time: 12:30:4"},
      {"", "Invalid time: "},
      {"1", "Invalid time: 1"},
      {"12:345", "Invalid time: 12:345"},
      {"12:30:45:00", "Invalid time: 12:30:45:00"},
      {"12h30", "Invalid time: 12h30"},
      {"12:00z", "Invalid time: 12:00z"},
      {"Z", "Invalid time: Z"},
      {"+01:00", "Invalid time: +01:00"},
      {"12:00 +01:00", "Invalid time: 12:00 +01:00"},
      {"12:00+01:00Z", "Invalid time: 12:00+01:00Z"},
      {"12:00\xc3\xa9", "Invalid time: 12:00\xc3\xa9"},
      {"12:3.5", "Invalid time: 12:3.5"},
      {"12:00.5", "Invalid fractional seconds: 12:00.5"},
      {"12.5", "Invalid fractional seconds: 12.5"},
      {"12:00:00.", "Invalid fractional seconds: 12:00:00."},
      {"12:00:00.5a", "Invalid fractional seconds: 12:00:00.5a"},
      {"12:00:00.5.5", "Invalid fractional seconds: 12:00:00.5.5"},
      {"12:00+18:01", "Invalid offset: +18:01"},
      {"12:00+1960", "Invalid offset: +1960"},
      {"12:00+1", "Invalid offset: +1"},
      {"12:00+01:0", "Invalid offset: +01:0"},
      {"12:00+01:00:0", "Invalid offset: +01:00:0"},
      {"12:00+01:00:60", "Invalid offset: +01:00:60"},
      {"12:00+18:00:01", "Invalid offset: +18:00:01"},
      {"12:00+01:0000", "Invalid offset: +01:0000"},
      {"12:00+0100:00", "Invalid offset: +0100:00"},
      {"12:00+01:00:00:00", "Invalid offset: +01:00:00:00"},
      {"12:00+0100000", "Invalid offset: +0100000"},
      {"12:00+01:00.5", "Invalid offset: +01:00.5"},
      {"12:00-", "Invalid offset: -"},
      {"12:00+01:00[Europe/Paris]", "Invalid offset: +01:00[Europe/Paris]"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_time_string(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

TEST(TemporalTime, TimeParsersTestRangesAndOffsets) {
  struct Case {
    const char* text;
    // Null means that ZelkTime::parse accepts the text. The local parser refuses all texts of this
    // table, so its message is never null.
    const char* time_message;        // ZelkTime::parse
    const char* local_time_message;  // ZelkLocalTime::parse
  };
  // The hour is tested first, so 99:99:99 names only the hour. The local parser does not split off
  // a bracketed zone: in 12:00[Etc/GMT+5] the plus sign of the zone name is taken as the start of
  // an offset, which is why the message is about +5].
  const Case cases[] = {
      {"24:00", "Invalid hour: 24", "Invalid hour: 24"},
      {"12:60", "Invalid minute: 60", "Invalid minute: 60"},
      {"12:00:60", "Invalid second: 60", "Invalid second: 60"},
      {"99:99:99", "Invalid hour: 99", "Invalid hour: 99"},
      {"12:00Z", nullptr, "A local time has no offset: 12:00Z"},
      {"12:00+01:00", nullptr, "A local time has no offset: 12:00+01:00"},
      {"12:00[Europe/Paris]", nullptr, "Invalid time: 12:00[Europe/Paris]"},
      {"12:00[Etc/GMT+5]", nullptr, "Invalid offset: +5]"},
      {"12:00[Mars/Base]", "Unknown time zone `Mars/Base`", "Invalid time: 12:00[Mars/Base]"},
      {"12:00]", "Invalid time zone in: 12:00]", "Invalid time: 12:00]"},
  };
  for (const auto& c : cases) {
    auto time = ZelkTime::parse(c.text);
    if (c.time_message) {
      ASSERT_FALSE(time.has_value()) << c.text;
      EXPECT_EQ(time.error(), c.time_message) << c.text;
    } else {
      EXPECT_TRUE(time.has_value()) << c.text << ": " << time.error();
    }
    auto local = ZelkLocalTime::parse(c.text);
    ASSERT_FALSE(local.has_value()) << c.text;
    EXPECT_EQ(local.error(), c.local_time_message) << c.text;
  }
  // Without an offset or a zone, the offset is zero.
  EXPECT_EQ(*ZelkTime::parse("12:30"), (ZelkTime{12, 30, 0, 0, 0}));
  EXPECT_EQ(*ZelkLocalTime::parse("12:30:45.5"), (ZelkLocalTime{12, 30, 45, 500000000}));
  // An explicit offset wins over the zone and is not compared with it.
  EXPECT_EQ(*ZelkTime::parse("12:00+05:00[Europe/Paris]"), (ZelkTime{12, 0, 0, 0, 18000}));
  // Without one, the zone's offset now.
  const ZoneId paris = *ZoneId::lookup("Europe/Paris");
  // A time without a date has no instant of its own, so the zone's current offset is used. It is
  // read before and after the parse, and either value is accepted, in case a clock change falls
  // between the two reads.
  const std::int32_t before = paris.offset_at(read_utc_wall_clock().epoch_seconds);
  const ZelkTime zoned = *ZelkTime::parse("12:00[Europe/Paris]");
  const std::int32_t after = paris.offset_at(read_utc_wall_clock().epoch_seconds);
  EXPECT_TRUE(zoned.offset_seconds == before || zoned.offset_seconds == after);
  EXPECT_EQ(ZelkTime::parse("12:00[UTC]")->offset_seconds, 0);
  EXPECT_EQ(ZelkLocalTime::create(12, 0, 60, 0).error(), "Invalid second: 60");
  // Minute and second are both out of range, and the minute is reported because it is tested
  // first.
  EXPECT_EQ(ZelkTime::create(12, 60, 60, 0, 0).error(), "Invalid minute: 60");
}

TEST(TemporalTime, DisplayAndRoundTrip) {
  struct Case {
    ZelkTime time;
    const char* text;
  };
  // A fraction of whole milliseconds takes three digits and a finer one nine, so 123400000 is
  // written in full with its trailing zeros. An offset of zero is written as Z, and 3660 seconds
  // as +01:01.
  const Case cases[] = {
      {{12, 30, 0, 0, 0}, "12:30:00Z"},
      {{12, 30, 0, 500000000, 19800}, "12:30:00.500+05:30"},
      {{0, 0, 0, 123400000, -28800}, "00:00:00.123400000-08:00"},
      {{23, 59, 59, 1000, 3660}, "23:59:59.000001000+01:01"},
      {{1, 2, 3, 999999999, -64800}, "01:02:03.999999999-18:00"},
      {{1, 2, 3, 1000000, 64800}, "01:02:03.001+18:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.time.display(), c.text);
    EXPECT_EQ(*ZelkTime::parse(c.time.display()), c.time) << c.text;
    const ZelkLocalTime local{c.time.hour, c.time.minute, c.time.second, c.time.nanosecond};
    const std::string local_text = local.display();
    // The local text must equal the start of the zoned text, so the two types have to format the
    // clock and the fraction alike.
    EXPECT_EQ(local_text, std::string(c.text).substr(0, local_text.size()));
    EXPECT_EQ(*ZelkLocalTime::parse(local_text), local);
  }
  // Seconds of an offset are printed, and read back.
  for (const auto& [time, text] : {std::pair{ZelkTime{0, 0, 0, 0, -30}, "00:00:00-00:00:30"},
                                   std::pair{ZelkTime{0, 0, 0, 0, 561}, "00:00:00+00:09:21"},
                                   std::pair{ZelkTime{10, 0, 0, 5, 1172}, "10:00:00.000000005+00:19:32"},
                                   std::pair{ZelkTime{10, 0, 0, 0, -64799}, "10:00:00-17:59:59"}}) {
    // The sign has to be written even when the hours and minutes are zero: without it, -30 would
    // read back as +30.
    EXPECT_EQ(time.display(), text);
    EXPECT_EQ(*ZelkTime::parse(time.display()), time) << text;
  }
  EXPECT_EQ((ZelkTime{1, 2, 3, 4, 5}.debug()),
            "ZelkTime { hour: 1, minute: 2, second: 3, nanosecond: 4, offset_seconds: 5 }");
  EXPECT_EQ((ZelkLocalTime{1, 2, 3, 4}.debug()),
            "ZelkLocalTime { hour: 1, minute: 2, second: 3, nanosecond: 4 }");
}

// The values have no date, so they are compared as seconds since UTC midnight, with one clock
// reading before both calls and one after.
TEST(TemporalTime, NowReadsTheUtcWallClock) {
  using namespace std::chrono;
  auto seconds_of_day = [] {
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count() % 86400;
  };
  const std::int64_t before = seconds_of_day();
  const ZelkLocalTime local = ZelkLocalTime::now();
  const ZelkTime time = ZelkTime::now();
  const std::int64_t after = seconds_of_day();
  for (std::int64_t s : {static_cast<std::int64_t>(local.hour * 3600 + local.minute * 60 + local.second),
                         static_cast<std::int64_t>(time.hour * 3600 + time.minute * 60 + time.second)}) {
    // If midnight passes between the two readings, after is smaller than before and the bounds
    // mean nothing, so the comparison is skipped for that run.
    if (after >= before) {
      EXPECT_GE(s, before);
      EXPECT_LE(s, after);
    }
  }
  EXPECT_EQ(time.offset_seconds, 0);
}

}  // namespace
}  // namespace zelk::store
