#include "parser/pattern_hint.hpp"

#include <new>
#include <string>

#include "parser/grammar/grammar.hpp"
#include "parser/parse.hpp"
#include "parser/peg/engine.hpp"

namespace zelk::parser {
namespace {

// How many "(" before the error position are tried as a pattern's start,
// nearest first, and how many of the patterns found there are tried in the
// statement as a subquery (each try parses the whole statement again).
constexpr int kStartsTried = 32;
constexpr int kStatementsTried = 3;
// A pattern longer than this is shown as "..." in the hint.
constexpr std::size_t kShownPatternBytes = 60;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Whether the statement, with [start, end) written as a subquery, parses
// or fails only past the subquery's end: the pattern stood where an
// expression fits.
bool accepted_as_subquery(std::string_view text, std::size_t start, std::size_t end, std::uintptr_t floor) {
  std::string wrapped;
  wrapped.reserve(text.size() + 16);
  wrapped.append(text.substr(0, start));
  wrapped.append("EXISTS { ");
  wrapped.append(text.substr(start, end - start));
  // On a line of its own: a line comment the pattern ends with must not
  // swallow the brace.
  wrapped.append("\n}");
  const std::size_t wrapped_end = wrapped.size();
  wrapped.append(text.substr(end));
  {
    peg::Parser p(wrapped, false, kMaxNestingDepth, floor);
    if (grammar::query(p)) return true;
    if (p.aborted) return false;
  }
  peg::Parser p(wrapped, true, kMaxNestingDepth, floor);
  if (grammar::query(p)) return true;
  return !p.aborted && p.attempt_pos >= wrapped_end;
}

// The pattern as the hint shows it: blanks folded into one space, or
// "..." when long or holding a comment.
std::string shown_pattern(std::string_view pattern) {
  if (pattern.size() > kShownPatternBytes || pattern.find("//") != std::string_view::npos ||
      pattern.find("/*") != std::string_view::npos) {
    return "...";
  }
  std::string out;
  for (const char c : pattern) {
    if (!blank(c)) {
      out += c;
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

std::string find_hint(std::string_view text, std::size_t error_pos, std::uintptr_t floor) {
  if (error_pos >= text.size()) return {};
  peg::Parser probe(text, false, kMaxNestingDepth, floor);
  int starts = 0;
  int statements = 0;
  for (std::size_t at = error_pos + 1; at-- > 0 && starts < kStartsTried && statements < kStatementsTried;) {
    if (text[at] != '(') continue;
    ++starts;
    const peg::Parser::Mark mark = probe.mark();
    probe.pos = static_cast<std::uint32_t>(at);
    const bool matched = grammar::pattern_element(probe);
    std::size_t end = probe.pos;
    probe.reset(mark);
    if (probe.aborted) return {};
    if (!matched) continue;
    while (end > at && blank(text[end - 1])) --end;
    if (end <= error_pos) continue;  // the error lies after this pattern
    ++statements;
    if (accepted_as_subquery(text, at, end, floor)) {
      const std::string shown = shown_pattern(text.substr(at, end - at));
      return "; a pattern used as a condition must be written `EXISTS { " + shown +
             " }`, and counted as `COUNT { " + shown + " }`";
    }
  }
  return {};
}

}  // namespace

std::string pattern_condition_hint(std::string_view text, std::size_t error_pos, std::uintptr_t stack_floor) {
  try {
    return find_hint(text, error_pos, stack_floor);
  } catch (const std::bad_alloc&) {
    return {};  // the error is reported without its hint
  }
}

}  // namespace zelk::parser
