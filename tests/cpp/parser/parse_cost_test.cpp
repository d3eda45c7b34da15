// What a parse costs, measured as the bytes parse_query allocates (counted
// on the calling thread): linear in the text, for statements that parse and
// for syntax errors alike.
//
// Syntax errors under many unclosed brackets: the grammar reads several
// constructs twice from the same position and remembers their results; the
// expected rules of a failed parse must not pile up with every replay, or
// the error report of a 30-byte statement costs gigabytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "parser/parse.hpp"
#include "parser/parse_query.hpp"
#include "replaced_new.hpp"

namespace {

// Bytes requested through operator new on this thread while counting.
thread_local bool t_counting = false;
thread_local std::size_t t_allocated = 0;

}  // namespace

void zelk::test::on_allocation(std::size_t size) {
  if (t_counting) t_allocated += size;
}

namespace zelk::parser::testing {
namespace {

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Measured {
  std::expected<ast::Document, ParseError> result;
  std::size_t allocated = 0;
};

Measured measure(const std::string& text) {
  t_allocated = 0;
  t_counting = true;
  auto result = parse_query(text);
  t_counting = false;
  return {std::move(result), t_allocated};
}

// A generous linear bound: a failed parse runs the grammar twice and keeps
// every node and remembered result of both runs, a few kilobytes per byte
// of such text at most. Piling up the expected rules doubled the work with
// every bracket, past any such bound by 25 levels.
std::size_t linear_bound(const std::string& text) { return (64u << 10) + 4096 * text.size(); }

// The last line of a syntax-error report.
std::string expectation(const ParseError& error) { return error.message.substr(error.message.rfind('\n') + 1); }

TEST(UnclosedNesting, FoundReproducersFailQuickly) {
  if (!zelk::test::replaced_new::kReplaced) GTEST_SKIP() << zelk::test::replaced_new::kNotReplaced;
  struct Case {
    std::string text;
    const char* first_line;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"RETURN" + repeat("(", 25), " --> 1:32", "  = expected not_expression"},
      {repeat("CALL{", 12), " --> 1:61", "  = expected single_query"},
      {repeat("CALL{", 13), " --> 1:66", "  = expected single_query"},
      {"RETURN " + repeat("a[", 28), " --> 1:64", "  = expected not_expression or slice_dots"},
      {"RETURN " + repeat("[x IN", 28), " --> 1:148", "  = expected not_expression or unary_expression"},
      {"ReTURN+ST++ELS((RINGCASM+++ELS((((((((E+((((((((EA+RRTA+RRT((((((E+L+T+A+RRT", " --> 1:77",
       "  = expected node_label_set, comparison_tail, postfix_op, add, sub, mul, div, modulo, pow, AND, AS, OR, "
       "or XOR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Measured m = measure(c.text);
    ASSERT_FALSE(m.result.has_value());
    EXPECT_EQ(m.result.error().message.substr(0, m.result.error().message.find('\n')), c.first_line);
    EXPECT_EQ(expectation(m.result.error()), c.expected);
    EXPECT_EQ(m.result.error().span, (Span{0, c.text.size()}));
    EXPECT_LE(m.allocated, linear_bound(c.text));
  }
}

TEST(UnclosedNesting, EveryBracketKindStaysLinear) {
  if (!zelk::test::replaced_new::kReplaced) GTEST_SKIP() << zelk::test::replaced_new::kNotReplaced;
  // Each opening form of the grammar, left open 25, 100 and 1000 times,
  // after RETURN and (for the clause-level ones) alone.
  const std::vector<std::string> openers = {
      "(", "[", "{a: ", "{", "a[", "a[1..", "f(", "CAST(", "TRY_CAST(", "(x AS ", "[x IN ", "[(", "[(a {p: ",
      "any(x IN ", "reduce(a = 0, x IN ", "CASE WHEN ", "CASE x WHEN ", "n{k: ", "EXISTS { ", "COUNT { ",
      "x::LIST<", "-[", "shortestPath(", "CALL{", "CALL { ", "CALL { MATCH (", "FOREACH (x IN l | "};
  const std::vector<std::string> heads = {"RETURN ", "", "MATCH (a)", "MATCH (a) WHERE "};
  for (int depth : {25, 100, 1000}) {
    for (const std::string& head : heads) {
      for (const std::string& opener : openers) {
        const std::string text = head + repeat(opener, depth);
        SCOPED_TRACE(text.substr(0, 60));
        const Measured m = measure(text);
        ASSERT_FALSE(m.result.has_value());
        // A syntax error, or (where the thread's stack is smaller than the
        // depth limit needs, as in sanitizer builds) the nesting refusal.
        const std::string& message = m.result.error().message;
        EXPECT_TRUE(message.starts_with(" --> 1:") || message.starts_with("statement nested too deeply"))
            << message.substr(0, 200);
        EXPECT_LE(m.allocated, linear_bound(text));
      }
    }
  }
}

TEST(UnclosedNesting, MixedBracketsStayLinear) {
  if (!zelk::test::replaced_new::kReplaced) GTEST_SKIP() << zelk::test::replaced_new::kNotReplaced;
  // Random mixtures of the openers with stray words and operators between
  // them, as a fuzzer finds them.
  const std::vector<std::string_view> pieces = {"(", "[", "{", "a[", "[x IN", "CALL{", "f(", "CAST(", "x",
                                                "+", "E", "RRT", "ELS", "AS", ",", ":", "..", "|", " "};
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 300; ++i) {
    std::string text = next() % 2 ? "RETURN " : "ReTURN+";
    const int length = 20 + static_cast<int>(next() % 60);
    for (int k = 0; k < length; ++k) text += pieces[next() % pieces.size()];
    SCOPED_TRACE(text);
    const Measured m = measure(text);
    EXPECT_LE(m.allocated, linear_bound(text));
  }
}

TEST(FlatStatements, AllocateAFewHundredBytesPerByte) {
  if (!zelk::test::replaced_new::kReplaced) GTEST_SKIP() << zelk::test::replaced_new::kNotReplaced;
  // Long statements of one repeated element, parsed and, without their last
  // character, failed: the parse tree, the remembered results, the second
  // run of a failure and the syntax tree, a few hundred bytes per byte of
  // text (up to about 600 today), whatever the length.
  const int n = 20000;
  const std::vector<std::string> texts = {
      "RETURN [" + repeat("1, ", n) + "1]",
      "RETURN 1" + repeat(" + 1", n),
      "MATCH (a)" + repeat("-->()", n) + " RETURN a",
      "RETURN {" + repeat("a: 1, ", n) + "b: 2}",
      "RETURN a" + repeat(".b", n),
      "RETURN " + repeat("-", n) + "1",
      "RETURN CASE " + repeat("WHEN x THEN 1 ", n) + "END",
      "RETURN f(" + repeat("x, ", n) + "y)",
      "MATCH " + repeat("(a), ", n) + "(b) RETURN a ORDER BY " + repeat("a, ", n) + "b",
      "CREATE (a {" + repeat("k: 'v', ", n) + "z: 1}) SET " + repeat("a.p = 1, ", n) + "a.q = 2",
  };
  for (const std::string& text : texts) {
    for (const bool cut : {false, true}) {
      const std::string statement = cut ? text.substr(0, text.size() - 1) : text;
      SCOPED_TRACE(statement.substr(0, 40));
      const Measured m = measure(statement);
      EXPECT_EQ(m.result.has_value(), !cut);
      EXPECT_LE(m.allocated, 1024 * statement.size());
    }
  }
}

}  // namespace
}  // namespace zelk::parser::testing
