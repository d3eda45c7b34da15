/*
 * Answers yes-or-no questions about single characters, with plain range checks for ASCII and a
 * lookup in ICU's character data above it.
 */
#include "executor/eval/builtins/unicode/char_props.hpp"

#include <unicode/uchar.h>

namespace zelk::executor::builtins::unicode {

bool is_uppercase(char32_t c) noexcept {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE) != 0;
}

bool is_lowercase(char32_t c) noexcept {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE) != 0;
}

bool is_alphabetic(char32_t c) noexcept {
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61); '[' (0x5B) becomes 0x7B, just past 'z', and
  // stays out.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
}

bool is_numeric(char32_t c) noexcept {
  if (c < 0x80) return c >= '0' && c <= '9';
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace zelk::executor::builtins::unicode
