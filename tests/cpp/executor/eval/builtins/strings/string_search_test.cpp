// Plain-text searching, splitting and replacing.
#include <gtest/gtest.h>

#include "executor/eval/builtins/strings/string_search.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

using Pieces = std::vector<std::string_view>;

TEST(StringSearch, FindReportsByteOffsets) {
  EXPECT_EQ(find("h\xC3\xA9llo", "l"), 3);  // the character position would be 2
  EXPECT_EQ(find("abc", "z"), -1);
  EXPECT_EQ(find("abc", ""), 0);
  // Matches do not overlap: after the one at 0 the search goes on at 2, so offset 1 is not
  // reported.
  EXPECT_EQ(find_all("aaaa", "aa"), (std::vector<std::int64_t>{0, 2}));
  // An empty search text is reported once, at the start, and not at each boundary as regex_count
  // does.
  EXPECT_EQ(find_all("abc", ""), (std::vector<std::int64_t>{0}));
  EXPECT_EQ(find_all("abc", "z"), (std::vector<std::int64_t>{}));
}

TEST(StringSearch, CountBeforeAfter) {
  EXPECT_EQ(count("aaaa", "aa"), 2);
  EXPECT_EQ(count("a/b/c", "/"), 2);
  EXPECT_EQ(before("a.b.c", "."), "a");
  // Both functions cut at the first occurrence, so the second dot stays in the result.
  EXPECT_EQ(after("a.b.c", "."), "b.c");
  // An empty or absent separator gives an empty optional; that differs from the last line of this
  // test, where the separator is found at the end and an empty text follows it.
  EXPECT_FALSE(before("a.b.c", "").has_value());
  EXPECT_FALSE(after("a.b.c", "").has_value());
  EXPECT_FALSE(before("abc", "x").has_value());
  EXPECT_EQ(after("abc", "c"), "");
}

TEST(StringSearch, SplitText) {
  // Empty pieces are kept, so three separators give four pieces.
  EXPECT_EQ(split_text("a,,b,", ","), (Pieces{"a", "", "b", ""}));
  EXPECT_EQ(split_text("", ","), (Pieces{""}));
  EXPECT_EQ(split_text("abc", "x"), (Pieces{"abc"}));
  EXPECT_EQ(split_text("a::b", "::"), (Pieces{"a", "b"}));
  EXPECT_EQ(split_chars("a\xC3\xA9" "c"), (Pieces{"a", "\xC3\xA9", "c"}));
  // No characters means no pieces, while split_text returns one empty piece for an empty text.
  EXPECT_EQ(split_chars(""), (Pieces{}));
}

TEST(StringSearch, SplitAnyTakesTheFirstSeparatorInListOrder) {
  EXPECT_EQ(split_any("a-b_c", {"-", "_"}, false), (Pieces{"a", "b", "c"}));
  EXPECT_EQ(split_any("a-b_c", {"-"}, false), (Pieces{"a", "b_c"}));
  // Without separators the flag decides: false returns the text whole, true splits it into
  // characters.
  EXPECT_EQ(split_any("a-b_c", {}, false), (Pieces{"a-b_c"}));
  EXPECT_EQ(split_any("abc", {}, true), (Pieces{"a", "b", "c"}));
  // At offset 0 both separators fit, and "a" wins because it is listed first, although "ab" is
  // longer; "b" is left over.
  EXPECT_EQ(split_any("ab", {"a", "ab"}, false), (Pieces{"", "b"}));
  EXPECT_EQ(split_any("", {"-"}, false), (Pieces{""}));
  // A multi-byte character is stepped over whole.
  EXPECT_EQ(split_any("\xC3\xA9-\xC3\xA9", {"\xA9"}, false), (Pieces{"\xC3\xA9-\xC3\xA9"}));
}

TEST(StringSearch, WordsAreRunsOfNonWhiteSpace) {
  // Leading and trailing white space makes no empty pieces, unlike the separators of split_text.
  EXPECT_EQ(words("  one\ttwo\xE3\x80\x80three \n"), (Pieces{"one", "two", "three"}));
  EXPECT_EQ(words(""), (Pieces{}));
  EXPECT_EQ(words(" \t "), (Pieces{}));
}

TEST(StringSearch, ReplaceTextTable) {
  struct Case {
    std::string_view s, search, repl;
    std::optional<std::int64_t> limit;
    std::string_view want;
  };
  // A limit of 0 replaces nothing and a negative one replaces everything. An empty search text
  // inserts before each character and at the end, so limit 2 on "ab" stops before the final
  // insertion. "$1" has no special meaning here.
  for (const Case& c : {Case{"aaa", "a", "b", 0, "aaa"}, Case{"aaa", "a", "b", -1, "bbb"},
                        Case{"aaa", "a", "b", 2, "bba"}, Case{"aaa", "a", "b", std::nullopt, "bbb"},
                        Case{"ab", "", "-", std::nullopt, "-a-b-"}, Case{"ab", "", "-", 2, "-a-b"},
                        Case{"", "", "-", std::nullopt, "-"}, Case{"x", "x", "$1", std::nullopt, "$1"},
                        Case{"\xC3\xA9\xC3\xA9", "", "|", std::nullopt, "|\xC3\xA9|\xC3\xA9|"}}) {
    auto got = replace_text(c.s, c.search, c.repl, c.limit);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.s << " " << c.search;
  }
}

TEST(StringSearch, ReplaceRefusesAnOversizedResult) {
  const std::string s(1 << 16, 'a');
  const std::string big(1 << 15, 'b');  // 2^16 x 2^15 = 2^31 bytes
  auto got = replace_text(s, "a", big, std::nullopt);
  ASSERT_FALSE(got.has_value());
  // The result would be twice the limit although both inputs are small, so the inputs' own sizes
  // say nothing about whether it fits.
  EXPECT_EQ(got.error(), "`string.replace` result would exceed the maximum string size of 1073741824 bytes");
}

}  // namespace
}  // namespace zelk::executor::builtins::string_ns
