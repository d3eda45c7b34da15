/*
 * Builds the hint by shortening the pattern once and placing that same text in both suggested
 * forms.
 */
#include "ast/pattern_condition.hpp"

namespace zelk::ast {
namespace {

// A pattern longer than this is shown as "...".
constexpr std::size_t kShownPatternBytes = 60;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string shown_pattern(std::string_view written) {
  // The limit applies to the raw bytes, before folding. Folding newlines would let a line comment
  // swallow the text after it.
  if (written.size() > kShownPatternBytes || written.find("//") != std::string_view::npos ||
      written.find("/*") != std::string_view::npos) {
    return "...";
  }
  std::string out;
  for (const char c : written) {
    if (!blank(c)) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      // Skipped at the start or after a space, so "(a) \n (b)" becomes "(a) (b)".
      out += ' ';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string exists_hint(std::string_view written) {
  const std::string shown = shown_pattern(written);
  return "; a pattern used as a condition must be written `EXISTS { " + shown + " }`, and counted as `COUNT { " +
         shown + " }`";
}

}  // namespace zelk::ast
