#include "executor/eval/builtins/math/math_algorithms.hpp"

#include <algorithm>
#include <charconv>
#include <compare>
#include <cmath>
#include <limits>
#include <string>

#include "executor/eval/compare.hpp"

namespace zelk::executor::builtins::math_ns {
namespace {

// 2^63 as a double: the first value past the Int range.
constexpr double kTwoPow63 = 9223372036854775808.0;

// A precision bound past every digit of a double (weights 10^-324 to
// 10^308) and of an Int: rounding at a precision beyond it answers as at
// the bound.
constexpr std::int64_t kPrecisionBound = 1000;

std::uint64_t magnitude(std::int64_t v) noexcept {
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::uint64_t gcd_unsigned(std::uint64_t a, std::uint64_t b) noexcept {
  while (b != 0) {
    const std::uint64_t r = a % b;
    a = b;
    b = r;
  }
  return a;
}

// Whether a magnitude cut to a whole number of units grows by one unit: the
// value's sign, the dropped part against half a unit (-1 below, 0 exactly,
// 1 above; a dropped part of zero never reaches here) and whether the kept
// count of units is odd.
bool rounds_away(RoundMode mode, bool negative, int half, bool kept_odd) noexcept {
  switch (mode) {
    case RoundMode::Up: return true;
    case RoundMode::Trunc: return false;
    case RoundMode::Ceil: return !negative;
    case RoundMode::Floor: return negative;
    case RoundMode::HalfUp: return half >= 0;
    case RoundMode::HalfDown: return half > 0;
    case RoundMode::HalfEven: return half > 0 || (half == 0 && kept_odd);
  }
  return false;
}

}  // namespace

std::optional<RoundMode> parse_round_mode(std::string_view word) noexcept {
  if (word == "half_up") return RoundMode::HalfUp;
  if (word == "half_even") return RoundMode::HalfEven;
  if (word == "half_down") return RoundMode::HalfDown;
  if (word == "ceil" || word == "ceiling") return RoundMode::Ceil;
  if (word == "floor") return RoundMode::Floor;
  if (word == "trunc" || word == "down") return RoundMode::Trunc;
  if (word == "up") return RoundMode::Up;
  return std::nullopt;
}

double round_decimal(double v, std::int64_t p, RoundMode mode) noexcept {
  if (!std::isfinite(v) || v == 0) return v;
  // A double's shortest text has at most 17 digits, the first of weight
  // 10^-324 to 10^308: past these bounds every precision answers alike, and
  // the arithmetic below stays far from the Int range's ends.
  p = std::clamp<std::int64_t>(p, -kPrecisionBound, kPrecisionBound);
  // The shortest text that reads back as v, "d.ddde±x": its digits, the
  // first of weight 10^exponent.
  char text[40];
  const auto written = std::to_chars(text, text + sizeof text, v, std::chars_format::scientific);
  const std::string_view shortest(text, static_cast<std::size_t>(written.ptr - text));
  const bool negative = shortest.front() == '-';
  const std::size_t e = shortest.find('e');
  // Held in place: the function may not fail, so it allocates nothing.
  char digit_text[sizeof text];
  std::size_t digit_count = 0;
  for (char c : shortest.substr(negative ? 1 : 0, e - (negative ? 1 : 0))) {
    if (c != '.') digit_text[digit_count++] = c;
  }
  const std::string_view digits(digit_text, digit_count);
  std::string_view exponent_text = shortest.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  // The digits of weight 10^-p and above are kept; the rest decide.
  const std::int64_t keep = static_cast<std::int64_t>(exponent) + p + 1;
  if (keep >= static_cast<std::int64_t>(digits.size())) return v;  // nothing to round away
  std::uint64_t kept = 0;
  for (std::int64_t i = 0; i < keep; ++i) kept = kept * 10 + static_cast<std::uint64_t>(digits[static_cast<std::size_t>(i)] - '0');
  // The dropped part against half a unit: its first digit (a 0 when whole
  // digits lie between the kept ones and the text's first), then any other.
  const char first = keep < 0 ? '0' : digits[static_cast<std::size_t>(keep)];
  const bool more =
      keep < 0 || digits.find_first_not_of('0', static_cast<std::size_t>(keep) + 1) != std::string_view::npos;
  const int half = first > '5' ? 1 : first < '5' ? -1 : more ? 1 : 0;
  if (rounds_away(mode, negative, half, kept % 2 == 1)) ++kept;
  if (kept == 0) return negative ? -0.0 : 0.0;
  // kept x 10^-p, read back as the nearest double.
  // At most 20 digits, "e", a sign and 20 digits.
  char result[48];
  char* end = std::to_chars(result, result + 24, kept).ptr;
  *end++ = 'e';
  end = std::to_chars(end, result + sizeof result, -static_cast<std::int64_t>(p)).ptr;
  double out = 0;
  const auto read = std::from_chars(result, end, out);
  if (read.ec == std::errc::result_out_of_range) {
    out = p < 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return negative ? -out : out;
}

ZelkValue round_value(double v, std::optional<std::int64_t> precision, RoundMode mode) {
  const double r = round_decimal(v, precision.value_or(0), mode);
  if (precision) return ZelkValue(r);
  if (auto i = integral_to_int(r)) return ZelkValue(*i);
  return ZelkValue(r);
}

ZelkValue round_int(std::int64_t v, std::optional<std::int64_t> precision, RoundMode mode) {
  if (!precision || *precision >= 0 || v == 0) return ZelkValue(v);
  using u128 = unsigned __int128;
  const bool negative = v < 0;
  const u128 magnitude_v = magnitude(v);
  // Negated only once bounded, so that the smallest Int stays a precision.
  const std::int64_t digits = -std::max<std::int64_t>(*precision, -kPrecisionBound);
  // 10^38 is the largest power of ten that 128 bits hold; past it every Int
  // is under half a unit and rounds to 0 or to one unit.
  if (digits > 38) {
    if (!rounds_away(mode, negative, -1, false)) return ZelkValue(std::int64_t{0});
    const double unit = std::pow(10.0, static_cast<double>(digits));
    return ZelkValue(negative ? -unit : unit);
  }
  u128 unit = 1;
  for (std::int64_t i = 0; i < digits; ++i) unit *= 10;
  u128 kept = magnitude_v / unit;
  const u128 dropped = magnitude_v % unit;
  if (dropped != 0) {
    const int half = dropped * 2 < unit ? -1 : dropped * 2 == unit ? 0 : 1;
    if (rounds_away(mode, negative, half, kept % 2 == 1)) ++kept;
  }
  const u128 result = kept * unit;  // at most 2^63 + 10^38: no wrap
  if (result <= static_cast<u128>(std::numeric_limits<std::int64_t>::max())) {
    const auto r = static_cast<std::int64_t>(result);
    return ZelkValue(negative ? -r : r);
  }
  if (negative && result == static_cast<u128>(std::numeric_limits<std::int64_t>::max()) + 1) {
    return ZelkValue(std::numeric_limits<std::int64_t>::min());
  }
  const double out = static_cast<double>(result);
  return ZelkValue(negative ? -out : out);
}

std::optional<std::int64_t> integral_to_int(double v) noexcept {
  if (!std::isfinite(v) || v < -kTwoPow63 || v >= kTwoPow63) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<ZelkValue> extreme(Args values, bool want_max) {
  if (values.empty()) return std::nullopt;
  bool all_int = true;
  const ZelkValue* best = nullptr;
  for (const ZelkValue& x : values) {
    if (x.is_float()) {
      if (!std::isfinite(x.as_float())) return std::nullopt;
      all_int = false;
    } else if (!x.is_int()) {
      return std::nullopt;
    }
    if (best == nullptr) {
      best = &x;
      continue;
    }
    // Exact order: Ints as Ints, an Int against a Float without rounding.
    std::partial_ordering order = std::partial_ordering::equivalent;
    if (x.is_int() && best->is_int()) {
      order = x.as_int() <=> best->as_int();
    } else if (x.is_int()) {
      order = compare_int_float(x.as_int(), best->as_float());
    } else if (best->is_int()) {
      order = 0 <=> compare_int_float(best->as_int(), x.as_float());
    } else {
      order = x.as_float() <=> best->as_float();
    }
    if (want_max ? order > 0 : order < 0) best = &x;
  }
  if (all_int) return *best;
  return ZelkValue(best->is_int() ? static_cast<double>(best->as_int()) : best->as_float());
}

std::optional<std::int64_t> gcd(std::int64_t a, std::int64_t b) noexcept {
  const std::uint64_t g = gcd_unsigned(magnitude(a), magnitude(b));
  if (g > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(g);
}

std::optional<std::int64_t> lcm(std::int64_t a, std::int64_t b) noexcept {
  if (a == 0 || b == 0) return 0;
  const std::uint64_t ma = magnitude(a);
  const std::uint64_t mb = magnitude(b);
  const std::uint64_t g = gcd_unsigned(ma, mb);
  unsigned __int128 r = static_cast<unsigned __int128>(ma / g) * mb;
  if (r > static_cast<unsigned __int128>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return static_cast<std::int64_t>(r);
}

}  // namespace zelk::executor::builtins::math_ns
