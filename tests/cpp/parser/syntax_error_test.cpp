// The syntax-error report: position, shown line, marker and message.
#include <gtest/gtest.h>

#include "parser/syntax_error.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

TEST(SyntaxError, EmptyTextReport) {
  auto tree = parse("");
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message, " --> 1:1\n  |\n1 | \n  | ^---\n  |\n  = expected statement");
  EXPECT_EQ(tree.error().span, (Span{0, 0}));
  // Only blanks and comments: the failure is at the end, after them.
  EXPECT_EQ(error_of(" /* c */ \n// d"), " --> 2:5\n  |\n2 | // d\n  |     ^---\n  |\n  = expected statement");
  EXPECT_EQ(error_summary("HELLO"), "expected statement");
  EXPECT_EQ(error_position("HELLO"), "1:1");
}

TEST(SyntaxError, SecondStatementAndSemicolons) {
  auto tree = parse("RETURN 1; RETURN 2");
  ASSERT_FALSE(tree);
  EXPECT_EQ(tree.error().message,
            " --> 1:11\n  |\n1 | RETURN 1; RETURN 2\n  |           ^---\n  |\n  = expected EOI");
  EXPECT_EQ(tree.error().span, (Span{0, 18}));
  EXPECT_EQ(tree.error().display(),
            "parse error at 0..18:  --> 1:11\n  |\n1 | RETURN 1; RETURN 2\n  |           ^---\n  |\n"
            "  = expected EOI");
  EXPECT_EQ(error_position("MATCH (n) RETURN n;;"), "1:20");
  EXPECT_EQ(error_summary("MATCH (n) RETURN n;;"), "expected EOI");
  EXPECT_TRUE(parse("RETURN 1;").has_value());
}

TEST(SyntaxError, ExpectedRulesInRuleOrderWithoutRepeats) {
  EXPECT_EQ(error_summary("RETURN a != b"),
            "expected EOI, node_label_set, comparison_tail, postfix_op, add, sub, mul, div, modulo, pow, LIMIT, "
            "ORDER, SKIP, UNION, AND, AS, OR, or XOR");
  EXPECT_EQ(error_summary("MATCH (n) RETURN"), "expected projection_body");
  EXPECT_EQ(error_summary("DETACH n"), "expected DELETE");
  // A level that tried two or more rules at the failure stands for them; a
  // level that tried one lets that one stand.
  EXPECT_EQ(error_summary("RETURN [1, 2,]"), "expected not_expression");
}

TEST(SyntaxError, UnexpectedRulesFromNegativeLookahead) {
  EXPECT_EQ(error_summary("DROP INDEX FOR"), "unexpected FOR");
  EXPECT_EQ(error_summary("DROP CONSTRAINT if exists"), "unexpected IF");
  EXPECT_EQ(error_position("CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE"), "1:19");
  // CREATE CONSTRAINT also reads as CREATE of a pattern with a path variable.
  EXPECT_EQ(error_summary("CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE"), "unexpected FOR; expected eq");
}

TEST(SyntaxError, MessageForms) {
  const std::vector<Rule> none;
  const std::vector<Rule> one{Rule::EOI};
  const std::vector<Rule> two{Rule::EOI, Rule::UNION};
  const std::vector<Rule> three{Rule::EOI, Rule::ORDER, Rule::UNION};
  EXPECT_EQ(syntax_error_message(none, none), "unknown parsing error");
  EXPECT_EQ(syntax_error_message(one, none), "expected EOI");
  EXPECT_EQ(syntax_error_message(two, none), "expected EOI or UNION");
  EXPECT_EQ(syntax_error_message(three, none), "expected EOI, ORDER, or UNION");
  EXPECT_EQ(syntax_error_message(none, two), "unexpected EOI or UNION");
  EXPECT_EQ(syntax_error_message(one, two), "unexpected EOI or UNION; expected EOI");
}

TEST(SyntaxError, LinesAndColumns) {
  // A CR LF pair is one line break; a lone CR is a column.
  EXPECT_EQ(error_position("RETURN 1\r\nRETURN 2"), "2:1");
  EXPECT_EQ(error_of("RETURN 1;\r\nRETURN 2"), " --> 2:1\n  |\n2 | RETURN 2\n  | ^---\n  |\n  = expected EOI");
  EXPECT_EQ(error_position("RETURN 1\rRETURN 2"), "1:10");
  EXPECT_EQ(error_position("RETURN 1\n\r\nRETURN 2"), "3:1");
  // The line shown loses its line break.
  EXPECT_EQ(error_of("RETURN 1 RETURN\r\n2"),
            " --> 1:10\n  |\n1 | RETURN 1 RETURN\n  |          ^---\n  |\n  = expected EOI, comparison_tail, "
            "postfix_op, add, sub, mul, div, modulo, pow, LIMIT, ORDER, SKIP, UNION, AND, AS, OR, or XOR");
  // A multi-byte character counts one column; a tab stays a tab in the marker.
  EXPECT_EQ(error_position("RETURN '\xC3\xA9' x"), "1:12");
  EXPECT_TRUE(error_of("RETURN\t'\xC3\xA9' x").starts_with(" --> 1:12\n  |\n1 | RETURN\t'\xC3\xA9' x\n  |       \t    ^---\n"));
  // At the end of the text the column is just past the last character.
  EXPECT_EQ(error_position("MATCH (n)\nRETURN n +"), "2:11");
}

TEST(SyntaxError, LongLineNumbersWidenTheGutter) {
  std::string text;
  for (int i = 0; i < 11; ++i) text += "// line\n";
  text += "RETURN 1 1";
  EXPECT_TRUE(error_of(text).starts_with("  --> 12:10\n   |\n12 | RETURN 1 1\n   |          ^---\n   |\n"));
  EXPECT_EQ(error_of(text).substr(error_of(text).rfind('\n') + 1, 5), "   = ");
}

TEST(SyntaxError, ShownLineAtALineBreak) {
  // Failing at a line break shows CR and LF as visible symbols.
  EXPECT_EQ(render_syntax_error("ab\r\ncd", 2, "m"), " --> 1:3\n  |\n1 | ab\u240D\u240A\n  |   ^---\n  |\n  = m");
  EXPECT_EQ(render_syntax_error("ab\ncd", 3, "m"), " --> 2:1\n  |\n2 | cd\n  | ^---\n  |\n  = m");
  // The last byte of the text: the shown line runs to the end.
  EXPECT_EQ(render_syntax_error("ab\ncd\n", 5, "m"), " --> 2:3\n  |\n2 | cd\u240A\n  |   ^---\n  |\n  = m");
  EXPECT_EQ(line_column("a\xC3\xA9\tb", 5).column, 5u);
}

}  // namespace
}  // namespace zelk::parser::testing
