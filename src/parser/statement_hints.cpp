#include "parser/statement_hints.hpp"

#include "util/debug_text.hpp"

namespace zelk::parser {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The word that ends at `end` once blanks before it are skipped, and where
// it begins; an empty word when none stands there.
std::string_view word_before(std::string_view text, std::size_t& end) {
  while (end > 0 && is_blank(text[end - 1])) --end;
  std::size_t begin = end;
  while (begin > 0 && is_word_char(text[begin - 1])) --begin;
  const std::string_view word = text.substr(begin, end - begin);
  end = begin;
  return word;
}

// The word that begins at `begin`, lower-cased.
std::string lower_word_at(std::string_view text, std::size_t begin) {
  std::size_t end = begin;
  while (end < text.size() && is_word_char(text[end])) ++end;
  return util::ascii_lower(text.substr(begin, end - begin));
}

// The end of a name written at `pos` (a word not beginning with a digit,
// or a name in backquotes); `pos` itself when none stands there.
std::size_t name_end(std::string_view text, std::size_t pos) {
  if (pos < text.size() && text[pos] == '`') {
    const std::size_t close = text.find('`', pos + 1);
    return close == std::string_view::npos ? pos : close + 1;
  }
  if (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') return pos;
  while (pos < text.size() && is_word_char(text[pos])) ++pos;
  return pos;
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank(text[pos])) ++pos;
  return pos;
}

// Past the blanks and comments (`// ...` to the line's end, `/* ... */`)
// that begin at `pos`.
std::size_t skip_blanks_and_comments(std::string_view text, std::size_t pos) {
  for (;;) {
    pos = skip_blanks(text, pos);
    if (text.substr(pos, 2) == "//") {
      const std::size_t end = text.find('\n', pos);
      pos = end == std::string_view::npos ? text.size() : end + 1;
    } else if (text.substr(pos, 2) == "/*") {
      const std::size_t end = text.find("*/", pos + 2);
      if (end == std::string_view::npos) return pos;
      pos = end + 2;
    } else {
      return pos;
    }
  }
}

}  // namespace

std::string constraint_name_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  const std::string at = lower_word_at(text, error_pos);
  if (at != "for" && at != "if") return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "constraint" ||
      util::ascii_lower(word_before(text, before)) != "create") {
    return {};
  }
  return "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`";
}

std::string index_property_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "on") return {};
  // variable "." key, as `ON (variable.key)` takes it inside.
  const std::size_t variable_end = name_end(text, error_pos);
  if (variable_end == error_pos) return {};
  const std::size_t dot = skip_blanks(text, variable_end);
  if (dot >= text.size() || text[dot] != '.') return {};
  const std::size_t key = skip_blanks(text, dot + 1);
  std::size_t key_end = name_end(text, key);
  if (key_end == key) return {};
  // Further properties after commas belong in the same parentheses.
  for (;;) {
    const std::size_t comma = skip_blanks(text, key_end);
    if (comma >= text.size() || text[comma] != ',') break;
    const std::size_t next = skip_blanks(text, comma + 1);
    const std::size_t next_variable_end = name_end(text, next);
    const std::size_t next_dot = skip_blanks(text, next_variable_end);
    if (next_variable_end == next || next_dot >= text.size() || text[next_dot] != '.') break;
    const std::size_t next_key = skip_blanks(text, next_dot + 1);
    const std::size_t next_key_end = name_end(text, next_key);
    if (next_key_end == next_key) break;
    key_end = next_key_end;
  }
  const std::size_t first = skip_blanks_and_comments(text, 0);
  if (lower_word_at(text, first) != "create") return {};
  const bool fulltext = lower_word_at(text, skip_blanks(text, name_end(text, first))) == "fulltext";
  const std::string properties(text.substr(error_pos, key_end - error_pos));
  if (fulltext) {
    return "; the indexed properties go in brackets after EACH: `ON EACH [" + properties + "]`";
  }
  const bool several = properties.find(',') != std::string::npos;
  return std::string(several ? "; the indexed properties go" : "; the indexed property goes") +
         " in parentheses: `ON (" + properties + ")`";
}

std::string explain_profile_hint(std::string_view text, std::size_t error_pos) {
  const std::size_t first = skip_blanks_and_comments(text, 0);
  if (error_pos != first) return {};
  const std::string word = lower_word_at(text, first);
  if (word != "explain" && word != "profile") return {};
  return "; EXPLAIN and PROFILE are not part of a statement: call `db.explain(query)` for the plan without "
         "running it, or `db.profile(query)` to run it and get the plan with its per-operator metrics";
}

}  // namespace zelk::parser
