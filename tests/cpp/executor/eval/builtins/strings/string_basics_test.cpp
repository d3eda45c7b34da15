// Measuring, cutting, padding and stepping strings by characters.
#include <gtest/gtest.h>

#include <limits>

#include "executor/eval/builtins/strings/string_basics.hpp"
#include "executor/eval/builtins/strings/string_case.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

// The é takes two bytes, so this is five characters in six bytes, and a function that counted
// bytes would give different results in the tests below.
const std::string kHello = "h\xC3\xA9llo";  // héllo

TEST(StringBasics, LengthReverseAndCaseCountCharacters) {
  EXPECT_EQ(length(kHello), 5);
  EXPECT_EQ(length(""), 0);
  // Reversal moves whole characters: the two bytes of é keep their order, where reversing byte by
  // byte would leave invalid UTF-8.
  EXPECT_EQ(reverse(kHello), "oll\xC3\xA9h");
  EXPECT_EQ(reverse(""), "");
  // The literal is split before the e because a hex escape takes in the hex digits that follow it,
  // so an e directly after \x9F would become part of the escape.
  EXPECT_EQ(upper("stra\xC3\x9F" "e"), "STRASSE");  // one character more than the input
}

TEST(StringBasics, TrimUsesUnicodeWhiteSpace) {
  const std::string s = "\xE3\x80\x80 \tx y\xC2\xA0\n";  // U+3000, blank, tab ... U+00A0, LF
  EXPECT_EQ(trim(s, TrimSide::Both), "x y");
  EXPECT_EQ(trim(s, TrimSide::Left), "x y\xC2\xA0\n");
  EXPECT_EQ(trim(s, TrimSide::Right), "\xE3\x80\x80 \tx y");
  // The side word is accepted in upper case too, and the dereference relies on that; an unknown
  // word gives an empty optional, as the next line shows.
  EXPECT_EQ(trim("  x  ", *trim_side_from_word("RIGHT")), "  x");
  EXPECT_FALSE(trim_side_from_word("middle").has_value());
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \xE2\x80\xA8\t"));
  EXPECT_FALSE(is_blank(" \xE2\x80\x8B"));  // U+200B is not White_Space
}

TEST(StringBasics, SliceTable) {
  struct Case {
    std::int64_t start;
    std::optional<std::int64_t> len;
    std::string_view want;
  };
  // A negative start is moved to 0 and the length counts from there, so -2 with length 2 gives
  // "he" and not an empty text. A start at or past the end, or a length of zero or less, gives "".
  // In the last row, start plus length would overflow 64 bits if simply added.
  for (const Case& c : {Case{-2, 2, "he"}, Case{1, std::nullopt, "ello"}, Case{1, 0, ""}, Case{1, -5, ""},
                        Case{0, 2, "he"}, Case{4, 10, "o"}, Case{5, 1, ""}, Case{99, std::nullopt, ""},
                        Case{1, std::numeric_limits<std::int64_t>::max(), "ello"}}) {
    EXPECT_EQ(slice("hello", c.start, c.len), c.want) << c.start;
  }
  // Start and length count characters: é and l are two characters but three bytes.
  EXPECT_EQ(slice(kHello, 1, 2), "\xC3\xA9l");
}

TEST(StringBasics, PrefixSuffixAndCharAt) {
  EXPECT_EQ(prefix(kHello, 2), "h\xC3\xA9");
  EXPECT_EQ(prefix(kHello, 0), "");
  // A negative count acts like 0, and one beyond the length returns the whole string; suffix
  // follows the same rule.
  EXPECT_EQ(prefix(kHello, -3), "");
  EXPECT_EQ(prefix(kHello, 50), kHello);
  EXPECT_EQ(suffix(kHello, 4), "\xC3\xA9llo");
  EXPECT_EQ(suffix(kHello, -1), "");
  EXPECT_EQ(suffix(kHello, 50), kHello);
  // Here a negative index counts from the end, unlike the start of slice: with five characters, -1
  // is index 4 and -5 is index 0.
  EXPECT_EQ(char_at(kHello, -1), "o");
  EXPECT_EQ(char_at(kHello, 1), "\xC3\xA9");
  EXPECT_EQ(char_at(kHello, -5), "h");
  EXPECT_FALSE(char_at("abc", -4).has_value());
  EXPECT_FALSE(char_at("abc", 3).has_value());
  // The smallest 64-bit integer has no positive counterpart, so negating the index to check its
  // range would overflow.
  EXPECT_FALSE(char_at("abc", std::numeric_limits<std::int64_t>::min()).has_value());
  EXPECT_EQ(code_at(kHello, 1), 0xE9);
  EXPECT_FALSE(code_at("", 0).has_value());
}

TEST(StringBasics, PadTable) {
  struct Case {
    std::string_view s;
    std::int64_t width;
    std::string_view fill;
    std::string_view side;
    std::optional<std::string_view> want;
  };
  // With "both" the left side gets the smaller half and the fill starts afresh on each side: "ab"
  // to width 5 needs three characters, "x" before and "xy" after. A text already wide enough
  // returns before the side word is looked at, hence "nowhere" passes, while "Left" gives an empty
  // optional.
  for (const Case& c : {Case{"ab", 6, "xy", "both", "xyabxy"}, Case{"ab", 5, "xyz", "both", "xabxy"},
                        Case{"abcdef", 3, "x", "nowhere", "abcdef"}, Case{"ab", 4, "x", "Left", std::nullopt},
                        Case{"7", 3, " ", "left", "  7"}, Case{"7", 3, "0", "right", "700"},
                        Case{"ab", 7, "ab", "left", "ababaab"}, Case{"x", -4, "y", "both", "x"},
                        Case{"\xC3\xA9", 3, "\xE2\x82\xAC", "left", "\xE2\x82\xAC\xE2\x82\xAC\xC3\xA9"}}) {
    auto got = pad(c.s, c.width, c.fill, c.side, "string.pad");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want) << c.s << " " << c.width << " " << c.side;
  }
}

TEST(StringBasics, HugeWidthsAndCountsAreRefusedWithAClearError) {
  const std::string msg = "`string.pad` result would exceed the maximum string size of 1073741824 bytes";
  for (std::int64_t width : {std::int64_t{1} << 31, std::numeric_limits<std::int64_t>::max()}) {
    auto got = pad("a", width, "xyz", "both", "string.pad");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), msg);
  }
  // Under the character bound but over it in bytes: a four-byte fill.
  auto wide = pad("a", std::int64_t{1} << 29, "\xF0\x9F\x98\x80", "left", "string.pad_left");
  // 2^29 - 1 fill characters of four bytes come to almost 2^31 bytes, twice the limit of 2^30,
  // though the width itself is only half of it.
  ASSERT_FALSE(wide.has_value());
  EXPECT_EQ(wide.error(), "`string.pad_left` result would exceed the maximum string size of 1073741824 bytes");

  auto rep = repeat("ab", std::int64_t{1} << 40);
  ASSERT_FALSE(rep.has_value());
  EXPECT_EQ(rep.error(), "`string.repeat` result would exceed the maximum string size of 1073741824 bytes");
  EXPECT_FALSE(repeat("x", std::numeric_limits<std::int64_t>::max()).has_value());
  // An empty text stays empty however often it is repeated, so the size check must look at the
  // product and not at the count alone.
  EXPECT_EQ(repeat("", std::numeric_limits<std::int64_t>::max()), std::string());
}

TEST(StringBasics, RepeatAndByteTests) {
  EXPECT_EQ(repeat("ab", 0), std::string());
  EXPECT_EQ(repeat("ab", 3), std::string("ababab"));
  EXPECT_EQ(repeat("\xC3\xA9", 5)->value(), "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
  EXPECT_TRUE(starts_with("abc", ""));
  EXPECT_TRUE(ends_with("abc", "bc"));
  EXPECT_FALSE(ends_with("abc", "abcd"));
  EXPECT_TRUE(contains("abc", ""));
  EXPECT_FALSE(contains("abc", "ac"));
}

TEST(StringBasics, PrefixEndStepsTheLastCharacter) {
  // The last character is raised by one, which gives an exclusive upper bound: a string that
  // starts with "abc" sorts below "abd".
  EXPECT_EQ(prefix_end("abc"), "abd");
  // U+10FFFF is the highest code point and cannot be raised, so it is dropped and the character
  // before it is raised instead. When no character is left to raise, the result is an empty
  // optional.
  EXPECT_EQ(prefix_end("a\xF4\x8F\xBF\xBF"), "b");            // a + U+10FFFF
  EXPECT_EQ(prefix_end("a\xED\x9F\xBF"), "a\xEE\x80\x80");    // U+D7FF steps over the surrogates
  EXPECT_FALSE(prefix_end("").has_value());
  EXPECT_FALSE(prefix_end("\xF4\x8F\xBF\xBF\xF4\x8F\xBF\xBF").has_value());
}

TEST(StringBasics, HexOfTheTwosComplementPattern) {
  EXPECT_EQ(hex(255), "ff");
  EXPECT_EQ(hex(0), "0");
  // The sign is not written: the 64 bits are read as unsigned, so -1 gives sixteen f digits, while
  // small values get no leading zeros.
  EXPECT_EQ(hex(-1), "ffffffffffffffff");
  EXPECT_EQ(hex(std::numeric_limits<std::int64_t>::min()), "8000000000000000");
}

}  // namespace
}  // namespace zelk::executor::builtins::string_ns
