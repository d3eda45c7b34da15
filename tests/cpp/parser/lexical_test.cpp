// Whitespace, comments, names, keywords, tokens, literals and parameters.
#include <gtest/gtest.h>

#include "parser_test_support.hpp"

namespace zelk::parser::testing {
namespace {

// Runs single grammar rules and whole statements against short texts and checks what they accept.
// Tables of cases go through expect_matches, which applies one rule at the start of a text and
// compares the part it took. A rule may stop before the end of its input, so a matched prefix
// counts as success there, whereas parse refuses a statement with text left over. Tests that care
// about node kinds read the tree from parse_rule or parse.
struct MatchCase {
  Rule rule;
  const char* text;
  // A shorter string than the text means the rule matched a prefix and left the rest, as "_x1"
  // does for "_x1 y".
  const char* matched;  // nullptr: the rule does not match
};

void expect_matches(const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    // The trace names the rule and the text in each failure below, since the rows of a table share
    // the same check lines.
    SCOPED_TRACE(std::string(peg::rule_name(c.rule)) + " on [" + c.text + "]");
    const auto got = matched_text(c.rule, c.text);
    if (c.matched == nullptr) {
      EXPECT_FALSE(got.has_value()) << "matched [" << got.value_or("") << "]";
    } else {
      // ASSERT leaves this helper at once, so the optional is not read when empty. The remaining
      // rows of that table are then not run, but the calling test goes on after the call.
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.matched);
    }
  }
}

TEST(Lexical, CommentsAndWhitespace) {
  // A block comment ends at its first "*/"; a nested "/*" is plain text.
  EXPECT_TRUE(parse("RETURN /* a /* b */ 1").has_value());
  EXPECT_FALSE(parse("RETURN /* a /* b */ 1 */").has_value());
  // An unterminated block comment is not a comment: "/" is read as a
  // division whose operand fails at the "*".
  EXPECT_EQ(error_position("RETURN 1 /* open"), "1:11");
  // A line comment may end the input; a CR before its LF belongs to it.
  EXPECT_TRUE(parse("RETURN 1 // done").has_value());
  EXPECT_TRUE(parse("RETURN // c\r\n 1").has_value());
  // Two hyphens are two minus signs, not a comment.
  auto tree = parse("RETURN 1 -- 2");
  ASSERT_TRUE(tree);
  // The first hyphen is the binary operator and the second opens the right operand, so the text
  // means 1 - (-2).
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::add_expression)), "atom sub unary_expression");
  // The number sign begins no comment; only blank, TAB, CR and LF are blanks.
  EXPECT_FALSE(parse("RETURN 1 # c").has_value());
  EXPECT_FALSE(parse("RETURN\u00A01").has_value());
  EXPECT_FALSE(parse("RETURN\f1").has_value());
  EXPECT_TRUE(parse("\t\r\n RETURN\t1\r\n").has_value());
}

TEST(Lexical, Names) {
  // A name starts with an ASCII letter or underscore; digits and "$" may follow but not lead.
  // Other bytes end it, so "ab\xC3\xA9" yields "ab". The literal "\xC3\xA9" "a" is split because a
  // hex escape in C++ takes as many hex digits as follow, and the "a" would become part of it.
  expect_matches({
      {Rule::unescaped_symbolic_name, "a$b", "a$b"},
      {Rule::unescaped_symbolic_name, "_x1 y", "_x1"},
      {Rule::unescaped_symbolic_name, "RETURN", "RETURN"},
      {Rule::unescaped_symbolic_name, "1a", nullptr},
      {Rule::unescaped_symbolic_name, "$a", nullptr},
      {Rule::unescaped_symbolic_name, "\xC3\xA9" "a", nullptr},
      {Rule::unescaped_symbolic_name, "ab\xC3\xA9", "ab"},
      {Rule::escaped_symbolic_name, "`a name` x", "`a name`"},
      {Rule::escaped_symbolic_name, "``", "``"},
      {Rule::escaped_symbolic_name, "`line\nfeed \xC3\xA9`", "`line\nfeed \xC3\xA9`"},
      {Rule::escaped_symbolic_name, "`open", nullptr},
      {Rule::symbolic_name, "count", "count"},
      {Rule::symbolic_name, "null", "null"},
  });
  // Keywords are names: the child is the unescaped name, never a keyword.
  for (const char* word : {"count", "MATCH", "null"}) {
    auto m = parse_rule(Rule::symbolic_name, word);
    ASSERT_TRUE(m);
    EXPECT_EQ(child_rules(m->tree.root()), "unescaped_symbolic_name");
  }
  // schema_name adds one level above symbolic_name, and a keyword passes through it as an ordinary
  // name too.
  auto m = parse_rule(Rule::schema_name, "MATCH");
  ASSERT_TRUE(m);
  EXPECT_EQ(child_rules(m->tree.root()), "symbolic_name");
}

TEST(Lexical, KeywordsMatchWholeWordsInAnyCase) {
  // A keyword fails when a letter, digit, "_" or "$" follows, so ALL does not match the start of
  // "allShortestPaths" and IN does not match "INT". A dot ends the word, which is why NODE matches
  // in "node.labels". The dotted LABELS_FN is a single token and allows no blanks around its dot.
  expect_matches({
      {Rule::MATCH, "match", "match"},
      {Rule::MATCH, "Match", "Match"},
      {Rule::MATCH, "mAtCh", "mAtCh"},
      {Rule::MATCH, "MATCHES", nullptr},
      {Rule::MATCH, "MATCH_", nullptr},
      {Rule::MATCH, "MATCH$", nullptr},
      {Rule::MATCH, "MATCH(", "MATCH"},
      {Rule::MATCH, "MATCH\n", "MATCH"},
      {Rule::MATCH, "MATCH\xC3\xA9", "MATCH"},
      {Rule::ORDER, "ORDER_1", nullptr},
      {Rule::RETURN, "RETURN$x", nullptr},
      {Rule::REDUCE, "Reduce(", "Reduce"},
      {Rule::ANY_, "any(", "any"},
      {Rule::ANY_T, "ANY", "ANY"},
      {Rule::NODE, "node.labels", "node"},
      {Rule::LABELS_FN, "node.labels(n)", "node.labels"},
      {Rule::LABELS_FN, "NODE.LABELS", "NODE.LABELS"},
      {Rule::LABELS_FN, "node . labels", nullptr},
      {Rule::TYPE_FN, "Edge.Type(r)", "Edge.Type"},
      {Rule::SHORTEST_PATH, "shortestpath(", "shortestpath"},
      {Rule::SHORTEST_PATH, "SHORTESTPATH", "SHORTESTPATH"},
      {Rule::SHORTEST_PATH, "shortest_path", nullptr},
      {Rule::SHORTEST_PATH, "shortestPaths", nullptr},
      {Rule::ALL_SHORTEST_PATHS, "allShortestPaths(", "allShortestPaths"},
      {Rule::ALL, "allShortestPaths", nullptr},
      {Rule::TRY_CAST, "TRY_CAST(", "TRY_CAST"},
      {Rule::TRY_CAST, "TRY CAST", nullptr},
      {Rule::DROP_KW, "drop index", "drop"},
      {Rule::ASC, "ASCENDING", nullptr},
      {Rule::IN, "INDEX", nullptr},
      {Rule::IN, "INT", nullptr},
      {Rule::INT, "INT8", nullptr},
      {Rule::INTEGER, "INTEGER64", nullptr},
      {Rule::FLOAT, "FLOAT32", nullptr},
      {Rule::CONSTRAINT, "CONSTRAINTS", nullptr},
      {Rule::END, "ENDS", nullptr},
  });
}

TEST(Lexical, TwoWordTypeKeywords) {
  // Between the two words at least one blank, TAB, CR or LF is required, and the matched text
  // keeps them as written. A comment does not count as such a gap, and the whole-word rule still
  // holds after the second word, so "LOCAL TIMEZONE" fails.
  expect_matches({
      {Rule::LOCAL_DATETIME, "LOCAL DATETIME", "LOCAL DATETIME"},
      {Rule::LOCAL_DATETIME, "local datetime)", "local datetime"},
      {Rule::LOCAL_TIME, "LOCAL\t\r\nTIME", "LOCAL\t\r\nTIME"},
      {Rule::ZONED_TIME, "ZONED   TIME", "ZONED   TIME"},
      {Rule::ZONED_DATETIME, "zoned\nDateTime", "zoned\nDateTime"},
      {Rule::LOCAL_DATETIME, "LOCALDATETIME", nullptr},
      {Rule::LOCAL_TIME, "LOCAL/*c*/TIME", nullptr},
      {Rule::LOCAL_TIME, "LOCAL\fTIME", nullptr},
      {Rule::LOCAL_TIME, "LOCAL\u00A0TIME", nullptr},
      {Rule::LOCAL_TIME, "LOCAL TIMEZONE", nullptr},
      {Rule::LOCAL_TIME, "LOCAL DATETIME", nullptr},
      {Rule::LOCAL_DATETIME, "LOCAL TIME", nullptr},
  });
  // In a cast the two-word keyword is one type, blanks included.
  auto tree = parse("RETURN CAST(t AS LOCAL  TIME)");
  ASSERT_TRUE(tree);
  Node named = *find_rule(tree->root(), Rule::literal_named_type);
  EXPECT_EQ(child_rules(named), "LOCAL_TIME");
  // Both blanks are still there: a node's text is the stretch of input it covers, so code that
  // compares type names has to normalise the gap itself.
  EXPECT_EQ(named.child(0).text(), "LOCAL  TIME");
  // With a comment between the words LOCAL is a name and TIME is left over.
  EXPECT_FALSE(parse("RETURN CAST(t AS LOCAL/*c*/TIME)").has_value());
}

TEST(Lexical, KeywordNodesKeepInputLetters) {
  auto tree = parse("mAtCh (n) ReTuRn n");
  ASSERT_TRUE(tree);
  Node match = *find_rule(tree->root(), Rule::MATCH);
  EXPECT_EQ(match.text(), "mAtCh");
  // A keyword is a leaf; its letters are available through text() and nowhere below it.
  EXPECT_FALSE(match.has_children());
}

TEST(Lexical, Tokens) {
  // Each token takes its own length and leaves the rest: "**" gives one STAR, and "..." gives the
  // first two dots.
  expect_matches({
      {Rule::ne, "<>", "<>"},
      {Rule::le, "<=", "<="},
      {Rule::double_colon, "::x", "::"},
      {Rule::plus_eq, "+=", "+="},
      {Rule::STAR, "**", "*"},
      {Rule::slice_dots, "...", ".."},
  });
  // Every dash form works on either side of a relationship; "--" is two dashes.
  for (const char* rel : {"(a)--(b)", "(a)\u2010\u2013(b)", "(a)\u2014\u2212>(b)", "(a)<-\u2013(b)",
                          "(a)\u2013[r]\u2014>(b)"}) {
    EXPECT_TRUE(parse(std::string("MATCH ") + rel + " RETURN a").has_value()) << rel;
  }
}

TEST(Lexical, NumberLiterals) {
  struct NumberCase {
    const char* text;
    Rule kind;  // innermost rule
    const char* matched;
  };
  // Where the longer form fails, the rule falls back to a shorter one. "1e+5" gives 1 because an
  // exponent takes no plus sign, "5." gives 5 because a fraction needs a digit, and "08" gives 0
  // because 8 is not an octal digit. In "0x1e5" the e is a hex digit, so the whole text is one hex
  // integer.
  const std::vector<NumberCase> cases = {
      {"1e5", Rule::exponent_decimal_real, "1e5"},
      {"1E5", Rule::exponent_decimal_real, "1E5"},
      {"1e-5", Rule::exponent_decimal_real, "1e-5"},
      {".5e3", Rule::exponent_decimal_real, ".5e3"},
      {"1.5e3", Rule::exponent_decimal_real, "1.5e3"},
      {"0e5", Rule::exponent_decimal_real, "0e5"},
      {"1e+5", Rule::decimal_integer, "1"},
      {".5", Rule::regular_decimal_real, ".5"},
      {"5.", Rule::decimal_integer, "5"},
      {"1.e5", Rule::decimal_integer, "1"},
      {"1.5.2", Rule::regular_decimal_real, "1.5"},
      {"0", Rule::decimal_integer, "0"},
      {"123", Rule::decimal_integer, "123"},
      {"0x0", Rule::hex_integer, "0x0"},
      {"0xFF", Rule::hex_integer, "0xFF"},
      {"0xff", Rule::hex_integer, "0xff"},
      {"0x1e5", Rule::hex_integer, "0x1e5"},
      {"0xG", Rule::decimal_integer, "0"},
      {"0X1F", Rule::decimal_integer, "0"},
      {"017", Rule::octal_integer, "017"},
      {"00", Rule::octal_integer, "00"},
      {"08", Rule::decimal_integer, "0"},
      {"12abc", Rule::decimal_integer, "12"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto m = parse_rule(Rule::number_literal, c.text);
    ASSERT_TRUE(m);
    // The end is the offset just past the match: for "12abc" it is 2, and the first two characters
    // are "12".
    EXPECT_EQ(std::string(c.text).substr(0, m->end), c.matched);
    // number_literal wraps the specific kind in further nodes, so the first child is followed down
    // to the leaf, whose rule tells how the number was read.
    Node inner = m->tree.root();
    while (inner.has_children()) inner = inner.child(0);
    EXPECT_EQ(inner.rule(), c.kind);
  }
  // The minus sign belongs to the unary expression around a number, not to the literal.
  EXPECT_FALSE(parse_rule(Rule::number_literal, "-1").has_value());
  // In a statement the leftover of "08" is a syntax error at the 8.
  EXPECT_EQ(error_position("RETURN 08"), "1:9");
}

TEST(Lexical, StringLiterals) {
  expect_matches({
      {Rule::string_double, R"("a\"b" x)", R"("a\"b")"},
      {Rule::string_double, R"("a\\" x")", R"("a\\")"},
      {Rule::string_double, R"("\")", nullptr},
      {Rule::string_double, R"("\u0041\'")", R"("\u0041\'")"},
      {Rule::string_double, "\"two\nlines\"", "\"two\nlines\""},
      {Rule::string_double, "\"open", nullptr},
      {Rule::string_single, R"('it\'s' x)", R"('it\'s')"},
      {Rule::string_single, R"('a\"' x)", R"('a\"')"},
      {Rule::string_single, "'\xC3\xA9'", "'\xC3\xA9'"},
  });
}

TEST(Lexical, MapsListsBooleansNullAndParameters) {
  // Maps and lists take no trailing comma, and map keys are names, not strings. A parameter allows
  // a blank after its "$". In "$01" the number stops after the leading zero, so "$0" is matched.
  expect_matches({
      {Rule::map_literal, "{a: 1, b: 2}", "{a: 1, b: 2}"},
      {Rule::map_literal, "{ }", "{ }"},
      {Rule::map_literal, "{match: 1, `x y`: 2}", "{match: 1, `x y`: 2}"},
      {Rule::map_literal, "{a: 1,}", nullptr},
      {Rule::map_literal, "{'a': 1}", nullptr},
      {Rule::list_literal, "[1, 2, 3]", "[1, 2, 3]"},
      {Rule::list_literal, "[ ]", "[ ]"},
      {Rule::list_literal, "[[1], [2, [3]]]", "[[1], [2, [3]]]"},
      {Rule::list_literal, "[1, 2,]", nullptr},
      {Rule::parameter, "$x", "$x"},
      {Rule::parameter, "$ x", "$ x"},
      {Rule::parameter, "$0", "$0"},
      {Rule::parameter, "$`a b`", "$`a b`"},
      {Rule::parameter, "$01", "$0"},
      {Rule::parameter, "$", nullptr},
      {Rule::literal, "TRUE", "TRUE"},
      {Rule::literal, "true", "true"},
      {Rule::literal, "False", "False"},
      {Rule::literal, "null", "null"},
      {Rule::null_literal, "nullable", nullptr},
      {Rule::boolean_literal, "trueish", nullptr},
  });
  auto m = parse_rule(Rule::map_literal, "{a: 1, b: x}");
  ASSERT_TRUE(m);
  // Keys and values alternate as siblings with no node for a pair; braces, colons and commas leave
  // none either. Readers must therefore take the children two at a time.
  EXPECT_EQ(child_rules(m->tree.root()), "property_key_name expression property_key_name expression");
  m = parse_rule(Rule::parameter, "$0");
  ASSERT_TRUE(m);
  EXPECT_EQ(child_rules(m->tree.root()), "decimal_integer");
  // As an operand, true, false and null are literals, not variables.
  auto tree = parse("RETURN null");
  ASSERT_TRUE(tree);
  EXPECT_EQ(child_rules(*find_rule(tree->root(), Rule::atom)), "literal");
}

TEST(Lexical, KeywordsServeAsNames) {
  // Keywords serve here as variable, label, relationship type, property key and alias at once.
  EXPECT_TRUE(parse("MATCH (count:match)-[order:ORDER]->(n) RETURN count.order AS return").has_value());
  EXPECT_TRUE(parse("MATCH (n) RETURN n.count, n.match, n.order").has_value());
  // FOR and IF cannot name an index unless backquoted.
  EXPECT_FALSE(parse("CREATE INDEX for FOR (n:L) ON (n.p)").has_value());
  // An unquoted name here would be ambiguous with the start of the clause that may follow an
  // unnamed index.
  EXPECT_FALSE(parse("CREATE INDEX if FOR (n:L) ON (n.p)").has_value());
  EXPECT_TRUE(parse("CREATE INDEX `for` FOR (n:L) ON (n.p)").has_value());
  EXPECT_TRUE(parse("CREATE INDEX `if` FOR (n:L) ON (n.p)").has_value());
  // Whitespace and comments between keywords are the caller's.
  EXPECT_TRUE(parse("CREATE CONSTRAINT c FOR (n:L) REQUIRE n.p IS /* a */ NODE\n// b\nKEY").has_value());
}

}  // namespace
}  // namespace zelk::parser::testing
