/*
 * Divides durations by integers, writes them as text and counts the days between two dates.
 * Division lets remainders flow downward only, from months into days and from days into seconds,
 * doing the sums in 128 bits and narrowing days and seconds after a range test. The text form
 * works on local copies of the seconds and nanoseconds, so the folding done for printing leaves
 * the stored components as they were.
 */
#include "store/types/temporal_duration.hpp"

#include <limits>

#include "store/types/temporal_date.hpp"
#include "store/types/temporal_text.hpp"

namespace zelk::store {

namespace {

using i128 = __int128;

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kNanosPerSecond = 1000000000;
constexpr i128 kNanosPerDay = static_cast<i128>(86400) * kNanosPerSecond;
// The average Gregorian month: 30.436875 days.
constexpr i128 kSecondsPerMonth = 2629746;

bool fits_i64(i128 v) { return v >= kI64Min && v <= kI64Max; }

// Overflow needs both operands to have the same sign, so the sign of b alone tells which limit was
// passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (!__builtin_add_overflow(a, b, &r)) return r;
  return b < 0 ? kI64Min : kI64Max;
}

}  // namespace

ZelkDuration ZelkDuration::in_days(const ZelkDate& from, const ZelkDate& to) {
  return ZelkDuration{0, to.to_epoch_days() - from.to_epoch_days(), 0, 0};
}

// One month divided by 2 gives 0 months with 1 left over, which is 2629746 s; half of that is
// 1314873 s, or 15 days and 18873 s.
std::optional<ZelkDuration> ZelkDuration::try_div_int(std::int64_t divisor) const {
  if (divisor == 0) return std::nullopt;
  // This quotient would be 2^63, one above the largest 64-bit value, and the signed division would
  // be undefined.
  if (months == kI64Min && divisor == -1) return std::nullopt;
  const std::int64_t new_months = months / divisor;
  const std::int64_t month_rest = months % divisor;
  const i128 q = (static_cast<i128>(days) * kNanosPerDay +
                  static_cast<i128>(month_rest) * kSecondsPerMonth * kNanosPerSecond) /
                 divisor;
  const i128 new_days = q / kNanosPerDay;
  if (!fits_i64(new_days)) return std::nullopt;
  // Seconds are divided apart from the days and only join the day remainder, so they never carry
  // up into days.
  const i128 exact = (static_cast<i128>(seconds) * kNanosPerSecond + nanoseconds) / divisor;
  const i128 r = q - new_days * kNanosPerDay + exact;
  const i128 new_seconds = r / kNanosPerSecond;
  if (!fits_i64(new_seconds)) return std::nullopt;
  return ZelkDuration{new_months, static_cast<std::int64_t>(new_days),
                      static_cast<std::int64_t>(new_seconds),
                      static_cast<std::int64_t>(r - new_seconds * kNanosPerSecond)};
}

std::string ZelkDuration::display() const {
  using temporal_text::write_int;
  char buf[192];
  char* p = buf;
  *p++ = 'P';
  const std::int64_t years = months / 12;
  const std::int64_t rest_months = months % 12;
  if (years != 0) {
    p = write_int(p, years);
    *p++ = 'Y';
  }
  if (rest_months != 0) {
    p = write_int(p, rest_months);
    *p++ = 'M';
  }
  if (days != 0) {
    p = write_int(p, days);
    *p++ = 'D';
  }
  // Fold the nanoseconds into the seconds so both carry one sign.
  std::int64_t s = seconds;
  std::int64_t f = 0;
  if (nanoseconds != 0) {
    s = saturating_add(seconds, nanoseconds / kNanosPerSecond);
    f = nanoseconds % kNanosPerSecond;
    // Mixed signs borrow one second: s = 2 with f = -500000000 becomes s = 1 with f = 500000000.
    if (s > 0 && f < 0) {
      f += kNanosPerSecond;
      s -= 1;
    } else if (s < 0 && f > 0) {
      f -= kNanosPerSecond;
      s += 1;
    }
  }
  const bool negative = s < 0 || f < 0;
  if (s == 0 && f == 0) {
    if (months == 0 && days == 0) {
      *p++ = '0';
      *p++ = 'D';
    }
    return std::string(buf, p);
  }
  *p++ = 'T';
  const std::int64_t hours = s / 3600;
  const std::int64_t minutes = s % 3600 / 60;
  const std::int64_t secs = s % 60;
  if (hours != 0) {
    p = write_int(p, hours);
    *p++ = 'H';
  }
  if (minutes != 0) {
    p = write_int(p, minutes);
    *p++ = 'M';
  }
  if (f != 0) {
    // The sign is written by hand because secs may be 0, as in -0.5 s, where the whole part has no
    // sign to show.
    if (negative) *p++ = '-';
    p = write_int(p, secs < 0 ? -secs : secs);
    *p++ = '.';
    std::int64_t frac = f < 0 ? -f : f;
    char digits[9];
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + frac % 10);
      frac /= 10;
    }
    int len = 9;
    while (len > 1 && digits[len - 1] == '0') --len;
    for (int i = 0; i < len; ++i) *p++ = digits[i];
    *p++ = 'S';
  } else if (secs != 0) {
    p = write_int(p, secs);
    *p++ = 'S';
  }
  return std::string(buf, p);
}

std::string ZelkDuration::debug() const {
  return "ZelkDuration { months: " + std::to_string(months) + ", days: " + std::to_string(days) +
         ", seconds: " + std::to_string(seconds) + ", nanoseconds: " + std::to_string(nanoseconds) +
         " }";
}

}  // namespace zelk::store
