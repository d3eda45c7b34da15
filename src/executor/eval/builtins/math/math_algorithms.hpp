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

// The rounding modes of math.round: Up away from zero, Trunc (DOWN) toward
// zero, Ceil toward +infinity, Floor toward -infinity; the half modes round
// to the nearest and break ties away from zero (HalfUp), toward zero
// (HalfDown) or to the even neighbour (HalfEven).
enum class RoundMode : std::uint8_t { HalfUp, HalfEven, HalfDown, Ceil, Floor, Trunc, Up };

// The mode of a word, already lower-cased: "up", "down", "ceiling", "floor",
// "half_up", "half_down", "half_even", and "ceil" and "trunc" beside them;
// nothing for any other word.
std::optional<RoundMode> parse_round_mode(std::string_view word) noexcept;

// The words a mode may be written with, for the message that refuses others.
inline constexpr std::string_view kRoundModeWords =
    "UP, DOWN, CEILING, FLOOR, HALF_UP, HALF_DOWN, HALF_EVEN, CEIL or TRUNC";

// v rounded to a multiple of 10^-p by the mode, decided exactly on the
// shortest decimal text of v (the digits a user reads), never through
// floating-point arithmetic: 0.49999999999999994 rounds half-up to 0 and
// 1.1 rounds up at one decimal to 1.1. NaN, the infinities and zeros are
// returned unchanged; a zero result keeps the sign of v. Any Int is a
// precision: one beyond every digit of v leaves v as it is, one above
// every digit (a large negative p) gives 0, or one unit (an infinity)
// where the mode rounds away from zero.
double round_decimal(double v, std::int64_t p, RoundMode mode) noexcept;

// math.round: v rounded at 10^-precision by the mode (round_decimal; no
// precision rounds to an integer). With a precision the result is a Float;
// without one an Int when the rounded value is finite and within
// [-2^63, 2^63), else a Float.
ZelkValue round_value(double v, std::optional<std::int64_t> precision, RoundMode mode);

// math.round of an Int, in integers so that every Int keeps its exact value:
// a precision of 0 or more (or none) gives v itself; a negative one rounds v
// to a multiple of 10^-precision by the mode. The result is an Int, or the
// nearest Float when it leaves the Int range (an infinity past the Float
// range).
ZelkValue round_int(std::int64_t v, std::optional<std::int64_t> precision, RoundMode mode);

// The Int of an integral double when it is finite and within [-2^63, 2^63).
std::optional<std::int64_t> integral_to_int(double v) noexcept;

// math.min / math.max over numbers: every value must be an Int or a finite
// Float (else nothing); compared exactly (two Ints as Ints, an Int and a
// Float without rounding the Int), ties keep the earlier value; the chosen
// Int itself when every argument is an Int, else the chosen value as a
// Float.
std::optional<ZelkValue> extreme(Args values, bool want_max);

// Greatest common divisor of |a| and |b| (gcd(0, 0) = 0); nothing when it is
// 2^63.
std::optional<std::int64_t> gcd(std::int64_t a, std::int64_t b) noexcept;
// Least common multiple of |a| and |b| (0 when either is 0); nothing when it
// exceeds 2^63 - 1.
std::optional<std::int64_t> lcm(std::int64_t a, std::int64_t b) noexcept;

}  // namespace zelk::executor::builtins::math_ns
