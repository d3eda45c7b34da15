/*
 * Looks only at the opening words of a statement text to decide whether it is a schema command or
 * a call of an index procedure. Both public tests first try a cheap check of the first letter, so
 * most ordinary statements leave before any word is split. The rest are scanned one code point at
 * a time, because white space may be a multi-byte character. The functions share no state, and the
 * words are views into the caller's text, so that text must outlive them.
 */
#include "database/road/routing.hpp"

#include <cstdint>
#include <initializer_list>

namespace zelk::database {

namespace {

// Decodes one UTF-8 code point at `i`; a malformed byte counts as one
// non-space code point of one byte.
char32_t decode(std::string_view text, std::size_t i, std::size_t& len) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  // Gives the low six bits of the k-th following byte, or -1 when it lies past the end or is not
  // of the form 10xxxxxx. The bound test lets a sequence cut off by the end of the text be
  // examined without reading beyond it.
  auto cont = [&](std::size_t k) -> int {
    if (i + k >= text.size()) return -1;
    const auto b = static_cast<unsigned char>(text[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    len = 1;
    return b0;
  }
  if ((b0 & 0xE0) == 0xC0) {
    int c1 = cont(1);
    if (c1 >= 0) {
      len = 2;
      return static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    // The bytes E2 80 83 give 2, 0 and 3 as payloads, so the result is (2 << 12) | 0 | 3 = 0x2003,
    // which is_white_space accepts. A -1 must be ruled out before the bits are joined.
    int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      len = 3;
      return static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      len = 4;
      return static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
    }
  }
  // Reached by a stray or truncated sequence too. The length of 1 keeps callers' loops moving, and
  // 0xFFFD is not white space, so the byte stays part of a word.
  len = 1;
  return 0xFFFD;
}

// The Unicode White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The result never exceeds text.size(), since decode reports a longer length only after finding
// those bytes in the text. has_procedure_prefix relies on this when it subtracts the index from
// the size.
std::size_t skip_white_space(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    std::size_t len = 1;
    if (!is_white_space(decode(text, i, len))) break;
    i += len;
  }
  return i;
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_any(std::string_view word, std::initializer_list<std::string_view> choices) {
  for (std::string_view c : choices) {
    if (iequals(word, c)) return true;
  }
  return false;
}

bool is_index_keyword(std::string_view w) { return is_any(w, {"index", "indexes"}); }
bool is_constraint_keyword(std::string_view w) { return is_any(w, {"constraint", "constraints"}); }
bool is_create_index_kind(std::string_view w) {
  return is_any(w, {"text", "point", "range", "vector", "lookup", "fulltext"});
}
bool is_show_index_filter(std::string_view w) {
  return is_any(w, {"all", "text", "point", "range", "vector", "lookup", "fulltext"});
}

// The first byte after ASCII white space, or 0. A text whose first word
// cannot start with one of the routing keywords leaves at once.
char first_byte(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') return c;
  }
  return 0;
}

// Whether the first word may be one of the routing keywords: it starts with
// one of their letters, or with a non-ASCII byte (Unicode white space).
bool may_route(std::string_view text, std::string_view letters) {
  const char c = first_byte(text);
  if (static_cast<unsigned char>(c) >= 0x80) return true;
  // Empty or blank text gives 0, which is in neither letter set, so it is turned away. The sets
  // need both cases of a letter because this search is exact.
  return letters.find(c) != std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> leading_words(std::string_view text, std::size_t max) {
  std::vector<std::string_view> words;
  std::size_t i = skip_white_space(text, 0);
  // Stopping at `max` means a long statement costs no more than its first few words. The position
  // is on a non-space code point at each pass, so no word is empty.
  while (i < text.size() && words.size() < max) {
    std::size_t start = i;
    while (i < text.size()) {
      std::size_t len = 1;
      if (is_white_space(decode(text, i, len))) break;
      i += len;
    }
    words.push_back(text.substr(start, i - start));
    i = skip_white_space(text, i);
  }
  return words;
}

bool is_schema_statement(std::string_view text) {
  if (!may_route(text, "cCdDsS")) return false;
  const auto w = leading_words(text, 3);
  if (w.size() < 2) return false;
  auto third = [&]() { return w.size() > 2 ? w[2] : std::string_view(); };
  if (iequals(w[0], "create")) {
    // Two words settle this form; a kind such as FULLTEXT needs INDEX as the third.
    if (is_any(w[1], {"index", "constraint"})) return true;
    return is_create_index_kind(w[1]) && iequals(third(), "index");
  }
  if (iequals(w[0], "drop")) return is_any(w[1], {"constraint", "index"});
  if (iequals(w[0], "show")) {
    if (is_index_keyword(w[1]) || is_constraint_keyword(w[1])) return true;
    return is_show_index_filter(w[1]) && w.size() > 2 && is_index_keyword(w[2]);
  }
  return false;
}

bool has_procedure_prefix(std::string_view text) {
  if (!may_route(text, "cC")) return false;
  std::size_t i = skip_white_space(text, 0);
  if (text.size() - i < 4 || !iequals(text.substr(i, 4), "call")) return false;
  // The names are compared with their case intact, unlike "call".
  std::string_view rest = text.substr(skip_white_space(text, i + 4));
  for (std::string_view name : kProcedureNames) {
    if (rest.starts_with(name)) return true;
  }
  return false;
}

}  // namespace zelk::database
