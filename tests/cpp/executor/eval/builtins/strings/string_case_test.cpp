// Case changers, slugs, escaping and URL coding.
#include <gtest/gtest.h>

#include "executor/eval/builtins/strings/string_case.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

TEST(StringCase, Capitalize) {
  // The rest of the word keeps its case, so "wORLD" is not lowered; the flag only decides whether
  // later words are capitalized too.
  EXPECT_EQ(capitalize("hello wORLD", false), "Hello wORLD");
  EXPECT_EQ(capitalize("hello wORLD", true), "Hello WORLD");
  EXPECT_EQ(capitalize("\xC3\x9F" "a", false), "SSa");
  EXPECT_EQ(capitalize("", true), "");
  // White space is copied as it stands, the tab, U+3000 and the double blank included, so the text
  // cannot be rebuilt by joining words with single blanks.
  EXPECT_EQ(capitalize("a\tb\xE3\x80\x80" "c  d", true), "A\tB\xE3\x80\x80" "C  D");
}

TEST(StringCase, CaseWordsSplitAtSeparatorsAndLowerToUpperSteps) {
  using Words = std::vector<std::string_view>;
  // A word starts where an upper-case letter follows a lower-case letter or a digit. Inside the
  // run "JSONV" there is no such step, so "JSONValue" stays whole.
  EXPECT_EQ(case_words("getJSONValue"), (Words{"get", "JSONValue"}));
  EXPECT_EQ(case_words("version2Update"), (Words{"version2", "Update"}));
  EXPECT_EQ(case_words("hello.world"), (Words{"hello.world"}));
  EXPECT_EQ(case_words("  --  "), (Words{}));
  EXPECT_EQ(case_words("a_b-c d\xC2\xA0" "e"), (Words{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(case_words("\xC3\xA9t\xC3\xA9\xC3\x89t\xC3\xA9"), (Words{"\xC3\xA9t\xC3\xA9", "\xC3\x89t\xC3\xA9"}));
}

TEST(StringCase, ChangeCaseModes) {
  struct Case {
    std::string_view s, mode;
    std::optional<std::string_view> want;
  };
  // The first input gives the words hello, World, foo and Bar, and the modes differ in how they
  // case and join them. An unknown mode gives an empty optional, while an input without words
  // gives "". "XMLDataReader" has its only step between a and R.
  for (const Case& c : {Case{"helloWorld_fooBar", "snake", "hello_world_foo_bar"},
                        Case{"helloWorld_fooBar", "camel", "helloWorldFooBar"},
                        Case{"helloWorld_fooBar", "pascal", "HelloWorldFooBar"},
                        Case{"helloWorld_fooBar", "kebab", "hello-world-foo-bar"},
                        Case{"helloWorld_fooBar", "constant", "HELLO_WORLD_FOO_BAR"},
                        Case{"helloWorld_fooBar", "screaming_snake", "HELLO_WORLD_FOO_BAR"},
                        Case{"helloWorld_fooBar", "title", "Hello World Foo Bar"},
                        Case{"helloWorld_fooBar", "upper", std::nullopt},
                        Case{"XMLDataReader", "snake", "xmldata_reader"}, Case{"  --  ", "camel", ""},
                        Case{"STRASSE stra\xC3\x9F" "e", "title", "Strasse Stra\xC3\x9F" "e"},
                        Case{"\xC3\x9F" "x", "pascal", "SSx"}}) {
    EXPECT_EQ(change_case(c.s, c.mode), c.want) << c.s << " " << c.mode;
  }
}

TEST(StringCase, SwapCaseKeepsTheCharacterCount) {
  EXPECT_EQ(swap_case("Hello"), "hELLO");
  // The full upper-case form of ß is "SS"; only its first character is used, which keeps the count
  // at one.
  EXPECT_EQ(swap_case("\xC3\x9F"), "S");
  EXPECT_EQ(swap_case("\xC3\x89t\xC3\xA9 1!"), "\xC3\xA9T\xC3\x89 1!");
}

TEST(StringCase, Slugify) {
  EXPECT_EQ(slugify("  Hello, World!  "), "hello-world");
  // Only ASCII letters and digits survive, and a run of other characters becomes one hyphen, so è
  // is replaced and not reduced to e.
  EXPECT_EQ(slugify("Cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e"), "cr-me-br-l-e");
  EXPECT_EQ(slugify("!!!"), "");
  EXPECT_EQ(slugify("a--B__9"), "a-b-9");
}

TEST(StringCase, Escape) {
  EXPECT_EQ(escape("a\n\"b\\\x01\x7f\xC3\xA9", "json"), "\"a\\n\\\"b\\\\\\u0001\x7f\xC3\xA9\"");
  EXPECT_EQ(escape("\b\f\r\t", "json"), "\"\\b\\f\\r\\t\"");
  EXPECT_EQ(escape("a<b & 'c'\">", "html"), "a&lt;b &amp; &#39;c&#39;&quot;&gt;");
  // Unlike "json", this kind copies the byte 0x01 unescaped, and the single quote needs no escape
  // inside double quotes.
  EXPECT_EQ(escape("l1\n\"q\" it's\t\\\x01", "cypher"), "\"l1\\n\\\"q\\\" it's\\t\\\\\x01\"");
  EXPECT_EQ(escape("x\r", "zelk"), "\"x\\r\"");
  EXPECT_EQ(escape("x", "sql"), std::nullopt);
  EXPECT_EQ(escape("x", ""), std::nullopt);
}

TEST(StringCase, UrlCoding) {
  EXPECT_EQ(url_encode("a b/\xC3\xA9-._~"), "a%20b%2F%C3%A9-._~");
  EXPECT_EQ(url_decode("a%20b%2F%C3%A9"), "a b/\xC3\xA9");
  EXPECT_EQ(url_decode("%c3%a9"), "\xC3\xA9");
  // A percent sign with fewer than two characters after it is kept as text. With two characters
  // that are not both hex digits, as in "%zz1", the result is an empty optional.
  EXPECT_EQ(url_decode("100%"), "100%");
  EXPECT_EQ(url_decode("%4"), "%4");
  EXPECT_EQ(url_decode("a+b"), "a b");
  EXPECT_EQ(url_decode("%zz1"), std::nullopt);
  EXPECT_EQ(url_decode("%4g"), std::nullopt);
  // The byte FF cannot occur in UTF-8, so a well-formed escape can still fail on the decoded text.
  EXPECT_EQ(url_decode("%FF"), std::nullopt);
  EXPECT_EQ(url_decode("%00"), std::string(1, '\0'));
}

}  // namespace
}  // namespace zelk::executor::builtins::string_ns
