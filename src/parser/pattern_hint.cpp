#include "parser/pattern_hint.hpp"

#include <new>
#include <string>

#include "ast/pattern_condition.hpp"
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
// The longest operator chain reads_as_pattern parses as a pattern.
constexpr std::size_t kLongestPatternRead = 4096;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The position after the last non-blank byte before `pos`.
std::size_t skip_blanks_back(std::string_view text, std::size_t pos) {
  while (pos > 0 && blank(text[pos - 1])) --pos;
  return pos;
}

// Whether the pattern at `start` continues a chain written before it (a
// relationship's "-" or "->" stands right before its node): it is then only
// the tail of the pattern the user wrote, which starts further back.
bool continues_a_chain(std::string_view text, std::size_t start) {
  const std::size_t before = skip_blanks_back(text, start);
  if (before == 0) return false;
  const char c = text[before - 1];
  return c == '-' || (c == '>' && before >= 2 && text[before - 2] == '-');
}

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
  return parses_past(wrapped, wrapped_end, floor);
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
    end = skip_blanks_back(text, end);
    if (end <= at || end <= error_pos) continue;  // the error lies after this pattern
    // A hint names the whole pattern: a node that a relationship before it
    // leads to is looked for further back, from the chain's first node.
    if (continues_a_chain(text, at)) continue;
    ++statements;
    if (accepted_as_subquery(text, at, end, floor)) return ast::exists_hint(text.substr(at, end - at));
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

bool reads_as_pattern(std::string_view written) {
  // Only a text that starts and ends with a node and holds a relationship
  // is parsed again, and only a short one: every operator chain of the
  // statement asks, and chains nest.
  if (written.size() < 5 || written.size() > kLongestPatternRead || written.front() != '(' ||
      written.back() != ')' || written.find('-') == std::string_view::npos) {
    return false;
  }
  try {
    peg::Parser p(written, false, kMaxNestingDepth, detail::stack_floor());
    return grammar::pattern_element(p) && !p.aborted && skip_blanks_back(written, p.pos) == written.size();
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace zelk::parser
