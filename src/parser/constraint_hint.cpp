/*
 * Supplies extra text for a syntax error that stands at FOR or IF right after CREATE CONSTRAINT,
 * where a name belongs. The word at the error position is read forwards, then the two before it
 * are read backwards through one shared cursor, and the three are compared without regard to ASCII
 * case. A mismatch gives an empty string; the hint itself opens with "; " so that it can follow a
 * message.
 */
#include "parser/constraint_hint.hpp"

namespace zelk::parser {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// `upper` has to be in capitals already, since only `written` is folded.
bool same_word(std::string_view written, std::string_view upper) {
  if (written.size() != upper.size()) return false;
  for (std::size_t i = 0; i < written.size(); ++i) {
    char c = written[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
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
  const std::string_view at = text.substr(error_pos, end - error_pos);
  if (!same_word(at, "FOR") && !same_word(at, "IF")) return {};
  std::size_t before = error_pos;
  // The calls must run in this order, as each moves `before` to the start of the word it read: in
  // `CREATE CONSTRAINT FOR` it goes from 18 to 7, then to 0.
  if (!same_word(word_before(text, before), "CONSTRAINT") || !same_word(word_before(text, before), "CREATE")) {
    return {};
  }
  return "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`";
}

}  // namespace zelk::parser
