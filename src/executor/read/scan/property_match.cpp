#include "executor/read/scan/property_match.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "executor/value/conversion.hpp"

namespace zelk::executor {

namespace {

using K = ZelkValue::Kind;
using PK = store::PropertyValue::Kind;

bool int_matches_float(std::int64_t i, double f) noexcept { return static_cast<double>(i) == f; }

}  // namespace

bool value_matches_property_value(const ZelkValue& expected, const store::ValueRef& stored) {
  using RK = store::ValueRef::Kind;
  switch (stored.kind()) {
    case RK::Null: return expected.is_null();
    case RK::Bool: return expected.is_bool() && expected.as_bool() == stored.as_bool();
    case RK::Int:
      if (expected.is_int()) return expected.as_int() == stored.as_int();
      if (expected.is_float()) return int_matches_float(stored.as_int(), expected.as_float());
      return false;
    case RK::Float:
      if (expected.is_float()) return expected.as_float() == stored.as_float();
      if (expected.is_int()) return int_matches_float(expected.as_int(), stored.as_float());
      return false;
    case RK::String: return expected.is_string() && expected.as_string() == stored.as_string();
    case RK::Other: {
      switch (expected.kind()) {
        case K::Null:
        case K::Bool:
        case K::Int:
        case K::Float:
        case K::String:
        case K::Node:
        case K::Relationship:
        case K::Path: return false;
        default: break;
      }
      const store::OtherValue::Got got = stored.as_other().get();
      return owned_value_matches(expected, *got);
    }
  }
  return false;
}

bool owned_value_matches(const ZelkValue& expected, const store::PropertyValue& stored) {
  switch (stored.kind()) {
    case PK::Null: return expected.is_null();
    case PK::Bool: return expected.is_bool() && expected.as_bool() == *stored.get_if<bool>();
    case PK::Int: {
      const std::int64_t s = *stored.get_if<std::int64_t>();
      if (expected.is_int()) return expected.as_int() == s;
      if (expected.is_float()) return int_matches_float(s, expected.as_float());
      return false;
    }
    case PK::Float: {
      const double s = *stored.get_if<double>();
      if (expected.is_float()) return expected.as_float() == s;
      if (expected.is_int()) return int_matches_float(expected.as_int(), s);
      return false;
    }
    case PK::String:
      return expected.is_string() && expected.as_string() == *stored.get_if<std::string>();
    case PK::Binary:
      return expected.kind() == K::Binary && expected.as_binary() == *stored.get_if<store::ZelkBinary>();
    case PK::List: {
      if (!expected.is_list()) return false;
      const auto& e = expected.as_list();
      const auto& s = *stored.get_if<store::PropertyValue::List>();
      if (e.size() != s.size()) return false;
      for (std::size_t i = 0; i < e.size(); ++i) {
        if (!owned_value_matches(e[i], s[i])) return false;
      }
      return true;
    }
    case PK::Map: {
      if (!expected.is_map()) return false;
      const auto& s = *stored.get_if<store::PropertyValue::Map>();
      for (const auto& [key, value] : expected.as_map()) {
        auto it = s.find(key);
        if (it == s.end() || !owned_value_matches(value, it->second)) return false;
      }
      return true;
    }
    case PK::Date: return expected.kind() == K::Date && expected.as_date() == *stored.get_if<store::ZelkDate>();
    case PK::Time: return expected.kind() == K::Time && expected.as_time() == *stored.get_if<store::ZelkTime>();
    case PK::LocalTime:
      return expected.kind() == K::LocalTime &&
             expected.as_local_time() == *stored.get_if<store::ZelkLocalTime>();
    case PK::DateTime:
      return expected.kind() == K::DateTime &&
             expected.as_datetime() == *stored.get_if<store::ZelkDateTime>();
    case PK::LocalDateTime:
      return expected.kind() == K::LocalDateTime &&
             expected.as_local_datetime() == *stored.get_if<store::ZelkLocalDateTime>();
    case PK::Duration:
      return expected.kind() == K::Duration &&
             expected.as_duration() == *stored.get_if<store::ZelkDuration>();
    case PK::Point:
      return expected.kind() == K::Point && expected.as_point() == *stored.get_if<store::ZelkPoint>();
    case PK::Vector:
      return expected.kind() == K::Vector &&
             expected.as_vector() == *stored.get_if<store::ZelkVector>();
  }
  return false;
}

namespace {

// Beyond this many Ints equal to one Float the lookup gives way to a scan.
constexpr std::int64_t kMaxIntsPerFloat = 64;

// Appends every 64-bit Int whose conversion to a double is exactly f (a
// whole finite number); false when there are more than kMaxIntsPerFloat.
bool append_ints_equal_to(double f, std::vector<store::PropertyValue>& out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  if (f < -kTwo63 || f > kTwo63) return true;  // no Int comes that far
  // The Ints rounding to f lie within half a gap of it on either side.
  const auto at = static_cast<__int128>(f);
  const auto below = at - static_cast<__int128>(std::nextafter(f, -INFINITY));
  const auto above = static_cast<__int128>(std::nextafter(f, INFINITY)) - at;
  if ((below + above) / 2 + 1 > kMaxIntsPerFloat) return false;
  constexpr auto kMin = static_cast<__int128>(std::numeric_limits<std::int64_t>::min());
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
  for (__int128 i = std::max(at - below / 2, kMin); i <= std::min(at + above / 2, kMax); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    if (int_matches_float(n, f)) out.emplace_back(n);
  }
  return true;
}

}  // namespace

std::optional<std::vector<store::PropertyValue>> property_lookup_values(const ZelkValue& value) {
  // No stored value nests deeper than the store allows; such a value is
  // looked up like any other value the store cannot hold.
  if (nests_deeper_than(value, store::kMaxValueNesting)) return std::nullopt;
  auto stored = zelk_value_to_property(ZelkValue(value));
  if (!stored) return std::nullopt;
  std::vector<store::PropertyValue> out;
  out.reserve(2);  // an integer and its float form in one allocation
  out.push_back(std::move(*stored));
  if (value.is_int()) {
    out.emplace_back(static_cast<double>(value.as_int()));
  } else if (value.is_float()) {
    const double f = value.as_float();
    if (std::isfinite(f) && std::trunc(f) == f && !append_ints_equal_to(f, out)) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace zelk::executor
