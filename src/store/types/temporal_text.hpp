// Small digit writers and readers for the temporal text forms. They write into
// a caller's buffer so that display allocates only the final string.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelk::store::temporal_text {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

// Value of a short run of digits the caller has already checked.
inline std::uint32_t digits_value(std::string_view s) {
  std::uint32_t v = 0;
  for (char c : s) v = v * 10 + static_cast<std::uint32_t>(c - '0');
  return v;
}

// At least two digits: values from 100 up (possible only in values decoded
// without range checks) print in full.
inline char* write2(char* p, std::uint32_t v) {
  if (v >= 100) return std::to_chars(p, p + 16, v).ptr;
  p[0] = static_cast<char>('0' + v / 10 % 10);
  p[1] = static_cast<char>('0' + v % 10);
  return p + 2;
}

// A signed value zero-padded to at least `width` characters, the minus sign
// counted in the width: 5 -> 0005, -5 -> -005, 12345 -> 12345 at width 4.
inline char* write_padded(char* p, std::int64_t v, int width) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  (void)ec;
  std::string_view text(digits, static_cast<std::size_t>(end - digits));
  bool negative = !text.empty() && text.front() == '-';
  if (negative) {
    *p++ = '-';
    text.remove_prefix(1);
    --width;
  }
  for (int pad = width - static_cast<int>(text.size()); pad > 0; --pad) *p++ = '0';
  for (char c : text) *p++ = c;
  return p;
}

inline char* write_int(char* p, std::int64_t v) {
  return std::to_chars(p, p + 24, v).ptr;
}

// ".fff" when the nanosecond is a whole number of milliseconds, else
// ".nnnnnnnnn"; nothing for zero.
inline char* write_fraction(char* p, std::uint32_t nanosecond) {
  if (nanosecond == 0) return p;
  *p++ = '.';
  std::uint32_t value = nanosecond;
  int width = 9;
  if (nanosecond % 1000000 == 0) {
    value = nanosecond / 1000000;
    width = 3;
  }
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  for (int pad = width - static_cast<int>(end - digits); pad > 0; --pad) *p++ = '0';
  for (char* d = digits; d != end; ++d) *p++ = *d;
  return p;
}

// "hh:mm:ss" and the fraction.
inline char* write_time_of_day(char* p, std::uint32_t hour, std::uint32_t minute,
                               std::uint32_t second, std::uint32_t nanosecond) {
  p = write2(p, hour);
  *p++ = ':';
  p = write2(p, minute);
  *p++ = ':';
  p = write2(p, second);
  return write_fraction(p, nanosecond);
}

// "Z" for 0, else "+hh:mm" / "-hh:mm" of the absolute offset, and ":ss"
// when the offset has seconds (local mean times before standard zones:
// Europe/Amsterdam until 1937 was +00:19:32), so that the text reads back
// as the same offset.
inline char* write_offset(char* p, std::int32_t offset_seconds) {
  if (offset_seconds == 0) {
    *p++ = 'Z';
    return p;
  }
  std::int64_t abs = offset_seconds < 0 ? -static_cast<std::int64_t>(offset_seconds) : offset_seconds;
  *p++ = offset_seconds < 0 ? '-' : '+';
  p = write2(p, static_cast<std::uint32_t>(abs / 3600));
  *p++ = ':';
  p = write2(p, static_cast<std::uint32_t>(abs % 3600 / 60));
  if (abs % 60 == 0) return p;
  *p++ = ':';
  return write2(p, static_cast<std::uint32_t>(abs % 60));
}

// "yyyy-mm-dd".
inline char* write_date(char* p, std::int32_t year, std::uint32_t month, std::uint32_t day) {
  p = write_padded(p, year, 4);
  *p++ = '-';
  p = write2(p, month);
  *p++ = '-';
  return write2(p, day);
}

}  // namespace zelk::store::temporal_text
