/*
 * Checks how a map is turned into a point and how a value is turned into a similarity vector, down
 * to the exact error texts. Both conversions have three outcomes: an error, a success that holds
 * nothing, and a success that holds a result. For points, one helper unwraps the result and the
 * other the error, while the middle outcome is checked on the raw return value.
 */
#include "executor/eval/point.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using test::list;
using test::map;

// Looks through two layers: `r` is false on an error, `*r` is false when the builder gave nothing.
// Either way the failure is recorded and a default point returned, so the empty layer is not
// dereferenced and the test goes on.
ZelkPoint point_of(const ZelkValue& m) {
  auto r = build_point_from_map(m.as_map());
  EXPECT_TRUE(r && *r) << (r ? "nothing" : r.error());
  return r && *r ? **r : ZelkPoint{};
}

// On an unexpected success the error must not be read, so an empty text stands in; it matches no
// expected message.
std::string message_of(const ZelkValue& m) {
  auto r = build_point_from_map(m.as_map());
  EXPECT_FALSE(r);
  return r ? "" : r.error();
}

TEST(BuildPoint, KeyFamiliesChooseTheSrid) {
  EXPECT_EQ(point_of(map({{"x", 1}, {"y", 2}})), (ZelkPoint{1, 2, std::nullopt, 7203}));
  // A third coordinate changes the srid within the same key family: 7203 becomes 9157 here, and
  // 4326 becomes 4979 below.
  EXPECT_EQ(point_of(map({{"x", 1}, {"y", 2}, {"z", 3}})), (ZelkPoint{1, 2, 3.0, 9157}));
  EXPECT_EQ(point_of(map({{"longitude", 4}, {"latitude", 5}})), (ZelkPoint{4, 5, std::nullopt, 4326}));
  EXPECT_EQ(point_of(map({{"longitude", 4}, {"latitude", 5}, {"height", 6}})), (ZelkPoint{4, 5, 6.0, 4979}));
  // A crs name in lower case is accepted, and crs and srid may be given together when they agree.
  EXPECT_EQ(point_of(map({{"longitude", 1}, {"latitude", 2}, {"crs", "wgs-84"}, {"srid", 4326}})),
            (ZelkPoint{1, 2, std::nullopt, 4326}));
}

TEST(BuildPoint, GeographicCoordinatesInRange) {
  // Both bounds are inclusive: -180 and 90 themselves still make a point.
  EXPECT_EQ(point_of(map({{"longitude", -180}, {"latitude", 90.0}})), (ZelkPoint{-180, 90, std::nullopt, 4326}));
  EXPECT_EQ(message_of(map({{"longitude", 0}, {"latitude", 91}})), "point() latitude 91 is out of range [-90, 90]");
  EXPECT_EQ(message_of(map({{"longitude", 180.5}, {"latitude", 0}, {"height", 3}})),
            "point() longitude 180.5 is out of range [-180, 180]");
  // Refused only once the point is otherwise whole: a Null coordinate still
  // gives nothing, and a cartesian point takes any numbers.
  auto r = build_point_from_map(map({{"longitude", 500}, {"latitude", 91}, {"height", ZelkValue()}}).as_map());
  // An error must stop the test here, because `*r` may only be read on a success.
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
  EXPECT_EQ(point_of(map({{"x", 500}, {"y", 91}})), (ZelkPoint{500, 91, std::nullopt, 7203}));
}

// x and y alone would make a point, yet a Null under an optional key turns the whole result into
// nothing, not into an error.
TEST(BuildPoint, NullGivesNothing) {
  for (const ZelkValue& m : {map({{"x", 1}, {"y", 2}, {"z", ZelkValue()}}),
                             map({{"x", 1}, {"y", 2}, {"crs", ZelkValue()}})}) {
    auto r = build_point_from_map(m.as_map());
    ASSERT_TRUE(r);
    EXPECT_FALSE(*r);
  }
}

TEST(BuildPoint, Messages) {
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", "a"}})), "CAST( AS POINT) field 'y' must be numeric, got string");
  // The type decides, not the number: 7203.0 is refused although 7203 is a supported srid.
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"srid", 7203.0}})),
            "CAST( AS POINT) field 'srid' must be an integer, got float");
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"crs", 1}})), "CAST( AS POINT) field 'crs' must be a string, got int");
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"w", 3}})), "CAST( AS POINT) got unknown key 'w'");
  // Both families lack their second key here, so this also fixes the order: mixing is reported
  // before a missing coordinate.
  EXPECT_EQ(message_of(map({{"longitude", 1}, {"x", 2}})),
            "CAST( AS POINT) cannot mix cartesian (x/y) and geographic (longitude/latitude) keys");
  EXPECT_EQ(message_of(map({{"latitude", 1}})), "CAST( AS POINT) is missing longitude");
  EXPECT_EQ(message_of(map({{"longitude", 1}})), "CAST( AS POINT) is missing latitude");
  EXPECT_EQ(message_of(map({{"x", 1}})), "CAST( AS POINT) is missing y");
  EXPECT_EQ(message_of(map({{"y", 1}})), "CAST( AS POINT) is missing x");
  EXPECT_EQ(message_of(map({})),
            "CAST( AS POINT) requires coordinates \xE2\x80\x94 either {x, y} or {longitude, latitude}");
  // Keys differing in case pass the key check but are not read.
  EXPECT_EQ(message_of(map({{"X", 1}, {"Y", 2}})),
            "CAST( AS POINT) requires coordinates \xE2\x80\x94 either {x, y} or {longitude, latitude}");
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"z", 3}, {"height", 4}})),
            "CAST( AS POINT) cannot specify both 'z' and 'height' \xE2\x80\x94 they are aliases");
  // The crs name is valid by itself; it is refused because it contradicts the family chosen by the
  // keys.
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"crs", "WGS-84"}})),
            "point() coordinates use cartesian (x/y) keys but crs/srid is geographic");
  EXPECT_EQ(message_of(map({{"x", 1}, {"y", 2}, {"srid", 1234}})),
            "point() got unsupported srid 1234 (expected one of 7203, 9157, 4326, 4979)");
}

TEST(CoerceSimilarityInput, Outcomes) {
  auto ok = coerce_similarity_input(list({1, 2.5}));
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->dimension, 2u);
  EXPECT_EQ((*ok)->values.coordinate_type(), store::VectorCoordinateType::Float32);
  // Null is no error: the call succeeds and holds nothing.
  auto none = coerce_similarity_input(ZelkValue());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  struct Case {
    ZelkValue input;
    std::string message;
  };
  // Each input breaks one rule, and the exact text shows that the intended rule refused it. The
  // bad coordinate comes second, so a valid first one does not end the check.
  const Case cases[] = {
      {list({}), "vector similarity cannot be computed on an empty list"},
      {list({1, ZelkValue()}), "vector coordinates cannot be null"},
      {list({1, list({2})}), "vector coordinates cannot contain nested lists"},
      {list({1, "a"}), "vector coordinates must be numeric, got `string`"},
      {list({1, std::nan("")}), "vector coordinates cannot be NaN or Infinity"},
      {map({}), "expected VECTOR or LIST<NUMBER>, got `map`"},
  };
  for (const Case& c : cases) {
    auto r = coerce_similarity_input(c.input);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.message);
  }
  // Every coordinate is a valid 1, so the length alone gets this list refused.
  ZelkValue::List too_long(4097, ZelkValue(1));
  EXPECT_FALSE(coerce_similarity_input(ZelkValue(too_long)));
}

}  // namespace
}  // namespace zelk::executor
