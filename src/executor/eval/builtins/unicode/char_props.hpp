// Unicode character properties the text builtins test, from ICU's character
// data: White_Space, Uppercase, Lowercase, Alphabetic, and "numeric" as the
// general categories Nd, Nl and No.
#pragma once

namespace zelk::executor::builtins::unicode {

// The White_Space property: U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000. The set is stable
// across Unicode versions, so it is written out rather than looked up.
constexpr bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_uppercase(char32_t c) noexcept;
bool is_lowercase(char32_t c) noexcept;
bool is_alphabetic(char32_t c) noexcept;
// General category Nd, Nl or No.
bool is_numeric(char32_t c) noexcept;

}  // namespace zelk::executor::builtins::unicode
