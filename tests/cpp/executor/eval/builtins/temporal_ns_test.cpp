// The `temporal` namespace through the builtin door: the statement clock,
// parsing and printing, components, conversion, epochs, addition,
// truncation and differences, with their aliases.
#include <gtest/gtest.h>

#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/temporal/statement_clock.hpp"
#include "executor/eval/builtins/temporal_support.hpp"

namespace zelk::executor::test {
namespace {

using builtins::temporal::StatementClockScope;
using builtins::temporal::statement_clock;

// A default-constructed value serves as Null, both as an argument and as an expected result. The
// checks rely on two such values comparing equal under C++ `==`.
const ZelkValue kNull;
// The integer limits drive the overflow cases: kMax as a count of seconds, months or days, and the
// two year bounds as the outermost dates a test builds.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int32_t kYearMax = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t kYearMin = std::numeric_limits<std::int32_t>::min();

// 2024-05-17T10:00:00.123456789Z.
constexpr store::WallClockReading kPinned{1715940000, 123456789};

TEST(TemporalNamespace, NowReadsTheStatementClockInUtc) {
  // The scope has to be a named variable. An unnamed temporary would end with its own statement,
  // and the calls below would no longer see the pinned reading.
  StatementClockScope clock(kPinned);
  const ZelkValue now = ZelkValue(dt(2024, 5, 17, 10, 0, 0, 123456789));
  EXPECT_EQ(call_ok("now", {}), now);
  // An argument that is not text does not select a kind, so 5 gives the same full date-time as no
  // argument. Null is different: it gives Null, as the last check of this test shows.
  EXPECT_EQ(call_ok("temporal.now", {5}), now);
  EXPECT_EQ(call_ok("datetime", {"datetime"}), now);
  EXPECT_EQ(call_ok("date", {"date"}), date(2024, 5, 17));
  // Kind words are matched without regard to case, as `TIME` and `Local_Time` show, but the
  // underscore counts: `localtime` is not a kind word and ends as Null further down.
  EXPECT_EQ(call_ok("temporal.now", {"TIME"}), time(10, 0, 0, 123456789));
  EXPECT_EQ(call_ok("temporal.now", {"Local_Time"}), ZelkValue(ZelkLocalTime{10, 0, 0, 123456789}));
  EXPECT_EQ(call_ok("temporal.now", {"local_datetime"}),
            ZelkValue(ZelkLocalDateTime{2024, 5, 17, 10, 0, 0, 123456789}));
  EXPECT_EQ(call_ok("temporal.today", {}), date(2024, 5, 17));
  // The timestamp is in whole milliseconds: 1715940000 * 1000 + 123, with the remaining 456789
  // nanoseconds dropped.
  EXPECT_EQ(call_ok("timestamp", {}), ZelkValue(std::int64_t{1715940000123}));
  EXPECT_EQ(call_ok("timezone", {}), ZelkValue("UTC"));
  // Any other text is read as a date-time, a date or a duration.
  EXPECT_EQ(call_ok("temporal.now", {"localtime"}), kNull);
  // Text shaped like a date but naming a day that does not exist gives Null, not an error.
  EXPECT_EQ(call_ok("temporal.now", {"2024-02-30"}), kNull);
  EXPECT_EQ(call_ok("temporal.now", {"P1D"}), duration(0, 1, 0));
  EXPECT_EQ(call_ok("temporal.now", {"2024-02-03"}), date(2024, 2, 3));
  EXPECT_EQ(call_ok("temporal.now", {kNull}), kNull);
}

TEST(TemporalNamespace, StatementClockScopesNest) {
  const store::WallClockReading outer{1000, 5};
  {
    StatementClockScope a(outer);
    // 1000 seconds become 1000000 milliseconds, and the 5 nanoseconds are too small to show.
    EXPECT_EQ(call_ok("temporal.timestamp", {}), ZelkValue(std::int64_t{1000000}));
    {
      StatementClockScope b(store::WallClockReading{2000, 0});
      EXPECT_EQ(statement_clock().epoch_seconds, 2000);
    }
    // Leaving the inner block destroys `b`, which must bring back the reading of `a`. Scopes
    // therefore have to end in the reverse order of their creation, which block nesting
    // guarantees.
    EXPECT_EQ(statement_clock().epoch_seconds, 1000);
    // Two calls of one statement agree to the nanosecond.
    EXPECT_EQ(call_ok("now", {}), call_ok("now", {}));
  }
  {
    // With no reading passed in, the test cannot know the time, so it checks just what holds for
    // any reading: repeated calls agree, and the result is in UTC.
    StatementClockScope fresh;
    EXPECT_EQ(call_ok("now", {}), call_ok("now", {}));
    EXPECT_EQ(call_ok("now", {}).as_datetime().offset_seconds, 0);
  }
}

TEST(TemporalNamespace, ParseFormatReformat) {
  // Weeks are not kept as a unit of their own: two weeks are stored as 2 * 7 = 14 days.
  EXPECT_EQ(call_ok("temporal.parse", {"P2W"}), duration(0, 14, 0));
  // The third argument names the kind that the text must turn out to be. It checks and does not
  // convert: a duration asked for as a date gives Null, and so does a plain date asked for as
  // `DATETIME` below. The second argument is the pattern slot, which has to be Null for the kind
  // to be considered.
  EXPECT_EQ(call_ok("temporal.parse", {"P2W", kNull, "date"}), kNull);
  EXPECT_EQ(call_ok("temporal.parse", {"2024-01-01T10:00+01:00"}), ZelkValue(dt(2024, 1, 1, 10, 0, 0, 0, 3600)));
  EXPECT_EQ(call_ok("temporal.parse", {"2024-01-01"}), date(2024, 1, 1));
  EXPECT_EQ(call_ok("temporal.parse", {"2024-01-01", kNull, "DATETIME"}), kNull);
  EXPECT_EQ(call_ok("temporal.parse", {"2024-01-01", kNull, ""}), kNull);
  // A bare clock time gives Null even when the kind word asks for a time.
  EXPECT_EQ(call_ok("temporal.parse", {"10:00", kNull, "time"}), kNull);
  EXPECT_EQ(call_ok("temporal.parse", {""}), kNull);
  EXPECT_EQ(call_ok("temporal.parse", {5}), kNull);
  // Years are padded to four digits, so year 12 prints as 0012.
  EXPECT_EQ(call_ok("temporal.format", {date(12, 3, 4)}), ZelkValue("0012-03-04"));
  // Seconds are split into larger clock units for printing: 90 = 1 * 60 + 30.
  EXPECT_EQ(call_ok("temporal.format", {duration(0, 0, 90)}), ZelkValue("PT1M30S"));
  EXPECT_EQ(call_ok("temporal.format", {ZelkValue(dt(2024, 1, 1, 10, 0))}), ZelkValue("2024-01-01T10:00:00Z"));
  EXPECT_EQ(call_ok("temporal.format", {ZelkValue(ZelkPoint{})}), kNull);
  // A Null in the pattern slot counts as no pattern, so callers may pass it explicitly.
  EXPECT_EQ(call_ok("temporal.format", {date(12, 3, 4), kNull}), ZelkValue("0012-03-04"));
  EXPECT_EQ(call_ok("temporal.reformat", {"2024-01-01T10:00", kNull, kNull}), kNull);
  EXPECT_EQ(call_ok("temporal.reformat", {5, kNull, kNull}), kNull);
}

// A pattern is read by none of the three: one given (of any kind, in any
// position, whatever the value) is refused rather than passed over.
TEST(TemporalNamespace, PatternsAreRefused) {
  const std::string parse = "`temporal.parse` takes no pattern: it reads ISO 8601 text";
  const std::string format = "`temporal.format` takes no pattern: it gives ISO 8601 text";
  const std::string reformat = "`temporal.reformat` takes no patterns: it reads and gives ISO 8601 text";
  // The pattern check has to come before the input is looked at. Otherwise `15/01/2024` and the
  // Null inputs would give a quiet Null, and the caller would not learn that the pattern was the
  // cause.
  for (const ZelkValue& pattern : {ZelkValue("dd/MM/yyyy"), ZelkValue("yyyy-MM-dd"), ZelkValue(""), ZelkValue(5)}) {
    EXPECT_EQ(call_error("temporal.parse", {"15/01/2024", pattern}), parse);
    EXPECT_EQ(call_error("temporal.parse", {"2024-01-15", pattern, "date"}), parse);
    EXPECT_EQ(call_error("temporal.parse", {kNull, pattern}), parse);
    EXPECT_EQ(call_error("temporal.format", {date(2024, 1, 15), pattern}), format);
    EXPECT_EQ(call_error("temporal.format", {ZelkValue(dt(2024, 1, 1, 10, 0)), pattern}), format);
    EXPECT_EQ(call_error("temporal.format", {kNull, pattern}), format);
    EXPECT_EQ(call_error("temporal.reformat", {"2024-01-15", pattern, "dd.MM.yyyy"}), reformat);
    // Each of the two pattern slots of `temporal.reformat` is refused on its own, with the other
    // left Null.
    EXPECT_EQ(call_error("temporal.reformat", {"2024-01-15", pattern, kNull}), reformat);
    EXPECT_EQ(call_error("temporal.reformat", {"2024-01-15", kNull, pattern}), reformat);
  }
}

TEST(TemporalNamespace, GetAndFields) {
  struct Case {
    ZelkValue value;
    const char* field;
    ZelkValue want;
  };
  // The moment is a Friday, day 5 when Monday is 1. Its day of the year is 31 + 29 + 31 + 30 + 17
  // = 138, which also exercises the leap day. The negative offset and the small nanosecond count
  // make a mixed-up field visible.
  const ZelkValue moment = ZelkValue(dt(2024, 5, 17, 10, 45, 30, 5, -3600));
  // Duration fields are parts, not totals: 14 months read as 1 year and 2 months. Splitting
  // truncates toward zero, so -3700 seconds give -1 hour, -1 minute and -40 seconds, and -14
  // months give -1 year. A field the kind does not hold gives Null, even where it could be worked
  // out, as with `weeks` of a duration.
  for (const Case& c : std::vector<Case>{
           {duration(14, 0, 0), "years", 1},
           {duration(14, 0, 0), "MONTHS", 2},
           {duration(0, 0, -3700), "hours", -1},
           {duration(0, 0, -3700), "minutes", -1},
           {duration(0, 0, -3700), "seconds", -40},
           {duration(-14, 3, 0), "years", -1},
           {duration(0, 3, 0), "days", 3},
           {duration(0, 3, 0), "weeks", kNull},
           {moment, "year", 2024},
           {moment, "nanosecond", 5},
           {moment, "offset_seconds", -3600},
           {moment, "day_of_week", 5},
           {moment, "day_of_year", 138},
           {date(2024, 5, 17), "day_of_week", 5},
           {date(2024, 5, 17), "Day_Of_Year", 138},
           {date(2024, 5, 17), "hour", kNull},
           {duration(0, 0, 1, -5), "nanoseconds", -5},
           // Every kind answers the fields it holds.
           {time(10, 20, 30, 40, -7200), "hour", 10},
           {time(10, 20, 30, 40, -7200), "minute", 20},
           {time(10, 20, 30, 40, -7200), "second", 30},
           {time(10, 20, 30, 40, -7200), "nanosecond", 40},
           {time(10, 20, 30, 40, -7200), "offset_seconds", -7200},
           {time(10, 20), "year", kNull},
           {ZelkValue(ZelkLocalTime{10, 20, 30, 40}), "HOUR", 10},
           {ZelkValue(ZelkLocalTime{10, 20, 30, 40}), "nanosecond", 40},
           {ZelkValue(ZelkLocalTime{10, 20, 30, 40}), "offset_seconds", kNull},
           {ZelkValue(ZelkLocalTime{10, 20, 30, 40}), "day", kNull},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "year", 2024},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "day", 2},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "hour", 10},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "second", 30},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "day_of_week", 2},
           {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40}), "offset_seconds", kNull},
           {ZelkValue(ZelkPoint{}), "x", kNull},
       }) {
    EXPECT_EQ(call_ok("temporal.get", {c.value, c.field}), c.want) << c.value.debug() << " " << c.field;
  }
  // The map holds the stored components of the kind. `day_of_week` and `day_of_year` are absent
  // although `temporal.get` answers them, so adding a derived field to the map would break these
  // exact comparisons.
  EXPECT_EQ(call_ok("temporal.fields", {date(2024, 5, 17)}),
            map({{"year", 2024}, {"month", 5}, {"day", 17}}));
  EXPECT_EQ(call_ok("temporal.fields", {moment}),
            map({{"year", 2024}, {"month", 5}, {"day", 17}, {"hour", 10}, {"minute", 45}, {"second", 30},
                 {"nanosecond", 5}, {"offset_seconds", -3600}}));
  EXPECT_EQ(call_ok("temporal.fields", {time(1, 2, 3, 4, 3600)}),
            map({{"hour", 1}, {"minute", 2}, {"second", 3}, {"nanosecond", 4}, {"offset_seconds", 3600}}));
  EXPECT_EQ(call_ok("temporal.fields", {ZelkValue(ZelkLocalTime{1, 2, 3, 4})}),
            map({{"hour", 1}, {"minute", 2}, {"second", 3}, {"nanosecond", 4}}));
  EXPECT_EQ(call_ok("temporal.fields", {ZelkValue(ZelkLocalDateTime{2024, 1, 2, 10, 20, 30, 40})}),
            map({{"year", 2024}, {"month", 1}, {"day", 2}, {"hour", 10}, {"minute", 20}, {"second", 30},
                 {"nanosecond", 40}}));
  // The same split as in `temporal.get`: the parts add back up to the stored value, 1 * 12 + 2 =
  // 14 months and -3600 - 60 - 40 = -3700 seconds. Duration keys are plural, unlike the singular
  // keys of the other kinds.
  EXPECT_EQ(call_ok("temporal.fields", {duration(14, 3, -3700, 9)}),
            map({{"years", 1}, {"months", 2}, {"days", 3}, {"hours", -1}, {"minutes", -1}, {"seconds", -40},
                 {"nanoseconds", 9}}));
  EXPECT_EQ(call_ok("temporal.fields", {ZelkValue(ZelkPoint{})}), kNull);
  EXPECT_EQ(call_ok("temporal.fields", {kNull}), kNull);
}

TEST(TemporalNamespace, Convert) {
  // Conversion is integer division that drops the remainder: 90 minutes are 1 hour, and -90
  // minutes are -1 hour, where rounding down would give -2.
  EXPECT_EQ(call_ok("temporal.convert", {90, "minutes", "h"}), ZelkValue(1));
  EXPECT_EQ(call_ok("temporal.convert", {-90, "MINUTES", "h"}), ZelkValue(-1));
  EXPECT_EQ(call_ok("temporal.convert", {1, "d", "ms"}), ZelkValue(86400000));
  EXPECT_EQ(call_ok("temporal.convert", {3, "w", "days"}), ZelkValue(21));
  // A result too large for 64 bits gives Null and must not wrap. The next check shows that the
  // size of the input alone is not the reason: kMax nanoseconds converted to nanoseconds come back
  // unchanged.
  EXPECT_EQ(call_ok("temporal.convert", {kMax, "d", "ns"}), kNull);
  EXPECT_EQ(call_ok("temporal.convert", {kMax, "ns", "ns"}), ZelkValue(kMax));
  EXPECT_EQ(call_ok("temporal.convert", {1, "fortnights", "d"}), kNull);
  // The amount has to be an integer. Even a float with a whole value gives Null.
  EXPECT_EQ(call_ok("temporal.convert", {1.0, "d", "h"}), kNull);
}

TEST(TemporalNamespace, EpochInstants) {
  EXPECT_EQ(call_ok("datetime.fromepochmillis", {0}), ZelkValue(dt(1970, 1, 1, 0, 0)));
  // Instants before 1970 need the split into seconds and nanoseconds to round down: -1 ms is
  // second -1 plus 999000000 ns. Truncating toward zero would leave a negative nanosecond part.
  EXPECT_EQ(call_ok("temporal.from_epoch_millis", {-1}), ZelkValue(dt(1969, 12, 31, 23, 59, 59, 999000000)));
  EXPECT_EQ(call_ok("datetime.fromepochmillis", {kNull}), kNull);
  EXPECT_EQ(call_error("datetime.fromepochmillis", {"0"}), "datetime.fromepochmillis expects an integer");
  EXPECT_EQ(call_ok("datetime.fromepoch", {1715940000, 5}), ZelkValue(dt(2024, 5, 17, 10, 0, 0, 5)));
  // The nanosecond argument may be negative and then borrows from the seconds: 0 s and -1 ns
  // become second -1 with 999999999 ns.
  EXPECT_EQ(call_ok("datetime.fromepoch", {0, -1}), ZelkValue(dt(1969, 12, 31, 23, 59, 59, 999999999)));
  EXPECT_EQ(call_ok("datetime.fromepoch", {kNull, 5}), kNull);
  EXPECT_EQ(call_ok("datetime.fromepoch", {1, kNull}), kNull);
  // Null is looked for before the types are checked, so a Null beside a wrongly typed argument
  // gives Null and not the type error seen in the next check.
  EXPECT_EQ(call_ok("datetime.fromepoch", {"x", kNull}), kNull);
  EXPECT_EQ(call_error("datetime.fromepoch", {1, "x"}), "datetime.fromepoch expects two integers");
  EXPECT_EQ(call_error("datetime.fromepoch", {1.5, 0}), "datetime.fromepoch expects two integers");
  EXPECT_EQ(call_error("datetime.fromepoch", {kMax, 0}), "date out of range");
  EXPECT_EQ(call_error("temporal.from_epoch_millis", {kMax}), "date out of range");
  // This is the last millisecond before day 2000000000 after the epoch, since 2000000000 *
  // 86400000 = 172800000000000000. It shows that far-off years convert exactly while kMax above is
  // refused.
  EXPECT_EQ(call_ok("temporal.from_epoch_millis", {std::int64_t{172799999999999999}}),
            ZelkValue(dt(5477784, 1, 5, 23, 59, 59, 999000000)));
}

TEST(TemporalNamespace, Add) {
  // Months are added first and clamped to the month's end, then days: 31 January plus a month is
  // 29 February, plus a day is 1 March. The 99999 seconds exceed a day, so the result also shows
  // that a date ignores the clock part instead of carrying it.
  EXPECT_EQ(call_ok("temporal.add", {date(2024, 1, 31), duration(1, 1, 99999)}), date(2024, 3, 1));
  // The order is months, then seconds: 31 January 23:00 becomes 29 February 23:00, and 3600
  // seconds more reach midnight on 1 March.
  EXPECT_EQ(call_ok("temporal.add", {ZelkValue(dt(2024, 1, 31, 23, 0)), duration(1, 0, 3600)}),
            ZelkValue(dt(2024, 3, 1, 0, 0)));
  // Calendar units keep the wall clock across a clock change; exact units do not.
  const ZelkValue before = ZelkValue(in_zone(dt(2024, 3, 30, 12, 0, 0, 0, 3600), "Europe/Paris"));
  // Only 23 hours pass between these two noons, because the clocks go forward in the night
  // between. The offset must be looked up again for the new day, from 3600 to 7200. Adding 86400
  // elapsed seconds instead lands at 13:00.
  EXPECT_EQ(call_ok("temporal.add", {before, duration(0, 1, 0)}),
            ZelkValue(in_zone(dt(2024, 3, 31, 12, 0, 0, 0, 7200), "Europe/Paris")));
  EXPECT_EQ(call_ok("temporal.add", {before, duration(0, 0, 86400)}),
            ZelkValue(in_zone(dt(2024, 3, 31, 13, 0, 0, 0, 7200), "Europe/Paris")));
  // A kind `+` cannot move is refused as `+` refuses it; two Durations add.
  EXPECT_EQ(call_error("temporal.add", {time(1, 0), duration(0, 0, 1)}), "Cannot add time and duration");
  EXPECT_EQ(call_error("temporal.add", {ZelkValue(ZelkLocalTime{1, 0, 0, 0}), duration(0, 0, 1)}),
            "Cannot add localtime and duration");
  EXPECT_EQ(call_error("temporal.add", {ZelkValue(ZelkLocalDateTime{2024, 1, 1, 0, 0, 0, 0}), duration(0, 0, 1)}),
            "Cannot add localdatetime and duration");
  EXPECT_EQ(call_error("temporal.add", {date(2024, 1, 1), 1}), "Cannot add non-duration to date");
  EXPECT_EQ(call_error("temporal.add", {ZelkValue(dt(2024, 1, 1, 0, 0)), "P1D"}), "Cannot add non-duration to datetime");
  EXPECT_EQ(call_error("temporal.add", {duration(0, 0, 1), 5}), "Cannot add duration and int");
  EXPECT_EQ(call_ok("temporal.add", {duration(1, 2, 3), duration(0, 1, 1)}), duration(1, 3, 4));
  // When the first operand is neither temporal nor a duration the result is Null, whereas a
  // temporal first operand with a wrong second one is an error.
  EXPECT_EQ(call_ok("temporal.add", {1, 2}), kNull);
  // Null wins over the refusal of the kind: a time plus a duration is an error, but a time plus
  // Null is Null.
  EXPECT_EQ(call_ok("temporal.add", {time(1, 0), kNull}), kNull);
  EXPECT_EQ(call_ok("temporal.add", {kNull, duration(0, 0, 1)}), kNull);
  // Past the last representable date the statement fails.
  EXPECT_EQ(call_error("temporal.add", {date(kYearMax, 12, 1), duration(1, 0, 0)}), "date out of range");
  EXPECT_EQ(call_error("temporal.add", {date(kYearMin, 1, 1), duration(0, -1, 0)}), "date out of range");
  EXPECT_EQ(call_error("temporal.add", {date(2024, 1, 1), duration(kMax, 0, 0)}), "date out of range");
  EXPECT_EQ(call_error("temporal.add", {ZelkValue(dt(kYearMax, 12, 31, 23, 59, 59)), duration(0, 0, 1)}),
            "datetime out of range");
  // The seconds alone are already at the 64-bit limit and the nanoseconds would carry more into
  // them. The sum has to be caught as out of range before it can wrap round to a plausible date.
  EXPECT_EQ(call_error("temporal.add", {ZelkValue(dt(2024, 1, 1, 0, 0)), duration(0, 0, kMax, kMax)}),
            "datetime out of range");
}

TEST(TemporalNamespace, Truncate) {
  struct Case {
    std::vector<ZelkValue> args;
    ZelkValue want;
  };
  const ZelkValue friday = date(2024, 5, 17);
  // The nanoseconds have distinct digits in each group of three, so the sub-second units give
  // different results: 123000000 for a millisecond and 123456000 for a microsecond. The offset of
  // one hour has to survive truncation.
  const ZelkValue precise = ZelkValue(dt(2024, 5, 17, 10, 45, 30, 123456789, 3600));
  // Paris moved to summer time at 02:00 on 2024-03-31: midnight was +01:00.
  const ZelkValue paris = ZelkValue(in_zone(dt(2024, 3, 31, 15, 30, 0, 0, 7200), "Europe/Paris"));
  // Truncation rounds down, also for negative years: year -5 falls in the decade starting at -10,
  // and year -1 in the millennium starting at -1000. `weekyear` goes to the Monday of week 1:
  // 2021-01-03 is a Sunday that still belongs to week-year 2020, which began on 2019-12-30.
  // Components are applied after truncating, so `dayOfWeek` 3 moves Monday the 13th to the 15th,
  // and `microsecond` 5 adds 5000 ns to the 123 ms kept. A new `timezone` keeps the clock reading
  // and changes the offset.
  for (const Case& c : std::vector<Case>{
           {{"week", friday}, date(2024, 5, 13)},
           {{friday, "week"}, date(2024, 5, 13)},
           {{"quarter", friday}, date(2024, 4, 1)},
           {{"weekyear", friday}, date(2024, 1, 1)},
           {{"weekyear", date(2021, 1, 3)}, date(2019, 12, 30)},
           {{"decade", friday}, date(2020, 1, 1)},
           {{"Century", friday}, date(2000, 1, 1)},
           {{"millennium", date(-1, 6, 6)}, date(-1000, 1, 1)},
           {{"decade", date(-5, 6, 6)}, date(-10, 1, 1)},
           {{"year", friday}, date(2024, 1, 1)},
           {{"month", friday}, date(2024, 5, 1)},
           {{"day", friday}, friday},
           {{"millisecond", precise}, ZelkValue(dt(2024, 5, 17, 10, 45, 30, 123000000, 3600))},
           {{"microsecond", precise}, ZelkValue(dt(2024, 5, 17, 10, 45, 30, 123456000, 3600))},
           {{"second", precise}, ZelkValue(dt(2024, 5, 17, 10, 45, 30, 0, 3600))},
           {{"minute", precise}, ZelkValue(dt(2024, 5, 17, 10, 45, 0, 0, 3600))},
           {{"hour", precise}, ZelkValue(dt(2024, 5, 17, 10, 0, 0, 0, 3600))},
           {{"month", precise}, ZelkValue(dt(2024, 5, 1, 0, 0, 0, 0, 3600))},
           {{"day", paris}, ZelkValue(in_zone(dt(2024, 3, 31, 0, 0, 0, 0, 3600), "Europe/Paris"))},
           {{"hour", time(10, 45, 0, 0, -3600)}, time(10, 0, 0, 0, -3600)},
           {{"day", time(10, 45)}, time(0, 0)},
           {{"hour", ZelkValue(ZelkLocalTime{10, 45, 1, 1})}, ZelkValue(ZelkLocalTime{10, 0, 0, 0})},
           {{"second", ZelkValue(ZelkLocalDateTime{2024, 5, 17, 10, 45, 1, 1})},
            ZelkValue(ZelkLocalDateTime{2024, 5, 17, 10, 45, 1, 0})},
           // Failures of the two-argument form give Null silently.
           {{"month", time(10, 0)}, kNull},
           {{"hour", friday}, kNull},
           {{"fortnight", friday}, kNull},
           {{"day", 5}, kNull},
           {{1, 2}, kNull},
           // The kind word.
           {{"day", precise, "DATE"}, friday},
           {{"day", precise, "date"}, ZelkValue(dt(2024, 5, 17, 0, 0, 0, 0, 3600))},
           {{"hour", precise, "LOCAL_TIME"}, ZelkValue(ZelkLocalTime{10, 0, 0, 0})},
           {{"hour", precise, "TIME"}, time(10, 0, 0, 0, 3600)},
           {{"day", friday, "DATETIME"}, ZelkValue(dt(2024, 5, 17, 0, 0))},
           // Components.
           {{"day", precise, map({{"day", 1}})}, ZelkValue(dt(2024, 5, 1, 0, 0, 0, 0, 3600))},
           {{"day", precise, map({{"hour", 5}})}, ZelkValue(dt(2024, 5, 17, 5, 0, 0, 0, 3600))},
           {{"day", precise, map({})}, ZelkValue(dt(2024, 5, 17, 0, 0, 0, 0, 3600))},
           {{"day", precise, kNull}, ZelkValue(dt(2024, 5, 17, 0, 0, 0, 0, 3600))},
           {{"millisecond", precise, map({{"microsecond", 5}})},
            ZelkValue(dt(2024, 5, 17, 10, 45, 30, 123005000, 3600))},
           {{"hour", precise, map({{"timezone", "+05:00"}})}, ZelkValue(dt(2024, 5, 17, 10, 0, 0, 0, 18000))},
           {{"week", friday, map({{"dayOfWeek", 3}}), "DATE"}, date(2024, 5, 15)},
           {{"week", friday, map({{"dayOfWeek", 3}}), 5}, kNull},
           {{kNull, friday, "DATE"}, kNull},
           {{"day", kNull, "DATE"}, kNull},
       }) {
    // The arguments are joined into one text so that a failing row can be told from the others.
    std::string what;
    for (const ZelkValue& v : c.args) what += v.debug() + " ";
    EXPECT_EQ(call_ok("temporal.truncate", c.args), c.want) << what;
  }
}

TEST(TemporalNamespace, TruncateErrors) {
  struct Case {
    std::vector<ZelkValue> args;
    std::string_view message;
  };
  const ZelkValue friday = date(2024, 5, 17);
  // A kind word or a component map as third argument turns the silent Null of the two-argument
  // form into an error. Messages repeat the unit as the caller spelled it, hence `Hour`. In the
  // sub-second row, truncation keeps 999000000 ns and the component adds 1000000, reaching
  // 1000000000, one more than a second can hold. In the `millennium` row, rounding down leads to
  // year -2147484000, below the smallest year.
  for (const Case& c : std::vector<Case>{
           {{"month", time(10, 0), "TIME"}, "cannot truncate TIME to `month`"},
           {{"Hour", friday, "DATE"}, "cannot truncate DATE to `Hour`"},
           {{"hour", friday, map({})}, "cannot truncate DATE to `hour`"},
           {{"day", time(10, 0), "DATE"}, "cannot truncate TIME to DATE"},
           {{"day", 5, "DATE"}, "cannot truncate INT to DATE"},
           {{"day", 5, map({})}, "cannot truncate INT"},
           {{"day", duration(0, 1, 0), map({})}, "cannot truncate DURATION"},
           {{"fortnight", friday, "DATE"}, "unknown truncation unit `fortnight`"},
           {{1, friday, "DATE"}, "truncate unit must be a string, got int"},
           {{"day", friday, 5}, "truncate components must be a map, got int"},
           {{"day", friday, map({{"date", friday}})}, "`date` is not a component of DATE"},
           {{"day", friday, map({{"hour", 1}})}, "`hour` is not a component of DATE"},
           {{"day", ZelkValue(dt(2024, 5, 17, 1, 0)), map({{"epochSeconds", 1}})},
            "`epochSeconds` is not a component of DATETIME"},
           {{"millisecond", time(1, 0, 0, 999999999), map({{"millisecond", 1}})},
            "sub-second components add up to 1000000000ns"},
           {{"millennium", date(kYearMin, 1, 1), "DATE"}, "date out of range"},
           {{"weekyear", date(kYearMin, 1, 1), "DATE"}, "Invalid week 1 for week-based year -2147483648"},
       }) {
    std::string what;
    for (const ZelkValue& v : c.args) what += v.debug() + " ";
    EXPECT_EQ(call_error("temporal.truncate", c.args), c.message) << what;
  }
}

TEST(TemporalNamespace, Between) {
  // Months are counted first and the rest is days, with both parts taking the sign of the
  // direction: back two months to 15 January, then back five days.
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 3, 15), date(2024, 1, 10)}), duration(-2, -5, 0));
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 1, 10), date(2024, 3, 15)}), duration(2, 5, 0));
  // A month counts as complete once the clamped date is reached: 31 January plus one month is 29
  // February. One day earlier, on the 28th, no month is complete and the whole gap is given as 28
  // days.
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 1, 31), date(2024, 2, 29)}), duration(1, 0, 0));
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 1, 31), date(2024, 2, 28)}), duration(0, 28, 0));
  // The span is 4294967295 full years and 11 months, 4294967295 * 12 + 11 = 51539607551 months,
  // plus 30 days. The year difference does not fit in 32 signed bits, so it has to be taken in 64.
  EXPECT_EQ(call_ok("temporal.between", {date(kYearMin, 1, 1), date(kYearMax, 12, 31)}),
            duration(std::int64_t{51539607551}, 30, 0));
  EXPECT_EQ(call_ok("temporal.between", {ZelkValue(dt(2024, 1, 1, 0, 0)), ZelkValue(dt(2024, 1, 2, 1, 0, 1, 5000000))}),
            duration(0, 1, 3601, 5000000));
  // Values of different kinds give Null here, while `duration.between` in the next test accepts
  // mixed kinds.
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 1, 1), ZelkValue(dt(2024, 1, 2, 0, 0))}), kNull);
  EXPECT_EQ(call_ok("temporal.between", {date(2024, 1, 1), kNull}), kNull);
}

TEST(TemporalNamespace, Differences) {
  struct Case {
    const char* name;
    ZelkValue a;
    ZelkValue b;
    ZelkValue want;
  };
  const ZelkValue ten = ZelkValue(dt(2024, 1, 1, 10, 0));
  const ZelkValue nine_next = ZelkValue(dt(2024, 1, 2, 9, 0));
  // The `in` forms give whole units and drop the rest in both directions, so 23 hours are 0 days.
  // `inmonths` does not count the clamped month: 31 January to 29 February is 0 months, unlike in
  // `temporal.between`. When one side is a time, just the clocks are compared, with a date read as
  // midnight: 10:00 to a date is -36000 seconds. For the pair ending on 2 March at 09:30, two
  // months reach 1 March 10:00, and the remaining 23.5 hours are 84600 seconds.
  for (const Case& c : std::vector<Case>{
           {"duration.inmonths", date(2024, 1, 31), date(2024, 2, 29), duration(0, 0, 0)},
           {"duration.inmonths", date(2024, 1, 31), date(2024, 3, 31), duration(2, 0, 0)},
           {"temporal.in_months", date(2024, 3, 31), date(2024, 1, 31), duration(-2, 0, 0)},
           {"temporal.in_months", ten, ZelkValue(dt(2024, 2, 1, 9, 0)), duration(0, 0, 0)},
           {"temporal.in_months", ten, ZelkValue(dt(2024, 2, 1, 10, 0)), duration(1, 0, 0)},
           {"duration.indays", ten, nine_next, duration(0, 0, 0)},
           {"duration.indays", nine_next, ten, duration(0, 0, 0)},
           {"duration.indays", date(2024, 3, 1), date(2024, 2, 1), duration(0, -29, 0)},
           {"duration.indays", time(10, 0), time(9, 0), duration(0, 0, 0)},
           {"duration.inseconds", ten, nine_next, duration(0, 0, 82800)},
           {"duration.inseconds", time(10, 0, 0, 0, 3600), time(10, 0), duration(0, 0, 3600)},
           {"duration.between", time(10, 0), time(9, 30), duration(0, 0, -1800)},
           {"duration.between", time(10, 0, 0, 5), date(2024, 1, 1), duration(0, 0, -36000, -5)},
           {"duration.between", date(2024, 1, 31), date(2024, 3, 1), duration(1, 1, 0)},
           {"duration.between", ten, ZelkValue(dt(2024, 3, 2, 9, 30)), duration(2, 0, 84600)},
           {"duration.between", ZelkValue(dt(2024, 3, 2, 9, 30)), ten, duration(-2, 0, -84600)},
           {"duration.between", ZelkValue(dt(2024, 1, 1, 10, 0, 0, 0, 3600)), ten, duration(0, 0, 3600)},
           {"duration.between", ZelkValue(ZelkLocalDateTime{2024, 1, 1, 10, 0, 0, 0}), ten, duration(0, 0, 0)},
           {"duration.between", date(2024, 1, 1), kNull, kNull},
       }) {
    EXPECT_EQ(call_ok(c.name, {c.a, c.b}), c.want) << c.name << " " << c.a.debug() << " " << c.b.debug();
  }
  // A value that is not temporal is an error here, and a duration does not count as temporal. A
  // Null operand still gives Null, as in the last row of the table.
  EXPECT_EQ(call_error("duration.between", {1, date(2024, 1, 1)}), "expected a temporal value, got INT");
  EXPECT_EQ(call_error("duration.indays", {date(2024, 1, 1), duration(0, 1, 0)}),
            "expected a temporal value, got DURATION");
  // Across the whole representable range: still exact, no wrap.
  EXPECT_EQ(call_ok("duration.inseconds", {date(kYearMin, 1, 1), date(kYearMax, 12, 31)}),
            duration(0, 0, std::int64_t{135536076801417600}));
  // A reading that must move to another offset leaves the representable day range.
  EXPECT_EQ(call_error("duration.between", {ZelkValue(dt(6000000, 1, 1, 0, 0, 0, 0, 3600)),
                                            ZelkValue(dt(6000000, 1, 1, 0, 0))}),
            "date out of range");
}

// From a date-time in a named zone, months and days count on the zone's wall
// clock (the second value read in the zone) and the rest is elapsed time, so
// adding the difference to the first value gives the second.
TEST(TemporalNamespace, DifferencesFromANamedZoneCountOnItsClock) {
  // The caller states the offset with the wall clock, so it has to be the one Berlin uses on that
  // day of 2020: 1 in winter, 2 in summer.
  auto berlin = [](std::uint32_t mo, std::uint32_t d, std::uint32_t h, std::int32_t offset_hours) {
    return ZelkValue(in_zone(dt(2020, mo, d, h, 0, 0, 0, offset_hours * 3600), "Europe/Berlin"));
  };
  struct Case {
    const char* name;
    ZelkValue a;
    ZelkValue b;
    ZelkValue want;
  };
  const ZelkValue jan = berlin(1, 15, 9, 1);
  const ZelkValue jul = berlin(7, 15, 9, 2);
  // 15 January to 15 July is 182 days on the wall clock but 182 * 24 - 1 = 4367 hours elapsed, as
  // the summer clock skips one. In the last row the second value is read at +01:00, as 08:00: five
  // months and 29 days reach 14 July 09:00, and 23 hours remain.
  for (const Case& c : std::vector<Case>{
           {"duration.between", jan, jul, duration(6, 0, 0)},
           {"duration.inmonths", jan, jul, duration(6, 0, 0)},
           {"duration.indays", jan, jul, duration(0, 182, 0)},
           {"duration.inseconds", jan, jul, duration(0, 0, 4367 * 3600)},
           {"duration.between", jul, jan, duration(-6, 0, 0)},
           {"duration.indays", berlin(3, 28, 12, 1), berlin(3, 29, 12, 2), duration(0, 1, 0)},
           {"duration.inseconds", berlin(3, 28, 12, 1), berlin(3, 29, 12, 2), duration(0, 0, 23 * 3600)},
           {"duration.between", berlin(10, 25, 12, 1), berlin(10, 24, 12, 2), duration(0, -1, 0)},
           // The same instant at its fixed offset is read in the zone.
           {"duration.between", jan, ZelkValue(dt(2020, 7, 15, 7, 0)), duration(6, 0, 0)},
           // From a fixed offset the second value moves to that offset.
           {"duration.between", ZelkValue(dt(2020, 1, 15, 9, 0, 0, 0, 3600)), jul, duration(5, 29, 23 * 3600)},
       }) {
    EXPECT_EQ(call_ok(c.name, {c.a, c.b}), c.want) << c.name << " " << c.a.debug() << " " << c.b.debug();
    // The round trip is checked for `duration.between` alone, because the other forms may drop a
    // remainder or express it in another unit. Instants are compared and not values, since the
    // second operand may be written at another offset than the sum. The name is wrapped in a
    // string view so that the text is compared and not the pointer.
    if (std::string_view(c.name) == "duration.between") {
      EXPECT_EQ(c.a.as_datetime().add_duration(call_ok(c.name, {c.a, c.b}).as_duration()).epoch_seconds(),
                c.b.as_datetime().epoch_seconds());
    }
  }
}

TEST(TemporalNamespace, UnknownWordIsNotHandled) {
  // An empty graph is enough to satisfy the signature, as no name is matched here.
  const store::InMemoryGraph graph;
  EXPECT_FALSE(builtins::temporal::dispatch("yesterday", {}, graph).has_value());
  // An empty result tells the caller that the name belongs to no builtin of this namespace, which
  // differs from a builtin that answers Null. Names are matched exactly at this level, so the
  // upper-case spelling is not recognised.
  EXPECT_FALSE(builtins::temporal::dispatch("NOW", {}, graph).has_value());
}

}  // namespace
}  // namespace zelk::executor::test
