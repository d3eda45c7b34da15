// Regular expressions: matching, splitting, capturing, replacing, the
// constructs the engine refuses, and the per-thread cache.
#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "executor/eval/builtins/strings/regex_support.hpp"
#include "executor/eval/builtins/strings/string_regex.hpp"
#include "executor/eval/regex.hpp"

namespace zelk::executor::builtins::string_ns {
namespace {

using Pieces = std::vector<std::string_view>;
// The function name passed in is quoted in the error texts, so the messages expected below depend
// on this value.
constexpr std::string_view kFn = "string.matches";

TEST(StringRegex, SlashDelimitedPatterns) {
  EXPECT_EQ(slash_expression("/a+/"), "a+");
  EXPECT_EQ(slash_expression("//"), "");
  // The opening and the closing slash must be two separate characters, so a lone slash is not a
  // delimited pattern; strip_slashes returns such a text unchanged.
  EXPECT_FALSE(slash_expression("/").has_value());
  EXPECT_FALSE(slash_expression("a/").has_value());
  EXPECT_EQ(strip_slashes("/x/"), "x");
  EXPECT_EQ(strip_slashes("/"), "/");
}

TEST(StringRegex, CountAndMatches) {
  EXPECT_EQ(regex_count("a1b22", "[0-9]+", "string.count"), 2);
  EXPECT_EQ(regex_count("abc", "x*", "string.count"), 4);  // empty matches at every boundary
  // A pattern with a syntax error gives an empty optional inside a successful result. That is
  // different from a construct the engine refuses, which is an error in the outer layer.
  EXPECT_EQ(regex_count("abc", "(", "string.count"), std::nullopt);
  EXPECT_EQ(regex_matches("abc", "b", kFn), true);  // unanchored
  EXPECT_EQ(regex_matches("abc", "^b", kFn), false);
  EXPECT_EQ(regex_matches("abc", "[", kFn), std::nullopt);
  EXPECT_EQ(regex_matches("\xC3\xA9", "^.$", kFn), true);  // one character, two bytes
}

TEST(StringRegex, Split) {
  // A separator at the very end leaves an empty last piece, so one more piece than there are
  // separators comes back.
  EXPECT_EQ(regex_split("a1b2", "[0-9]", "string.split"), (Pieces{"a", "b", ""}));
  EXPECT_EQ(regex_split("a, b,c", ",\\s*", "string.split"), (Pieces{"a", "b", "c"}));
  // The empty pattern matches at four places in "abc", both ends included, which makes five pieces
  // with an empty one at each end. The next line shows that these places lie between characters
  // and never inside one.
  EXPECT_EQ(regex_split("abc", "", "string.split"), (Pieces{"", "a", "b", "c", ""}));
  EXPECT_EQ(regex_split("\xC3\xA9\xC3\xA9", "", "string.split"), (Pieces{"", "\xC3\xA9", "\xC3\xA9", ""}));
  EXPECT_EQ(regex_split("", "x", "string.split"), (Pieces{""}));
  // An empty match right after a match is skipped.
  EXPECT_EQ(regex_split("baaab", "a*", "string.split"), (Pieces{"", "b", "b", ""}));
}

TEST(StringRegex, Groups) {
  using Row = std::vector<std::optional<std::string_view>>;
  auto got = regex_groups("a1 b2", "([a-z])([0-9])", "string.regex_groups");
  // Both layers are checked before the double dereference: the outer one may hold an error, the
  // inner one is empty for an invalid pattern.
  ASSERT_TRUE(got.has_value() && got->has_value());
  // Each row holds the whole match first and then the groups in pattern order.
  EXPECT_EQ(**got, (GroupTexts{Row{"a1", "a", "1"}, Row{"b2", "b", "2"}}));
  got = regex_groups("x", "(a)?x", "string.regex_groups");
  // A group that took no part in the match keeps its place as an empty entry, so the index in the
  // row is still the group number.
  EXPECT_EQ(**got, (GroupTexts{Row{"x", std::nullopt}}));
  got = regex_groups("zzz", "a", "string.regex_groups");
  // A valid pattern that matches nowhere gives an empty list, not an empty optional.
  EXPECT_TRUE((*got)->empty());

  using Named = std::vector<std::pair<std::string_view, std::string_view>>;
  auto named = regex_named_groups("a", "(?P<letter>[a-z])(?P<digit>[0-9])?", "string.regex_groups");
  // By contrast with the numbered rows, a named group that did not take part is left out: "digit"
  // has no entry here.
  EXPECT_EQ(**named, (NamedGroupTexts{Named{{"letter", "a"}}}));
  // (?<name>...) is accepted as well; names come in ascending order.
  named = regex_named_groups("b7", "(?<z>[a-z])(?<a>[0-9])(x)?", "string.regex_groups");
  EXPECT_EQ(**named, (NamedGroupTexts{Named{{"a", "7"}, {"z", "b"}}}));
}

TEST(StringRegex, ReplaceExpandsGroupReferences) {
  struct Case {
    std::string_view s, expr, repl;
    std::optional<std::int64_t> limit;
    std::string_view want;
  };
  // A limit of 0 or below means no limit, whereas replace_text treats 0 as no replacement at all.
  // A reference to a missing or unmatched group expands to nothing. Without braces the name runs
  // as far as it can, so "$1a" is empty but "${1}a" gives "ba". "$$" writes one dollar sign, and a
  // lone "$" or an unclosed "${" is copied.
  for (const Case& c : {Case{"hello world", "(\\w+) (\\w+)", "$2, $1", std::nullopt, "world, hello"},
                        Case{"aaa", "a", "b", 0, "bbb"}, Case{"aaa", "a", "b", -3, "bbb"},
                        Case{"aaa", "a", "b", 2, "bba"}, Case{"ab", "(?P<x>b)", "[${x}${1}$x]", std::nullopt, "a[bbb]"},
                        Case{"ab", "b", "$$-$", std::nullopt, "a$-$"},
                        Case{"ab", "(b)", "${9}$9$nope", std::nullopt, "a"},
                        Case{"ab", "(b)", "$1a", std::nullopt, "a"},  // "$1a" names the group "1a"
                        Case{"ab", "(b)", "${1}a", std::nullopt, "aba"},
                        Case{"ab", "(x)?b", "<$1>", std::nullopt, "a<>"},
                        Case{"ab", "x", "y", std::nullopt, "ab"}, Case{"ab", "", "-", std::nullopt, "-a-b-"},
                        Case{"ab", "b", "${", std::nullopt, "a${"}}) {
    auto got = regex_replace(c.s, c.expr, c.repl, c.limit, "string.replace");
    ASSERT_TRUE(got.has_value() && got->has_value()) << c.expr;
    EXPECT_EQ(**got, c.want) << c.expr << " " << c.repl;
  }
  EXPECT_EQ(regex_replace("ab", "(", "x", std::nullopt, "string.replace"), std::nullopt);
}

TEST(StringRegex, ConstructsTheEngineCannotRunAreErrors) {
  struct Case {
    std::string_view expr, message;
  };
  // An expected message is this prefix, the row's description with the offending piece in
  // backquotes, and a fixed ending, so changing the wording in one place touches all the rows.
  const std::string pre = "regular expression in `string.matches` uses ";
  for (const Case& c : {
           Case{"(a)\\1", "a back-reference (`\\1`)"},
           Case{"(?P<n>a)\\k<n>", "a back-reference (`\\k<n>`)"},
           Case{"(?P<n>a)(?P=n)", "a back-reference (`(?P=`)"},
           Case{"a(?=b)", "a look-ahead assertion (`(?=`)"},
           Case{"a(?!b)", "a look-ahead assertion (`(?!`)"},
           Case{"(?<=a)b", "a look-behind assertion (`(?<=`)"},
           Case{"(?<!a)b", "a look-behind assertion (`(?<!`)"},
           Case{"(?>a+)b", "an atomic group (`(?>`)"},
           Case{"a*+", "a possessive quantifier (`*+`)"},
           Case{"a{2}+", "a possessive quantifier (`{2}+`)"},
           Case{"(a)(?(1)b|c)", "a conditional group (`(?(`)"},
           Case{"(a(?R)?b)", "a recursive or subroutine call (`(?R)`)"},
           Case{"a\\Cb", "the single-byte escape (`\\C`)"},
           Case{"a{1001}", "a repetition count above 1000 (`{1001}`)"},
       }) {
    auto got = regex_matches("ab", c.expr, kFn);
    ASSERT_FALSE(got.has_value()) << c.expr;
    EXPECT_EQ(got.error(), pre + std::string(c.message) + ", which is not supported");
  }
  // The same text inside a class, escaped or quoted is no construct.
  for (std::string_view fine : {"[(?=]", "\\(?=", "\\Q(?=a)\\E", "[\\\\1]", "\\\\1", "a{2}", "x{1,1000}",
                                "\\x{1F600}", "[[:alpha:]]+", "[]a]"}) {
    // Only the outer layer is tested, which shows that the pattern was not refused; whether it
    // matches does not matter. In "\x{1F600}" the braces hold hex digits and not a count, and in
    // "[]a]" the first bracket inside the class is a literal.
    EXPECT_TRUE(regex_matches("ab", fine, kFn).has_value()) << fine;
  }
  // Each count is well below 1000, but nested counts multiply: two levels already make 100 x 100 =
  // 10000 repetitions.
  auto nested = regex_matches("a", "((a{100}){100}){100}", kFn);
  ASSERT_FALSE(nested.has_value());
  EXPECT_EQ(nested.error(), pre + "nested repetitions totalling more than 1000 (`{100}`), which is not supported");
  // A count of 1000 is still allowed, so this passes the check on counts and fails on size: \pL
  // covers the letters of all scripts, and it is repeated a thousand times.
  auto big = regex_matches("a", "\\pL{1000}", kFn);
  ASSERT_FALSE(big.has_value());
  EXPECT_EQ(big.error(), "regular expression in `string.matches` is too large to run");
}

TEST(StringRegex, RandomPatternsNeverBreakTheWalk) {
  // Patterns built from the characters the pattern walk treats specially:
  // each one compiles, is refused with a message, or gives Null, and the
  // functions run on the ones that compile.
  const std::vector<std::string_view> tokens = {"\\", "(", ")", "[", "]", "{", "}", "?", "*", "+", "|", "^", "$",
                                                 ".", "-", ":", "=", "!", "<", ">", ",", "P", "Q", "E", "C", "k",
                                                 "g", "R", "x", "0", "1", "9", "a", "_", "\xC3\xA9"};
  // The fixed seed gives the same patterns in each run. The generator's output is laid down by the
  // C++ standard, and taking remainders avoids the library distributions, whose results may differ
  // between implementations.
  std::mt19937 rng(7);
  for (int n = 0; n < 3000; ++n) {
    std::string p;
    // Lengths run from 0 to 11 tokens, so the empty pattern can come up as well.
    const int len = static_cast<int>(rng() % 12);
    for (int k = 0; k < len; ++k) p += tokens[rng() % tokens.size()];
    auto re = regex_support::compile(p, kFn);
    if (!re) {
      EXPECT_TRUE(re.error().starts_with("regular expression in `string.matches` ")) << p;
      continue;
    }
    // An empty inner value marks a pattern with a syntax error, and there is nothing to run.
    if (!*re) continue;
    EXPECT_TRUE(regex_split("a-b\xC3\xA9" "c", p, "string.split").has_value()) << p;
    // The replacement names groups that a random pattern may not have, so missing references are
    // exercised too.
    EXPECT_TRUE(regex_replace("a-b\xC3\xA9" "c", p, "<$0$1${x}>", std::nullopt, "string.replace").has_value()) << p;
  }
}

TEST(StringRegex, CacheIsPerThreadAndBounded) {
  // A new thread starts with an empty cache; on the test's own thread, entries from earlier tests
  // would upset the counts.
  std::thread([] {
    EXPECT_EQ(regex_cache_size(), 0u);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(regex_support::compile("p" + std::to_string(i), kFn).has_value());
    EXPECT_EQ(regex_cache_size(), 128u);
    ASSERT_TRUE(regex_support::compile("p5", kFn).has_value());  // a hit adds nothing
    EXPECT_EQ(regex_cache_size(), 128u);
    // The 129th pattern finds the cache full. All 128 entries go and the new one is stored, so the
    // size falls to 1 and does not stay at 128.
    ASSERT_TRUE(regex_support::compile("one more", kFn).has_value());
    EXPECT_EQ(regex_cache_size(), 1u);  // emptied, then refilled
    // The call still succeeds in its outer layer, because a syntax error is reported as an empty
    // inner value.
    ASSERT_TRUE(regex_support::compile("(", kFn).has_value());  // invalid: not cached
    EXPECT_EQ(regex_cache_size(), 1u);
  }).join();
}

TEST(StringRegex, SearchSharesTheCacheOfTheMatchOperator) {
  std::thread([] {
    // One text, two anchorings: two entries that do not disturb each other.
    EXPECT_EQ(full_match("abc", "b"), RegexOutcome::NotMatched);
    // The same pattern on the same text gives the opposite answer because this call searches,
    // while full_match needs the whole text to match.
    EXPECT_EQ(regex_matches("abc", "b", kFn), true);
    EXPECT_EQ(regex_cache_size(), 2u);
    // Asking again in the same order reads both stored entries; if the anchoring were not part of
    // the key, one of the two answers would now be wrong.
    EXPECT_EQ(full_match("abc", "b"), RegexOutcome::NotMatched);
    EXPECT_EQ(regex_matches("abc", "b", kFn), true);
    EXPECT_EQ(full_match("b", "b"), RegexOutcome::Matched);
    EXPECT_EQ(regex_cache_size(), 2u);
  }).join();
}

}  // namespace
}  // namespace zelk::executor::builtins::string_ns
