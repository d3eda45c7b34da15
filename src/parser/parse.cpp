#include "parser/parse.hpp"

#include <algorithm>
#include <new>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "parser/grammar/grammar.hpp"
#include "parser/pattern_hint.hpp"
#include "parser/statement_hints.hpp"
#include "parser/peg/engine.hpp"
#include "parser/syntax_error.hpp"
#include "util/internal_error.hpp"
#include "util/stack_room.hpp"

namespace zelk::parser {
namespace {

using peg::Rule;

// Stack left untouched below the parser's deepest frame: room for the
// code that runs while the parse unwinds and for the host; a quarter of the
// stack on threads with small stacks.
constexpr std::size_t kStackReserve = 256 * 1024;
// Stack the parser may use when the thread's stack bounds are unknown.
constexpr std::size_t kFallbackStackBudget = 1024 * 1024;
// Positions are 32-bit.
constexpr std::size_t kMaxTextBytes = 0xFFFFFFFEu;

std::size_t char_end(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return text.size();
  std::size_t end = pos + 1;
  while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  return end;
}

// At the depth limit the message states the limit; on a thread whose stack
// ran short first it says so, with the levels there was room for.
ParseError nesting_error(std::string_view text, const peg::Parser& p) {
  const std::uint32_t pos = p.abort_pos;
  const LineColumn lc = line_column(text, pos);
  std::string message = "statement nested too deeply at line " + std::to_string(lc.line) + ", column " +
                        std::to_string(lc.column) + ": ";
  if (p.abort_depth >= kMaxNestingDepth) {
    message += "at most " + std::to_string(kMaxNestingDepth) + " levels of nesting are allowed";
  } else {
    message += "the calling thread's stack has room for only " + std::to_string(p.abort_depth) +
               " levels of nesting (at most " + std::to_string(kMaxNestingDepth) + " are allowed)";
  }
  return ParseError{std::move(message), Span{pos, char_end(text, pos)}};
}

void sort_unique(std::vector<Rule>& rules) {
  std::sort(rules.begin(), rules.end());
  rules.erase(std::unique(rules.begin(), rules.end()), rules.end());
}

// Runs `apply` once without tracking; only when it fails, runs it again
// with tracking to build the syntax-error report. The report of a whole
// statement (`statement`) adds a hint where a pattern stands for an
// expression.
template <class Apply>
std::expected<RuleMatch, ParseError> run(std::string_view text, Apply&& apply, bool statement,
                                         detail::ParseStrategy strategy = {}) {
  if (text.size() > kMaxTextBytes) {
    return std::unexpected(ParseError{"statement text too long: " + std::to_string(text.size()) + " bytes",
                                      Span{0, text.size()}});
  }
  const std::uintptr_t floor = detail::stack_floor();
  if (strategy.untracked_first) {
    peg::Parser p(text, false, kMaxNestingDepth, floor, strategy.remember);
    const bool ok = apply(p);
    if (p.aborted) return std::unexpected(nesting_error(text, p));
    if (ok) return RuleMatch{peg::ParseTree(std::move(p.tree), p.pending.back()), p.pos};
  }
  peg::Parser p(text, true, kMaxNestingDepth, floor, strategy.remember);
  const bool ok = apply(p);
  if (p.aborted) return std::unexpected(nesting_error(text, p));
  if (ok) {
    // Tracking only records attempts; the quick checks of the untracked run
    // only skip rules that cannot match. A text accepted by one run and
    // rejected by the other is a fault of the grammar.
    check_invariant(!strategy.untracked_first, "the untracked and the tracking parse disagree");
    return RuleMatch{peg::ParseTree(std::move(p.tree), p.pending.back()), p.pos};
  }
  std::vector<Rule> expected(p.pos_att.begin(), p.pos_att.end());
  std::vector<Rule> unexpected(p.neg_att.begin(), p.neg_att.end());
  sort_unique(expected);
  sort_unique(unexpected);
  std::string message = syntax_error_message(expected, unexpected);
  if (statement) {
    // An older schema form is told what to write in its place, and only
    // that: the other hints would read its pieces as slips in a current form.
    if (std::string older = older_schema_form_hint(text); !older.empty()) {
      message += older;
    } else {
      message += pattern_condition_hint(text, p.attempt_pos, floor);
      message += constraint_name_hint(text, p.attempt_pos);
      message += index_property_hint(text, p.attempt_pos);
      message += explain_profile_hint(text, p.attempt_pos);
      message += load_csv_hint(text, p.attempt_pos);
      message += call_in_transactions_hint(text, p.attempt_pos);
      message += lookup_function_hint(text, p.attempt_pos);
      message += list_function_hint(text, p.attempt_pos, floor);
    }
  }
  return std::unexpected(ParseError{render_syntax_error(text, p.attempt_pos, message), Span{0, text.size()}});
}

// Runs a parse, turning exhausted memory into a ParseError: the node lists
// grow with the text, and a huge statement must not take the host down.
template <class Apply>
std::expected<RuleMatch, ParseError> guarded_run(std::string_view text, Apply&& apply, bool statement,
                                                 detail::ParseStrategy strategy = {}) {
  try {
    return run(text, apply, statement, strategy);
  } catch (const std::bad_alloc&) {
    return std::unexpected(ParseError{"out of memory while parsing a statement of " + std::to_string(text.size()) +
                                          " bytes",
                                      Span{0, text.size()}});
  }
}

}  // namespace

std::expected<peg::ParseTree, ParseError> parse(std::string_view text) {
  auto result = guarded_run(text, [](peg::Parser& p) { return grammar::query(p); }, true);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->tree);
}

std::expected<RuleMatch, ParseError> parse_rule(Rule rule, std::string_view text) {
  if (!grammar::rule_makes_node(rule)) {
    return std::unexpected(
        ParseError{"rule " + std::string(peg::rule_name(rule)) + " makes no node", Span{0, text.size()}});
  }
  return guarded_run(text, [rule](peg::Parser& p) { return grammar::apply_rule(p, rule); }, false);
}

bool parses_past(std::string_view text, std::size_t end, std::uintptr_t stack_floor) {
  {
    peg::Parser p(text, false, kMaxNestingDepth, stack_floor);
    if (grammar::query(p)) return true;
    if (p.aborted) return false;
  }
  peg::Parser p(text, true, kMaxNestingDepth, stack_floor);
  if (grammar::query(p)) return true;
  return !p.aborted && p.attempt_pos >= end;
}

std::optional<peg::ParseTree> parse_with_trailing_call(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  try {
    peg::Parser p(text, false, kMaxNestingDepth, detail::stack_floor());
    p.trailing_call = true;
    if (!grammar::query(p) || p.aborted) return std::nullopt;
    return peg::ParseTree(std::move(p.tree), p.pending.back());
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

namespace detail {

std::uintptr_t stack_floor() {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  const util::StackBounds& stack = util::thread_stack();
  if (stack.low != 0 && here > stack.low) {
    const std::uintptr_t floor = stack.low + std::min(kStackReserve, stack.size / 4);
    return floor < here ? floor : here;
  }
  return here > kFallbackStackBudget ? here - kFallbackStackBudget : 0;
}

std::expected<peg::ParseTree, ParseError> parse_with(std::string_view text, ParseStrategy strategy) {
  auto result = guarded_run(text, [](peg::Parser& p) { return grammar::query(p); }, true, strategy);
  if (!result) return std::unexpected(std::move(result.error()));
  return std::move(result->tree);
}

}  // namespace detail

}  // namespace zelk::parser
