// Literal and name lowering: numbers, strings, lists, maps, comprehensions,
// list predicates, reduce, parameters and names.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lower_expr_support.hpp"

namespace zelk::parser::testing {
namespace {

// Checks how expression source text becomes syntax tree nodes, and which message and position come
// back when it cannot. Many tables run text through lowered, which gives one string, either a
// compact rendering of the node or "error: " with a message and a half-open byte range, so good
// and bad input can share a table. Where that rendering hides something, such as an exact double,
// a span or a shared list value, the tests take the node from lower_text and inspect it.
// Hand-built trees, used mainly in the last test, bypass the parser to reach malformed shapes. The
// tests share no state and can run in any order.
struct Case {
  const char* text;
  const char* expected;
};

// The limit is the signed 64-bit maximum, 2^63 - 1, in all three bases. In octal that is 21
// sevens, 63 bits, and a 1 followed by 21 zeros is 2^63, one too many. Hex digits that would fit
// an unsigned 64-bit value are refused too, not wrapped to a negative number. A leading zero
// selects octal, so 010 is 8.
TEST(LowerExprLiterals, Integers) {
  const std::vector<Case> cases = {
      {"9223372036854775807", "9223372036854775807"},
      {"0x7fffffffffffffff", "9223372036854775807"},
      {"0777777777777777777777", "9223372036854775807"},
      {"010", "8"},
      {"0", "0"},
      {"00", "0"},
      {"0x1F", "31"},
      {"0x1f", "31"},
      {"0xAbC", "2748"},
      {"9223372036854775808", "error: invalid decimal integer @0..19"},
      {"99999999999999999999999", "error: invalid decimal integer @0..23"},
      {"0x8000000000000000", "error: invalid hex integer @0..18"},
      {"0xffffffffffffffff", "error: invalid hex integer @0..18"},
      {"01000000000000000000000", "error: invalid octal integer @0..23"},
      {"[1, 0x10000000000000000]", "error: invalid hex integer @4..23"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed source text tells which
  // row failed.
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
}

TEST(LowerExprLiterals, Floats) {
  // An ASSERT cannot be used here because it needs a function that returns void. On failure the
  // lambda records the mismatch and returns -1.0, a value no row expects, so the outer comparison
  // fails as well.
  auto value = [](std::string_view text) {
    auto e = lower_text(text);
    EXPECT_TRUE(e && e->is<ast::Expr::Float>()) << text;
    return e && e->is<ast::Expr::Float>() ? std::get<ast::Expr::Float>(e->node).value : -1.0;
  };
  // EXPECT_EQ compares doubles exactly, with no tolerance. The conversion must therefore pick the
  // same nearest double as the C++ literal on the right, even for the 31-digit row, where most of
  // the digits lie beyond double precision.
  EXPECT_EQ(value("1.5e-3"), 1.5e-3);
  EXPECT_EQ(value("1e10"), 1e10);
  EXPECT_EQ(value(".5"), 0.5);
  EXPECT_EQ(value(".5E2"), 50.0);
  EXPECT_EQ(value("0.1"), 0.1);
  EXPECT_EQ(value("3.141592653589793238462643383279"), 3.141592653589793);
  // The largest finite double must not spill over to infinity, and the two rows after it are
  // subnormals that must not be flushed to zero. 4.9e-324 is a rounded form of about 4.94e-324,
  // the smallest positive double.
  EXPECT_EQ(value("1.7976931348623157e308"), std::numeric_limits<double>::max());
  EXPECT_EQ(value("4.9e-324"), std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(value("1e-310"), 1e-310);
  // Past the range: infinity above, zero below the smallest subnormal.
  EXPECT_EQ(value("1e400"), std::numeric_limits<double>::infinity());
  // The text differs from the accepted maximum only in its last digit, 9 instead of 7. That puts
  // it past the halfway point to the next step, about 1.79769313486231581e308, so it rounds to
  // infinity and not back to the maximum.
  EXPECT_EQ(value("1.7976931348623159e308"), std::numeric_limits<double>::infinity());
  // The exponent itself is too large for a 64-bit integer, yet the result must still be infinity
  // and not an error or a wrapped exponent.
  EXPECT_EQ(value("123456789.0e99999999999999999999"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(value("1e-400"), 0.0);
  // Half of the smallest subnormal is about 2.47e-324. 2e-324 lies below that and rounds to zero,
  // whereas 4.9e-324 above rounds to the subnormal.
  EXPECT_EQ(value("2e-324"), 0.0);
  // The exponent alone would still be in subnormal range. The zeros after the point bring the
  // value down to 1e-326, so magnitude has to be judged from mantissa and exponent together.
  EXPECT_EQ(value("0.000001e-320"), 0.0);
  // A zero mantissa stays zero whatever the exponent. Deciding by the large positive exponent
  // alone would give infinity.
  EXPECT_EQ(value("0e999999"), 0.0);
  EXPECT_EQ(lower_text("1.5")->span(), (Span{0, 3}));
}

// The rendering puts single quotes around the decoded value and does not escape it again. That is
// why 'it\'s' and "it\'s" both appear as 'it's', and why a written pair of backslashes shows up as
// one. A raw line break inside the quotes is kept as part of the value.
TEST(LowerExprLiterals, Strings) {
  const std::vector<Case> cases = {
      {R"('it\'s')", "'it's'"},
      {R"("it\'s")", "'it's'"},
      {R"("say \"hi\"")", "'say \"hi\"'"},
      {R"('say \"hi\"')", "'say \"hi\"'"},
      {R"('\\')", "'\\'"},
      {R"("\\")", "'\\'"},
      {R"('a\\b')", "'a\\b'"},
      {R"('^\\d+$')", "'^\\d+$'"},
      {R"('')", "''"},
      {R"("")", "''"},
      {"'line\nbreak'", "'line\nbreak'"},
      {"'é'", "'é'"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
  // The source is a raw literal holding backslash and letter pairs, while the expected text holds
  // the real control characters.
  EXPECT_EQ(lowered(R"('\t\n\r')"), "'\t\n\r'");
  // The span covers the quotes but not the blanks around the literal. Here two blanks push it to
  // 2..6, and in the next check a trailing blank leaves it at 0..4.
  EXPECT_EQ(lower_text("  'ab'")->span(), (Span{2, 6}));
  EXPECT_EQ(lower_text("'ab' ")->span(), (Span{0, 4}));
}

// Every escape of the language, in both kinds of quotes, decodes to its
// character; \u and \U to the UTF-8 of their code point.
TEST(LowerExprLiterals, StringEscapesDecode) {
  struct Escape {
    const char* written;  // between the quotes
    std::string decoded;
  };
  const std::vector<Escape> escapes = {
      {R"(\\)", "\\"},
      {R"(\')", "'"},
      {R"(\")", "\""},
      {R"(\b)", "\b"},
      {R"(\f)", "\f"},
      {R"(\n)", "\n"},
      {R"(\r)", "\r"},
      {R"(\t)", "\t"},
      {R"(\u0041)", "A"},
      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\u00E9)", "\xC3\xA9"},
      {R"(Ren\u00e9e)", "Ren\xC3\xA9" "e"},
      {R"(\u20AC)", "\xE2\x82\xAC"},
      {R"(\uFFFF)", "\xEF\xBF\xBF"},
      {R"(\u0000)", std::string(1, '\0')},
      {R"(\U00000041)", "A"},
      {R"(\U0001F600)", "\xF0\x9F\x98\x80"},
      {R"(\U0010FFFF)", "\xF4\x8F\xBF\xBF"},
      {R"(\u00e9\u00e9)", "\xC3\xA9\xC3\xA9"},
      {R"(\u004100)", "A00"},  // four digits, then plain text
      {R"(a\`b)", "a`b"},
      {R"(\`\`)", "``"},
      // A high surrogate right before a low one: the two halves of one
      // character, in either form of the escape.
      {R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\uD800\uDC00)", "\xF0\x90\x80\x80"},
      {R"(\uDBFF\uDFFF)", "\xF4\x8F\xBF\xBF"},
      {R"(\U0000D83D\U0000DE00)", "\xF0\x9F\x98\x80"},
      {R"(\uD83D\U0000DE00)", "\xF0\x9F\x98\x80"},
      {R"(x\uD83D\uDE00\uD83D\uDE01y)", "x\xF0\x9F\x98\x80\xF0\x9F\x98\x81y"},
  };
  for (const Escape& e : escapes) {
    for (const char quote : {'\'', '"'}) {
      // The conversion to std::string matters: adding a char to a const char* would move the
      // pointer instead of joining text.
      const std::string text = quote + std::string(e.written) + quote;
      auto lowered_expr = lower_text(text);
      // The assertion ends the test before std::get, which would throw if the node held another
      // alternative.
      ASSERT_TRUE(lowered_expr && lowered_expr->is<ast::Expr::String>()) << text;
      EXPECT_EQ(std::get<ast::Expr::String>(lowered_expr->node).value, e.decoded) << text;
    }
  }
}

// Any other escape is refused with the span of the escape as written: the
// backslash is never dropped silently.
TEST(LowerExprLiterals, UnknownAndMalformedEscapesAreRefusedWhereTheyStand) {
  // After C++ unescaping the message shows two backslashes, the form a user has to type.
  const std::string hint = " (a backslash is written \\\\)";
  const std::string u4 = ": \\u takes 4 hexadecimal digits";
  const std::string u8 = ": \\U takes 8 hexadecimal digits";
  struct Bad {
    const char* written;  // between the quotes, which stand at 0 and at the end
    std::string error;
  };
  const std::vector<Bad> cases = {
      {R"(a\qb)", "invalid escape sequence \\q" + hint + " @2..4"},
      {R"(^\d+$)", "invalid escape sequence \\d" + hint + " @2..4"},
      {R"(\x41)", "invalid escape sequence \\x" + hint + " @1..3"},
      {R"(\0)", "invalid escape sequence \\0" + hint + " @1..3"},
      {R"(\/)", "invalid escape sequence \\/" + hint + " @1..3"},
      {R"(\a)", "invalid escape sequence \\a" + hint + " @1..3"},
      {R"(\v)", "invalid escape sequence \\v" + hint + " @1..3"},
      {R"(\ )", "invalid escape sequence \\ " + hint + " @1..3"},
      {"é\\ü", "invalid escape sequence \\ü" + hint + " @3..6"},
      {R"(ok\n\s)", "invalid escape sequence \\s" + hint + " @5..7"},
      {R"(\u)", "invalid escape sequence \\u" + u4 + " @1..3"},
      {R"(\u12)", "invalid escape sequence \\u12" + u4 + " @1..5"},
      {R"(\u12g4)", "invalid escape sequence \\u12g" + u4 + " @1..6"},
      {R"(\u00é9)", "invalid escape sequence \\u00é" + u4 + " @1..7"},
      {R"(\U0001F60)", "invalid escape sequence \\U0001F60" + u8 + " @1..10"},
      {R"(\U1F600)", "invalid escape sequence \\U1F600" + u8 + " @1..8"},
      {R"(\uD800)", "invalid escape sequence \\uD800: a surrogate is not a character @1..7"},
      {R"(\udfff)", "invalid escape sequence \\udfff: a surrogate is not a character @1..7"},
      {R"(\U0000D800)", "invalid escape sequence \\U0000D800: a surrogate is not a character @1..11"},
      {R"(\uD83D)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83Dx)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uDE00\uD83D)", "invalid escape sequence \\uDE00: a surrogate is not a character @1..7"},
      {R"(\uD83D\uD83D)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83D\u0041)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83D\n)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83D\\uDE00)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83D \uDE00)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\uD83D\uDE0)", "invalid escape sequence \\uD83D: a surrogate is not a character @1..7"},
      {R"(\U00110000)", "invalid escape sequence \\U00110000: past the last code point U+10FFFF @1..11"},
      {R"(\UFFFFFFFF)", "invalid escape sequence \\UFFFFFFFF: past the last code point U+10FFFF @1..11"},
  };
  for (const Bad& c : cases) {
    for (const char quote : {'\'', '"'}) {
      const std::string text = quote + std::string(c.written) + quote;
      // Only the first bad escape is reported, so each row expects a single message, the same
      // under both quote styles because the quotes have equal width.
      EXPECT_EQ(lowered(text), "error: " + c.error) << text;
    }
  }
  // Inside a larger statement the span is the escape's own.
  EXPECT_EQ(lowered(R"([1, 'x\d'])"), "error: invalid escape sequence \\d" + hint + " @6..8");
}

// In the rendering an underscore stands for a missing WHERE or mapping, which keeps [x IN l]
// distinct from [x IN l | x]. Keywords such as TRUE match in any case, but map keys keep their
// spelling, and reserved words are allowed there. A repeated key is not merged: {a: 1, a: 2} keeps
// both entries in order.
TEST(LowerExprLiterals, ScalarsListsAndMaps) {
  const std::vector<Case> cases = {
      {"true", "true"},
      {"TRUE", "true"},
      {"False", "false"},
      {"null", "null"},
      {"NULL", "null"},
      {"[]", "[]"},
      {"[1, 2, 3]", "[1, 2, 3]"},
      {"[[1], [], ['a', null]]", "[[1], [], ['a', null]]"},
      {"[x IN l]", "[x IN l WHERE _ | _]"},
      {"[x IN l | x * 2]", "[x IN l WHERE _ | Mul(x, 2)]"},
      {"[x IN l WHERE x > 1]", "[x IN l WHERE Gt(x, 1) | _]"},
      {"[x IN l WHERE x > 1 | x]", "[x IN l WHERE Gt(x, 1) | x]"},
      {"{}", "{}"},
      {"{a: 1, a: 2}", "{a: 1, a: 2}"},
      {"{match: 1, RETURN: 2}", "{match: 1, RETURN: 2}"},
      {"{`my key`: 1}", "{my key: 1}"},
      {"{a: {b: [1]}}", "{a: {b: [1]}}"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
  // Brackets and braces belong to the span.
  EXPECT_EQ(lower_text("[1, 2]")->span(), (Span{0, 6}));
  EXPECT_EQ(lower_text("{a: 1}")->span(), (Span{0, 6}));
  EXPECT_EQ(lower_text("[x IN l]")->span(), (Span{0, 8}));
  EXPECT_EQ(lower_text("true")->span(), (Span{0, 4}));
  EXPECT_EQ(lower_text("null")->span(), (Span{0, 4}));
}

// A list whose items are all written constants is one shared value with no
// node per item; any other item (a name, a parameter, an operator, a nested
// list or map) keeps the items as nodes. An empty list stays as it is.
TEST(LowerExprLiterals, ListsOfConstantsAreOneValue) {
  struct Form {
    const char* text;
    // Tells whether the list is expected to hold the shared value, that is, whether its constant
    // pointer is set.
    bool constant;
    std::size_t size;
  };
  // A minus sign directly before a number still counts as a constant, even with a blank between
  // them, but -(1) does not. The sign has to be taken together with the digits:
  // 9223372036854775808 alone is out of range, as the Integers test shows, while
  // -9223372036854775808 is the smallest 64-bit integer and is accepted.
  const std::vector<Form> forms = {
      {"[1]", true, 1},
      {"[1, -2, 3.5, 'a', true, false, null]", true, 7},
      {"[-9223372036854775808, 0.0]", true, 2},
      {"[]", false, 0},
      {"[1, x]", false, 2},
      {"[1, $p]", false, 2},
      {"[1, 1 + 1]", false, 2},
      {"[1, [2]]", false, 2},
      {"[1, {a: 2}]", false, 2},
      {"[-1.5, - 0.5, 2]", true, 3},
      {"[-(1)]", false, 1},
  };
  for (const Form& f : forms) {
    auto e = lower_text(f.text);
    ASSERT_TRUE(e.has_value()) << f.text;
    const auto* list = e->get_if<ast::Expr::List>();
    ASSERT_NE(list, nullptr) << f.text;
    EXPECT_EQ(list->constant != nullptr, f.constant) << f.text;
    // size() must give the item count in both forms, so callers can use it without knowing which
    // one they hold.
    EXPECT_EQ(list->size(), f.size) << f.text;
    if (f.constant) {
      // In the constant form the items vector is empty. Code that walks items alone would take [1]
      // for an empty list, so it has to look at constant as well.
      EXPECT_TRUE(list->items.empty()) << f.text;
    }
  }
  // Items before the first one that is no constant are nodes with their
  // own spans, as written.
  auto mixed = lower_text("[1, 'a', x, 2]");
  ASSERT_TRUE(mixed.has_value());
  EXPECT_EQ(sexpr(*mixed), "[1, 'a', x, 2]");
  const auto& items = mixed->get_if<ast::Expr::List>()->items;
  // The size is asserted first because indexing a vector past its end is undefined.
  ASSERT_EQ(items.size(), 4U);
  // 1 and 'a' would qualify as constants on their own, but the name x makes the whole list keep
  // nodes, and so does the 2 behind it. Each literal then needs its own span for later messages.
  EXPECT_EQ(items[0].span(), (Span{1, 2}));
  EXPECT_EQ(items[1].span(), (Span{4, 7}));
  EXPECT_EQ(items[3].span(), (Span{12, 13}));
  // The first bad item gives the error, before or after a non-constant.
  EXPECT_EQ(lowered("[1, 99999999999999999999, x]"), lowered("[x, 99999999999999999999, 1]"));
  // The number begins at byte 7 in both texts, and at byte 4 in the pair above. The results can
  // therefore be compared whole, range included, although one list starts with a constant and the
  // other with a name.
  EXPECT_EQ(lowered("[1, x, 99999999999999999999]"), lowered("[x, 1, 99999999999999999999]"));
  // Nested lists of constants are each one value; the outer keeps its items.
  auto nested = lower_text("[[1, 2], ['a']]");
  ASSERT_TRUE(nested.has_value());
  for (const ast::Expr& item : nested->get_if<ast::Expr::List>()->items) {
    EXPECT_NE(item.get_if<ast::Expr::List>()->constant, nullptr);
  }
  // Copies share the value; the debug text shows it.
  const ast::Expr copy = *lower_text("[1, 'a', null]");
  const ast::Expr again = copy;
  // This compares the two pointers, not the contents, so a deep copy would fail here even with
  // equal items.
  EXPECT_EQ(copy.get_if<ast::Expr::List>()->constant, again.get_if<ast::Expr::List>()->constant);
  EXPECT_EQ(ast::debug_text(again),
            "ConstantList([Integer(1), String(\"a\"), Null], Span { start: 0, end: 14 })");
}

TEST(LowerExprLiterals, ListPredicatesAndReduce) {
  // The four predicate names and REDUCE match in any case. A backquoted name loses its quotes in
  // the rendering, so `a b` appears as a b both where it is declared and where it is used.
  const std::vector<Case> cases = {
      {"ANY(x IN [1,2] WHERE x > 1)", "Any(x IN [1, 2] WHERE Gt(x, 1))"},
      {"all(x IN l WHERE x)", "All(x IN l WHERE x)"},
      {"none(x IN l WHERE x)", "None(x IN l WHERE x)"},
      {"Single(x IN l WHERE x)", "Single(x IN l WHERE x)"},
      {"reduce(s = 0, x IN [1,2,3] | s + x)", "Reduce(s = 0, x IN [1, 2, 3] | Add(s, x))"},
      {"REDUCE(`a b` = '', c IN l | `a b` + c)", "Reduce(a b = '', c IN l | Add(a b, c))"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;

  auto reduce = lower_text("reduce(s = 0, x IN l | s)");
  ASSERT_TRUE(reduce);
  const auto& r = std::get<ast::Expr::Reduce>(reduce->node);
  // The accumulator and the loop variable carry the span of their own name, s at 7..8 and x at
  // 14..15, while the node spans the text from the keyword to the closing parenthesis.
  EXPECT_EQ(r.accumulator, (ast::Variable{"s", Span{7, 8}}));
  EXPECT_EQ(r.variable, (ast::Variable{"x", Span{14, 15}}));
  EXPECT_EQ(r.span, (Span{0, 25}));
}

TEST(LowerExprLiterals, ParametersAreNamedByTheNameAlone) {
  // Blanks, line breaks and comments may stand between the dollar sign and the name, and none of
  // them enters the name. Digits alone are a valid name and stay text: $0 is named 0.
  const std::vector<Case> cases = {
      {"$p", "$p"},
      {"$ p", "$p"},
      {"$/*c*/p", "$p"},
      {"$\n// c\n p", "$p"},
      {"$`p`", "$p"},
      {"$`a b`", "$a b"},
      {"$0", "$0"},
      {"$ 12", "$12"},
      {"$Person", "$Person"},
      {"$count", "$count"},
  };
  for (const Case& c : cases) EXPECT_EQ(lowered(c.text), c.expected) << c.text;
  // The span runs from the dollar sign to the end of the name, so the blank between them is
  // included.
  EXPECT_EQ(lower_text("$ p")->span(), (Span{0, 3}));
}

TEST(LowerExprLiterals, Names) {
  // Parsing starts at the name rule, so no surrounding expression is needed. The lambda returns
  // either the name or the error text as one string, which makes a failed comparison show the
  // reason.
  auto schema = [](std::string_view text) {
    auto m = parse_rule(Rule::property_key_name, text);
    EXPECT_TRUE(m) << text;
    auto name = lower_schema_name(m->tree.root());
    return name ? *name : error_of_lowering(name);
  };
  EXPECT_EQ(schema("Person"), "Person");
  EXPECT_EQ(schema("RETURN"), "RETURN");
  EXPECT_EQ(schema("Match"), "Match");
  EXPECT_EQ(schema("`my key`"), "my key");
  // An empty pair of backquotes is accepted and gives an empty name, so an empty string here does
  // not signal failure.
  EXPECT_EQ(schema("``"), "");

  auto variable = [](std::string_view text) {
    auto m = parse_rule(Rule::variable, text);
    EXPECT_TRUE(m) << text;
    return lower_variable(m->tree.root());
  };
  // The stored name has three characters, but the span 0..5 also covers the two backquotes.
  EXPECT_EQ(*variable("`a b`"), (ast::Variable{"a b", Span{0, 5}}));
  EXPECT_EQ(*variable("nAme_1$"), (ast::Variable{"nAme_1$", Span{0, 7}}));
  EXPECT_EQ(*variable("count"), (ast::Variable{"count", Span{0, 5}}));
  EXPECT_EQ(lowered("`a b`"), "a b");

  auto parts = [](std::string_view text) {
    auto m = parse_rule(Rule::function_name, text);
    EXPECT_TRUE(m) << text;
    auto names = lower_name_parts(m->tree.root());
    std::string out;
    // The angle brackets make the boundaries visible: a part with a blank, as in <b c>, cannot be
    // mistaken for two parts.
    for (const std::string& part : names.value()) out += "<" + part + ">";
    return out;
  };
  EXPECT_EQ(parts("list.sort"), "<list><sort>");
  EXPECT_EQ(parts("a.`b c`.d"), "<a><b c><d>");
  EXPECT_EQ(parts("count"), "<count>");
  // Blanks around the dot separate tokens and belong to neither part.
  EXPECT_EQ(parts("A . B"), "<A><B>");
}

TEST(LowerExprLiterals, PatternComprehensions) {
  auto m = parse_rule(Rule::pattern_element, "(a)");
  ASSERT_TRUE(m);
  auto element = lower_pattern_element(m->tree.root());
  // A trial lowering decides whether the test can run. Only a message containing "is not
  // available" skips it; with another error the test goes on, so a real failure is not hidden as a
  // skip.
  if (!element && element.error().message.find("is not available") != std::string::npos) {
    GTEST_SKIP() << "needs the pattern lowering";
  }
  EXPECT_EQ(lowered("[(a)-->(b) | b.name]"), "PatternComprehension(_ | Prop(b, name))");
  EXPECT_EQ(lowered("[(a)-->(b) WHERE b.x | 1]"), "PatternComprehension(Prop(b, x) | 1)");
  EXPECT_EQ(lower_text("[(a)-->(b) | b]")->span(), (Span{0, 15}));
  // The malformed shape the grammar never gives: a pattern without mapping.
  HandTree tree("(a)", "literal(list_literal@0-3(pattern_comprehension(pattern_element(node_pattern(variable("
                       "symbolic_name(unescaped_symbolic_name@1-2)))))))");
  // The pattern is present but the mapping is not, and the error takes the range of the enclosing
  // list literal, 0..3.
  EXPECT_EQ(error_of_lowering(lower_expression(tree.root())), "expected map expression after | @0..3");
}

// ---- malformed trees ----

struct TreeCase {
  // The tree in text form: a rule name, an optional @start-end byte range into the source, then
  // the children in parentheses separated by blanks.
  const char* shape;
  const char* error;  // "{message} @{start}..{end}", or the lowered rendering
};

// These are macros so that the compiler can join them with the neighbouring string literals in the
// table. X is a null literal, which renders the same whatever the source says, and so can fill any
// operand slot. XE wraps it in an expression node. V names the first source byte, which renders as
// C.
#define X "literal(null_literal)"
#define XE "expression(" X ")"
#define V "variable(symbolic_name(unescaped_symbolic_name@0-1))"

TEST(LowerExprLiterals, MalformedTreeErrors) {
  // Many groups add one child per row, so each row reports the next part that is absent. A missing
  // child is reported at the range of an enclosing node, a child of the wrong kind at its own
  // range. Some rows lower successfully and show what is tolerated: a stray comma in a list is
  // skipped, the last key before a map value wins, and boolean text that is not true becomes
  // false. Number rows slice unsuitable text, such as 08 at 7..9, where 8 is no octal digit.
  const std::vector<TreeCase> cases = {
      {"literal(comma@1-2)", "expected literal, got comma @1..2"},
      {"literal(number_literal@1-2)", "expected inner rule @1..2"},
      {"literal(number_literal(comma@1-2))", "expected literal, got comma @1..2"},
      {"literal(number_literal(integer_literal@1-2))", "expected inner rule @1..2"},
      {"literal(number_literal(integer_literal(comma@1-2)))", "expected integer_literal, got comma @1..2"},
      {"literal(number_literal(integer_literal(hex_integer@0-2)))", "invalid hex integer @0..2"},
      {"literal(number_literal(integer_literal(octal_integer@0-1)))", "invalid octal integer @0..1"},
      {"literal(number_literal(integer_literal(octal_integer@7-9)))", "invalid octal integer @7..9"},
      {"literal(number_literal(integer_literal(decimal_integer@3-3)))", "invalid decimal integer @3..3"},
      {"literal(number_literal(integer_literal(decimal_integer@2-4)))", "invalid decimal integer @2..4"},
      {"literal(number_literal(double_literal@2-4))", "invalid float @2..4"},
      {"literal(number_literal(double_literal@5-5))", "invalid float @5..5"},
      {"literal(string_literal@1-3)", "expected inner rule @1..3"},
      {"literal(string_literal@10-14(string_single@10-14))", "invalid escape @10..14"},
      {"literal(boolean_literal@0-2)", "false"},
      // Lists and comprehensions.
      {"literal(list_literal@0-9(comma " XE "))", "[null]"},
      {"literal(list_literal@0-9(list_comprehension " XE "))", "invalid list literal @0..9"},
      {"literal(list_literal@0-9(pattern_comprehension comma))", "invalid list literal @0..9"},
      {"literal(list_literal@0-9(list_comprehension))", "expected variable @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V ")))", "expected IN @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V " WHERE)))", "expected IN @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V " IN)))", "expected list expression @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V " IN " X " WHERE)))", "expected filter expression @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V " IN " X " pipe)))", "expected map expression @0..9"},
      {"literal(list_literal@0-9(list_comprehension(" V " IN " X " pipe " X " WHERE " X " comma " XE ")))",
       "[C IN null WHERE null | null]"},
      {"literal(list_literal@0-9(pattern_comprehension))", "expected pattern in comprehension @0..9"},
      {"literal(list_literal@0-9(pattern_comprehension(" XE ")))", "expected pattern in comprehension @0..9"},
      {"literal(list_literal@0-9(pattern_comprehension(WHERE)))", "expected WHERE expression @0..9"},
      // Maps.
      {"literal(map_literal@0-6(" XE "))", "expected map key @0..6"},
      {"literal(map_literal@0-6(property_key_name(schema_name(symbolic_name(unescaped_symbolic_name@0-1))) " XE " "
       XE "))",
       "expected map key @0..6"},
      {"literal(map_literal(property_key_name(schema_name(reserved_word@0-4)) property_key_name(schema_name("
       "symbolic_name(unescaped_symbolic_name@0-1))) comma " XE "))",
       "{C: null}"},
      {"literal(map_literal(property_key_name@2-3 " XE "))", "expected inner rule @2..3"},
      {"literal(map_literal(property_key_name(schema_name(comma@2-3)) " XE "))",
       "expected schema_name, got comma @2..3"},
      // List predicates.
      {"list_predicate@0-9", "expected list predicate kind @0..9"},
      {"list_predicate@0-9(comma)", "expected ANY/ALL/NONE/SINGLE @0..9"},
      {"list_predicate@0-9(ANY_)", "expected variable @0..9"},
      {"list_predicate@0-9(ANY_ " V ")", "expected IN @0..9"},
      {"list_predicate@0-9(ANY_ " V " comma " X ")", "expected IN @0..9"},
      {"list_predicate@0-9(ALL " V " IN)", "expected list expression @0..9"},
      {"list_predicate@0-9(NONE " V " IN " X ")", "expected WHERE @0..9"},
      {"list_predicate@0-9(SINGLE " V " IN " X " WHERE)", "expected predicate expression @0..9"},
      {"list_predicate@0-9(SINGLE " V " IN " X " WHERE " X " comma)", "Single(C IN null WHERE null)"},
      {"list_predicate(ANY_ comma@1-2 IN " X " WHERE " X ")", "expected inner rule @1..2"},
      // Reduce.
      {"reduce_expression@0-9", "expected REDUCE @0..9"},
      {"reduce_expression@0-9(comma)", "expected REDUCE @0..9"},
      {"reduce_expression@0-9(REDUCE)", "expected accumulator variable @0..9"},
      {"reduce_expression@0-9(REDUCE " V ")", "expected = @0..9"},
      {"reduce_expression@0-9(REDUCE " V " eq)", "expected init expression @0..9"},
      {"reduce_expression@0-9(REDUCE " V " eq " X ")", "expected variable @0..9"},
      {"reduce_expression@0-9(REDUCE " V " eq " X " " V ")", "expected IN @0..9"},
      {"reduce_expression@0-9(REDUCE " V " eq " X " " V " IN)", "expected list expression @0..9"},
      {"reduce_expression@0-9(REDUCE " V " eq " X " " V " IN " X ")", "expected reduce expression @0..9"},
      // Parameters and names.
      {"parameter@0-2", "expected inner rule @0..2"},
      {"parameter(comma@1-2)", "expected symbolic_name, got comma @1..2"},
      {"parameter(symbolic_name(CAST@0-4))", "expected symbolic_name, got CAST @0..4"},
      {"parameter(symbolic_name(COUNT@0-4))", "$CAST"},
      {"variable@1-2", "expected inner rule @1..2"},
      {"variable(symbolic_name@1-2)", "expected inner rule @1..2"},
      {"variable(symbolic_name(TRY_CAST@0-4))", "expected symbolic_name, got TRY_CAST @0..4"},
      {"variable(symbolic_name(escaped_symbolic_name@10-14))", "b\\"},
      {"variable(unescaped_symbolic_name@0-4)", "CAST"},
  };
  for (const TreeCase& c : cases) {
    // "C" at 0..1, "CAST" at 0..4, "089" at 7..10, "'b\'" at 10..14.
    HandTree tree("CAST 2 089'b\\'", c.shape);
    // The roots are literals, predicates, reduce, parameters or variables directly, so
    // lower_expression has to accept them without an enclosing expression node.
    auto e = lower_expression(tree.root());
    // Unlike lowered, error_of_lowering adds no "error: " prefix, so the expected messages in this
    // table start with the message itself.
    EXPECT_EQ(e ? sexpr(*e) : error_of_lowering(e), c.error) << c.shape;
  }
}

#undef X
#undef XE
#undef V

}  // namespace
}  // namespace zelk::parser::testing
