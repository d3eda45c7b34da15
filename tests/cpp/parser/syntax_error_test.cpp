// The syntax-error report: position, shown line, marker and message.
#include <gtest/gtest.h>

#include "parser/syntax_error.hpp"
#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

constexpr std::string_view kConstraintNameHint =
    "; a constraint needs a name, written after CONSTRAINT: `CREATE CONSTRAINT name [IF NOT EXISTS] FOR ...`";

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
  // CREATE CONSTRAINT also reads as CREATE of a pattern with a path variable;
  // the hint says what the grammar wanted.
  EXPECT_EQ(error_summary("CREATE CONSTRAINT FOR (n:L) REQUIRE n.p IS UNIQUE"),
            "unexpected FOR; expected eq" + std::string(kConstraintNameHint));
}

// A CREATE CONSTRAINT without its name is told where the name goes, in
// whatever letter case and spacing it is written; other syntax errors of
// constraint commands keep their messages without the hint.
TEST(SyntaxError, ConstraintWithoutNameHint) {
  const std::string hint(kConstraintNameHint);
  for (const char* text : {"CREATE CONSTRAINT FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "create constraint for (p:Person) require p.email is unique",
                           "CREATE\n  CONSTRAINT\tFOR (p:Person) REQUIRE p.email IS NOT NULL",
                           "CREATE CONSTRAINT FOR ()-[r:R]-() REQUIRE r.k IS UNIQUE",
                           "CREATE CONSTRAINT FOR"}) {
    EXPECT_EQ(error_summary(text), "unexpected FOR; expected eq" + hint) << text;
  }
  for (const char* text : {"CREATE CONSTRAINT IF NOT EXISTS FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "Create Constraint If Not Exists For (p:Person) Require p.email Is Unique"}) {
    EXPECT_EQ(error_summary(text), "unexpected IF; expected eq" + hint) << text;
  }
  const std::vector<std::pair<const char*, const char*>> unhinted = {
      {"CREATE CONSTRAINT c FOR (p:Person) REQUIRE p.email IS UNIQE",
       "expected type_predicate, NOT, UNIQUE, NODE, or RELATIONSHIP"},
      {"DROP CONSTRAINT IF EXISTS c", "unexpected IF"},
      {"DROP CONSTRAINT FOR", "unexpected FOR"},
      {"DROP INDEX FOR", "unexpected FOR"},
  };
  for (const auto& [text, summary] : unhinted) EXPECT_EQ(error_summary(text), summary) << text;
  for (const char* text : {"CREATE CONSTRAINT c IF NOT EXISTS FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "CREATE CONSTRAINT format FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "CREATE CONSTRAINT iffy FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "CREATE CONSTRAINT `FOR` FOR (p:Person) REQUIRE p.email IS UNIQUE",
                           "CREATE CONSTRAINT $name FOR (p:Person) REQUIRE p.email IS UNIQUE"}) {
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

// An index property written without its parentheses (or a full-text one
// without EACH [...]) is shown the form to write; the written forms parse,
// and other errors near ON carry no hint.
TEST(SyntaxError, IndexPropertyWithoutParenthesesHint) {
  const std::vector<std::pair<const char*, const char*>> hinted = {
      {"CREATE VECTOR INDEX m FOR (m:Movie) ON m.embedding OPTIONS {}",
       "expected index_property_spec; the indexed property goes in parentheses: `ON (m.embedding)`"},
      {"create index for (p:P) on\tp.name", "expected index_property_spec; the indexed property goes in parentheses: `ON (p.name)`"},
      {"CREATE INDEX i FOR ()-[r:R]-() ON r.a,r.b",
       "expected index_property_spec; the indexed properties go in parentheses: `ON (r.a,r.b)`"},
      {"CREATE INDEX i FOR (p:P) ON `my p`.`my key`",
       "expected index_property_spec; the indexed property goes in parentheses: `ON (`my p`.`my key`)`"},
      {"CREATE FULLTEXT INDEX f FOR (n:N) ON n.title",
       "expected index_property_spec; the indexed properties go in brackets after EACH: `ON EACH [n.title]`"},
  };
  for (const auto& [text, summary] : hinted) EXPECT_EQ(error_summary(text), summary) << text;
  for (const char* text : {"CREATE INDEX i FOR (p:P) ON p", "CREATE INDEX i FOR (p:P) ON p.", "CREATE INDEX i FOR (p:P) ON 1.5",
                           "CREATE INDEX i FOR (p:P) ON (p.name"}) {
    EXPECT_EQ(error_summary(text).find("parentheses"), std::string::npos) << text;
  }
  for (const char* text : {"CREATE INDEX i FOR (p:P) ON (p.name)", "CREATE INDEX i FOR (p:P) ON (p.a, p.b)",
                           "CREATE FULLTEXT INDEX f FOR (n:N) ON EACH [n.title]"}) {
    EXPECT_TRUE(parse(text).has_value()) << text;
  }
}

// EXPLAIN and PROFILE leading a statement are pointed to the calls that do
// them; the words elsewhere, or as names, are not.
TEST(SyntaxError, ExplainAndProfileHint) {
  const std::string hint =
      "expected statement; EXPLAIN and PROFILE are not part of a statement: call `db.explain(query)` for the plan "
      "without running it, or `db.profile(query)` to run it and get the plan with its per-operator metrics";
  for (const char* text : {"EXPLAIN MATCH (n) RETURN n", "profile RETURN 1", " \n Explain", "/* c */ PROFILE CREATE ()"}) {
    EXPECT_EQ(error_summary(text), hint) << text;
  }
  EXPECT_EQ(error_summary("EXPLAINED RETURN 1"), "expected statement");
  EXPECT_EQ(error_summary("RETURN 1 EXPLAIN").find("db.explain"), std::string::npos);
  EXPECT_TRUE(parse("MATCH (explain) RETURN explain AS profile").has_value());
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

// A pattern written where an expression belongs is read as a parenthesized
// expression and fails inside; the report keeps its expected rules and adds
// the subquery to write instead, showing the pattern as written (blanks
// folded, "..." when long or commented).
std::string pattern_hint(std::string_view shown) {
  return "; a pattern used as a condition must be written `EXISTS { " + std::string(shown) +
         " }`, and counted as `COUNT { " + std::string(shown) + " }`";
}

TEST(SyntaxError, APatternUsedAsAConditionSuggestsASubquery) {
  EXPECT_EQ(error_of("MATCH (a), (b) WHERE NOT (a)-[:KNOWS]->(b) RETURN a"),
            " --> 1:31\n  |\n1 | MATCH (a), (b) WHERE NOT (a)-[:KNOWS]->(b) RETURN a\n"
            "  |                               ^---\n  |\n"
            "  = expected node_pattern, not_expression, or symbolic_name" +
                pattern_hint("(a)-[:KNOWS]->(b)"));
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"MATCH (a) WHERE (a)-[:KNOWS]->() RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE (a)-->() RETURN a", "(a)-->()"},
      {"MATCH (a) WHERE (a)<-[:KNOWS]-(:Person) RETURN a", "(a)<-[:KNOWS]-(:Person)"},
      {"MATCH (a) WHERE (a)-[r:KNOWS*1..2]->(b)-[:LIKES]->(c) RETURN a", "(a)-[r:KNOWS*1..2]->(b)-[:LIKES]->(c)"},
      {"MATCH (a) WHERE (a:Person {name: 'Ada'})-->() RETURN a", "(a:Person {name: 'Ada'})-->()"},
      {"MATCH (a) WHERE NOT ((a)-[:KNOWS]->()) RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE a.x > 1 AND (a)-[:KNOWS]->() RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE a.x > 1 OR NOT (a)-[:KNOWS]->() RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE (a)-[:KNOWS]->() XOR a.x > 1 RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) RETURN (a)-[:KNOWS]->() AS knows", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WITH a, (a)-[:KNOWS]->() AS knows RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WITH a WHERE NOT (a)-[:KNOWS]->() RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) RETURN CASE WHEN (a)-[:KNOWS]->() THEN 1 ELSE 0 END AS k", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE any(x IN [1] WHERE (a)-[:KNOWS]->()) RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE exists((a)-[:KNOWS]->()) RETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) RETURN size((a)-->()) AS n", "(a)-->()"},
      {"MATCH (a) SET a.knows = (a)-[:KNOWS]->()", "(a)-[:KNOWS]->()"},
      {"MATCH (a)\nWHERE NOT (a)\n  -[:KNOWS]->\n  (b)\nRETURN a", "(a) -[:KNOWS]-> (b)"},
      {"MATCH (a) WHERE NOT (a)-[:KNOWS]->(:Person {name: 'a name long enough to be hidden'}) RETURN a", "..."},
      {"MATCH (a) WHERE NOT (a)-[:KNOWS]->() // a comment\nRETURN a", "(a)-[:KNOWS]->()"},
      {"MATCH (a) WHERE NOT (a)-[:KNOWS]->/* a comment */() RETURN a", "..."},
      // Read as arithmetic up to an empty "()": the chain's first node, not
      // that last one, starts the pattern named.
      {"MATCH (n) WHERE (n)-[]-() RETURN n", "(n)-[]-()"},
      {"MATCH (n) WHERE (n)<-[]-() RETURN n", "(n)<-[]-()"},
      {"MATCH (n) WHERE NOT (n)<--() RETURN n", "(n)<--()"},
      {"MATCH (liker) WHERE (liker)--() RETURN liker", "(liker)--()"},
      {"MATCH (a) WHERE (a)--()--(b) RETURN a", "(a)--()--(b)"},
      {"MATCH (a) WHERE (a) -->\n (b) RETURN a", "(a) --> (b)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string summary = error_summary(c.text);
    EXPECT_TRUE(summary.starts_with("expected ") || summary.starts_with("unexpected ")) << summary;
    EXPECT_TRUE(summary.ends_with(pattern_hint(c.shown))) << summary;
    EXPECT_EQ(summary.find(';'), summary.find(pattern_hint(c.shown))) << summary;
  }
  // Errors elsewhere, and errors in a pattern where a pattern belongs, get
  // no hint; and the forms to write, and parenthesized conditions, parse.
  for (const char* text : {"MATCH (p:Person RETURN p", "MATCH (a)-[:KNOWS->(b) RETURN a",
                           "MATCH (a)-->(b) WHERE a.x = RETURN a", "MATCH (a) WHERE (a.x > 1 RETURN a",
                           "CREATE (a)-[:R]->(b) RETURN a,", "MATCH (a) WHERE a.x = 1 (b) RETURN a",
                           "MATCH (a) RETURN a (a)-->(b)", "MATCH (a)-[:R]->(b) (c) RETURN a",
                           "RETURN [(a)-->(b) b]", "MATCH (n) RETURN [p = (n)-->() p] AS l",
                           "RETURN 1 - ()", "MATCH (a) RETURN a.x --()"}) {
    SCOPED_TRACE(text);
    const std::string message = error_of(text);
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("EXISTS {"), std::string::npos) << message;
  }
  for (const char* text : {"MATCH (a) WHERE (a.x > 1) RETURN a", "MATCH (a) WHERE NOT (a.x = 1) RETURN a",
                           "MATCH (a) WHERE (a:Person) RETURN a", "MATCH (a) WHERE NOT (a) IS NULL RETURN a",
                           "MATCH (a) WHERE (a {name: 'Ada'}) IS NOT NULL RETURN a",
                           "MATCH (a) WHERE EXISTS { (a)-[:KNOWS]->() } RETURN a",
                           "MATCH (a) WHERE NOT EXISTS { MATCH (a)-[:KNOWS]->(b) WHERE b.x = 1 } RETURN a",
                           "MATCH (a) RETURN COUNT { (a)-->() } AS n", "MATCH (a) RETURN [(a)-->(b) | b] AS bs",
                           "MATCH (n) RETURN [p = (n)-->() | p] AS l", "MATCH (n) RETURN COUNT { p = (n)-->() } AS c"}) {
    EXPECT_EQ(error_of(text), "") << text;
  }
}

}  // namespace
}  // namespace zelk::parser::testing
