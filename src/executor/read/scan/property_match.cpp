/*
 * Decides whether a runtime value equals a stored property value, and lists the stored values
 * under which a runtime value can be looked up. Scalars are compared straight from the stored
 * view; other stored kinds are fetched as an owned value and passed to a second matcher, which
 * calls itself for list elements and map entries. Both matchers spell out the scalar rules, so a
 * change to one must be made in the other, or a number would match differently at top level and
 * inside a list.
 */
#include "executor/read/scan/property_match.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "executor/value/conversion.hpp"
#include "executor/value/value_size.hpp"
#include "store/types/value_equality.hpp"

namespace zelk::executor {

namespace {

using K = ZelkValue::Kind;
using PK = store::PropertyValue::Kind;

// The Int is rounded to the nearest double first, so above 2^53 neighbouring Ints can match one
// float: 9007199254740993 becomes 9007199254740992.0 and matches it. NaN compares false with
// everything.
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
      // Scalars have their own stored kinds above and graph entities match nothing stored, so
      // these expected kinds answer false before the stored value is fetched.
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

// Each get_if is dereferenced unchecked because the switch on kind() has already fixed the type
// held; a case must ask for exactly its own kind's type.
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
      // Plain double equality: 0.0 matches -0.0, and a stored NaN does not match even an expected
      // NaN.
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
      // Must come before the loop, which indexes the stored list by the expected list's positions.
      // Two empty lists match.
      if (e.size() != s.size()) return false;
      for (std::size_t i = 0; i < e.size(); ++i) {
        if (!owned_value_matches(e[i], s[i])) return false;
      }
      return true;
    }
    case PK::Map: {
      if (!expected.is_map()) return false;
      const auto& s = *stored.get_if<store::PropertyValue::Map>();
      // Walks the expected keys only, so the rule is one-sided: expected {a: 1} matches stored {a:
      // 1, b: 2}, but not the reverse. An empty expected map matches every stored map, and an
      // expected null needs the key present with a stored null.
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

std::optional<std::vector<store::PropertyValue>> property_lookup_values(const ZelkValue& value) {
  // No stored value nests deeper than the store allows; such a value is
  // looked up like any other value the store cannot hold.
  // Nor is one whose unfolding would add past the bounds of a built value
  // (value_size.hpp; measured first: it costs the value's distinct parts)
  // turned into a stored form; the caller then looks at every candidate.
  if (unfolding_adds_past_limits(value)) return std::nullopt;
  // Checked before the conversion, so that zelk_value_to_property is not given a value nested
  // beyond the store's limit.
  if (nests_deeper_than(value, store::kMaxValueNesting)) return std::nullopt;
  // Converts a copy, leaving the caller's value as it was. A failed conversion gives nullopt,
  // which means that no list could be made, not that nothing matches.
  auto stored = zelk_value_to_property(ZelkValue(value));
  if (!stored) return std::nullopt;
  // One form is not enough for numbers: Int 5 also matches a stored 5.0, which a lookup by the Int
  // alone could miss.
  return store::equal_value_forms(std::move(*stored));
}

}  // namespace zelk::executor
