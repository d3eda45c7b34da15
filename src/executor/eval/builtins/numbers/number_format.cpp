/*
 * Turns numbers into text and back, and carries out bitwise operations chosen by word. Formatting
 * first produces ungrouped digits, with fixed decimals or in plain form, and only then inserts
 * separators into that text. Base conversion works on an unsigned magnitude and handles the sign
 * apart, so the whole Int range can be written and read. Input outside a function's domain gives
 * no value, while oversized formatting requests and bad shifts give an error message.
 */
#include "executor/eval/builtins/numbers/number_format.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "executor/eval/builtins/numbers/bits_shift.hpp"
#include "executor/eval/builtins/strings/string_basics.hpp"
#include "store/types/float_text.hpp"

namespace zelk::executor::builtins::number {
namespace {

std::string fixed_text(double v, int decimals) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Sign, up to 309 integer digits, the point and the decimals.
  std::string out(static_cast<std::size_t>(decimals) + 320, '\0');
  // The buffer always has room, since sign, 309 digits, point and decimals need at most decimals +
  // 311 characters, so the error code is not consulted.
  const auto res = std::to_chars(out.data(), out.data() + out.size(), v, std::chars_format::fixed, decimals);
  // to_chars writes no terminator; the end it reports gives the real length.
  out.resize(static_cast<std::size_t>(res.ptr - out.data()));
  return out;
}

std::string plain_text(double v) {
  // The 1e18 bound keeps the cast inside the Int range, which ends near 9.22e18. Through the cast,
  // -0.0 is written as "0".
  if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 1e18) {
    return std::to_string(static_cast<std::int64_t>(v));
  }
  return store::float_plain_text(v);
}

// Groups digits from the right by counting how many remain. In "-1234567.5" the sign is set aside,
// separators go in where 6 and 3 digits remain, and the fraction is copied as it is:
// "-1,234,567.5" with a comma. "NaN" and "inf" have three letters and pass through unchanged.
std::string grouped(std::string_view text, std::string_view sep) {
  std::string out;
  std::string_view rest = text;
  if (rest.starts_with('-')) {
    out.push_back('-');
    rest.remove_prefix(1);
  }
  const std::size_t point = rest.find('.');
  const std::string_view int_part = rest.substr(0, point);
  out.reserve(text.size() + (int_part.size() / 3) * sep.size());
  for (std::size_t i = 0; i < int_part.size(); ++i) {
    if (i > 0 && (int_part.size() - i) % 3 == 0) out += sep;
    out.push_back(int_part[i]);
  }
  if (point != std::string_view::npos) out += rest.substr(point);
  return out;
}

int digit_value(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  // 99 exceeds every permitted base, so the caller's single test against the base also refuses
  // characters that are no digits.
  return 99;
}

int roman_value(char c) noexcept {
  switch (c) {
    case 'I':
      return 1;
    case 'V':
      return 5;
    case 'X':
      return 10;
    case 'L':
      return 50;
    case 'C':
      return 100;
    case 'D':
      return 500;
    case 'M':
      return 1000;
    default:
      return 0;
  }
}

char ascii_upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

Outcome<std::string> format(double v, std::optional<std::int64_t> decimals,
                            std::optional<std::string_view> separator) {
  std::string text;
  // A negative count of decimals is treated like a missing one.
  if (decimals && *decimals >= 0) {
    // The limit is checked before the count is narrowed to int and sizes a buffer.
    if (*decimals > kMaxDecimals) {
      return std::unexpected("`number.format` decimals must be at most " + std::to_string(kMaxDecimals) +
                             ", got " + std::to_string(*decimals));
    }
    text = fixed_text(v, static_cast<int>(*decimals));
  } else {
    text = plain_text(v);
  }
  if (separator) {
    // A separator per three digits of at most 310 integer digits.
    if (separator->size() > kMaxResultBytes / 128) return std::unexpected(result_too_large("number.format"));
    return grouped(text, *separator);
  }
  return text;
}

std::optional<std::string> to_base(std::int64_t n, std::int64_t base) {
  if (base < 2 || base > 36) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // The magnitude as unsigned, so the most negative Int works.
  std::uint64_t mag = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const auto b = static_cast<std::uint64_t>(base);
  // Base 2 needs the most room: 64 digits for a magnitude of 2^63.
  char buf[65];
  std::size_t pos = sizeof buf;
  // Digits come out lowest first, so the buffer is filled from its end. The body runs at least
  // once, which makes 0 the text "0".
  do {
    buf[--pos] = kDigits[mag % b];
    mag /= b;
  } while (mag != 0);
  std::string out;
  if (n < 0) out.push_back('-');
  out.append(buf + pos, sizeof buf - pos);
  return out;
}

std::optional<std::int64_t> from_base(std::string_view s, std::int64_t base) {
  if (base < 2 || base > 36) return std::nullopt;
  std::string_view t = string_ns::trim(s, string_ns::TrimSide::Both);
  if (t.empty()) return std::nullopt;
  bool negative = false;
  if (t.front() == '+' || t.front() == '-') {
    negative = t.front() == '-';
    t.remove_prefix(1);
    if (t.empty()) return std::nullopt;
  }
  const auto b = static_cast<std::uint64_t>(base);
  std::uint64_t mag = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : t) {
    const auto d = static_cast<std::uint64_t>(digit_value(c));
    if (d >= b) return std::nullopt;
    // Tests for overflow before it happens: mag * b + d fits exactly when mag is at most (kMax -
    // d) / b.
    if (mag > (kMax - d) / b) return std::nullopt;
    mag = mag * b + d;
  }
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (!negative) {
    if (mag > kMaxPositive) return std::nullopt;
    return static_cast<std::int64_t>(mag);
  }
  // The negative side reaches one further, so the magnitude 2^63 is accepted here and becomes the
  // smallest Int.
  if (mag > kMaxPositive + 1) return std::nullopt;
  return static_cast<std::int64_t>(0 - mag);
}

std::optional<std::string> to_roman(std::int64_t n) {
  if (n < 1 || n > 3999) return std::nullopt;
  static constexpr std::pair<int, const char*> kTable[] = {
      {1000, "M"}, {900, "CM"}, {500, "D"}, {400, "CD"}, {100, "C"}, {90, "XC"}, {50, "L"},
      {40, "XL"},  {10, "X"},   {9, "IX"},  {5, "V"},    {4, "IV"},  {1, "I"}};
  std::string out;
  // Takes the largest value that still fits, with the subtractive pairs listed in order among the
  // others: 1994 gives M, CM, XC, IV. The descending order is essential, or 4 would become IIII.
  for (const auto& [value, symbol] : kTable) {
    while (n >= value) {
      out += symbol;
      n -= value;
    }
  }
  return out;
}

std::optional<std::int64_t> from_roman(std::string_view s) {
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < s.size();) {
    const int cur = roman_value(ascii_upper(s[i]));
    if (cur == 0) return std::nullopt;
    const int next = i + 1 < s.size() ? roman_value(ascii_upper(s[i + 1])) : 0;
    // A smaller numeral before a larger one is consumed together with it, so both are skipped: in
    // "XIV", X adds 10 and IV adds 5 - 1, giving 14. At the end next is 0, so the last numeral is
    // simply added.
    if (next > cur) {
      sum += next - cur;
      i += 2;
    } else {
      sum += cur;
      i += 1;
    }
  }
  return sum;
}

Outcome<std::int64_t> bitop(std::int64_t a, std::string_view op, std::int64_t b) {
  if (op == "and") return a & b;
  if (op == "or") return a | b;
  if (op == "xor") return a ^ b;
  if (op == "not") return ~a;
  if (op == "shl" || op == "shr") {
    auto r = op == "shl" ? bits_ns::shift_left(a, b, "number.bitop shl")
                         : bits_ns::shift_right(a, b, "number.bitop shr");
    if (!r) return std::unexpected(std::move(r.error()));
    return *r;
  }
  // An unknown word is no value, not an error; only the shifts above produce messages.
  return std::nullopt;
}

}  // namespace zelk::executor::builtins::number
