/*
 * Turns loosely typed runtime values into checked store types: a coordinate map into a point, and
 * a list into a vector. The point path works in stages: key names first, then the type of each
 * field, then Nulls, then which keys go together, and last the SRID and range checks of the store.
 * The order of the stages decides which answer wins when a map has several problems. The small
 * take functions share one shape, so that absent, Null and wrongly typed stay three different
 * outcomes until the builder weighs them.
 */
#include "executor/eval/point.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <vector>

namespace zelk::executor {

namespace {

// One key of a coordinate map: absent, present with Null, or a value.
template <class T>
struct Field {
  bool present = false;
  bool null = false;
  // Stays zero or empty when the key is absent or Null, so it means something only after present
  // and null have been tested.
  T value{};
  bool usable() const noexcept { return present && !null; }
};

std::string field_message(std::string_view key, std::string_view what, const ZelkValue& v) {
  std::string out = "CAST( AS POINT) field '";
  out += key;
  out += "' must be ";
  out += what;
  out += ", got ";
  out += kind_word(v.kind());
  return out;
}

// An absent key is a success with present false, and only a wrong type is an error. An Int is
// widened to double, so one beyond 2^53 in magnitude may be rounded.
std::expected<Field<double>, std::string> take_numeric(const ValueMap& map, std::string_view key) {
  Field<double> f;
  const ZelkValue* v = map.find(key);
  if (v == nullptr) return f;
  f.present = true;
  if (v->is_null()) {
    f.null = true;
  } else if (v->is_int()) {
    f.value = static_cast<double>(v->as_int());
  } else if (v->is_float()) {
    f.value = v->as_float();
  } else {
    return std::unexpected(field_message(key, "numeric", *v));
  }
  return f;
}

std::expected<Field<std::string>, std::string> take_string(const ValueMap& map) {
  Field<std::string> f;
  const ZelkValue* v = map.find("crs");
  if (v == nullptr) return f;
  f.present = true;
  if (v->is_null()) {
    f.null = true;
  } else if (v->is_string()) {
    f.value = v->as_string();
  } else {
    return std::unexpected(field_message("crs", "a string", *v));
  }
  return f;
}

// A Float is refused even when it is whole: srid 4326.0 is an error, while 4326 is taken.
std::expected<Field<std::int64_t>, std::string> take_integer(const ValueMap& map) {
  Field<std::int64_t> f;
  const ZelkValue* v = map.find("srid");
  if (v == nullptr) return f;
  f.present = true;
  if (v->is_null()) {
    f.null = true;
  } else if (v->is_int()) {
    f.value = v->as_int();
  } else {
    return std::unexpected(field_message("srid", "an integer", *v));
  }
  return f;
}

// Folds only the letters A to Z, byte by byte, so other bytes must match exactly. The size test
// comes first because the loop indexes both strings by the length of a.
bool equals_ignore_ascii_case(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The order matters: the first six are the numeric keys, read by index into the numbers array and
// then unpacked by position as x, y, z, longitude, latitude, height. A key moved or inserted among
// them must be moved in that unpacking too.
constexpr std::array<std::string_view, 8> kPointKeys = {"x",        "y",      "z",   "longitude",
                                                        "latitude", "height", "crs", "srid"};

}  // namespace

std::expected<std::optional<ZelkPoint>, std::string> build_point_from_map(const ValueMap& map) {
  for (const auto& entry : map) {
    bool known = false;
    for (std::string_view key : kPointKeys) known = known || equals_ignore_ascii_case(entry.first, key);
    if (!known) return std::unexpected("CAST( AS POINT) got unknown key '" + entry.first + "'");
  }
  // All fields are type-checked before a Null is acted on, so {x: null, y: 'a'} is an error about
  // y and not a Null result.
  std::array<Field<double>, 6> numbers;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    auto f = take_numeric(map, kPointKeys[i]);
    if (!f) return std::unexpected(std::move(f.error()));
    numbers[i] = *f;
  }
  auto crs = take_string(map);
  if (!crs) return std::unexpected(std::move(crs.error()));
  auto srid = take_integer(map);
  if (!srid) return std::unexpected(std::move(srid.error()));

  const auto& [x, y, z, longitude, latitude, height] = numbers;
  // A Null in a field makes the whole point Null before the combinations are judged: {x: null}
  // gives Null, not a message about the missing y.
  for (const auto& f : numbers) {
    if (f.present && f.null) return std::optional<ZelkPoint>();
  }
  if ((crs->present && crs->null) || (srid->present && srid->null)) return std::optional<ZelkPoint>();

  static constexpr const char* kMix =
      "CAST( AS POINT) cannot mix cartesian (x/y) and geographic (longitude/latitude) keys";
  ZelkPoint point;
  bool geographic = false;
  // From here on a present field holds a real value. Mixing is tested before a missing partner, so
  // {longitude: 1, x: 2} reports the mix and not the missing latitude.
  if (longitude.present) {
    if (x.present || y.present) return std::unexpected(kMix);
    if (!latitude.present) return std::unexpected("CAST( AS POINT) is missing latitude");
    point.x = longitude.value;
    point.y = latitude.value;
    geographic = true;
  } else if (latitude.present) {
    if (x.present || y.present) return std::unexpected(kMix);
    return std::unexpected("CAST( AS POINT) is missing longitude");
  } else {
    if (!x.present && !y.present) {
      return std::unexpected(
          "CAST( AS POINT) requires coordinates \xE2\x80\x94 either {x, y} or {longitude, latitude}");
    }
    if (!x.present) return std::unexpected("CAST( AS POINT) is missing x");
    if (!y.present) return std::unexpected("CAST( AS POINT) is missing y");
    point.x = x.value;
    point.y = y.value;
  }
  // Either alias may accompany either pair of keys. Setting point.z must precede the SRID lookup,
  // which is told whether a third coordinate exists.
  if (z.present && height.present) {
    return std::unexpected(
        "CAST( AS POINT) cannot specify both 'z' and 'height' \xE2\x80\x94 they are aliases");
  }
  if (z.present) point.z = z.value;
  if (height.present) point.z = height.value;

  // The view points into the string held by crs, which lives until the function returns. Absent
  // keys are passed as empty optionals, which keeps an absent srid apart from srid 0.
  std::optional<std::string_view> crs_text;
  if (crs->present) crs_text = crs->value;
  std::optional<std::int64_t> srid_value;
  if (srid->present) srid_value = srid->value;
  auto resolved = store::resolve_srid(crs_text, srid_value, geographic, point.z.has_value());
  if (!resolved) return std::unexpected(std::move(resolved.error()));
  point.srid = *resolved;
  // Needs x, y and srid already filled in, since it is handed the finished point.
  if (auto out_of_range = store::geographic_range_error(point)) {
    return std::unexpected("point() " + std::move(out_of_range->message));
  }
  return std::optional<ZelkPoint>(point);
}

// A Null argument gives nothing, but a Null inside a list is an error: null yields an empty
// optional and [1, null] a message. An empty list is refused as well.
std::expected<std::optional<ZelkVector>, std::string> coerce_similarity_input(
    const ZelkValue& value) {
  if (value.is_null()) return std::optional<ZelkVector>();
  if (const auto* v = value.get_if<ZelkVector>()) return std::optional<ZelkVector>(*v);
  if (!value.is_list()) {
    return std::unexpected("expected VECTOR or LIST<NUMBER>, got `" + value_kind(value) + "`");
  }
  const auto& list = value.as_list();
  if (list.empty()) return std::unexpected("vector similarity cannot be computed on an empty list");
  std::vector<store::RawCoordinate> raw;
  raw.reserve(list.size());
  for (const ZelkValue& element : list) {
    switch (element.kind()) {
      case ZelkValue::Kind::Int: raw.push_back(store::RawCoordinate::of_int(element.as_int())); break;
      case ZelkValue::Kind::Float:
        // Only Floats need this test, because an Int is always finite.
        if (!std::isfinite(element.as_float())) {
          return std::unexpected("vector coordinates cannot be NaN or Infinity");
        }
        raw.push_back(store::RawCoordinate::of_float(element.as_float()));
        break;
      case ZelkValue::Kind::Null: return std::unexpected("vector coordinates cannot be null");
      case ZelkValue::Kind::List:
        return std::unexpected("vector coordinates cannot contain nested lists");
      default:
        return std::unexpected("vector coordinates must be numeric, got `" + value_kind(element) +
                               "`");
    }
  }
  // The dimension is the length of the list, so [1, 2.5, 3] asks for three coordinates.
  // Construction can still fail, and its message is passed on.
  auto built = ZelkVector::try_new(raw, raw.size(), store::VectorCoordinateType::Float32);
  if (!built) return std::unexpected(built.error().display());
  return std::optional<ZelkVector>(std::move(*built));
}

}  // namespace zelk::executor
