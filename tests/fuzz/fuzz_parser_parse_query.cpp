// Fuzz entry: the statement parser, through parse_query, on any bytes.
//
// parse_query must return, never throw or crash, in time and memory linear
// in the text (libFuzzer's -timeout and -rss_limit_mb, the plain driver's
// allocation budget, catch the rest). Its result must be consistent:
// - a syntax error carries the six-line report and the span of the whole
//   text, and is exactly the error of `parse`;
// - any other error has a message and a span inside the text;
// - every way of running the engine (with and without remembered results,
//   recording expected rules in the first run or only after a failed one)
//   gives the same tree or the same error. Without remembered results the
//   work doubles per level of the constructs the grammar reads twice, so
//   those runs are made only for short texts nesting few brackets.
//
// With libFuzzer, tests/fuzz/parser_query.dict holds the language's words:
//   fuzz_parser_parse_query_libfuzzer -dict=tests/fuzz/parser_query.dict -max_len=512
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "parser/parse.hpp"
#include "parser/parse_query.hpp"

namespace {

using zelk::parser::ParseError;
using zelk::parser::peg::Node;
using zelk::parser::peg::ParseTree;

void require(bool condition) {
  if (!condition) std::abort();
}

// Rule, span and child count of every node in pre-order; linear in the tree
// (the indented dump is quadratic in its depth).
std::string fingerprint(const ParseTree& tree) {
  std::string out;
  std::vector<Node> stack{tree.root()};
  while (!stack.empty()) {
    const Node n = stack.back();
    stack.pop_back();
    out += std::to_string(static_cast<int>(n.rule())) + ':' + std::to_string(n.start()) + '-' +
           std::to_string(n.end()) + '/' + std::to_string(n.child_count()) + ';';
    for (std::size_t i = n.child_count(); i > 0; --i) stack.push_back(n.child(i - 1));
  }
  return out;
}

std::string outcome(const std::expected<ParseTree, ParseError>& tree) {
  return tree ? fingerprint(*tree) : tree.error().debug();
}

// A report's first line: as many blanks as the line number has digits, then
// "--> ".
bool is_syntax_error(const ParseError& error) {
  const std::size_t arrow = error.message.find_first_not_of(' ');
  return arrow != 0 && arrow != std::string::npos && error.message.compare(arrow, 4, "--> ") == 0;
}

// The deepest nesting of round, square and curly brackets.
int bracket_depth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  for (const char c : text) {
    if (c == '(' || c == '[' || c == '{') deepest = std::max(deepest, ++depth);
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto document = zelk::parser::parse_query(text);
  auto tree = zelk::parser::parse(text);
  if (!document) {
    const ParseError& error = document.error();
    require(!error.message.empty());
    require(error.span.start <= error.span.end && error.span.end <= size);
    if (!tree) {
      require(error == tree.error());
      if (is_syntax_error(error)) require(error.span.start == 0 && error.span.end == size);
    } else {
      require(!is_syntax_error(error));
    }
  } else {
    require(tree.has_value());
  }

  namespace detail = zelk::parser::detail;
  const std::string reference = outcome(tree);
  require(outcome(detail::parse_with(text, {.remember = true, .untracked_first = false})) == reference);
  if (size <= 128 && bracket_depth(text) <= 2) {
    require(outcome(detail::parse_with(text, {.remember = false, .untracked_first = false})) == reference);
    require(outcome(detail::parse_with(text, {.remember = false, .untracked_first = true})) == reference);
  }
  return 0;
}
