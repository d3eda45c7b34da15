// Temporal construction: the casts to DATE, TIME, LOCAL_TIME, DATETIME and
// LOCAL_DATETIME from text, maps and other temporal values (as the
// constructors date(...), datetime(...), ... reach them), and the zone,
// instant and duration helpers.
#include <gtest/gtest.h>

#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/builtins/temporal/temporal_helpers.hpp"
#include "executor/eval/builtins/temporal_support.hpp"

namespace zelk::executor::test {
namespace {

namespace tb = builtins::temporal_build;
using builtins::temporal::StatementClockScope;

// A default-constructed value is Null, as the type name check at the end of this file confirms.
const ZelkValue kNull;
// The largest 64-bit integer, used to go just up to and just past the limits of seconds, months
// and days.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// 2024-05-17T10:00:00Z, for results that read the current instant.
constexpr store::WallClockReading kPinned{1715940000, 0};

// A constructor call as the analyzer lowers it: cast.to with the type.
ZelkValue build(const ZelkValue& value, const char* type) { return call_ok("cast.to", {value, type}); }
// The counterpart of build for calls that must fail: it returns the error text, so a test can
// compare the whole message.
std::string build_error(const ZelkValue& value, const char* type) {
  return call_error("cast.to", {value, type});
}

// Components that are left out take their first value, so a year alone gives 1 January and quarter
// 3 gives 1 July. Week 53 of 2020 with day 7 falls on 2021-01-03, because ISO weeks belong to the
// year that holds their Thursday.
TEST(TemporalConstruction, DateFromMaps) {
  struct Case {
    ZelkValue map;
    ZelkValue want;
  };
  // With a base `date`, parts that the map does not name come from the base, counted in the system
  // the map uses. 2024-05-17 is a Friday, so week 1 gives Friday 2024-01-05. It is also day 47 of
  // its quarter (30 + 17), so quarter 1 gives its day 47, 2024-02-16 (31 + 16). Changing only the
  // year keeps month and day.
  for (const Case& c : std::vector<Case>{
           {map({{"year", 2024}}), date(2024, 1, 1)},
           {map({{"year", 2024}, {"quarter", 2}, {"dayOfQuarter", 1}}), date(2024, 4, 1)},
           {map({{"year", 2024}, {"quarter", 3}}), date(2024, 7, 1)},
           {map({{"year", 2024}, {"month", 2}, {"day", 29}}), date(2024, 2, 29)},
           {map({{"year", 2020}, {"week", 53}, {"dayOfWeek", 7}}), date(2021, 1, 3)},
           {map({{"year", 2024}, {"week", 1}}), date(2024, 1, 1)},
           {map({{"year", 2024}, {"ordinalDay", 60}}), date(2024, 2, 29)},
           {map({{"YEAR", 2024}, {"Month", 3}}), date(2024, 3, 1)},
           // Of two spellings of one key the later in key order wins, but a Null does not count.
           {map({{"YEAR", 2023}, {"year", 2024}}), date(2024, 1, 1)},
           {map({{"YEAR", 2023}, {"year", kNull}}), date(2023, 1, 1)},
           {map({{"date", ZelkValue(dt(2024, 5, 17, 10, 0))}, {"day", 1}}), date(2024, 5, 1)},
           {map({{"date", date(2024, 5, 17)}, {"week", 1}}), date(2024, 1, 5)},
           {map({{"date", date(2021, 1, 3)}, {"dayOfWeek", 1}}), date(2020, 12, 28)},  // week-based year
           {map({{"date", date(2024, 5, 17)}, {"quarter", 1}}), date(2024, 2, 16)},
           {map({{"date", date(2024, 5, 17)}, {"year", 2023}}), date(2023, 5, 17)},
           {map({{"year", -5}}), date(-5, 1, 1)},
       }) {
    // The map is printed on failure because the rows have no names of their own.
    EXPECT_EQ(build(c.map, "DATE"), c.want) << c.map.debug();
  }
}

// A map can fail for an unknown key, a key that the target type lacks, two keys that exclude each
// other, a missing larger unit, a wrong value type or a value out of range. The wording tells
// these apart, so the rows pin which check answers.
TEST(TemporalConstruction, MapErrors) {
  struct Case {
    ZelkValue map;
    const char* type;
    std::string_view message;
  };
  // A component foreign to the target is refused even when its value is Null, and it is named in
  // the caller's spelling, as with `HOUR`. Month -1 and month 13 fail with different messages. A
  // millisecond of 1000 is 1000 x 1000000 ns, a full second, which is already too much. A
  // `timezone` is refused for LOCAL_DATETIME, and an epoch key excludes the calendar and time keys
  // shown with it, except that `epochSeconds` accepts `nanosecond`.
  for (const Case& c : std::vector<Case>{
           {map({{"year", 2024}, {"day", 5}}), "DATE", "`day` needs `month`"},
           {map({{"week", 1}, {"month", 2}}), "DATE", "cannot combine `week` with `month`"},
           {map({{"dayOfWeek", 1}, {"day", 2}}), "DATE", "cannot combine `dayOfWeek` with `day`"},
           {map({{"dayOfWeek", 3}, {"ordinalDay", 5}}), "DATE", "cannot combine `ordinalDay` with `dayOfWeek`"},
           {map({{"week", 3}, {"ordinalDay", 5}}), "DATE", "cannot combine `ordinalDay` with `week`"},
           {map({{"ordinalDay", 5}, {"month", 1}}), "DATE", "cannot combine `ordinalDay` with `month`"},
           {map({{"quarter", 1}, {"month", 1}}), "DATE", "cannot combine `quarter` with `month`"},
           {map({{"dayOfQuarter", 1}, {"week", 1}}), "DATE", "cannot combine `dayOfQuarter` with `week`"},
           {map({{"year", 2024}, {"dayOfQuarter", 5}}), "DATE", "`dayOfQuarter` needs `quarter`"},
           {map({{"year", 2024}, {"dayOfWeek", 5}}), "DATE", "`dayOfWeek` needs `week`"},
           {map({{"month", 1}, {"day", 5}}), "DATE", "`year` is required"},
           {map({{"year", "2024"}}), "DATE", "`year` must be an integer, got STRING"},
           {map({{"year", std::int64_t{3000000000}}}), "DATE", "`year` out of range: 3000000000"},
           {map({{"year", 2024}, {"month", -1}}), "DATE", "`month` out of range: -1"},
           {map({{"year", 2024}, {"month", 1.0}}), "DATE", "`month` must be an integer, got FLOAT"},
           {map({{"year", 2024}, {"month", 13}}), "DATE", "Invalid month: 13"},
           {map({{"year", 2023}, {"ordinalDay", 366}}), "DATE", "Invalid ordinalDay 366 for 2023"},
           {map({{"year", 2024}, {"HOUR", 1}}), "DATE", "`HOUR` is not a component of DATE"},
           {map({{"year", 2024}, {"hour", kNull}}), "DATE", "`hour` is not a component of DATE"},
           {map({{"yaer", 2024}}), "DATE", "unknown key `yaer`"},
           {map({{"hours", 1}}), "TIME", "unknown key `hours`"},
           {map({{"epochSeconds", 1}}), "DATE", "`epochSeconds` is not a component of DATE"},
           {map({{"date", ZelkValue(ZelkLocalTime{})}}), "DATE", "`date` must have a date"},
           {map({{"date", 5}}), "DATE", "`date` must be a temporal value, got INT"},
           {map({{"time", date(2024, 1, 1)}}), "TIME", "`time` must have a time"},
           {map({{"hour", 25}}), "TIME", "Invalid hour: 25"},
           {map({{"hour", 1}, {"minute", 60}}), "LOCAL_TIME", "Invalid minute: 60"},
           {map({{"minute", 5}}), "TIME", "`minute` needs `hour`"},
           {map({}), "TIME", "`hour` is required"},
           {map({{"hour", 1}, {"second", 5}}), "TIME", "`second` needs `minute`"},
           {map({{"hour", 1}, {"minute", 2}, {"millisecond", 5}}), "TIME", "`millisecond` needs `second`"},
           {map({{"hour", 1}, {"minute", 2}, {"second", 3}, {"millisecond", 1000}}), "LOCAL_TIME",
            "sub-second components add up to 1000000000ns"},
           {map({{"year", 2024}, {"timezone", "+01:00"}}), "LOCAL_DATETIME",
            "`timezone` is not a component of LOCAL_DATETIME"},
           {map({{"datetime", ZelkValue(dt(2024, 1, 1, 0, 0))}, {"date", date(2024, 1, 1)}}), "DATETIME",
            "cannot combine `date` with `datetime`"},
           {map({{"datetime", ZelkValue(dt(2024, 1, 1, 0, 0))}, {"time", time(1, 0)}}), "DATETIME",
            "cannot combine `time` with `datetime`"},
           {map({{"year", 2024}, {"timezone", 5}}), "DATETIME", "`timezone` must be a string, got INT"},
           {map({{"year", 2024}, {"timezone", "+25:00"}}), "DATETIME", "invalid time zone offset `+25:00`"},
           {map({{"year", 2024}, {"timezone", "Mars/Olympus"}}), "DATETIME", "unknown time zone `Mars/Olympus`"},
           {map({{"month", 1}}), "LOCAL_DATETIME", "`year` is required"},
           {map({{"epochSeconds", 1}, {"month", 1}}), "DATETIME", "cannot combine `month` with `epochSeconds`"},
           {map({{"epochSeconds", 1}, {"epochMillis", 1}}), "DATETIME",
            "cannot combine `epochMillis` with `epochSeconds`"},
           {map({{"epochMillis", 1}, {"nanosecond", 1}}), "DATETIME", "cannot combine `nanosecond` with `epochMillis`"},
           {map({{"epochMillis", 1}, {"time", time(1, 0)}}), "DATETIME", "cannot combine `time` with `epochMillis`"},
           {map({{"epochSeconds", 1.5}}), "DATETIME", "`epochSeconds` must be an integer, got FLOAT"},
           {map({{"epochSeconds", 1}, {"nanosecond", "1"}}), "DATETIME", "`nanosecond` must be an integer, got STRING"},
           {map({{"epochSeconds", kMax}}), "DATETIME", "date out of range"},
       }) {
    // The rows hold only the part of the message that varies; the source kind and the target type
    // are put in front here.
    std::string want = "cannot cast map to " + std::string(c.type) + ": " + std::string(c.message);
    EXPECT_EQ(build_error(c.map, c.type), want) << c.map.debug();
  }
}

TEST(TemporalConstruction, TimesAndDateTimesFromMaps) {
  // The clock is fixed because a TIME with a named zone but no date takes that zone's offset at
  // the current instant. The object is held by name so that it covers the whole loop.
  StatementClockScope clock(kPinned);
  struct Case {
    ZelkValue map;
    const char* type;
    ZelkValue want;
  };
  // Sub-second parts add up: 999 ms, 999 us and 999 ns make 999999999 ns. A `timezone` next to a
  // base value that has an offset converts it, so 10:00+01:00 becomes 11:00+02:00; next to plain
  // components or a bare date it is only attached. Naming one sub-second part replaces the whole
  // fraction of the base: 500 ns with millisecond 1 gives 1000000 ns, not 1000500.
  for (const Case& c : std::vector<Case>{
           {map({{"hour", 1}, {"minute", 2}, {"second", 3}, {"millisecond", 999}, {"microsecond", 999},
                 {"nanosecond", 999}}),
            "LOCAL_TIME", ZelkValue(ZelkLocalTime{1, 2, 3, 999999999})},
           {map({{"hour", 10}}), "TIME", time(10, 0)},
           {map({{"hour", 10}, {"timezone", "+05:30"}}), "TIME", time(10, 0, 0, 0, 19800)},
           {map({{"hour", 10}, {"timezone", "Z"}}), "TIME", time(10, 0)},
           // A zone without a date takes its offset now (Tokyo has kept +09:00 since 1951).
           {map({{"hour", 10}, {"timezone", "Asia/Tokyo"}}), "TIME", time(10, 0, 0, 0, 32400)},
           {map({{"time", time(10, 0, 0, 0, 3600)}, {"timezone", "+02:00"}}), "TIME", time(11, 0, 0, 0, 7200)},
           {map({{"time", time(10, 0, 0, 0, 3600)}, {"minute", 30}}), "TIME", time(10, 30, 0, 0, 3600)},
           {map({{"time", time(10, 0, 0, 0, 3600)}}), "LOCAL_TIME", ZelkValue(ZelkLocalTime{10, 0, 0, 0})},
           {map({{"year", 2024}, {"month", 1}, {"day", 1}}), "DATETIME", ZelkValue(dt(2024, 1, 1, 0, 0))},
           {map({{"datetime", ZelkValue(dt(2024, 1, 1, 10, 0, 0, 0, 3600))}, {"timezone", "+02:00"}}), "DATETIME",
            ZelkValue(dt(2024, 1, 1, 11, 0, 0, 0, 7200))},
           {map({{"date", date(2024, 1, 1)}, {"timezone", "+02:00"}}), "DATETIME",
            ZelkValue(dt(2024, 1, 1, 0, 0, 0, 0, 7200))},
           {map({{"datetime", ZelkValue(dt(2024, 1, 1, 23, 30))}, {"timezone", "Asia/Tokyo"}}), "DATETIME",
            ZelkValue(in_zone(dt(2024, 1, 2, 8, 30, 0, 0, 32400), "Asia/Tokyo"))},
           {map({{"date", date(2024, 7, 1)}, {"hour", 12}, {"timezone", "Europe/Paris"}}), "DATETIME",
            ZelkValue(in_zone(dt(2024, 7, 1, 12, 0, 0, 0, 7200), "Europe/Paris"))},
           {map({{"date", date(2024, 5, 17)}, {"time", time(8, 15)}, {"second", 9}}), "LOCAL_DATETIME",
            ZelkValue(ZelkLocalDateTime{2024, 5, 17, 8, 15, 9, 0})},
           {map({{"datetime", ZelkValue(dt(2024, 5, 17, 8, 15, 0, 500))}, {"millisecond", 1}}), "LOCAL_DATETIME",
            ZelkValue(ZelkLocalDateTime{2024, 5, 17, 8, 15, 0, 1000000})},
           {map({{"epochMillis", 86400000}}), "DATETIME", ZelkValue(dt(1970, 1, 2, 0, 0))},
           {map({{"epochSeconds", 0}, {"nanosecond", 5}, {"timezone", "+01:00"}}), "DATETIME",
            ZelkValue(dt(1970, 1, 1, 1, 0, 0, 5, 3600))},
           {map({{"epochSeconds", -1}, {"timezone", "Asia/Tokyo"}}), "DATETIME",
            ZelkValue(in_zone(dt(1970, 1, 1, 8, 59, 59, 0, 32400), "Asia/Tokyo"))},
       }) {
    // The type is printed along with the map, since the same keys can lead to different results
    // for different targets.
    EXPECT_EQ(build(c.map, c.type), c.want) << c.map.debug() << " " << c.type;
  }
}

TEST(TemporalConstruction, RepeatedHourKeepsTheGivenOffset) {
  // Paris turned its clocks back at 03:00 on 2024-10-27, so 02:30 came twice.
  const ZelkValue second_reading =
      ZelkValue(in_zone(dt(2024, 10, 27, 2, 30, 0, 0, 3600), "Europe/Paris"));
  // The base value carries +01:00, the second of the two readings. Changing the minute must not
  // move it to the first one, which would shift the instant by an hour.
  EXPECT_EQ(build(map({{"datetime", second_reading}, {"minute", 45}}), "DATETIME"),
            ZelkValue(in_zone(dt(2024, 10, 27, 2, 45, 0, 0, 3600), "Europe/Paris")));
  // Here only the local time and the zone are given, and both offsets would fit; the earlier
  // reading is taken, which is summer time at +02:00 (7200 seconds).
  EXPECT_EQ(build(map({{"date", date(2024, 10, 27)}, {"hour", 2}, {"minute", 45}, {"timezone", "Europe/Paris"}}),
                  "DATETIME"),
            ZelkValue(in_zone(dt(2024, 10, 27, 2, 45, 0, 0, 7200), "Europe/Paris")));
}

TEST(TemporalConstruction, FromTextAndOtherValues) {
  EXPECT_EQ(build("2024-05-17", "DATE"), date(2024, 5, 17));
  // A DATE takes the date part of a longer text and drops the time; the next line goes the other
  // way and fills in midnight at offset zero.
  EXPECT_EQ(build("2024-05-17T10:00", "DATE"), date(2024, 5, 17));
  EXPECT_EQ(build("2024-05-17", "DATETIME"), ZelkValue(dt(2024, 5, 17, 0, 0)));
  EXPECT_EQ(build("2024-05-17", "LOCAL_DATETIME"), ZelkValue(ZelkLocalDateTime{2024, 5, 17, 0, 0, 0, 0}));
  EXPECT_EQ(build("10:00+01:00", "TIME"), time(10, 0, 0, 0, 3600));
  // A text without an offset is read as offset zero.
  EXPECT_EQ(build("10:00", "TIME"), time(10, 0));
  // The message joins two parts: the cast's own prefix with source and target, then the reason
  // given by the parser.
  EXPECT_EQ(build_error("nope", "DATE"), "cannot cast string to DATE: Invalid date: nope");
  EXPECT_EQ(build_error("nope", "DATETIME"), "cannot cast string to DATETIME: Invalid datetime: nope");
  // A LOCAL_TIME text with an offset is refused and not silently cut, whereas the cast from a TIME
  // value further down does drop the offset.
  EXPECT_EQ(build_error("10:00Z", "LOCAL_TIME"), "cannot cast string to LOCAL_TIME: A local time has no offset: 10:00Z");

  // This value has both a zone name and an offset, which lets the casts below show what each
  // target keeps.
  const ZelkValue paris = ZelkValue(in_zone(dt(2024, 7, 1, 12, 0, 0, 0, 7200), "Europe/Paris"));
  EXPECT_EQ(build(paris, "DATETIME"), paris);
  EXPECT_EQ(build(paris, "DATE"), date(2024, 7, 1));
  // A TIME keeps the offset of 7200 seconds but not the zone name.
  EXPECT_EQ(build(paris, "TIME"), time(12, 0, 0, 0, 7200));
  // The local reading of 12:00 is kept; it is not converted to the UTC reading of 10:00.
  EXPECT_EQ(build(paris, "LOCAL_DATETIME"), ZelkValue(ZelkLocalDateTime{2024, 7, 1, 12, 0, 0, 0}));
  EXPECT_EQ(build(date(2024, 7, 1), "DATETIME"), ZelkValue(dt(2024, 7, 1, 0, 0)));
  EXPECT_EQ(build(ZelkValue(ZelkLocalTime{9, 5, 0, 0}), "TIME"), time(9, 5));
  // The offset is dropped without shifting the hour, so 09:05+01:00 stays 09:05.
  EXPECT_EQ(build(time(9, 5, 0, 0, 3600), "LOCAL_TIME"), ZelkValue(ZelkLocalTime{9, 5, 0, 0}));
  // A time has no date to take over, so the kinds themselves do not fit and no reason follows the
  // type name.
  EXPECT_EQ(build_error(time(9, 5), "DATE"), "cannot cast time to DATE");
  EXPECT_EQ(build_error(date(2024, 1, 1), "LOCAL_TIME"), "cannot cast date to LOCAL_TIME");
  EXPECT_EQ(build_error(duration(0, 1, 0), "DATE"), "cannot cast duration to DATE");
  EXPECT_EQ(build_error(5, "DATETIME"), "cannot cast int to DATETIME");
  // The same failure that cast.to reports as an error becomes Null with cast.try.
  EXPECT_EQ(call_ok("cast.try", {"nope", "DATE"}), kNull);
}

TEST(TemporalHelpers, ParseZone) {
  // parse_zone takes a value and not plain text, so the lambda wraps the text; it returns the
  // whole result, which lets the lines below read either the zone or the error.
  auto offset = [](const char* text) { return tb::parse_zone(ZelkValue(text)); };
  // 5 x 3600 + 30 x 60 = 19800 seconds. A numeric offset leaves the zone empty, as the next line
  // checks.
  EXPECT_EQ(offset("+05:30")->offset_seconds, 19800);
  EXPECT_FALSE(offset("+05:30")->zone.has_value());
  // The minutes may be left out: -8 x 3600 = -28800.
  EXPECT_EQ(offset("-08")->offset_seconds, -28800);
  EXPECT_EQ(offset("Z")->offset_seconds, 0);
  EXPECT_EQ(offset("+25:00").error(), "invalid time zone offset `+25:00`");
  // A leading sign is enough to have the text treated as an offset, so a lone "-" fails as a bad
  // offset and not as an unknown name.
  EXPECT_EQ(offset("-").error(), "invalid time zone offset `-`");
  EXPECT_EQ(offset("Europe/Paris")->zone, store::ZoneId::lookup("Europe/Paris"));
  EXPECT_EQ(offset("Mars/Olympus").error(), "unknown time zone `Mars/Olympus`");
  // An empty text has no sign and is looked up as a name, which gives the other message with
  // nothing between the backquotes.
  EXPECT_EQ(offset("").error(), "unknown time zone ``");
  EXPECT_EQ(tb::parse_zone(ZelkValue(1.5)).error(), "`timezone` must be a string, got FLOAT");
  // A name the zone database may or may not know: either way it reads -08:00
  // in January.
  StatementClockScope clock(kPinned);
  // Month and day are left out and become 1 January, which puts the reading outside summer time.
  const ZelkValue pacific = build(map({{"year", 2024}, {"timezone", "US/Pacific"}}), "DATETIME");
  // The kind is asserted first because the next line reads the value as a datetime.
  ASSERT_EQ(pacific.kind(), ZelkValue::Kind::DateTime);
  EXPECT_EQ(pacific.as_datetime().offset_seconds, -28800);
}

TEST(TemporalHelpers, InstantsDurationsAndTypeNames) {
  // Instants are counted in nanoseconds in 128 bits: the limit of 2000000000 days is about 1.7 x
  // 10^23 ns, while 64 bits end near 9.2 x 10^18.
  constexpr tb::i128 kDay = tb::kNanosPerDay;
  EXPECT_EQ(*tb::datetime_from_instant(kDay), dt(1970, 1, 2, 0, 0));
  // Negative instants round down to the day before, so -1 is the last nanosecond of 1969 and not a
  // negative time on 1 January 1970.
  EXPECT_EQ(*tb::datetime_from_instant(-1), dt(1969, 12, 31, 23, 59, 59, 999999999));
  // Day 2000000000 after the epoch is still accepted, and the next line shows that one day more is
  // refused.
  EXPECT_EQ(*tb::datetime_from_instant(kDay * 2000000000), dt(5477784, 1, 6, 0, 0));
  EXPECT_EQ(tb::datetime_from_instant(kDay * 2000000001).error(), "date out of range");
  // At the lower end a single nanosecond before day -2000000000 is enough to fail, since it
  // already belongs to the day before.
  EXPECT_EQ(tb::datetime_from_instant(-kDay * 2000000000 - 1).error(), "date out of range");

  // Months are not turned into years, so 13 stays 13; the nanoseconds are split into whole seconds
  // and a rest, here 3600 and 0.
  EXPECT_EQ(*tb::duration(13, 0, 3600 * tb::i128{1000000000}), (ZelkDuration{13, 0, 3600, 0}));
  // Durations split toward zero, unlike instants: -1.5 s becomes -1 s and -500000000 ns, so both
  // parts carry the same sign.
  EXPECT_EQ(*tb::duration(0, 0, -1500000000), (ZelkDuration{0, 0, -1, -500000000}));
  // The largest time part that fits: the maximum of whole seconds plus 999999999 ns. One
  // nanosecond more would carry into the seconds and overflow them, which the refusal below
  // checks.
  const tb::i128 top = static_cast<tb::i128>(kMax) * 1000000000 + 999999999;
  EXPECT_EQ(*tb::duration(0, 0, top), (ZelkDuration{0, 0, kMax, 999999999}));
  EXPECT_EQ(tb::duration(0, 0, top + 1).error(), "duration out of range");
  EXPECT_EQ(tb::duration(static_cast<tb::i128>(kMax) + 1, 0, 0).error(), "duration out of range");
  // The smallest 64-bit integer is -kMax - 1, so -kMax - 2 is the first number of days that no
  // longer fits.
  EXPECT_EQ(tb::duration(0, -static_cast<tb::i128>(kMax) - 2, 0).error(), "duration out of range");

  // These upper-case names are the ones that appear after "got" in the map errors, such as "got
  // INT"; the casts from other kinds use lower-case names.
  EXPECT_EQ(tb::type_name(ZelkValue(1)), "INT");
  EXPECT_EQ(tb::type_name(ZelkValue(ZelkLocalDateTime{})), "LOCAL_DATETIME");
  EXPECT_EQ(tb::type_name(ZelkValue(ZelkLocalTime{})), "LOCAL_TIME");
  EXPECT_EQ(tb::type_name(duration(0, 0, 0)), "DURATION");
  EXPECT_EQ(tb::type_name(kNull), "NULL");
  EXPECT_EQ(tb::type_name(ZelkValue(true)), "BOOL");
}

}  // namespace
}  // namespace zelk::executor::test
