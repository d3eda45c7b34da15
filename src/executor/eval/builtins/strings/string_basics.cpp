/*
 * Implements the basic text operations by turning character counts into byte offsets with the utf8
 * helpers and then cutting or copying bytes. Trimming, slicing and character access return views
 * into their input, so the input must outlive the result; the operations that build new text
 * return strings. Arguments are expected to be checked by the caller: repeat needs a count of zero
 * or more and pad a fill that is not empty. Functions that can grow a text compare its size with
 * kMaxResultBytes before they allocate.
 */
#include "executor/eval/builtins/strings/string_basics.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

// A non-negative count as size_t (callers pass values they know are >= 0).
std::size_t count_of(std::int64_t n) noexcept { return static_cast<std::size_t>(n); }

// Only `a` is lowered, so `b` must already be in lower case.
bool ascii_iequals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (x != b[i]) return false;
  }
  return true;
}

// The byte size of the first `chars` characters of a cyclic repetition of
// `fill` (which holds `fill_chars` characters).
std::size_t cyclic_bytes(std::string_view fill, std::size_t fill_chars, std::size_t chars) noexcept {
  // Whole rounds of the fill plus the bytes of the partial last one. For "xy" and 3 characters: 3
  // / 2 is one round of 2 bytes, and the remaining character adds 1, giving 3. `fill_chars` must
  // not be zero.
  return (chars / fill_chars) * fill.size() + utf8::byte_offset(fill, chars % fill_chars);
}

void append_cyclic(std::string& out, std::string_view fill, std::size_t fill_chars, std::size_t chars) {
  for (std::size_t whole = chars / fill_chars; whole > 0; --whole) out += fill;
  out += fill.substr(0, utf8::byte_offset(fill, chars % fill_chars));
}

}  // namespace

std::int64_t length(std::string_view s) noexcept { return static_cast<std::int64_t>(utf8::length(s)); }

std::string reverse(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t end = s.size();
  while (end > 0) {
    const std::size_t stop = end;
    // Moves `end` back to the start of the character before it. The bytes of that character are
    // then copied in their own order, so a multi-byte character stays intact.
    utf8::decode_before(s, end);
    out.append(s.substr(end, stop - end));
  }
  return out;
}

std::optional<TrimSide> trim_side_from_word(std::string_view word) noexcept {
  if (ascii_iequals(word, "both")) return TrimSide::Both;
  if (ascii_iequals(word, "left")) return TrimSide::Left;
  if (ascii_iequals(word, "right")) return TrimSide::Right;
  return std::nullopt;
}

std::string_view trim(std::string_view s, TrimSide side) noexcept {
  std::size_t begin = 0;
  std::size_t end = s.size();
  if (side != TrimSide::Right) {
    while (begin < end) {
      std::size_t next = begin;
      if (!unicode::is_white_space(utf8::decode(s, next))) break;
      begin = next;
    }
  }
  if (side != TrimSide::Left) {
    // If the first loop consumed a text of nothing but white space, `begin` already equals `end`
    // and this loop does not run.
    while (end > begin) {
      std::size_t prev = end;
      if (!unicode::is_white_space(utf8::decode_before(s, prev))) break;
      end = prev;
    }
  }
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) noexcept { return trim(s, TrimSide::Left).empty(); }

std::string_view slice(std::string_view s, std::int64_t start, std::optional<std::int64_t> length) noexcept {
  if (length && *length <= 0) return {};
  // A negative start is read as 0 and does not shorten the length: "abcd" from -2 for 3 gives
  // "abc".
  const std::size_t from = utf8::byte_offset(s, count_of(std::max<std::int64_t>(start, 0)));
  std::string_view rest = s.substr(from);
  if (!length) return rest;
  return rest.substr(0, utf8::byte_offset(rest, count_of(*length)));
}

std::string_view prefix(std::string_view s, std::int64_t n) noexcept {
  if (n <= 0) return {};
  return s.substr(0, utf8::byte_offset(s, count_of(n)));
}

std::string_view suffix(std::string_view s, std::int64_t n) noexcept {
  if (n <= 0) return {};
  // The offset is found by counting back from the end, so the length of the text is not needed
  // first.
  return s.substr(utf8::byte_offset_from_end(s, count_of(n)));
}

std::optional<std::string_view> char_at(std::string_view s, std::int64_t i) noexcept {
  if (i < 0) {
    // Counting from the end needs the length; walk back instead of counting.
    if (i == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
    // The smallest Int has been turned away above because its negation does not fit. For "abc" and
    // -2 the loop steps back twice, from 3 to 2 and then to 1, and the result is "b".
    const std::size_t back = count_of(-i);
    std::size_t end = s.size();
    std::size_t start = end;
    for (std::size_t k = 0; k < back; ++k) {
      if (start == 0) return std::nullopt;
      end = start;
      utf8::decode_before(s, start);
    }
    return s.substr(start, end - start);
  }
  const std::size_t from = utf8::byte_offset(s, count_of(i));
  if (from >= s.size()) return std::nullopt;
  return s.substr(from, utf8::sequence_length(static_cast<unsigned char>(s[from])));
}

std::optional<std::int64_t> code_at(std::string_view s, std::int64_t i) noexcept {
  auto ch = char_at(s, i);
  if (!ch) return std::nullopt;
  std::size_t at = 0;
  return static_cast<std::int64_t>(utf8::decode(*ch, at));
}

Outcome<std::string> pad(std::string_view s, std::int64_t width, std::string_view fill,
                         std::string_view side, std::string_view function) {
  const auto chars = static_cast<std::int64_t>(utf8::length(s));
  // A text that is already wide enough is returned before the side word is looked at, so an
  // unknown side gives Null only when there is something to pad.
  if (width <= chars) return std::string(s);
  const std::size_t k = count_of(width - chars);
  std::size_t left = 0;
  if (side == "left") {
    left = k;
  } else if (side == "both") {
    // An odd remainder goes to the right. Padding "abc" to 8 with "xy" gives k = 5, so 2 on the
    // left and 3 on the right: "xyabcxyx". Each side starts the fill anew.
    left = k / 2;
  } else if (side != "right") {
    return std::nullopt;
  }
  const std::size_t right = k - left;
  // Every character takes at least one byte, so k alone can rule a width out
  // before the byte count (which could overflow) is computed.
  if (k > kMaxResultBytes) return std::unexpected(result_too_large(function));
  const std::size_t fill_chars = utf8::length(fill);
  const std::size_t total = s.size() + cyclic_bytes(fill, fill_chars, left) + cyclic_bytes(fill, fill_chars, right);
  if (total > kMaxResultBytes) return std::unexpected(result_too_large(function));
  std::string out;
  out.reserve(total);
  append_cyclic(out, fill, fill_chars, left);
  out += s;
  append_cyclic(out, fill, fill_chars, right);
  return out;
}

Outcome<std::string> repeat(std::string_view s, std::int64_t n) {
  if (s.empty() || n == 0) return std::string();
  const std::size_t times = count_of(n);
  // Dividing the limit avoids computing a product that could overflow. Past this test the size
  // times the count is at most kMaxResultBytes.
  if (times > kMaxResultBytes / s.size()) return std::unexpected(result_too_large("string.repeat"));
  std::string out;
  out.resize(s.size() * times);
  char* p = out.data();
  std::memcpy(p, s.data(), s.size());
  // Doubling copies: log2(times) memcpy calls.
  std::size_t filled = s.size();
  while (filled < out.size()) {
    // Each round copies what is already filled, and the last only what is still needed: "ab" five
    // times grows through 2, 4 and 8 to 10 bytes. The source and target never overlap, as n_copy
    // is at most `filled`.
    const std::size_t n_copy = std::min(filled, out.size() - filled);
    std::memcpy(p + filled, p, n_copy);
    filled += n_copy;
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) noexcept { return s.starts_with(p); }
bool ends_with(std::string_view s, std::string_view p) noexcept { return s.ends_with(p); }
bool contains(std::string_view s, std::string_view p) noexcept { return s.find(p) != std::string_view::npos; }

std::optional<std::string> prefix_end(std::string_view s) {
  std::u32string chars = utf8::to_code_points(s);
  while (!chars.empty()) {
    char32_t& last = chars.back();
    // The code points from 0xD800 to 0xDFFF are surrogates, which UTF-8 cannot encode, so the
    // successor of 0xD7FF is 0xE000.
    if (last == 0xD7FF) {
      last = 0xE000;
      break;
    }
    if (last < 0x10FFFF) {
      ++last;
      break;
    }
    // The highest code point has no successor, so it is dropped and the character before it is
    // raised: "a" followed by U+10FFFF gives "b". If nothing is left there is no bound.
    chars.pop_back();
  }
  if (chars.empty()) return std::nullopt;
  std::string out;
  // Raising a character can lengthen it by one byte, as from 0x7F to 0x80, hence the extra room.
  out.reserve(s.size() + 1);
  for (char32_t c : chars) utf8::append(out, c);
  return out;
}

std::string hex(std::int64_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Negative numbers are written as their 64-bit two's complement, so -1 gives sixteen f digits,
  // which is exactly what the buffer holds.
  auto u = static_cast<std::uint64_t>(n);
  char buf[16];
  std::size_t pos = sizeof buf;
  // The body runs at least once, so 0 gives "0" and not an empty text. Digits are filled in from
  // the back: 255 gives "ff" without leading zeros.
  do {
    buf[--pos] = kDigits[u & 0xF];
    u >>= 4;
  } while (u != 0);
  return std::string(buf + pos, sizeof buf - pos);
}

}  // namespace zelk::executor::builtins::string_ns
