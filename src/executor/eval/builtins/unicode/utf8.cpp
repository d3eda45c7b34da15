/*
 * Walks UTF-8 text forwards and backwards, converts between characters and byte offsets, and
 * checks encoding. sequence_length drives the forward steps, and decode_before relies on decode to
 * confirm what it found going back. Decoding tolerates broken input by yielding U+FFFD for one
 * byte at a time, while is_valid applies the strict rules.
 */
#include "executor/eval/builtins/unicode/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "util/utf8.hpp"

namespace zelk::executor::builtins::utf8 {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

}  // namespace

// 0xC0, 0xC1 and 0xF5 upwards can never start a well-formed character, so they count as one byte,
// like a stray continuation byte.
std::size_t sequence_length(unsigned char b) noexcept {
  if (b < 0x80) return 1;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  if (b >= 0xE0) return b <= 0xEF ? 3 : 1;
  if (b >= 0xC2) return 2;
  return 1;
}

char32_t decode(std::string_view text, std::size_t& i) noexcept {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  const std::size_t len = sequence_length(b0);
  // The length is checked before any further byte is read, so a sequence cut off by the end of the
  // text uses up only its lead byte.
  if (len == 1 || i + len > text.size()) {
    ++i;
    return kReplacement;
  }
  // Keeps the payload bits of the lead byte; each later byte adds six. For C3 A9 that is 3, then 3
  // << 6 | 0x29 = 0xE9.
  char32_t c = len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    if (!is_continuation(b)) {
      ++i;
      return kReplacement;
    }
    c = (c << 6) | (b & 0x3F);
  }
  i += len;
  return c;
}

char32_t decode_before(std::string_view text, std::size_t& end) noexcept {
  std::size_t start = end - 1;
  std::size_t steps = 0;
  // Three steps back are enough, as a character has at most four bytes.
  while (start > 0 && steps < 3 && is_continuation(static_cast<unsigned char>(text[start]))) {
    --start;
    ++steps;
  }
  std::size_t probe = start;
  char32_t c = decode(text, probe);
  // With bytes 61 80 and end 2, the search lands on 61, whose decoding stops at 1 and not at 2.
  // The 80 is therefore reported alone as U+FFFD.
  if (probe != end) {
    // Not a well-formed sequence ending at `end`: step back one byte.
    start = end - 1;
    c = kReplacement;
  }
  end = start;
  return c;
}

std::size_t encoded_size(char32_t c) noexcept {
  if (c < 0x80) return 1;
  if (c < 0x800) return 2;
  if (c < 0x10000) return 3;
  return 4;
}

void append(std::string& out, char32_t c) { util::append_utf8(out, c); }

std::size_t length(std::string_view text) noexcept {
  std::size_t n = 0;
  for (char ch : text) n += !is_continuation(static_cast<unsigned char>(ch));
  return n;
}

std::size_t byte_offset(std::string_view text, std::size_t chars) noexcept {
  std::size_t i = 0;
  while (chars > 0 && i < text.size()) {
    i += sequence_length(static_cast<unsigned char>(text[i]));
    --chars;
  }
  // A truncated last character can carry i past the end, hence the clamp.
  return i < text.size() ? i : text.size();
}

std::size_t byte_offset_from_end(std::string_view text, std::size_t chars) noexcept {
  std::size_t end = text.size();
  while (chars > 0 && end > 0) {
    decode_before(text, end);
    --chars;
  }
  return end;
}

bool is_valid(std::string_view bytes) noexcept {
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // Only the second byte has limits that depend on the lead byte. ED A0 80 would be the
    // surrogate U+D800 and fails because A0 is above 9F.
    unsigned char lo = 0x80;
    unsigned char hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;  // no overlong forms
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      return false;
    }
    if (i + len > n) return false;
    const auto b1 = static_cast<unsigned char>(bytes[i + 1]);
    if (b1 < lo || b1 > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (!is_continuation(static_cast<unsigned char>(bytes[i + k]))) return false;
    }
    i += len;
  }
  return true;
}

bool is_ascii(std::string_view text) noexcept {
  std::size_t i = 0;
  const std::size_t n = text.size();
  for (; i + 8 <= n; i += 8) {
    std::uint64_t word;
    // memcpy allows a load from any alignment. The mask tests the top bit of all eight bytes, so
    // byte order does not matter.
    std::memcpy(&word, text.data() + i, 8);
    if (word & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

std::u32string to_code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) out.push_back(decode(text, i));
  return out;
}

}  // namespace zelk::executor::builtins::utf8
