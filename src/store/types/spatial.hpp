// Spatial points: the value type, the choice of reference system, distances
// and bounding-box tests.
//
// Four reference systems (SRIDs): 7203 cartesian, 9157 cartesian 3D, 4326
// WGS-84 (longitude/latitude in degrees), 4979 WGS-84 3D. A point made
// through resolve_srid has one of them and a z exactly when it is 3D.
// A geographic point built from user input has its longitude in [-180, 180]
// and its latitude in [-90, 90] (geographic_range_error); a point read back
// from stored data is taken as it was written.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::store {

inline constexpr std::uint32_t kSridCartesian = 7203;
inline constexpr std::uint32_t kSridCartesian3d = 9157;
inline constexpr std::uint32_t kSridWgs84 = 4326;
inline constexpr std::uint32_t kSridWgs84_3d = 4979;

bool srid_is_geographic(std::uint32_t srid) noexcept;
bool srid_is_3d(std::uint32_t srid) noexcept;

struct ZelkPoint {
  double x = 0;  // or the longitude in degrees
  double y = 0;  // or the latitude in degrees
  std::optional<double> z;
  std::uint32_t srid = kSridCartesian;

  // Equal when the SRIDs match and the coordinates are within 2^-52 of each
  // other: x and y are unequal only when they differ by at least 2^-52 (so a
  // NaN x or y does not by itself make points unequal), z must be absent on
  // both sides or present on both and differ by less than 2^-52 (so a NaN z
  // does). A 2D point never equals a 3D one.
  friend bool operator==(const ZelkPoint& a, const ZelkPoint& b) noexcept;

  // "ZelkPoint { x: 1.0, y: 2.0, z: None, srid: 7203 }"
  std::string debug() const;
};

// Chooses the SRID of a point from an optional crs name, an optional SRID and
// the coordinate keys that were given (longitude/latitude rather than x/y, and
// whether a z or height was given). Fails with the first broken rule's
// message.
std::expected<std::uint32_t, std::string> resolve_srid(std::optional<std::string_view> crs,
                                                       std::optional<std::int64_t> srid,
                                                       bool geographic_keys, bool has_z);

// Why a point cannot be a WGS-84 position: the coordinate at fault ('x' the
// longitude, 'y' the latitude) and "longitude {x} is out of range [-180,
// 180]" or "latitude {y} is out of range [-90, 90]" (NaN is out of range),
// the longitude judged first.
struct GeographicRangeError {
  char axis;
  std::string message;
};

// Nothing for a cartesian point or a geographic one in range. The builders of
// points from query values and parameters call it; the decoders of stored
// data do not, so data written before the check still loads.
std::optional<GeographicRangeError> geographic_range_error(const ZelkPoint& p);

// Haversine metres on a 6371 km sphere for geographic points (heights
// ignored), Euclidean distance for cartesian ones (z counted when both have
// one). Absent when the SRIDs differ.
std::optional<double> point_distance(const ZelkPoint& a, const ZelkPoint& b) noexcept;

// Whether `point` lies in the box with corners `lower_left` and
// `upper_right`, bounds inclusive. A geographic box whose lower-left x is
// greater than its upper-right x crosses the antimeridian. Absent when the
// SRIDs differ or the three points do not agree on having a z.
std::optional<bool> bbox_contains(const ZelkPoint& point, const ZelkPoint& lower_left,
                                  const ZelkPoint& upper_right) noexcept;

}  // namespace zelk::store
