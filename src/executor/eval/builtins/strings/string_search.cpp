/*
 * Finds, cuts and replaces literal text by comparing bytes, and splits UTF-8 text into characters
 * or words. The search loops resume right behind the last occurrence, so they advance only for a
 * non-empty search text; some functions handle an empty one apart, the others require the caller
 * to rule it out. The pieces returned are views into s, so s must outlive them, while replace_text
 * builds a new string.
 */
#include "executor/eval/builtins/strings/string_search.hpp"

#include <algorithm>
#include <cstdint>

#include "executor/eval/builtins/unicode/char_props.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"

namespace zelk::executor::builtins::string_ns {

std::int64_t find(std::string_view s, std::string_view sub) noexcept {
  const std::size_t at = s.find(sub);
  return at == std::string_view::npos ? -1 : static_cast<std::int64_t>(at);
}

std::vector<std::int64_t> find_all(std::string_view s, std::string_view sub) {
  std::vector<std::int64_t> out;
  if (sub.empty()) {
    out.push_back(0);
    return out;
  }
  // Resuming behind the occurrence rules out overlaps: "aa" in "aaaa" gives 0 and 2, and in "aaa"
  // only 0.
  for (std::size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) {
    out.push_back(static_cast<std::int64_t>(at));
  }
  return out;
}

// `sub` must not be empty: the search would resume where it stood and the loop would not end.
std::int64_t count(std::string_view s, std::string_view sub) noexcept {
  std::int64_t n = 0;
  for (std::size_t at = s.find(sub); at != std::string_view::npos; at = s.find(sub, at + sub.size())) ++n;
  return n;
}

std::optional<std::string_view> before(std::string_view s, std::string_view sub) noexcept {
  // find reports offset 0 for an empty text, so without this test "" would count as found.
  if (sub.empty()) return std::nullopt;
  const std::size_t at = s.find(sub);
  if (at == std::string_view::npos) return std::nullopt;
  return s.substr(0, at);
}

std::optional<std::string_view> after(std::string_view s, std::string_view sub) noexcept {
  if (sub.empty()) return std::nullopt;
  const std::size_t at = s.find(sub);
  if (at == std::string_view::npos) return std::nullopt;
  return s.substr(at + sub.size());
}

std::vector<std::string_view> split_chars(std::string_view s) {
  std::vector<std::string_view> out;
  // The byte count is an upper bound for the number of characters, so the vector does not grow
  // again.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = utf8::sequence_length(static_cast<unsigned char>(s[i]));
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::vector<std::string_view> split_text(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // Needs a non-empty `sep` to advance. Neighbouring separators give empty pieces: "a,,b" at ","
  // gives "a", "" and "b".
  for (std::size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> split_any(std::string_view s, const std::vector<std::string_view>& seps,
                                        bool had_empty) {
  if (seps.empty()) {
    if (had_empty) return split_chars(s);
    return {s};
  }
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::string_view rest = s.substr(pos);
    const std::string_view* hit = nullptr;
    for (const std::string_view& sep : seps) {
      // List order decides, not length: with "a" before "ab", the text "xaby" gives "x" and "by".
      if (rest.starts_with(sep)) {
        hit = &sep;
        break;
      }
    }
    if (hit != nullptr) {
      out.push_back(s.substr(start, pos - start));
      pos += hit->size();
      start = pos;
    } else {
      // Moves by a whole character, so separators are tried only where a character starts.
      pos += utf8::sequence_length(static_cast<unsigned char>(s[pos]));
    }
  }
  out.push_back(s.substr(start));
  return out;
}

std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  std::size_t word_start = 0;
  bool in_word = false;
  while (i < s.size()) {
    const std::size_t at = i;
    const bool space = unicode::is_white_space(utf8::decode(s, i));
    if (space && in_word) {
      // decode has already moved i past the blank, so the word ends at `at`, where the blank
      // begins.
      out.push_back(s.substr(word_start, at - word_start));
      in_word = false;
    } else if (!space && !in_word) {
      word_start = at;
      in_word = true;
    }
  }
  if (in_word) out.push_back(s.substr(word_start));
  return out;
}

Outcome<std::string> replace_text(std::string_view s, std::string_view search, std::string_view replacement,
                                  std::optional<std::int64_t> limit) {
  // A negative limit or none means every occurrence.
  const std::uint64_t most = limit && *limit >= 0 ? static_cast<std::uint64_t>(*limit) : UINT64_MAX;
  // Count the replacements first, so an oversized result is refused before
  // anything is built. An empty search matches before every character and
  // at the end.
  std::uint64_t n = 0;
  if (search.empty()) {
    n = std::min<std::uint64_t>(most, utf8::length(s) + 1);
  } else {
    for (std::size_t at = s.find(search); at != std::string_view::npos && n < most;
         at = s.find(search, at + search.size())) {
      ++n;
    }
  }
  // The counted occurrences do not overlap, so the subtraction cannot go below zero. For "aXbX"
  // with "X" replaced by "--", n is 2, kept is 4 - 2 = 2 and total is 2 + 2 * 2 = 6.
  const std::uint64_t kept = s.size() - n * search.size();
  // The product of two 64-bit numbers can pass 64 bits; a wrapped total could slip under the
  // limit.
  const unsigned __int128 total = static_cast<unsigned __int128>(kept) +
                                  static_cast<unsigned __int128>(n) * replacement.size();
  if (total > kMaxResultBytes) return std::unexpected(result_too_large("string.replace"));
  std::string out;
  out.reserve(static_cast<std::size_t>(total));
  std::size_t start = 0;
  if (search.empty()) {
    // "ab" with "-" has n = 3 and gives "-a-b-"; the last round finds no character left to copy.
    // With a limit of 1 the result is "-ab", the tail coming from the final append.
    for (std::uint64_t k = 0; k < n; ++k) {
      out += replacement;
      if (start < s.size()) {
        const std::size_t len = utf8::sequence_length(static_cast<unsigned char>(s[start]));
        out += s.substr(start, len);
        start += len;
      }
    }
  } else {
    for (std::uint64_t k = 0; k < n; ++k) {
      // Repeats the searches of the counting pass, so each of the n rounds finds its occurrence
      // and npos needs no test.
      const std::size_t at = s.find(search, start);
      out += s.substr(start, at - start);
      out += replacement;
      start = at + search.size();
    }
  }
  out += s.substr(std::min(start, s.size()));
  return out;
}

}  // namespace zelk::executor::builtins::string_ns
