#include "parser/constraint_hint.hpp"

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

}  // namespace

std::string constraint_name_hint(std::string_view text, std::size_t error_pos) {
  if (error_pos >= text.size()) return {};
  std::size_t end = error_pos;
  while (end < text.size() && is_word_char(text[end])) ++end;
  const std::string at = util::ascii_lower(text.substr(error_pos, end - error_pos));
  if (at != "for" && at != "if") return {};
  std::size_t before = error_pos;
  if (util::ascii_lower(word_before(text, before)) != "constraint" ||
      util::ascii_lower(word_before(text, before)) != "create") {
    return {};
  }
  return "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`";
}

}  // namespace zelk::parser
