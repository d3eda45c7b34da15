// The text and map readers behind the casts: integers and floats from
// strict decimal text, and durations from maps of unit amounts or scaled by
// a number.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "executor/value/zelk_value.hpp"

namespace zelk::executor::builtins::type_ns {

// An optional '+' or '-' and one or more ASCII digits, nothing else, within
// the 64-bit range.
std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept;

// An optional sign, then digits with an optional '.' (digits on at least one
// side) and an optional exponent, or inf, infinity or nan in any letter
// case. No blanks. A magnitude beyond the double range reads as an infinity,
// one below it as zero.
std::optional<double> parse_float_text(std::string_view text) noexcept;

// "true" or "false" in any ASCII letter case.
std::optional<bool> parse_bool_text(std::string_view text) noexcept;

// A duration from a map of amounts per unit (years, months, weeks, days,
// hours, minutes, seconds, milliseconds, microseconds, nanoseconds; keys in
// any ASCII letter case, Null amounts skipped). Fractions cascade into the
// smaller units: a month is 30.436875 days, a day 86400 seconds. Fails with
// "unknown key `{}`", "`{}` must be a finite number, got {}" or "duration out
// of range".
std::expected<ZelkDuration, std::string> duration_from_map(const ValueMap& map);

// Each component of `d` multiplied by `factor` (divided by it when `divide`),
// the fractions cascading into the smaller units as in duration_from_map:
// P1M * 0.5 is P15DT5H14M33S. What is left below a nanosecond is cut toward
// zero (PT0.000000001S * 0.5 is P0D), as dividing by an Int does. The factor
// must be finite (and non-zero to divide); fails with "duration out of
// range".
std::expected<ZelkDuration, std::string> scale_duration(const ZelkDuration& d, double factor, bool divide);

}  // namespace zelk::executor::builtins::type_ns
