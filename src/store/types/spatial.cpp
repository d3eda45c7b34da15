/*
 * Works out which reference system a point belongs to, then compares, range-checks and measures
 * points by it. resolve_srid turns the caller's hints into one SRID or an error message. The
 * functions that take finished points branch on that SRID between degrees on a sphere and plain
 * coordinates, and do not check it against the presence of z. Nothing here keeps state, so calls
 * depend only on their arguments.
 */
#include "store/types/spatial.hpp"

#include <cmath>

#include "store/types/float_text.hpp"
#include "util/debug_text.hpp"

namespace zelk::store {
namespace {

// An absolute tolerance, not scaled to the operands: doubles from 1.0 up are spaced at least this
// far apart, so there only identical values compare equal.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
constexpr double kEarthRadiusMetres = 6371000.0;
constexpr double kRadiansPerDegree = 0.017453292519943295;

// Matches without regard to ASCII case, so "WGS-84" and "wgs-84" give the same SRID.
std::optional<std::uint32_t> srid_of_crs(std::string_view crs) {
  std::string lower = util::ascii_lower(crs);
  if (lower == "cartesian") return kSridCartesian;
  if (lower == "cartesian-3d") return kSridCartesian3d;
  if (lower == "wgs-84" || lower == "wgs-84-2d") return kSridWgs84;
  if (lower == "wgs-84-3d") return kSridWgs84_3d;
  return std::nullopt;
}

// Smallest and largest of two corner values; a NaN corner value is ignored.
double lower_bound(double a, double b) { return std::fmin(a, b); }
double upper_bound(double a, double b) { return std::fmax(a, b); }

// False when v is NaN, since both comparisons fail.
bool within(double v, double lo, double hi) { return v >= lo && v <= hi; }

}  // namespace

bool srid_is_geographic(std::uint32_t srid) noexcept {
  return srid == kSridWgs84 || srid == kSridWgs84_3d;
}

bool srid_is_3d(std::uint32_t srid) noexcept {
  return srid == kSridCartesian3d || srid == kSridWgs84_3d;
}

bool operator==(const ZelkPoint& a, const ZelkPoint& b) noexcept {
  if (a.srid != b.srid) return false;
  if (std::fabs(a.x - b.x) >= kEpsilon || std::fabs(a.y - b.y) >= kEpsilon) return false;
  if (a.z.has_value() != b.z.has_value()) return false;
  // The has_value comparison above guarantees that b.z is present whenever a.z is.
  return !a.z || std::fabs(*a.z - *b.z) < kEpsilon;
}

std::string ZelkPoint::debug() const {
  std::string zt = z ? "Some(" + float_debug_text(*z) + ")" : "None";
  return "ZelkPoint { x: " + float_debug_text(x) + ", y: " + float_debug_text(y) + ", z: " + zt +
         ", srid: " + std::to_string(srid) + " }";
}

std::expected<std::uint32_t, std::string> resolve_srid(std::optional<std::string_view> crs,
                                                       std::optional<std::int64_t> srid,
                                                       bool geographic_keys, bool has_z) {
  // With neither hint given, the coordinate keys alone decide, so the agreement checks below are
  // not needed.
  if (!crs && !srid) {
    if (geographic_keys) return has_z ? kSridWgs84_3d : kSridWgs84;
    return has_z ? kSridCartesian3d : kSridCartesian;
  }
  std::optional<std::uint32_t> from_crs;
  if (crs) {
    from_crs = srid_of_crs(*crs);
    if (!from_crs) {
      return std::unexpected("point() got unsupported crs '" + std::string(*crs) +
                             "' (expected one of cartesian, cartesian-3D, WGS-84, WGS-84-3D)");
    }
  }
  // The 0 never gets out: without a crs there must be an srid here, which replaces it below.
  std::uint32_t chosen = from_crs.value_or(0);
  if (srid) {
    // Checked before the narrowing cast, which would otherwise wrap 4294974499 (2^32 + 7203) to
    // the supported 7203.
    if (*srid < 0 || *srid > 4294967295LL) {
      return std::unexpected("point() got unsupported srid " + std::to_string(*srid));
    }
    auto s = static_cast<std::uint32_t>(*srid);
    if (s != kSridCartesian && s != kSridCartesian3d && s != kSridWgs84 && s != kSridWgs84_3d) {
      return std::unexpected("point() got unsupported srid " + std::to_string(s) +
                             " (expected one of 7203, 9157, 4326, 4979)");
    }
    // Both hints may be given if they name the same system; "WGS-84" (4326) with srid 4979 fails
    // here.
    if (from_crs && *from_crs != s) {
      return std::unexpected("point() crs '" + std::string(*crs) + "' and srid " +
                             std::to_string(s) + " do not agree");
    }
    chosen = s;
  }
  bool geographic = srid_is_geographic(chosen);
  if (geographic != geographic_keys) {
    return std::unexpected(
        std::string("point() coordinates use ") +
        (geographic_keys ? "geographic (longitude/latitude)" : "cartesian (x/y)") +
        " keys but crs/srid is " + (geographic ? "geographic" : "cartesian"));
  }
  bool three_d = srid_is_3d(chosen);
  if (three_d != has_z) {
    return std::unexpected(std::string("point() dimensionality mismatch: ") + (has_z ? "3D" : "2D") +
                           " coordinates but " + (three_d ? "3D" : "2D") + " crs/srid");
  }
  return chosen;
}

std::optional<GeographicRangeError> geographic_range_error(const ZelkPoint& p) {
  if (!srid_is_geographic(p.srid)) return std::nullopt;
  // Negating the in-range test makes NaN fail it; testing x < -180 or x > 180 would let NaN
  // through.
  if (!(p.x >= -180.0 && p.x <= 180.0)) {
    return GeographicRangeError{'x', "longitude " + float_plain_text(p.x) + " is out of range [-180, 180]"};
  }
  if (!(p.y >= -90.0 && p.y <= 90.0)) {
    return GeographicRangeError{'y', "latitude " + float_plain_text(p.y) + " is out of range [-90, 90]"};
  }
  return std::nullopt;
}

std::optional<double> point_distance(const ZelkPoint& a, const ZelkPoint& b) noexcept {
  if (a.srid != b.srid) return std::nullopt;
  if (srid_is_geographic(a.srid)) {
    const double k = kRadiansPerDegree;
    double lat1 = a.y * k;
    double lat2 = b.y * k;
    double dlat = (b.y - a.y) * k;
    double dlon = (b.x - a.x) * k;
    double s_lat = std::sin(dlat * 0.5);
    // Needs no wrap at the antimeridian, because the sine is squared: longitudes 179 and -179 give
    // a half difference of -179 degrees, whose squared sine equals that of 1 degree, so on the
    // equator the result is about 222 km.
    double s_lon = std::sin(dlon * 0.5);
    double h = s_lat * s_lat + std::cos(lat1) * std::cos(lat2) * s_lon * s_lon;
    return 2.0 * std::asin(std::sqrt(h)) * kEarthRadiusMetres;
  }
  double dx = a.x - b.x;
  double dy = a.y - b.y;
  // Stays 0 unless both points have a z, leaving the planar distance.
  double dz2 = 0;
  if (a.z && b.z) {
    double dz = *a.z - *b.z;
    dz2 = dz * dz;
  }
  return std::sqrt(dx * dx + dy * dy + dz2);
}

std::optional<bool> bbox_contains(const ZelkPoint& point, const ZelkPoint& lower_left,
                                  const ZelkPoint& upper_right) noexcept {
  if (point.srid != lower_left.srid || point.srid != upper_right.srid) return std::nullopt;
  bool x_in;
  // The box wraps, so x is tested against two ranges: corners at 170 and -170 accept 175 and -175
  // but reject 0.
  if (srid_is_geographic(point.srid) && lower_left.x > upper_right.x) {
    x_in = within(point.x, lower_left.x, 180.0) || within(point.x, -180.0, upper_right.x);
  } else {
    // Corners may come in either order here: x values 5 and 1 span 1 to 5.
    x_in = within(point.x, lower_bound(lower_left.x, upper_right.x),
                  upper_bound(lower_left.x, upper_right.x));
  }
  bool y_in = within(point.y, lower_bound(lower_left.y, upper_right.y),
                     upper_bound(lower_left.y, upper_right.y));
  // A z mismatch gives no answer, even when x or y already lies outside the box.
  if (!point.z) {
    if (lower_left.z || upper_right.z) return std::nullopt;
    return x_in && y_in;
  }
  if (!lower_left.z || !upper_right.z) return std::nullopt;
  bool z_in = within(*point.z, lower_bound(*lower_left.z, *upper_right.z),
                     upper_bound(*lower_left.z, *upper_right.z));
  return x_in && y_in && z_in;
}

}  // namespace zelk::store
