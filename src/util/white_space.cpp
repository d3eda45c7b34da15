/*
 * Trims blanks by matching their UTF-8 bytes directly, without decoding code points: one matcher
 * reads the front of a view, and the suffix search reuses it on short tails, so both ends accept
 * the same set.
 */
#include "util/white_space.hpp"

#include <cstddef>

namespace zelk::util {

namespace {

// The byte length of the Unicode White_Space character at the front of s
// (0 for none).
std::size_t white_space_prefix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  // Other ASCII bytes, continuation bytes and 0xC0 or 0xC1 start no blank.
  if (b0 < 0xC2) return 0;
  if (s.size() >= 2 && b0 == 0xC2) {
    const auto b1 = static_cast<unsigned char>(s[1]);
    return b1 == 0x85 || b1 == 0xA0 ? 2 : 0;  // U+0085, U+00A0
  }
  // The remaining blanks take three bytes, so this check also guards the reads of s[1] and s[2].
  if (s.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(s[1]);
  const auto b2 = static_cast<unsigned char>(s[2]);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

std::size_t white_space_suffix(std::string_view s) noexcept {
  if (s.empty()) return 0;
  const auto last = static_cast<unsigned char>(s.back());
  if (last < 0x80) return white_space_prefix(s.substr(s.size() - 1));
  // The match must fill the whole tail: in a space followed by a stray 0x80 the matcher answers 1,
  // not 2, and nothing is cut. For U+3000 (E3 80 80), length 2 sees 80 80 and fails, then length 3
  // matches.
  for (std::size_t len = 2; len <= 3 && len <= s.size(); ++len) {
    if (white_space_prefix(s.substr(s.size() - len)) == len) return len;
  }
  return 0;
}

bool plain_edge(unsigned char b) noexcept { return b > 0x20 && b < 0x80; }

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) noexcept {
  if (text.empty()) return text;
  if (plain_edge(static_cast<unsigned char>(text.front())) &&
      plain_edge(static_cast<unsigned char>(text.back()))) {
    return text;
  }
  while (std::size_t n = white_space_prefix(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_suffix(text)) text.remove_suffix(n);
  // All-blank text is emptied by the first loop; the result still points into the caller's bytes.
  return text;
}

}  // namespace zelk::util
