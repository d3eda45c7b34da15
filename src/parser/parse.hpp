// The parse entry: recognises one statement of the query language and
// returns its parse tree, or a ParseError.
//
// `parse` is a pure function of its text: it keeps no state between calls,
// shares nothing and takes no lock, so any number of calls may run at once.
//
// Hostile text is bounded: the statement may nest at most kMaxNestingDepth
// levels (each expression, pattern element, type expression, query and
// updating clause opens one), and a parse also stops before it would
// exhaust the calling thread's stack; either way it fails with a
// ParseError at the position where the limit was passed (the message says
// which limit). Parsing time and memory are linear in the text, for a
// statement that parses and for a syntax error alike, however deeply its
// brackets, subscripts and casts nest or are left open: the parse tree
// takes from about 20 bytes per byte of text (patterns) to about 190 (a
// list of small numbers, each a chain of sixteen nodes); a syntax error,
// parsed a second time to record the expected rules, up to about 220.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "parser/errors.hpp"
#include "parser/peg/parse_tree.hpp"
#include "parser/peg/rule.hpp"

namespace zelk::parser {

inline constexpr std::uint32_t kMaxNestingDepth = 3000;

// Applies the rule `query` to the whole text. The tree's root is the
// `query` node; the tree borrows `text`, which must outlive it. A text that
// is not a statement fails with the six-line syntax-error report as the
// message and the span of the whole text.
std::expected<peg::ParseTree, ParseError> parse(std::string_view text);

// What one rule matched at the start of a text.
struct RuleMatch {
  peg::ParseTree tree;  // the root is the rule's node
  std::size_t end = 0;  // where the rule stopped reading
};

// Applies one rule that makes a node of its own at offset 0 of `text`
// (without skipping whitespace first and without requiring the end of the
// text after it). Fails like `parse` when the rule does not match, and
// with "rule {name} makes no node" for a silent rule. For tests and tools.
std::expected<RuleMatch, ParseError> parse_rule(peg::Rule rule, std::string_view text);

// Applies the rule `query` as `parse` does, but lets a single-part query
// also end with a procedure call (`MATCH (m) CALL db.x(m)`), which the
// language does not accept; none when the text does not match even so, or
// when a limit stops the parse. Run only after `parse` failed, to tell such
// a call of a procedure there is none of by its name.
std::optional<peg::ParseTree> parse_with_trailing_call(std::string_view text);

// Whether `text` parses as a statement, or fails only at or past `end`
// (a rewritten part of a failed statement, ending at `end`, stood where it
// fits). `stack_floor` bounds the parses as for the statement's own. For
// the hints of a failed statement.
bool parses_past(std::string_view text, std::size_t end, std::uintptr_t stack_floor);

namespace detail {

// How `parse_with` runs the engine; `parse` uses the defaults. Tests compare
// the results of the strategies, which must be identical.
struct ParseStrategy {
  bool remember = true;         // memoize the rules the grammar re-reads
  bool untracked_first = true;  // record expected rules only in a second run after a failure
};

std::expected<peg::ParseTree, ParseError> parse_with(std::string_view text, ParseStrategy strategy);

// The lowest stack address a parse started from the calling frame may let
// its nested rules reach.
std::uintptr_t stack_floor();

}  // namespace detail

}  // namespace zelk::parser
