/*
 * Checks which value a property key gives on maps, graph entities, temporal values, durations and
 * points. A key that a value does not offer gives Null, not an error, and keys are case-sensitive.
 * Node and relationship values are looked up by id in the fixture's graph at each access, so a
 * deletion shows at once in values made from the same id.
 */
#include "executor/eval/property.hpp"

#include <gtest/gtest.h>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using test::map;
// A default-constructed value is Null, the expected answer wherever a key finds nothing.
const ZelkValue N;

// GoogleTest builds a new fixture for each test, so entities created in one test are absent from
// the next.
struct PropertyAccess : ::testing::Test {
  store::InMemoryGraph g;
  ZelkValue get(const ZelkValue& v, std::string_view key) { return eval_property(v, key, g); }
};

TEST_F(PropertyAccess, MapsFallBackToTheirPropertiesEntry) {
  // The map's own entry wins: 2 is given, not the nested 1.
  EXPECT_EQ(get(map({{"a", 2}, {"properties", map({{"a", 1}})}}), "a"), ZelkValue(2));
  EXPECT_EQ(get(map({{"properties", map({{"a", 1}})}}), "a"), ZelkValue(1));
  // A `properties` entry that is not a map is passed over without an error.
  EXPECT_EQ(get(map({{"properties", 3}}), "a"), N);
  EXPECT_EQ(get(map({}), "a"), N);
}

TEST_F(PropertyAccess, NodesAndRelationships) {
  auto a = g.try_create_node({"A"}, test::props({{"name", "x"}, {"n", 1.5}}));
  auto b = g.try_create_node({}, {});
  auto r = g.create_relationship(a->id, b->id, "R", test::props({{"w", 3}}));
  EXPECT_EQ(get(ZelkValue::node(a->id), "name"), ZelkValue("x"));
  EXPECT_EQ(get(ZelkValue::node(a->id), "n"), ZelkValue(1.5));
  EXPECT_EQ(get(ZelkValue::node(a->id), "never"), N);
  EXPECT_EQ(get(ZelkValue::relationship(r->id), "w"), ZelkValue(3));
  EXPECT_EQ(get(ZelkValue::node(999), "name"), N);
  // Deleted before its node, so that the Null below comes from this deletion and not from
  // detaching the node.
  ASSERT_TRUE(g.delete_relationship(r->id));
  EXPECT_EQ(get(ZelkValue::relationship(r->id), "w"), N);
  g.detach_delete_node(a->id);
  EXPECT_EQ(get(ZelkValue::node(a->id), "name"), N);
}

TEST_F(PropertyAccess, TimeOffsets) {
  // The offset is held in seconds: 5 * 3600 + 30 * 60 = 19800, which is 330 minutes or +05:30.
  const ZelkValue t(ZelkTime{9, 30, 0, 999999999, 5 * 3600 + 30 * 60});
  EXPECT_EQ(get(t, "offset"), ZelkValue("+05:30"));
  EXPECT_EQ(get(t, "timezone"), ZelkValue("+05:30"));
  EXPECT_EQ(get(t, "offsetMinutes"), ZelkValue(330));
  EXPECT_EQ(get(t, "offsetSeconds"), ZelkValue(19800));
  // Cut, not rounded: 999999999 ns gives 999, where rounding would give 1000.
  EXPECT_EQ(get(t, "millisecond"), ZelkValue(999));
  EXPECT_EQ(get(t, "hour"), ZelkValue(9));
  EXPECT_EQ(get(t, "year"), N);
  EXPECT_EQ(offset_string(0), "Z");
  // The sign must be written even when the hour part is zero.
  EXPECT_EQ(offset_string(-30 * 60), "-00:30");
  // Seconds of an offset are written, so that the text reads back.
  EXPECT_EQ(offset_string(-90), "-00:01:30");
  // Division goes toward zero: -90 / 60 gives -1, not -2.
  EXPECT_EQ(offset_component(-90, "offsetMinutes"), ZelkValue(-1));
  EXPECT_EQ(offset_string(3645), "+01:00:45");
  EXPECT_EQ(offset_string(1172), "+00:19:32");
  EXPECT_EQ(offset_string(-17762), "-04:56:02");
  EXPECT_EQ(offset_string(3600), "+01:00");
}

TEST_F(PropertyAccess, DatesAndDateTimes) {
  const ZelkValue d(ZelkDate{2024, 3, 1});
  EXPECT_EQ(get(d, "year"), ZelkValue(2024));
  EXPECT_EQ(get(d, "dayOfWeek"), ZelkValue(5));
  // 2024 is a leap year: 31 + 29 + 1 = 61.
  EXPECT_EQ(get(d, "dayOfYear"), ZelkValue(61));
  EXPECT_EQ(get(d, "hour"), N);
  EXPECT_EQ(get(d, "Year"), N);
  ZelkDateTime dt{2024, 3, 1, 12, 0, 1, 5000000, 3600, store::ZoneId::lookup("Europe/Berlin")};
  const ZelkValue v(dt);
  // With a named zone, `timezone` gives the name and `offset` the numeric form; the plain time
  // above gives its offset for both.
  EXPECT_EQ(get(v, "timezone"), ZelkValue("Europe/Berlin"));
  EXPECT_EQ(get(v, "offset"), ZelkValue("+01:00"));
  EXPECT_EQ(get(v, "epochSeconds"), ZelkValue(dt.epoch_seconds()));
  // The 5000000 ns add 5 ms to the whole seconds.
  EXPECT_EQ(get(v, "epochMillis"), ZelkValue(dt.epoch_seconds() * 1000 + 5));
  EXPECT_EQ(get(v, "dayOfWeek"), ZelkValue(5));
  EXPECT_EQ(get(v, "nanosecond"), N);
  const ZelkValue local(ZelkLocalDateTime{2024, 3, 1, 12, 0, 0, 0});
  // A local date-time has no offset, so it names no instant to count from the epoch.
  EXPECT_EQ(get(local, "epochMillis"), N);
  EXPECT_EQ(get(local, "month"), ZelkValue(3));
  EXPECT_EQ(get(ZelkValue(ZelkLocalTime{1, 2, 3, 0}), "second"), ZelkValue(3));
}

TEST_F(PropertyAccess, Durations) {
  // -13 months split toward zero into -1 year and -1 month; rounding down would give -2 years and
  // 11 months.
  EXPECT_EQ(get(ZelkValue(ZelkDuration{-13, 0, 0, 0}), "years"), ZelkValue(-1));
  EXPECT_EQ(get(ZelkValue(ZelkDuration{-13, 0, 0, 0}), "months"), ZelkValue(-1));
  // Each key gives what the larger unit leaves over: 3725 s is 1 h, 2 min and 5 s. Days are kept
  // apart and do not add to the hours.
  const ZelkValue d(ZelkDuration{0, 4, 3725, 7});
  EXPECT_EQ(get(d, "hours"), ZelkValue(1));
  EXPECT_EQ(get(d, "minutes"), ZelkValue(2));
  EXPECT_EQ(get(d, "seconds"), ZelkValue(5));
  EXPECT_EQ(get(d, "days"), ZelkValue(4));
  EXPECT_EQ(get(d, "nanoseconds"), N);
  // All parts of a negative duration carry the sign, so they still add up: -3600 - 120 - 5 =
  // -3725.
  const ZelkValue neg(ZelkDuration{0, 0, -3725, 0});
  EXPECT_EQ(get(neg, "hours"), ZelkValue(-1));
  EXPECT_EQ(get(neg, "minutes"), ZelkValue(-2));
  EXPECT_EQ(get(neg, "seconds"), ZelkValue(-5));
}

TEST_F(PropertyAccess, Points) {
  const ZelkValue cart(ZelkPoint{1, 2, std::nullopt, 7203});
  EXPECT_EQ(get(cart, "x"), ZelkValue(1.0));
  // The srid decides which names apply: a cartesian point does not answer to geographic keys, nor
  // a geographic one to `z`.
  EXPECT_EQ(get(cart, "latitude"), N);
  EXPECT_EQ(get(cart, "longitude"), N);
  EXPECT_EQ(get(cart, "height"), N);
  EXPECT_EQ(get(cart, "crs"), ZelkValue("cartesian"));
  const ZelkValue geo(ZelkPoint{4, 5, std::nullopt, 4326});
  EXPECT_EQ(get(geo, "latitude"), ZelkValue(5.0));
  EXPECT_EQ(get(geo, "z"), N);
  EXPECT_EQ(get(geo, "height"), N);
  EXPECT_EQ(get(geo, "crs"), ZelkValue("WGS-84-2D"));
  EXPECT_EQ(get(geo, "srid"), ZelkValue(4326));
  EXPECT_EQ(get(ZelkValue(ZelkPoint{4, 5, 6.0, 4979}), "height"), ZelkValue(6.0));
  // A srid without a known name gives a text here, not Null.
  EXPECT_EQ(get(ZelkValue(ZelkPoint{0, 0, std::nullopt, 1234}), "crs"), ZelkValue("unknown"));
  EXPECT_EQ(get(geo, "SRID"), N);
}

TEST_F(PropertyAccess, OtherKindsGiveNull) {
  for (const ZelkValue& v : {ZelkValue(1), ZelkValue("s"), test::list({1}), ZelkValue(ZelkPath{{1}, {}}), N}) {
    EXPECT_EQ(get(v, "x"), N);
  }
}

}  // namespace
}  // namespace zelk::executor
