// A string literal in the parse-tree dump and in the syntax tree's debug
// text: characters that show nothing or join the one before them are
// escaped, visible ones written as they are, alike in both renderings.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lower_expr_support.hpp"

namespace zelk::parser::testing {
namespace {

struct Case {
  std::string_view character;
  std::string_view shown;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"\x01", "\\u{1}"},       {"\x7f", "\\u{7f}"},           {"\u0085", "\\u{85}"},
      {"\u009f", "\\u{9f}"},    {"\u00a0", "\\u{a0}"},         {"\u200b", "\\u{200b}"},
      {"\u202e", "\\u{202e}"},  {"\u2028", "\\u{2028}"},       {"\u0301", "\\u{301}"},
      {"\u00e9", "\u00e9"},     {"\U0001F600", "\U0001F600"}, {"a b", "a b"},
  };
  return all;
}

TEST(LiteralDebugText, ParseTreeDumpAndSyntaxTreeEscapeAlike) {
  for (const Case& c : cases()) {
    const std::string text = "'" + std::string(c.character) + "'";
    auto match = parse_rule(Rule::expression, text);
    ASSERT_TRUE(match) << c.shown;
    // The leaf's text, quotes of the literal included, in the dump.
    EXPECT_NE(match->tree.dump().find("\"'" + std::string(c.shown) + "'\""), std::string::npos)
        << match->tree.dump();
    auto lowered = lower_expression(match->tree.root());
    ASSERT_TRUE(lowered) << c.shown;
    EXPECT_EQ(ast::debug_text(*lowered),
              "String(\"" + std::string(c.shown) + "\", Span { start: 0, end: " + std::to_string(text.size()) +
                  " })");
  }
}

TEST(LiteralDebugText, EscapedInTheSourceIsShownAsTheCharacter) {
  // `\u0085` written as an escape in the literal is the same character.
  auto lowered = lower_text("'a\\u0085b\\u200Bc'");
  ASSERT_TRUE(lowered);
  EXPECT_EQ(ast::debug_text(*lowered), "String(\"a\\u{85}b\\u{200b}c\", Span { start: 0, end: 17 })");
}

}  // namespace
}  // namespace zelk::parser::testing
