/*
 * Compares property values so that an Int and a Float of the same number are equal, also inside
 * lists and maps, and lists the forms under which an equal value may be stored. Both parts rest on
 * int_equals_float, so the listed forms agree with the comparison. When the forms cannot be listed
 * within bounds, the result is absent and a lookup has to scan instead.
 */
#include "store/types/value_equality.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace zelk::store {

namespace {

using K = PropertyValue::Kind;

// The Int is rounded to a double first, so 9007199254740993 equals the Float 9007199254740992.0.
// Two different Ints can thus equal one Float without being equal to each other.
bool int_equals_float(std::int64_t i, double f) noexcept { return static_cast<double>(i) == f; }

// Beyond this many Ints equal to one Float the lookup gives way to a scan.
constexpr std::int64_t kMaxIntsPerFloat = 64;

// Appends every 64-bit Int whose conversion to a double is exactly f (a
// whole finite number); false when there are more than kMaxIntsPerFloat.
bool append_ints_equal_to(double f, std::vector<PropertyValue>& out) {
  constexpr double kTwo63 = 9223372036854775808.0;
  // 2^63 itself passes, because the largest Int converts to it; the 128-bit arithmetic below has
  // room for it.
  if (f < -kTwo63 || f > kTwo63) return true;  // no Int comes that far
  // The Ints rounding to f lie within half a gap of it on either side.
  const auto at = static_cast<__int128>(f);
  const auto below = at - static_cast<__int128>(std::nextafter(f, -INFINITY));
  const auto above = static_cast<__int128>(std::nextafter(f, INFINITY)) - at;
  // Counts candidates before appending any. A gap of 32 on both sides gives 33 and goes on, a gap
  // of 64 gives 65 and stops.
  if ((below + above) / 2 + 1 > kMaxIntsPerFloat) return false;
  constexpr auto kMin = static_cast<__int128>(std::numeric_limits<std::int64_t>::min());
  constexpr auto kMax = static_cast<__int128>(std::numeric_limits<std::int64_t>::max());
  for (__int128 i = std::max(at - below / 2, kMin); i <= std::min(at + above / 2, kMax); ++i) {
    const auto n = static_cast<std::int64_t>(i);
    // Ints halfway between two doubles round to the even one, so the ends of the range need this
    // test. For 9007199254740992.0 the candidates ending in 992 and 993 both match; for the next
    // double, ending in 994, both 993 and 995 drop out.
    if (int_equals_float(n, f)) out.emplace_back(n);
  }
  return true;
}

}  // namespace

// Descends into lists and map values, but not map keys, and stops at the first number that passes
// the test. An empty list or map gives false.
bool any_number(const PropertyValue& value, bool (*test)(double)) {
  switch (value.kind()) {
    case K::Int: return test(static_cast<double>(*value.get_if<std::int64_t>()));
    case K::Float: return test(*value.get_if<double>());
    case K::List: {
      const auto& list = *value.get_if<PropertyValue::List>();
      return std::any_of(list.begin(), list.end(), [test](const PropertyValue& v) { return any_number(v, test); });
    }
    case K::Map: {
      const auto& map = *value.get_if<PropertyValue::Map>();
      return std::any_of(map.begin(), map.end(), [test](const auto& entry) { return any_number(entry.second, test); });
    }
    default: return false;
  }
}

bool values_equal(const PropertyValue& a, const PropertyValue& b) {
  const K ka = a.kind();
  const K kb = b.kind();
  // Mixed number pairs come before the test for different kinds, which would reject them.
  if (ka == K::Int && kb == K::Float) return int_equals_float(*a.get_if<std::int64_t>(), *b.get_if<double>());
  if (ka == K::Float && kb == K::Int) return int_equals_float(*b.get_if<std::int64_t>(), *a.get_if<double>());
  if (ka != kb) return false;
  if (ka == K::List) {
    const auto& x = *a.get_if<PropertyValue::List>();
    const auto& y = *b.get_if<PropertyValue::List>();
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
             return values_equal(p, q);
           });
  }
  if (ka == K::Map) {
    const auto& x = *a.get_if<PropertyValue::Map>();
    const auto& y = *b.get_if<PropertyValue::Map>();
    // Both maps are ordered by key.
    return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](const auto& p, const auto& q) {
             return p.first == q.first && values_equal(p.second, q.second);
           });
  }
  return a == b;
}

bool values_equal(const ValueRef& a, const PropertyValue& b) {
  switch (a.kind()) {
    case ValueRef::Kind::Int:
      if (const double* f = b.get_if<double>()) return int_equals_float(a.as_int(), *f);
      return a == b;
    case ValueRef::Kind::Float:
      if (const std::int64_t* i = b.get_if<std::int64_t>()) return int_equals_float(*i, a.as_float());
      return a == b;
    case ValueRef::Kind::Other: {
      const K kb = b.kind();
      // Only lists and maps can hold nested numbers that need the element-by-element comparison.
      if (kb != K::List && kb != K::Map) return a == b;
      if (a.as_other().kind() != kb) return false;
      return values_equal(*a.as_other().get(), b);
    }
    default: return a == b;
  }
}

std::optional<std::vector<PropertyValue>> equal_value_forms(PropertyValue value) {
  std::vector<PropertyValue> out;
  out.reserve(2);  // an integer and its float form in one allocation
  switch (value.kind()) {
    case K::Int: {
      const double f = static_cast<double>(*value.get_if<std::int64_t>());
      out.push_back(std::move(value));
      out.emplace_back(f);
      return out;
    }
    case K::Float: {
      const double f = *value.get_if<double>();
      out.push_back(std::move(value));
      // Infinity equals its own truncation, so it must be ruled out before the conversion to an
      // integer.
      if (std::isfinite(f) && std::trunc(f) == f && !append_ints_equal_to(f, out)) return std::nullopt;
      return out;
    }
    case K::List:
    case K::Map:
      // Each nested number could be stored in either form, so the combinations multiply: [1, 2]
      // alone has four.
      if (any_number(value, [](double) { return true; })) return std::nullopt;
      break;
    default: break;
  }
  out.push_back(std::move(value));
  return out;
}

}  // namespace zelk::store
