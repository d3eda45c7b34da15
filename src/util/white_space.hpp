// The Unicode White_Space set, for the layers that split or trim text at any
// blank a user may paste (a no-break space, an ideographic space): label and
// relationship-type names are trimmed with it (the store keeps a name so on
// every write, and a statement means the name so wherever it writes one),
// and full-text queries are split at it.
#pragma once

#include <string_view>

namespace zelk::util {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000. The set is stable across Unicode
// versions, so it is written out rather than looked up.
constexpr bool is_white_space(char32_t c) noexcept {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 ||
         c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without White_Space at either end. A text that begins and ends
// with a printable ASCII character is returned at once.
std::string_view trim_unicode_white_space(std::string_view text) noexcept;

}  // namespace zelk::util
