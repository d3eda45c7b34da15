#include "executor/eval/builtins/math/math_algorithms.hpp"

#include <cmath>
#include <limits>

namespace zelk::executor::builtins::math_ns {
namespace {

// 2^63 as a double: the first value past the Int range.
constexpr double kTwoPow63 = 9223372036854775808.0;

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

}  // namespace

std::optional<RoundMode> parse_round_mode(std::string_view word) noexcept {
  if (word == "half_up") return RoundMode::HalfUp;
  if (word == "half_even") return RoundMode::HalfEven;
  if (word == "ceil") return RoundMode::Ceil;
  if (word == "floor") return RoundMode::Floor;
  if (word == "trunc") return RoundMode::Trunc;
  return std::nullopt;
}

double power_of_ten(std::int32_t p) noexcept {
  // The magnitude as unsigned, so that p = INT32_MIN has one.
  std::uint32_t n = p < 0 ? 0u - static_cast<std::uint32_t>(p) : static_cast<std::uint32_t>(p);
  double base = 10.0;
  double r = 1.0;
  while (n != 0) {
    if ((n & 1u) != 0) r *= base;
    base *= base;
    n >>= 1;
  }
  return p < 0 ? 1.0 / r : r;
}

double round_by_mode(double y, RoundMode mode) noexcept {
  switch (mode) {
    case RoundMode::Ceil:
      return std::ceil(y);
    case RoundMode::Floor:
      return std::floor(y);
    case RoundMode::Trunc:
      return std::trunc(y);
    case RoundMode::HalfEven: {
      if (!std::isfinite(y)) return y;
      const double below = std::floor(y);
      const double diff = y - below;
      if (diff < 0.5) return below;
      if (diff > 0.5) return below + 1.0;
      return std::fmod(below, 2.0) == 0.0 ? below : below + 1.0;
    }
    case RoundMode::HalfUp:
      break;
  }
  return y >= 0 ? std::floor(y + 0.5) : -std::floor(0.5 - y);
}

ZelkValue round_value(double v, std::optional<std::int32_t> precision, RoundMode mode) {
  const double m = precision ? power_of_ten(*precision) : 1.0;
  const double r = round_by_mode(v * m, mode) / m;
  if (precision) return ZelkValue(r);
  if (auto i = integral_to_int(r)) return ZelkValue(*i);
  return ZelkValue(r);
}

std::optional<std::int64_t> integral_to_int(double v) noexcept {
  if (!std::isfinite(v) || v < -kTwoPow63 || v >= kTwoPow63) return std::nullopt;
  return static_cast<std::int64_t>(v);
}

std::optional<ZelkValue> extreme(Args values, bool want_max) {
  if (values.empty()) return std::nullopt;
  bool all_int = true;
  double best = 0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const ZelkValue& x = values[i];
    double d = 0;
    if (x.is_int()) {
      d = static_cast<double>(x.as_int());
    } else if (x.is_float() && std::isfinite(x.as_float())) {
      d = x.as_float();
      all_int = false;
    } else {
      return std::nullopt;
    }
    if (i == 0 || (want_max ? d > best : d < best)) best = d;
  }
  if (!all_int) return ZelkValue(best);
  // Ints above 2^53 may have been rounded on the way; the conversion back
  // stays inside the Int range (2^63 itself saturates to the largest Int).
  if (best >= kTwoPow63) return ZelkValue(std::numeric_limits<std::int64_t>::max());
  return ZelkValue(static_cast<std::int64_t>(best));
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
