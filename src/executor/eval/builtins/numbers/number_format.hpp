// The algorithms of the `number` namespace: formatting, bases 2 to 36,
// Roman numerals and the named bitwise operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "executor/eval/builtins/strings/text_outcome.hpp"

namespace zelk::executor::builtins::number {

// The most decimals `format` writes; more is refused with an error.
inline constexpr std::int64_t kMaxDecimals = 65535;

// v with exactly `decimals` digits after the point (decimals >= 0, rounded
// to nearest from the exact binary value, ties to even), or without
// decimals the integer text of an integral |v| < 1e18 and otherwise the
// shortest text that reads back as v, never in exponent notation. With a
// separator the integer digits are grouped by three.
Outcome<std::string> format(double v, std::optional<std::int64_t> decimals,
                            std::optional<std::string_view> separator);

// n's digits in the base (2..36, lower-case letters), "-" in front when
// negative; none for another base.
std::optional<std::string> to_base(std::int64_t n, std::int64_t base);
// The Int a numeral in the base denotes (whitespace trimmed, one optional
// sign, digits and letters of either case); none for a bad base or numeral
// or a value outside the Int range.
std::optional<std::int64_t> from_base(std::string_view s, std::int64_t base);

// 1..3999 as a Roman numeral; none otherwise.
std::optional<std::string> to_roman(std::int64_t n);
// The sum a Roman numeral stands for (subtractive pairs counted, the form
// not checked); none for a character that is no numeral.
std::optional<std::int64_t> from_roman(std::string_view s);

// a op b for an already lower-cased op: "and", "or", "xor", "not" (of a),
// "shl", "shr" (the checked shifts); none for another op, an error message
// for a bad shift.
Outcome<std::int64_t> bitop(std::int64_t a, std::string_view op, std::int64_t b);

}  // namespace zelk::executor::builtins::number
