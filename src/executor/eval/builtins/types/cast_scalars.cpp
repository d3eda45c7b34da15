#include "executor/eval/builtins/types/cast_scalars.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "executor/eval/builtins/temporal/temporal_helpers.hpp"

namespace zelk::executor::builtins::type_ns {
namespace {

using temporal_build::i128;

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower) noexcept {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

constexpr i128 kI128Max = static_cast<i128>((static_cast<unsigned __int128>(1) << 127) - 1);
constexpr i128 kI128Min = -kI128Max - 1;

i128 saturating_add(i128 a, i128 b) noexcept {
  i128 r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b < 0 ? kI128Min : kI128Max;
  return r;
}

i128 saturating_mul(i128 a, i128 b) noexcept {
  i128 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kI128Min : kI128Max;
  return r;
}

// A double truncated toward zero, saturating at the 128-bit range.
i128 saturating_trunc(double v) noexcept {
  constexpr double kLimit = 170141183460469231731687303715884105728.0;  // 2^127
  if (v >= kLimit) return kI128Max;
  if (v <= -kLimit) return kI128Min;
  return static_cast<i128>(std::trunc(v));
}

// Rounded half away from zero to an integer.
i128 round_to_int(double v) noexcept { return saturating_trunc(std::round(v)); }

// One unit total: an exact integer part and a floating-point fraction.
struct Amount {
  i128 whole = 0;
  double fraction = 0;
};

enum Unit : std::uint8_t { kMonths, kDays, kSeconds, kNanos };

struct UnitKey {
  std::string_view name;
  Unit unit;
  std::int64_t multiplier;
};

constexpr std::array<UnitKey, 10> kUnitKeys{{
    {"years", kMonths, 12},
    {"months", kMonths, 1},
    {"weeks", kDays, 7},
    {"days", kDays, 1},
    {"hours", kSeconds, 3600},
    {"minutes", kSeconds, 60},
    {"seconds", kSeconds, 1},
    {"milliseconds", kNanos, 1000000},
    {"microseconds", kNanos, 1000},
    {"nanoseconds", kNanos, 1},
}};

// Nanoseconds of the average Gregorian month (30.436875 days).
constexpr double kNanosPerMonth = 2629746000000000.0;

// How a fraction of a nanosecond is settled: a duration built from a map
// rounds each step half away from zero; a scaled duration cuts what is left
// below a nanosecond toward zero, as dividing by an Int does.
enum class SubNanos : std::uint8_t { RoundEachStep, CutTotal };

// The duration of amounts per unit, each fraction carried down into the
// smaller units: the rest of a month at 30.436875 days, the rest of a day at
// 86400 seconds, the rest of a second at 10^9 nanoseconds.
std::expected<ZelkDuration, std::string> cascade(const Amount& months, const Amount& days,
                                                 const Amount& seconds, const Amount& nanos,
                                                 SubNanos sub_nanos) {
  using temporal_build::kNanosPerDay;
  using temporal_build::kNanosPerSecond;

  // Whole months; the rest of a month in nanoseconds, parted below into
  // whole days and leftover nanoseconds.
  const double month_whole = std::trunc(months.fraction);
  const double month_rest = (months.fraction - month_whole) * kNanosPerMonth;
  const i128 total_months = saturating_add(months.whole, static_cast<i128>(month_whole));
  // Whole days; the rest of a day in nanoseconds.
  const double day_whole = std::trunc(days.fraction);
  i128 total_days = saturating_add(days.whole, static_cast<i128>(day_whole));
  const double day_rest = (days.fraction - day_whole) * static_cast<double>(kNanosPerDay);
  const double second_rest = seconds.fraction * 1e9;

  i128 total_nanos = saturating_add(nanos.whole, saturating_mul(seconds.whole, kNanosPerSecond));
  if (sub_nanos == SubNanos::RoundEachStep) {
    const i128 month_nanos = round_to_int(month_rest);
    total_days = saturating_add(total_days, month_nanos / kNanosPerDay);
    total_nanos = saturating_add(total_nanos, round_to_int(second_rest));
    total_nanos = saturating_add(total_nanos, round_to_int(nanos.fraction));
    total_nanos = saturating_add(total_nanos, month_nanos % kNanosPerDay);
    total_nanos = saturating_add(total_nanos, round_to_int(day_rest));
    return temporal_build::duration(total_months, total_days, total_nanos);
  }
  // The whole nanoseconds of each rest, and their parts below a nanosecond
  // summed, so that parts of several units that make up a nanosecond count.
  const i128 month_nanos = saturating_trunc(month_rest);
  const i128 day_nanos = saturating_trunc(day_rest);
  const i128 second_nanos = saturating_trunc(second_rest);
  const double below = (month_rest - std::trunc(month_rest)) + (day_rest - std::trunc(day_rest)) +
                       (second_rest - std::trunc(second_rest)) + nanos.fraction;
  total_days = saturating_add(total_days, month_nanos / kNanosPerDay);
  total_nanos = saturating_add(total_nanos, month_nanos % kNanosPerDay);
  total_nanos = saturating_add(total_nanos, day_nanos);
  total_nanos = saturating_add(total_nanos, second_nanos);
  total_nanos = saturating_add(total_nanos, saturating_trunc(below));
  // The total cut toward zero: a part below a nanosecond of the other sign
  // than the whole takes one nanosecond off it.
  const double rest = below - std::trunc(below);
  if (total_nanos > 0 && rest < 0) total_nanos -= 1;
  if (total_nanos < 0 && rest > 0) total_nanos += 1;
  return temporal_build::duration(total_months, total_days, total_nanos);
}

}  // namespace

std::optional<std::int64_t> parse_integer_text(std::string_view text) noexcept {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits.front() == '-';
  if (!digits.empty() && (digits.front() == '+' || negative)) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
  }
  // The '-' stays in the text read, so that the most negative Int reads.
  const std::string_view number = negative ? text : digits;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::optional<double> parse_float_text(std::string_view text) noexcept {
  std::string_view body = text;
  bool negative = false;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The shape: digits, an optional '.' and digits, an optional exponent.
  std::size_t i = 0;
  std::size_t int_digits = 0;
  std::size_t significant_int_digits = 0;
  while (i < body.size() && is_digit(body[i])) {
    if (significant_int_digits > 0 || body[i] != '0') ++significant_int_digits;
    ++int_digits;
    ++i;
  }
  std::size_t frac_digits = 0;
  std::size_t frac_leading_zeros = 0;
  bool frac_nonzero = false;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      if (!frac_nonzero && body[i] == '0') ++frac_leading_zeros;
      if (body[i] != '0') frac_nonzero = true;
      ++frac_digits;
      ++i;
    }
  }
  if (int_digits == 0 && frac_digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exp_negative = body[i] == '-';
      ++i;
    }
    if (i >= body.size()) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Saturate: far beyond the double range either way.
      if (exponent < 100000000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // The decimal magnitude says whether it overflowed or underflowed.
    const std::int64_t magnitude =
        (significant_int_digits > 0 ? static_cast<std::int64_t>(significant_int_digits)
                                    : -static_cast<std::int64_t>(frac_leading_zeros)) +
        exponent;
    value = magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<bool> parse_bool_text(std::string_view text) noexcept {
  if (equals_ignoring_ascii_case(text, "true")) return true;
  if (equals_ignoring_ascii_case(text, "false")) return false;
  return std::nullopt;
}

std::expected<ZelkDuration, std::string> duration_from_map(const ValueMap& map) {
  std::array<Amount, 4> totals{};
  for (const auto& [key, value] : map) {
    const UnitKey* unit = nullptr;
    for (const UnitKey& u : kUnitKeys) {
      if (equals_ignoring_ascii_case(key, u.name)) {
        unit = &u;
        break;
      }
    }
    if (unit == nullptr) return std::unexpected("unknown key `" + key + "`");
    Amount& total = totals[unit->unit];
    if (value.is_null()) continue;
    if (value.is_int()) {
      total.whole = saturating_add(total.whole, static_cast<i128>(value.as_int()) * unit->multiplier);
    } else if (value.is_float() && std::isfinite(value.as_float())) {
      const double v = value.as_float() * static_cast<double>(unit->multiplier);
      total.whole = saturating_add(total.whole, saturating_trunc(v));
      // A product past the double range keeps only its saturated whole part.
      if (std::isfinite(v)) total.fraction += v - std::trunc(v);
    } else {
      return std::unexpected("`" + key + "` must be a finite number, got " +
                             temporal_build::type_name(value));
    }
  }
  return cascade(totals[kMonths], totals[kDays], totals[kSeconds], totals[kNanos], SubNanos::RoundEachStep);
}

std::expected<ZelkDuration, std::string> scale_duration(const ZelkDuration& d, double factor, bool divide) {
  const auto amount = [&](double component) {
    const double v = divide ? component / factor : component * factor;
    Amount out;
    out.whole = saturating_trunc(v);
    if (std::isfinite(v)) out.fraction = v - std::trunc(v);
    return out;
  };
  // The seconds and nanoseconds are scaled as one count of nanoseconds, by
  // one rounded operation, so that PT1.5S / 1.5 is PT1S.
  const i128 time = static_cast<i128>(d.seconds) * temporal_build::kNanosPerSecond + d.nanoseconds;
  return cascade(amount(static_cast<double>(d.months)), amount(static_cast<double>(d.days)), Amount{},
                 amount(static_cast<double>(time)), SubNanos::CutTotal);
}

}  // namespace zelk::executor::builtins::type_ns
