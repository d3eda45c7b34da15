/*
 * Turns floating-point numbers into text in two steps: a finite value is split into sign, digits
 * and decimal exponent, and these are laid out either positionally or with an exponent. NaN and
 * the infinities are answered before the split, which needs a mantissa and an exponent to parse.
 */
#include "store/types/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zelk::store {
namespace {

// The shortest round-trip digits of a finite value, without sign or point:
// value = 0.d1d2d3... x 10^(exponent + 1), i.e. d1.d2d3... x 10^exponent.
struct Decimal {
  bool negative = false;
  std::string digits;
  int exponent = 0;
};

// The value must be finite. 0.05 is written as "5e-02", which gives digits "5" and exponent -2.
template <class F>
Decimal decompose(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  Decimal d;
  if (!text.empty() && text.front() == '-') {
    d.negative = true;
    text.remove_prefix(1);
  }
  std::size_t e = text.find('e');
  std::string_view mantissa = text.substr(0, e);
  for (char c : mantissa) {
    if (c != '.') d.digits.push_back(c);
  }
  std::string_view exp = text.substr(e + 1);
  // std::from_chars accepts a minus sign but not a plus.
  if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
  std::from_chars(exp.data(), exp.data() + exp.size(), d.exponent);
  return d;
}

// Positional layout of `d`; the fractional part is left out when empty.
std::string positional(const Decimal& d, bool force_fraction) {
  std::string out;
  if (d.negative) out.push_back('-');
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent >= 0) {
    int int_digits = d.exponent + 1;
    // The digits end at or before the point, so zeros fill the gap: 2500 has digits "25" and
    // exponent 3, hence 4 integer digits and two zeros.
    if (int_digits >= n) {
      out += d.digits;
      out.append(static_cast<std::size_t>(int_digits - n), '0');
      if (force_fraction) out += ".0";
    } else {
      // The point falls inside the digits: 12.5 has "125" and exponent 1, giving "12", then "5".
      out.append(d.digits, 0, static_cast<std::size_t>(int_digits));
      out.push_back('.');
      out.append(d.digits, static_cast<std::size_t>(int_digits));
    }
  } else {
    out += "0.";
    // Exponent -2 needs one zero after the point, so 0.05 comes out as "0.05".
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
  }
  return out;
}

std::string exponential(const Decimal& d) {
  std::string out;
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.digits.size() > 1) {
    out.push_back('.');
    out.append(d.digits, 1);
  }
  out.push_back('e');
  out += std::to_string(d.exponent);
  return out;
}

template <class F>
std::string debug_text(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  Decimal d = decompose(value);
  F magnitude = std::fabs(value);
  // Zero is kept out of the small range so that it prints as "0.0". The limits are rounded to F,
  // so the float nearest 1e-4 is not below its limit and stays positional.
  bool use_exponent = magnitude >= F(1e16) || (magnitude != 0 && magnitude < F(1e-4));
  return use_exponent ? exponential(d) : positional(d, true);
}

}  // namespace

std::string float_debug_text(double value) { return debug_text(value); }
std::string float_debug_text(float value) { return debug_text(value); }

std::string float_plain_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  return positional(decompose(value), false);
}

}  // namespace zelk::store
