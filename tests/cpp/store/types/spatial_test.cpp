/*
 * Checks the rules for points: choosing a spatial reference id, range limits, equality, distance,
 * bounding boxes and debug text. The first two tests are tables that pair an input with either a
 * result or the exact error text, and the others state single cases. Cartesian and geographic
 * points run through the same functions, so many cases repeat the same numbers under another srid
 * to show where the behaviour parts. Inputs that cannot be compared give an empty result, which is
 * kept apart from false and from NaN.
 */
#include "store/types/spatial.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zelk::store {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Leaves z empty and lets a test swap the srid, so the same numbers can be tried as cartesian and
// as geographic coordinates.
ZelkPoint p2(double x, double y, std::uint32_t srid = kSridCartesian) { return {x, y, {}, srid}; }
ZelkPoint p3(double x, double y, double z, std::uint32_t srid = kSridCartesian3d) {
  return {x, y, z, srid};
}

// geographic and has_z describe the coordinates the caller gave; crs and srid are what the caller
// asked for, and either may be absent.
struct SridCase {
  std::optional<std::string_view> crs;
  std::optional<std::int64_t> srid;
  bool geographic;
  bool has_z;
  std::uint32_t expected;  // 0 when an error is expected
  const char* message;
};

TEST(ResolveSrid, ChoosesOrRefusesInRuleOrder) {
  // With no crs or srid, the coordinates alone pick the result. Names match in any letter case,
  // and messages repeat the caller's spelling. -1 and 4294967296 (2^32) do not fit 32 unsigned
  // bits and get a shorter message than 3857, which fits but is not supported. For "Cartesian"
  // with 4326 the disagreement is reported first, although the geographic keys also clash with
  // that crs.
  const SridCase cases[] = {
      {{}, {}, false, false, 7203, ""},
      {{}, {}, false, true, 9157, ""},
      {{}, {}, true, false, 4326, ""},
      {{}, {}, true, true, 4979, ""},
      {"cartesian", {}, false, false, 7203, ""},
      {"Cartesian-3D", {}, false, true, 9157, ""},
      {"WGS-84", {}, true, false, 4326, ""},
      {"wgs-84-2d", {}, true, false, 4326, ""},
      {"WGS-84-3D", {}, true, true, 4979, ""},
      {{}, 4326, true, false, 4326, ""},
      {"wgs-84", 4326, true, false, 4326, ""},
      {"WGS84", {}, true, false, 0,
       "point() got unsupported crs 'WGS84' (expected one of cartesian, cartesian-3D, WGS-84, "
       "WGS-84-3D)"},
      // The crs is judged before the srid.
      {"wgs84", -1, true, false, 0,
       "point() got unsupported crs 'wgs84' (expected one of cartesian, cartesian-3D, WGS-84, "
       "WGS-84-3D)"},
      {{}, -1, false, false, 0, "point() got unsupported srid -1"},
      {{}, 4294967296LL, false, false, 0, "point() got unsupported srid 4294967296"},
      {{}, 3857, false, false, 0,
       "point() got unsupported srid 3857 (expected one of 7203, 9157, 4326, 4979)"},
      {"Cartesian", 4326, true, false, 0, "point() crs 'Cartesian' and srid 4326 do not agree"},
      {{}, 4326, false, false, 0,
       "point() coordinates use cartesian (x/y) keys but crs/srid is geographic"},
      {"cartesian", {}, true, false, 0,
       "point() coordinates use geographic (longitude/latitude) keys but crs/srid is cartesian"},
      {"cartesian-3d", {}, false, false, 0,
       "point() dimensionality mismatch: 2D coordinates but 3D crs/srid"},
      {{}, 4326, true, true, 0, "point() dimensionality mismatch: 3D coordinates but 2D crs/srid"},
  };
  for (const SridCase& c : cases) {
    auto r = resolve_srid(c.crs, c.srid, c.geographic, c.has_z);
    std::string label = std::string(c.crs.value_or("-")) + " / " +
                        (c.srid ? std::to_string(*c.srid) : "-");
    if (c.expected != 0) {
      // The streamed r.error() is evaluated just when the assertion fails, which is when there is
      // an error to read.
      ASSERT_TRUE(r.has_value()) << label << ": " << r.error();
      EXPECT_EQ(*r, c.expected) << label;
    } else {
      ASSERT_FALSE(r.has_value()) << label;
      EXPECT_EQ(r.error(), c.message) << label;
    }
  }
}

TEST(GeographicRange, LongitudeAndLatitudeBoundsInclusive) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    ZelkPoint point;
    char axis;  // 0 when the point is in range
    const char* message;
  };
  // Limits apply to geographic points: (500, -1000) passes as cartesian, and a height of -1e9
  // passes even with a geographic srid. 180 and 90 themselves are in range.
  const Case cases[] = {
      {p2(180, 90, kSridWgs84), 0, ""},
      {p2(-180, -90, kSridWgs84), 0, ""},
      {p3(-180, 90, -1e9, kSridWgs84_3d), 0, ""},
      {p2(500, -1000), 0, ""},
      {p3(500, 91, 1), 0, ""},
      {p2(0, 90.000001, kSridWgs84), 'y', "latitude 90.000001 is out of range [-90, 90]"},
      {p2(0, -91, kSridWgs84), 'y', "latitude -91 is out of range [-90, 90]"},
      {p3(0, 100, 5, kSridWgs84_3d), 'y', "latitude 100 is out of range [-90, 90]"},
      {p2(180.5, 0, kSridWgs84), 'x', "longitude 180.5 is out of range [-180, 180]"},
      {p3(-181, 0, 0, kSridWgs84_3d), 'x', "longitude -181 is out of range [-180, 180]"},
      // The longitude is judged first; NaN and infinities are out of range.
      {p2(200, 100, kSridWgs84), 'x', "longitude 200 is out of range [-180, 180]"},
      {p2(0, kNaN, kSridWgs84), 'y', "latitude NaN is out of range [-90, 90]"},
      {p2(-kInf, 0, kSridWgs84), 'x', "longitude -inf is out of range [-180, 180]"},
  };
  for (const Case& c : cases) {
    const auto error = geographic_range_error(c.point);
    if (c.axis == 0) {
      EXPECT_FALSE(error) << c.point.debug();
      continue;
    }
    // Stops the test on an empty result, since the next lines read through it.
    ASSERT_TRUE(error) << c.point.debug();
    EXPECT_EQ(error->axis, c.axis) << c.point.debug();
    EXPECT_EQ(error->message, c.message) << c.point.debug();
  }
}

TEST(PointEquality, ToleratesLessThanMachineEpsilon) {
  // The sum rounds to exactly 1.0, so the two points hold identical numbers. The pair 0.0 and
  // 1e-15 on the next line is a real gap, larger than machine epsilon (about 2.2e-16).
  EXPECT_EQ(p2(1.0, 2.0), p2(1.0 + 1e-17, 2.0));
  EXPECT_NE(p2(0.0, 2.0), p2(1e-15, 2.0));
  EXPECT_NE(p2(1.0, 2.0), p2(1.0, 2.0, kSridWgs84));
  // Built directly because p2 cannot set z: both points have the same srid, and a z of 0.0 still
  // differs from no z.
  EXPECT_NE(p2(1.0, 2.0), (ZelkPoint{1.0, 2.0, 0.0, kSridCartesian}));
  EXPECT_EQ(p3(1, 2, 3), p3(1, 2, 3 + 1e-17));
  EXPECT_NE(p3(1, 2, 3), p3(1, 2, 3.001));
  // A NaN x or y is never "at least epsilon apart"; a NaN z is never "below".
  EXPECT_EQ(p2(kNaN, 2.0), p2(1.0, 2.0));
  EXPECT_EQ(p2(1.0, kNaN), p2(1.0, kNaN));
  EXPECT_NE(p3(1, 2, kNaN), p3(1, 2, kNaN));
}

TEST(PointDistance, HaversineCartesianAndIncompatible) {
  // One degree along a meridian of a sphere with radius 6371000 m is 6371000 * pi / 180, about
  // 111194.93 m.
  EXPECT_NEAR(*point_distance(p2(0, 0, kSridWgs84), p2(0, 1, kSridWgs84)), 111194.93, 0.01);
  EXPECT_EQ(*point_distance(p2(0, 0), p2(3, 4)), 5.0);
  EXPECT_FALSE(point_distance(p2(0, 0), p2(0, 0, kSridWgs84)));
  EXPECT_EQ(*point_distance(p3(0, 0, 0), p3(0, 0, 5)), 5.0);
  // The height plays no part in a geographic distance: points 900 apart in z give 0, while the
  // cartesian pair above counts its z gap of 5.
  EXPECT_EQ(*point_distance(p3(10, 20, 0, kSridWgs84_3d), p3(10, 20, 900, kSridWgs84_3d)), 0.0);
  // The srids match, so there is a result to read, and that result is NaN. It needs isnan because
  // NaN does not compare equal to itself.
  EXPECT_TRUE(std::isnan(*point_distance(p2(kNaN, 0), p2(0, 0))));
}

TEST(BboxContains, AntimeridianEdgesAndDimensions) {
  // The lower-left longitude, 170, is greater than the upper-right one, -170, so the geographic
  // box crosses the antimeridian. It covers 170 to 180 and -180 to -170, which takes in 175 and
  // -175 but leaves out 0.
  ZelkPoint ll = p2(170, -10, kSridWgs84);
  ZelkPoint ur = p2(-170, 10, kSridWgs84);
  EXPECT_EQ(bbox_contains(p2(175, 0, kSridWgs84), ll, ur), true);
  EXPECT_EQ(bbox_contains(p2(-175, 0, kSridWgs84), ll, ur), true);
  EXPECT_EQ(bbox_contains(p2(0, 0, kSridWgs84), ll, ur), false);
  EXPECT_EQ(bbox_contains(p2(175, 11, kSridWgs84), ll, ur), false);
  // The same corners in cartesian space span -170..170.
  EXPECT_EQ(bbox_contains(p2(0, 0), p2(170, -10), p2(-170, 10)), true);
  EXPECT_EQ(bbox_contains(p2(175, 0), p2(170, -10), p2(-170, 10)), false);
  // Edges are inside.
  EXPECT_EQ(bbox_contains(p2(1, 1), p2(0, 0), p2(1, 1)), true);
  EXPECT_EQ(bbox_contains(p2(180, 10, kSridWgs84), ll, ur), true);
  // Incompatible inputs give no answer rather than false.
  EXPECT_EQ(bbox_contains(p3(0, 0, 0), p2(-1, -1), p2(1, 1)), std::nullopt);
  EXPECT_EQ(bbox_contains(p2(0, 0), p3(-1, -1, -1), p3(1, 1, 1)), std::nullopt);
  EXPECT_EQ(bbox_contains(p2(0, 0), p2(-1, -1, kSridWgs84), p2(1, 1)), std::nullopt);
  EXPECT_EQ(bbox_contains(p3(0, 0, 2), p3(-1, -1, -1), p3(1, 1, 1)), false);
  // The z corners are given as 1 and -1, the wrong way round, and are put in order like the
  // cartesian x corners above.
  EXPECT_EQ(bbox_contains(p3(0, 0, 1), p3(-1, -1, 1), p3(1, 1, -1)), true);
  // A NaN corner value is ignored; a NaN point coordinate is never inside.
  EXPECT_EQ(bbox_contains(p2(5, 0), p2(kNaN, -1), p2(5, 1)), true);
  // With the lower x ignored, the remaining 5 serves as both bounds, so x = 5 is inside and x = 4
  // is outside.
  EXPECT_EQ(bbox_contains(p2(4, 0), p2(kNaN, -1), p2(5, 1)), false);
  EXPECT_EQ(bbox_contains(p2(kNaN, 0), p2(-1, -1), p2(1, 1)), false);
}

TEST(ZelkPoint, DebugForm) {
  // A whole number keeps its ".0", and the optional z prints as None or as Some(...).
  EXPECT_EQ(p2(1, 2.5).debug(), "ZelkPoint { x: 1.0, y: 2.5, z: None, srid: 7203 }");
  EXPECT_EQ(p3(-0.0, 1e20, 3).debug(), "ZelkPoint { x: -0.0, y: 1e20, z: Some(3.0), srid: 9157 }");
}

}  // namespace
}  // namespace zelk::store
