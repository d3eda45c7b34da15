// Text readers of the temporal types: dates (calendar, ordinal, week and
// quarter forms), durations and times of day.
#include "store/types/temporal_parse.hpp"

#include <limits>

#include "store/types/temporal_date.hpp"
#include "store/types/temporal_duration.hpp"
#include "store/types/temporal_text.hpp"

namespace zelk::store {

namespace {

using temporal_text::all_digits;
using temporal_text::digits_value;
using temporal_text::is_digit;

constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// ---------------------------------------------------------------- dates

std::unexpected<std::string> invalid_date(std::string_view text) {
  return std::unexpected("Invalid date: " + std::string(text));
}

// Reads the year digits into a signed 32-bit year; absent when the value
// does not fit (the digits are accumulated in 64 bits first).
std::optional<std::int32_t> read_year(std::string_view digits, bool negative) {
  std::uint64_t value = 0;
  for (char c : digits) {
    if (__builtin_mul_overflow(value, 10u, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(c - '0'), &value)) {
      return std::nullopt;
    }
  }
  // Values above the signed maximum must go before the cast, so that the negation below cannot
  // overflow.
  if (value > static_cast<std::uint64_t>(kI64Max)) return std::nullopt;
  const auto magnitude = static_cast<std::int64_t>(value);
  const std::int64_t signed_value = negative ? -magnitude : magnitude;
  // The range is tested after the sign is applied, so -2147483648 is accepted while +2147483648 is
  // not.
  if (signed_value < std::numeric_limits<std::int32_t>::min() ||
      signed_value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(signed_value);
}

// The week forms after "W": "ww", or "ww" and the day of week ("-" between
// them in the extended form).
std::expected<ZelkDate, std::string> read_week(std::string_view whole, std::int32_t year,
                                               std::string_view rest, bool extended) {
  // A week without a day means its day 1. Only the shape of the text is tested in this function;
  // the week and day numbers are passed on as read.
  if (rest.size() == 2 && all_digits(rest)) return ZelkDate::from_iso_week(year, digits_value(rest), 1);
  if (extended) {
    // In the extended form "05-3" is week 5, day 3; the compact form writes the same as "053".
    if (rest.size() == 4 && all_digits(rest.substr(0, 2)) && rest[2] == '-' && is_digit(rest[3])) {
      return ZelkDate::from_iso_week(year, digits_value(rest.substr(0, 2)),
                                     digits_value(rest.substr(3)));
    }
  } else if (rest.size() == 3 && all_digits(rest)) {
    return ZelkDate::from_iso_week(year, digits_value(rest.substr(0, 2)), digits_value(rest.substr(2)));
  }
  return invalid_date(whole);
}

// The quarter forms after "Q": "q", or "q" and the day of quarter "dd" ("-"
// between them in the extended form).
std::expected<ZelkDate, std::string> read_quarter(std::string_view whole, std::int32_t year,
                                                  std::string_view rest, bool extended) {
  if (rest.size() == 1 && is_digit(rest[0])) return ZelkDate::from_quarter(year, digits_value(rest), 1);
  if (extended) {
    // "2-15" is day 15 of quarter 2, written "215" in the compact form. The day always takes two
    // digits, so "2-5" is refused.
    if (rest.size() == 4 && is_digit(rest[0]) && rest[1] == '-' && all_digits(rest.substr(2))) {
      return ZelkDate::from_quarter(year, digits_value(rest.substr(0, 1)), digits_value(rest.substr(2)));
    }
  } else if (rest.size() == 3 && all_digits(rest)) {
    return ZelkDate::from_quarter(year, digits_value(rest.substr(0, 1)), digits_value(rest.substr(1)));
  }
  return invalid_date(whole);
}

// ------------------------------------------------------------ durations

// Unicode White_Space characters at the front or the back of `s`, as the
// byte length of the one found (0 for none).
std::size_t white_space_prefix(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // U+0085 and U+00A0 are the two-byte cases. The size test comes first because a lone lead byte
  // may end the text.
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    if (b1 == 0x85 || b1 == 0xA0) return 2;
  }
  if (s.size() >= 3) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    const auto b2 = static_cast<unsigned char>(s[2]);
    if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
    // The lower bound on b2 belongs to the first range: without it, a malformed third byte below
    // 0x80 would also pass b2 <= 0x8A.
    if (b0 == 0xE2 && b1 == 0x80 &&
        (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) && b2 >= 0x80) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
    if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

// Tries the last one, two and three bytes and accepts a tail only if white_space_prefix recognizes
// exactly that many. A stray final byte such as 0xA0 therefore does not count as white space
// without its lead byte.
std::size_t white_space_suffix(std::string_view s) {
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
    const auto at = s.size() - len;
    if (white_space_prefix(s.substr(at)) == len) return len;
  }
  return 0;
}

// Each pass removes one character, and a length of 0 ends the loop, which also covers a text that
// has become empty. The result is a view into the caller's text, not a copy.
std::string_view trim_white_space(std::string_view s) {
  while (std::size_t n = white_space_prefix(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_suffix(s)) s.remove_suffix(n);
  return s;
}

// A run of digits, negated when `negative`, that fits in a signed 64-bit
// integer (the most negative one included).
std::optional<std::int64_t> read_count(std::string_view digits, bool negative) {
  // A unit with no number before it, as in "PY", arrives here as an empty run and is refused.
  if (digits.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    // Negative numbers are built from negative digits, because -9223372036854775808 has no
    // positive counterpart in 64 bits that could be negated at the end.
    const int digit = negative ? -(c - '0') : c - '0';
    if (__builtin_mul_overflow(value, 10, &value) || __builtin_add_overflow(value, digit, &value)) {
      return std::nullopt;
    }
  }
  return value;
}

// The two parts of one decimal number. The reader fills them without a sign; ZelkDuration::parse
// negates both together, so they never disagree in sign.
struct SecondsAndNanos {
  std::int64_t seconds;
  std::int64_t nanoseconds;
};

// A decimal number of seconds with one point ("1.5", "1.", ".5"). The whole
// part saturates at the 64-bit limit; the fraction is truncated to
// nanoseconds. Read exactly in decimal rather than through a binary
// floating-point value, which would turn 0.3 into 299999999 nanoseconds.
std::optional<SecondsAndNanos> read_fractional_seconds(std::string_view number) {
  // The caller must have made sure that a point is present: with npos, point + 1 would wrap to 0
  // and the whole part would be read again as the fraction.
  const std::size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction = number.substr(point + 1);
  if (fraction.find('.') != std::string_view::npos) return std::nullopt;
  // Either side of the point may be empty, but a bare "." holds no number.
  if (whole.empty() && fraction.empty()) return std::nullopt;
  std::int64_t seconds = 0;
  for (char c : whole) {
    if (__builtin_mul_overflow(seconds, 10, &seconds) ||
        __builtin_add_overflow(seconds, c - '0', &seconds)) {
      // Clamps and skips the remaining whole digits, where read_count would report a failure. The
      // fraction is still read and kept.
      seconds = kI64Max;
      break;
    }
  }
  std::int64_t nanos = 0;
  // Always runs nine steps, filling missing digits with zeros: ".5" gives 500000000. Digits after
  // the ninth are dropped without rounding.
  for (std::size_t i = 0; i < 9; ++i) {
    nanos = nanos * 10 + (i < fraction.size() ? fraction[i] - '0' : 0);
  }
  return SecondsAndNanos{seconds, nanos};
}

// Position of the first "+" or "-".
std::size_t find_sign(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' || s[i] == '-') return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Reads an optional sign and the run of digits after it, then lets the next character choose the
// form. If the text ends there, its length decides; "-" leads to the extended forms, and "W" or
// "Q" to the compact week and quarter forms.
std::expected<ZelkDate, std::string> ZelkDate::parse(std::string_view text) {
  if (text.empty() || text == "+" || text == "-") return invalid_date(text);
  std::size_t pos = 0;
  const bool has_sign = text[0] == '+' || text[0] == '-';
  const bool negative = text[0] == '-';
  if (has_sign) pos = 1;
  const std::size_t year_start = pos;
  while (pos < text.size() && is_digit(text[pos])) ++pos;
  const std::string_view year_digits = text.substr(year_start, pos - year_start);

  if (pos == text.size()) {
    // With a sign, the whole run is the year however long it is: "+202403" is the year 202403,
    // while "202403" is March 2024. The sign thus rules out the compact month, day and ordinal
    // forms.
    if (has_sign) {
      auto year = read_year(year_digits, negative);
      if (!year) return invalid_date(text);
      return ZelkDate{*year, 1, 1};
    }
    // The whole text is digits here. Fewer than four are harmless to this read, since substr stops
    // at the end and the switch then refuses the length.
    const auto year = static_cast<std::int32_t>(digits_value(text.substr(0, 4)));
    switch (text.size()) {
      case 4: return ZelkDate{year, 1, 1};
      case 6: return create(year, digits_value(text.substr(4, 2)), 1);
      // Seven digits are a year and a day of the year: "2024060" is day 60 of 2024, which is
      // February 29.
      case 7: return from_ordinal(year, digits_value(text.substr(4, 3)));
      case 8: return create(year, digits_value(text.substr(4, 2)), digits_value(text.substr(6, 2)));
      default: return invalid_date(text);
    }
  }

  const char separator = text[pos];
  if (separator == '-') {
    // An unsigned year needs at least four digits, but a signed one may be as short as "-5-01".
    // Longer years are left to the range test in read_year.
    if (year_digits.size() < (has_sign ? 1u : 4u)) return invalid_date(text);
    auto year = read_year(year_digits, negative);
    if (!year) return invalid_date(text);
    const std::string_view rest = text.substr(pos + 1);
    if (rest.empty()) return invalid_date(text);
    if (rest[0] == 'Q') return read_quarter(text, *year, rest.substr(1), true);
    if (rest[0] == 'W') return read_week(text, *year, rest.substr(1), true);
    // The length separates a month from a day of the year: "2024-03" is March, "2024-060" is day
    // 60.
    if (rest.size() == 2 && all_digits(rest)) return create(*year, digits_value(rest), 1);
    if (rest.size() == 3 && all_digits(rest)) return from_ordinal(*year, digits_value(rest));
    if (rest.size() == 5 && all_digits(rest.substr(0, 2)) && rest[2] == '-' &&
        all_digits(rest.substr(3))) {
      return create(*year, digits_value(rest.substr(0, 2)), digits_value(rest.substr(3)));
    }
    return invalid_date(text);
  }
  if (separator == 'W' || separator == 'Q') {
    // The compact week and quarter forms take exactly four unsigned year digits, so digits_value
    // is enough and no overflow test is needed.
    if (has_sign || year_digits.size() != 4) return invalid_date(text);
    const auto year = static_cast<std::int32_t>(digits_value(year_digits));
    const std::string_view rest = text.substr(pos + 1);
    return separator == 'W' ? read_week(text, year, rest, false) : read_quarter(text, year, rest, false);
  }
  return invalid_date(text);
}

// Walks the text once, collecting a number until a unit letter consumes it. Each value is added to
// its component, so "P1Y2M" gives 12 + 2 = 14 months and a repeated unit sums up. The order of the
// units is not enforced.
std::expected<ZelkDuration, std::string> ZelkDuration::parse(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  auto format_error = [&] { return std::unexpected("Invalid duration format: " + std::string(t)); };
  auto value_error = [&] { return std::unexpected("Invalid duration: " + std::string(t)); };
  auto overflow_error = [&] {
    return std::unexpected("Duration component overflow: " + std::string(t));
  };
  if (t.empty() || t[0] != 'P') return format_error();
  if (t.size() == 1) return value_error();

  ZelkDuration out;
  bool in_time = false;
  // The pending number is kept as a position and a length into t. pending_start has meaning only
  // while pending_len is not 0, and the run is contiguous because any other character either
  // consumes it or ends the parse with an error.
  std::size_t pending_start = 0;
  std::size_t pending_len = 0;
  // A "-" opening a number negates it: the text a negative duration is
  // written in (P-1Y-1M, PT-0.5S) reads back as that duration.
  bool negative = false;
  // Adds count × factor to the component; false on overflow.
  auto add_scaled = [](std::int64_t& component, std::int64_t count, std::int64_t factor) {
    std::int64_t scaled = 0;
    return !__builtin_mul_overflow(count, factor, &scaled) &&
           !__builtin_add_overflow(component, scaled, &component);
  };

  for (std::size_t i = 1; i < t.size(); ++i) {
    const char c = t[i];
    if (is_digit(c) || c == '.') {
      if (pending_len == 0) pending_start = i;
      ++pending_len;
      continue;
    }
    if (c == '-') {
      // A minus may only open a number, so "P1-2D" and "P--1D" both fail here.
      if (pending_len != 0 || negative) return format_error();
      negative = true;
      continue;
    }
    if (c == 'T') {
      // Digits directly before "T" name no unit; they would otherwise run
      // into the first number of the time part.
      if (pending_len != 0 || negative) return format_error();
      in_time = true;
      continue;
    }
    std::int64_t* component = nullptr;
    std::int64_t factor = 1;
    switch (c) {
      case 'Y':
        if (in_time) return format_error();
        component = &out.months;
        factor = 12;
        break;
      case 'M':
        // "M" means months before "T" and minutes after it, so "P1MT1M" is one month and 60
        // seconds.
        component = in_time ? &out.seconds : &out.months;
        factor = in_time ? 60 : 1;
        break;
      case 'W':
        if (in_time) return format_error();
        component = &out.days;
        factor = 7;
        break;
      case 'D':
        component = &out.days;
        break;
      case 'H':
        if (!in_time) return format_error();
        component = &out.seconds;
        factor = 3600;
        break;
      case 'S':
        if (!in_time) return format_error();
        component = &out.seconds;
        break;
      default:
        return format_error();
    }
    const std::string_view number = t.substr(pending_start, pending_len);
    // The sign is copied and the state cleared before the value is read, so each number carries
    // its own sign: "P-1Y1M" is -12 + 1 = -11 months.
    const bool negated = negative;
    pending_len = 0;
    negative = false;
    // Only seconds may have a fraction. For other units the point reaches read_count, which
    // refuses it, so "P1.5D" is a value error.
    if (c == 'S' && number.find('.') != std::string_view::npos) {
      auto value = read_fractional_seconds(number);
      if (!value) return value_error();
      // The reader returns seconds from 0 to the 64-bit maximum, so this negation cannot overflow.
      if (negated) *value = SecondsAndNanos{-value->seconds, -value->nanoseconds};
      // Nanoseconds are summed without carrying into seconds: "PT0.7S0.7S" gives 0 seconds and
      // 1400000000 nanoseconds.
      if (__builtin_add_overflow(out.seconds, value->seconds, &out.seconds) ||
          __builtin_add_overflow(out.nanoseconds, value->nanoseconds, &out.nanoseconds)) {
        return overflow_error();
      }
      continue;
    }
    auto count = read_count(number, negated);
    if (!count) return value_error();
    if (!add_scaled(*component, *count, factor)) return overflow_error();
  }
  // A number or minus still waiting at the end has no unit, as in "P1Y5" or "P-".
  if (pending_len != 0 || negative) return std::unexpected("Trailing number in duration: " + std::string(t));
  return out;
}

// The text handed back is a view into the argument, so the caller must keep the underlying
// characters alive while using it.
std::expected<ZoneSuffix, std::string> split_zone_suffix(std::string_view text) {
  if (text.empty() || text.back() != ']') return ZoneSuffix{text, std::nullopt};
  const std::size_t open = text.rfind('[');
  if (open == std::string_view::npos) {
    return std::unexpected("Invalid time zone in: " + std::string(text));
  }
  // Leaves out both brackets: in "12:00[UTC]" the size is 10 and open is 5, so the name has 10 - 5
  // - 2 = 3 characters.
  const std::string_view name = text.substr(open + 1, text.size() - open - 2);
  auto zone = ZoneId::lookup(name);
  if (!zone) return std::unexpected("Unknown time zone `" + std::string(name) + "`");
  return ZoneSuffix{text.substr(0, open), zone};
}

// The fields are unsigned, so only upper bounds need testing. A leap second written as 60 is
// refused.
std::optional<std::string> check_time_fields(std::uint32_t hour, std::uint32_t minute,
                                             std::uint32_t second) {
  if (hour >= 24) return "Invalid hour: " + std::to_string(hour);
  if (minute >= 60) return "Invalid minute: " + std::to_string(minute);
  if (second >= 60) return "Invalid second: " + std::to_string(second);
  return std::nullopt;
}

// Works from the back: the offset is cut off first, then the length of what remains before any
// point selects the layout. The hour, minute and second are returned without a range test.
std::expected<ParsedTime, std::string> parse_time_string(std::string_view text) {
  auto invalid_time = [&] { return std::unexpected("Invalid time: " + std::string(text)); };
  // From here on every byte is one character, so the slices below cannot split a multi-byte one,
  // not even in the offset that an error message quotes.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return invalid_time();
  }
  ParsedTime out;
  std::string_view body = text;
  if (!body.empty() && body.back() == 'Z') {
    // An explicit 0, which callers can tell from the empty value left when the text has no offset.
    out.offset_seconds = 0;
    body.remove_suffix(1);
  } else if (const std::size_t sign = find_sign(body); sign != std::string_view::npos) {
    const std::string_view offset = body.substr(sign);
    body = body.substr(0, sign);
    const std::string_view digits = offset.substr(1);
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    // +hh, +hhmm, +hh:mm, and with seconds +hhmmss, +hh:mm:ss: the forms
    // the offsets of zones print in (a local mean time has seconds).
    // Colons separate every group or none.
    const bool colons = digits.size() == 5 || digits.size() == 8;
    // With colons a group takes three characters except the last, hence the + 1: "05:30" gives (5
    // + 1) / 3 = 2 groups. Without them "0530" gives 4 / 2 = 2.
    const std::size_t groups = colons ? (digits.size() + 1) / 3 : digits.size() / 2;
    bool ok = digits.size() == 2 || digits.size() == 4 || digits.size() == 5 || digits.size() == 6 ||
              digits.size() == 8;
    for (std::size_t g = 0; ok && g < groups; ++g) {
      const std::size_t at = g * (colons ? 3 : 2);
      const std::string_view group = digits.substr(at, 2);
      // Checks the character before each later group, so "05x30" fails although its length fits.
      ok = all_digits(group) && (!colons || g == 0 || digits[at - 1] == ':');
      if (ok) (g == 0 ? hours : g == 1 ? minutes : seconds) = digits_value(group);
    }
    if (!ok) return std::unexpected("Invalid offset: " + std::string(offset));
    const std::uint32_t total = hours * 3600 + minutes * 60 + seconds;
    // The total is limited to 18 hours, which also bounds the hours: +18:00 passes and +18:00:01
    // does not. Minutes and seconds need their own tests, since "+0190" would otherwise pass as
    // 2.5 hours.
    if (minutes > 59 || seconds > 59 || total > 64800) {
      return std::unexpected("Invalid offset: " + std::string(offset));
    }
    const auto signed_total = static_cast<std::int32_t>(total);
    // "-05:30" becomes -(5 * 3600 + 30 * 60) = -19800.
    out.offset_seconds = offset[0] == '-' ? -signed_total : signed_total;
  }

  const std::size_t point = body.find('.');
  // Without a point, find returns npos and main is the whole body.
  const std::string_view main = body.substr(0, point);
  bool has_seconds = false;
  switch (main.size()) {
    case 2:
      if (!all_digits(main)) return invalid_time();
      out.hour = digits_value(main);
      break;
    case 4:
      if (!all_digits(main)) return invalid_time();
      out.hour = digits_value(main.substr(0, 2));
      out.minute = digits_value(main.substr(2));
      break;
    case 5:
      if (!all_digits(main.substr(0, 2)) || main[2] != ':' || !all_digits(main.substr(3))) {
        return invalid_time();
      }
      out.hour = digits_value(main.substr(0, 2));
      out.minute = digits_value(main.substr(3));
      break;
    case 6:
      if (!all_digits(main)) return invalid_time();
      out.hour = digits_value(main.substr(0, 2));
      out.minute = digits_value(main.substr(2, 2));
      out.second = digits_value(main.substr(4));
      has_seconds = true;
      break;
    case 8:
      if (!all_digits(main.substr(0, 2)) || main[2] != ':' || !all_digits(main.substr(3, 2)) ||
          main[5] != ':' || !all_digits(main.substr(6))) {
        return invalid_time();
      }
      out.hour = digits_value(main.substr(0, 2));
      out.minute = digits_value(main.substr(3, 2));
      out.second = digits_value(main.substr(6));
      has_seconds = true;
      break;
    default:
      return invalid_time();
  }
  if (point != std::string_view::npos) {
    const std::string_view fraction = body.substr(point + 1);
    // A fraction may only follow written seconds, so "12:30.5" is refused, as is a point with
    // nothing after it.
    if (!has_seconds || fraction.empty() || !all_digits(fraction)) {
      return std::unexpected("Invalid fractional seconds: " + std::string(text));
    }
    std::uint32_t nanos = 0;
    // Scales to nine digits as for durations: "5" becomes 500000000, and a tenth digit is cut off,
    // so the value stays below one second.
    for (std::size_t i = 0; i < 9; ++i) {
      nanos = nanos * 10 + static_cast<std::uint32_t>(i < fraction.size() ? fraction[i] - '0' : 0);
    }
    out.nanosecond = nanos;
  }
  return out;
}

}  // namespace zelk::store
