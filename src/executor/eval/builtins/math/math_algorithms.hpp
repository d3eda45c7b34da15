// The numeric algorithms of the `math` namespace that go beyond one call of
// <cmath>: rounding with a precision and a mode, the float-to-Int
// conversions, the extremes of an argument list and the integer divisors.
// Each answers a value or nothing (the builtin then yields Null); none of
// them raises an error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "executor/eval/builtins/dispatch.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::math_ns {

// The rounding modes of math.round.
enum class RoundMode : std::uint8_t { HalfUp, HalfEven, Ceil, Floor, Trunc };

// "half_up", "half_even", "ceil", "floor", "trunc" (already lower-cased);
// nothing for any other word.
std::optional<RoundMode> parse_round_mode(std::string_view word) noexcept;

// 10^p by repeated squaring in double precision; a negative p gives the
// reciprocal of 10^-p.
double power_of_ten(std::int32_t p) noexcept;

// y rounded to an integral double by the mode (half_up: ties away from
// zero; half_even: ties to the even neighbour).
double round_by_mode(double y, RoundMode mode) noexcept;

// math.round: v rounded at 10^-precision by the mode. With a precision the
// result is a Float; without one an Int when the rounded value is finite and
// within [-2^63, 2^63), else a Float.
ZelkValue round_value(double v, std::optional<std::int32_t> precision, RoundMode mode);

// The Int of an integral double when it is finite and within [-2^63, 2^63).
std::optional<std::int64_t> integral_to_int(double v) noexcept;

// math.min / math.max over numbers: every value must be an Int or a finite
// Float (else nothing); compared as doubles, ties keep the earlier value; an
// Int when every argument is an Int.
std::optional<ZelkValue> extreme(Args values, bool want_max);

// Greatest common divisor of |a| and |b| (gcd(0, 0) = 0); nothing when it is
// 2^63.
std::optional<std::int64_t> gcd(std::int64_t a, std::int64_t b) noexcept;
// Least common multiple of |a| and |b| (0 when either is 0); nothing when it
// exceeds 2^63 - 1.
std::optional<std::int64_t> lcm(std::int64_t a, std::int64_t b) noexcept;

}  // namespace zelk::executor::builtins::math_ns
