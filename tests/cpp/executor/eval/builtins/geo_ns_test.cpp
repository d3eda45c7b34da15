// The `geo` namespace (and its aliases `point`, `distance`,
// `point.distance`) through the evaluator's builtin door.
#include <gtest/gtest.h>

#include <numbers>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

// Calls the geo functions by their written names and compares the whole result value or the exact
// error text. The point helpers set an SRID, and that SRID decides the rules a call follows:
// planar for cartesian points, spherical for WGS84. Bad input has two outcomes, and the tests pin
// which one applies: a quiet Null, as for a Null or missing argument, or a Null with a message, as
// for mixed SRIDs or a malformed coordinate map.
const ZelkValue kNull;

ZelkValue pt(double x, double y, std::uint32_t srid = store::kSridCartesian) {
  return ZelkValue(ZelkPoint{x, y, std::nullopt, srid});
}
// Differs from pt in the SRID as well as in z, so mixing the two helpers in one call is an SRID
// mismatch.
ZelkValue pt3(double x, double y, double z, std::uint32_t srid = store::kSridCartesian3d) {
  return ZelkValue(ZelkPoint{x, y, z, srid});
}
// Gives 0 after recording the failure, so a wrong type is reported without reading a float that is
// not there.
double as_float(const ZelkValue& v) {
  EXPECT_TRUE(v.is_float()) << v;
  return v.is_float() ? v.as_float() : 0;
}

TEST(GeoNamespace, Distance) {
  EXPECT_EQ(call_ok("geo.distance", {pt(0, 0), pt(3, 4)}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("distance", {pt(0, 0), pt(3, 4)}), ZelkValue(5.0));
  EXPECT_EQ(call_ok("point.distance", {pt(3, 4), pt(0, 0)}), ZelkValue(5.0));
  // sqrt(1 + 4 + 4) = 3; a distance that ignored z would give sqrt(5).
  EXPECT_EQ(call_ok("geo.distance", {pt3(0, 0, 0), pt3(1, 2, 2)}), ZelkValue(3.0));
  // Both points lie on the equator, so the great-circle distance is the arc itself: radius times
  // one degree in radians. The tolerance below absorbs rounding in the trigonometry.
  const double one_degree = 6371000.0 * std::numbers::pi / 180.0;
  EXPECT_NEAR(as_float(call_ok("geo.distance", {pt(0, 0, store::kSridWgs84), pt(1, 0, store::kSridWgs84)})),
              one_degree, 1e-6);
  // Checks the expected value against a literal, so a slip in the formula above cannot go
  // unnoticed.
  EXPECT_NEAR(one_degree, 111194.93, 0.01);
  EXPECT_EQ(call_error("geo.distance", {pt(0, 0), pt(0, 0, store::kSridWgs84)}),
            "Cannot compute distance between points with different SRIDs");
  EXPECT_EQ(call_error("point.distance", {pt(0, 0), pt3(0, 0, 0)}),
            "Cannot compute distance between points with different SRIDs");
  EXPECT_EQ(call_ok("geo.distance", {pt(0, 0), kNull}), kNull);
  EXPECT_EQ(call_ok("geo.distance", {kNull, pt(0, 0)}), kNull);
  EXPECT_EQ(call_ok("geo.distance", {pt(0, 0), map({{"x", 1}, {"y", 1}})}), kNull);  // no coercion
  EXPECT_EQ(call_ok("geo.distance", {pt(0, 0)}), kNull);
}

TEST(GeoNamespace, WithinBbox) {
  // Corners in either order for cartesian points.
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(1, 1), pt(0, 0), pt(2, 2)}), ZelkValue(true));
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(1, 1), pt(2, 2), pt(0, 0)}), ZelkValue(true));
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(2, 2), pt(0, 0), pt(2, 2)}), ZelkValue(true));  // bounds inclusive
  // y = 1 is inside but x = 3 is not; one axis out of range is enough for false.
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(3, 1), pt(2, 2), pt(0, 0)}), ZelkValue(false));
  // A geographic box whose first corner lies east of the second crosses
  // the antimeridian.
  const auto w = [](double lon, double lat) { return pt(lon, lat, store::kSridWgs84); };
  // The box runs from 170 east over 180 to -170, 20 degrees wide. 179.5 falls in the part before
  // 180 and -175 in the part after it.
  EXPECT_EQ(call_ok("geo.within_bbox", {w(179.5, 0), w(170, -10), w(-170, 10)}), ZelkValue(true));
  EXPECT_EQ(call_ok("geo.within_bbox", {w(-175, 0), w(170, -10), w(-170, 10)}), ZelkValue(true));
  EXPECT_EQ(call_ok("geo.within_bbox", {w(0, 0), w(170, -10), w(-170, 10)}), ZelkValue(false));
  // With the longitudes swapped the box is the 340 degrees from -170 to 170, which holds 0. Unlike
  // cartesian corners, geographic ones change meaning when exchanged.
  EXPECT_EQ(call_ok("geo.within_bbox", {w(0, 0), w(-170, -10), w(170, 10)}), ZelkValue(true));

  EXPECT_EQ(call_error("geo.within_bbox", {pt(1, 1), pt(0, 0), w(2, 2)}),
            "geo.within_bbox requires the point and bbox corners to share an SRID");
  EXPECT_EQ(call_error("geo.within_bbox", {w(1, 1), pt(0, 0), pt(2, 2)}),
            "geo.within_bbox requires the point and bbox corners to share an SRID");
  // Same SRID but disagreeing on a z: no answer, no error.
  EXPECT_EQ(call_ok("geo.within_bbox", {pt3(1, 1, 1), pt3(0, 0, 0), ZelkValue(ZelkPoint{2, 2, std::nullopt, store::kSridCartesian3d})}), kNull);
  EXPECT_EQ(call_ok("geo.within_bbox", {pt3(1, 1, 1), pt3(0, 0, 0), pt3(2, 2, 2)}), ZelkValue(true));
  EXPECT_EQ(call_ok("geo.within_bbox", {pt3(1, 1, 3), pt3(0, 0, 0), pt3(2, 2, 2)}), ZelkValue(false));
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(1, 1), pt(0, 0), kNull}), kNull);
  EXPECT_EQ(call_ok("geo.within_bbox", {pt(1, 1), pt(0, 0)}), kNull);
}

TEST(GeoNamespace, Point) {
  EXPECT_EQ(call_ok("point", {map({{"x", 1}, {"y", 2.5}})}), pt(1, 2.5));
  EXPECT_EQ(call_ok("geo.point", {map({{"longitude", 12}, {"latitude", 56}})}), pt(12, 56, store::kSridWgs84));
  EXPECT_EQ(call_ok("point", {map({{"x", 1}, {"y", 2}, {"z", 3}})}), pt3(1, 2, 3));
  EXPECT_EQ(call_ok("point", {pt(4, 5, store::kSridWgs84)}), pt(4, 5, store::kSridWgs84));
  EXPECT_EQ(call_ok("point", {kNull}), kNull);
  // A key that is present with Null gives Null quietly, while a key that is absent, as in the
  // missing y below, raises an error.
  EXPECT_EQ(call_ok("point", {map({{"x", kNull}, {"y", 2}})}), kNull);  // a Null coordinate
  EXPECT_EQ(call_error("point", {5}), "point() expects a coordinate map");
  EXPECT_EQ(call_error("geo.point", {"x: 1, y: 2"}), "point() expects a coordinate map");
  EXPECT_EQ(call_error("point", {map({{"x", 1}})}), "CAST( AS POINT) is missing y");
  // x and y would be enough for a point, yet the extra key is refused and not ignored.
  EXPECT_EQ(call_error("point", {map({{"x", 1}, {"y", 2}, {"w", 3}})}), "CAST( AS POINT) got unknown key 'w'");
}

}  // namespace
}  // namespace zelk::executor::test
