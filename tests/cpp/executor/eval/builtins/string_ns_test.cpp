// The `string` namespace through the evaluator's builtin door: argument
// kinds, aliases, option words, and errors through the evaluation slot.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/strings/string_case.hpp"
#include "executor/eval/builtins/unicode/utf8.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

const ZelkValue kNull;
// The literal is split after \x9F because a hex escape takes in as many hex digits as follow, and
// "e" is one. Joined, the escape would no longer be the single byte that ends the sharp s.
const std::string kStrasse = "stra\xC3\x9F" "e";
// The accented letter takes two bytes, so the text has 5 characters but 6 bytes. This tells
// results counted in characters from those counted in bytes.
const std::string kHello = "h\xC3\xA9llo";

// One call by its full builtin name, with its arguments and the expected value. Plain literals in
// the tables convert to values, so 2 is an Int and 2.0 a Float, a difference many rows depend on.
struct Case {
  std::string_view name;
  std::vector<ZelkValue> args;
  ZelkValue want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // The arguments are wrapped into one List value so that a failing row prints its whole call.
    EXPECT_EQ(call_ok(c.name, c.args), c.want) << c.name << " " << ZelkValue(c.args).debug();
  }
}

// string.find reports a byte offset: in the accented hello the first "l" is character 2 but byte
// 3. Other functions here, such as string.length and string.code_at, count characters, so an
// offset from find is not interchangeable with a position for them.
TEST(StringNamespace, AcceptanceExamples) {
  // Padding "ab" to 5 on both sides needs three fill characters: one goes left, two go right, and
  // each side starts the fill text afresh, giving x, ab, xy. In a list of separators the earlier
  // entry wins at the same position, so "a" is cut before "ab" is tried and "b" remains. Snake
  // case breaks where a lower-case letter meets a capital, so the run XMLD is not divided.
  expect_cases({
      {"string.upper", {kStrasse}, "STRASSE"},
      {"toupper", {kStrasse}, "STRASSE"},
      {"string.pad", {"ab", 5, "xyz", "both"}, "xabxy"},
      {"string.find", {kHello, "l"}, 3},
      {"string.split", {"ab", strings({"a", "ab"})}, strings({"", "b"})},
      {"string.replace", {"hello world", "/(\\w+) (\\w+)/", "$2, $1"}, "world, hello"},
      {"string.count", {"abc", "/(/"}, kNull},
      {"string.replace", {"ab", "", "-"}, "-a-b-"},
      {"string.case", {"XMLDataReader", "snake"}, "xmldata_reader"},
      {"string.swap_case", {"\xC3\x9F"}, "S"},
  });
}

// Options differ in strictness. An unknown trim side gives Null, while a side that is not a String
// falls back to trimming both. Trim words ignore case but pad words do not: "Left" gives Null.
// Text that already fills the width comes back unchanged even when the pad side is unknown.
TEST(StringNamespace, BasicsAndAliases) {
  // A negative substring start is raised to 0 and the length counts from there, so -2 with 2 gives
  // "he". A negative char_at position counts from the end instead, and one beyond the text is
  // Null. Lower-casing is sensitive to context: the sigma that ends the Greek word takes its final
  // form. string.prefix_end raises the last character, giving an upper bound for texts with that
  // prefix; empty text has none. string.hex shows a negative Int as its 64-bit two's complement.
  expect_cases({
      {"string.length", {kHello}, 5},
      {"char_length", {kHello}, 5},
      {"character_length", {""}, 0},
      {"tolower", {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"}, "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"string.reverse", {kHello}, "oll\xC3\xA9h"},
      {"trim", {"  x  "}, "x"},
      {"string.trim", {"  x  ", "RIGHT"}, "  x"},
      {"string.trim", {"  x  ", "middle"}, kNull},
      {"string.trim", {"  x  ", 5}, "x"},
      {"ltrim", {"  x  "}, "x  "},
      {"rtrim", {"  x  "}, "  x"},
      {"string.is_blank", {" \t"}, true},
      {"substring", {"hello", -2, 2}, "he"},
      {"substring", {"hello", 1}, "ello"},
      {"substring", {"hello", 1, 0}, ""},
      // A Null or non-Int start or length gives Null, as `left` does.
      {"substring", {"hello", kNull, 2}, kNull},
      {"substring", {"hello", 1.0, 2}, kNull},
      {"substring", {"hello", 1, 2.0}, kNull},
      {"substring", {"hello", 1, kNull}, kNull},
      {"substring", {"hello", kNull}, kNull},
      {"string.slice", {"hello", "1", 2}, kNull},
      {"left", {"hello", 2}, "he"},
      {"right", {"hello", 2}, "lo"},
      {"left", {"hello", 2.0}, kNull},
      {"string.char_at", {kHello, -1}, "o"},
      {"string.char_at", {"abc", -4}, kNull},
      {"string.char_at", {"abc", 1.0}, kNull},
      {"string.code_at", {kHello, 1}, 0xE9},
      {"string.pad", {"ab", 6, "xy", "both"}, "xyabxy"},
      {"string.pad", {"abcdef", 3, "x", "nowhere"}, "abcdef"},
      {"string.pad", {"ab", 4, "x", "Left"}, kNull},
      {"string.pad", {"ab", 4, "", "left"}, kNull},
      {"string.pad", {"ab", 4, "x"}, "xxab"},
      {"string.pad", {"ab", 4, "x", 7}, "xxab"},
      {"string.pad_left", {"7", 3}, "  7"},
      {"string.pad_right", {"7", 3, "0"}, "700"},
      {"string.pad_left", {"7", 3, kNull}, kNull},
      {"string.repeat", {"ab", 0}, ""},
      {"string.repeat", {"ab", -1}, kNull},
      {"string.repeat", {"ab", 2.0}, kNull},
      {"string.starts_with", {"abc", ""}, true},
      {"string.ends_with", {"abc", "c"}, true},
      {"string.contains", {"abc", kNull}, kNull},
      {"string.prefix_end", {""}, kNull},
      {"string.prefix_end", {"abc"}, "abd"},
      {"string.hex", {-1}, "ffffffffffffffff"},
      {"string.hex", {255.0}, kNull},
  });
}

TEST(StringNamespace, WrongKindsGiveNullWithoutAnError) {
  // These names share one rule: a first argument that is not a String yields Null, whether it is
  // Null itself, a number or a List.
  for (std::string_view name : {"string.length", "string.upper", "string.lower", "string.reverse", "string.trim",
                                "string.words", "string.slugify", "string.url_encode", "string.normalize",
                                "string.swap_case", "string.capitalize", "string.prefix_end", "string.is_blank"}) {
    EXPECT_EQ(call_ok(name, {kNull}), kNull) << name;
    EXPECT_EQ(call_ok(name, {42}), kNull) << name;
    // A List holding a String is still the wrong kind; the function is not applied to its
    // elements.
    EXPECT_EQ(call_ok(name, {list({ZelkValue("a")})}), kNull) << name;
  }
}

TEST(StringNamespace, SearchSplitJoin) {
  // Splitting empty text by "," leaves one empty piece, while splitting it by empty text leaves no
  // pieces. Entries of a separator list that are not Strings are skipped, so a list of only 5
  // leaves the text whole. In string.join a Null element adds no text but keeps its separators,
  // which is why 1, Null, 2.5 gives "1--2.5". Floats are written as number.format writes them,
  // without an exponent, and nested Lists and Maps in their debug form.
  expect_cases({
      {"string.find", {"aaaa", "aa", true}, list({0, 2})},
      {"string.find", {"abc", "", true}, list({0})},
      {"string.find", {"abc", "z", true}, list({})},
      {"string.find", {"aaaa", "aa", kNull}, 0},
      {"string.find", {"abc", 1}, kNull},
      {"string.count", {"aaaa", "aa"}, 2},
      {"string.count", {"a1b22", "/[0-9]+/"}, 2},
      {"string.count", {"abc", "//"}, kNull},
      {"string.count", {"abc", ""}, kNull},
      {"string.count", {"a/b/c", "/"}, 2},
      {"string.before", {"a.b.c", "."}, "a"},
      {"string.after", {"a.b.c", "."}, "b.c"},
      {"string.after", {"a.b.c", ""}, kNull},
      {"split", {"a,,b,", ","}, strings({"a", "", "b", ""})},
      {"split", {"", ","}, strings({""})},
      {"split", {"", ""}, list({})},
      {"split", {"abc", ""}, strings({"a", "b", "c"})},
      {"string.split", {"a1b2", "/[0-9]/"}, strings({"a", "b", ""})},
      {"split", {"a-b_c", strings({"-", "_"})}, strings({"a", "b", "c"})},
      {"split", {"a-b_c", list({ZelkValue("-"), 5})}, strings({"a", "b_c"})},
      {"split", {"a-b_c", list({5})}, strings({"a-b_c"})},
      {"split", {"abc", strings({""})}, strings({"a", "b", "c"})},
      {"split", {"abc", 5}, kNull},
      {"string.split", {"abc", "/(/"}, kNull},
      {"string.join", {list({1, kNull, 2.5, true}), "-"}, "1--2.5-true"},
      {"string.join", {list({}), ","}, ""},
      {"string.join", {list({1e21, 1.0, 0.1, std::nan(""), -std::numeric_limits<double>::infinity()}), "|"},
       "1000000000000000000000|1|0.1|NaN|-inf"},
      {"string.join", {list({list({1}), map({{"k", ZelkValue("v")}})}), " "},
       "List([Int(1)]) Map({\"k\": String(\"v\")})"},
      {"string.join", {"abc", ","}, kNull},
      {"string.join", {list({1}), kNull}, kNull},
      {"string.words", {"  one two\n"}, strings({"one", "two"})},
      {"string.words", {" "}, list({})},
  });
}

// string.matches succeeds when the expression is found anywhere in the text, and it reads its
// second argument as an expression with or without the slashes. An expression that does not parse
// gives Null instead of an error.
TEST(StringNamespace, RegularExpressions) {
  // Each match yields the whole match followed by its groups. A group that took no part is Null in
  // the List form but left out of the Map form. The Map form needs a real true: 1 keeps the List
  // form. A replacement count of 0 replaces nothing in a plain search but everything in an
  // expression search, and a negative or Float count replaces everything. In plain replacement
  // "$1" is ordinary text.
  expect_cases({
      {"string.matches", {"abc", "b"}, true},
      {"string.matches", {"abc", "/^b/"}, false},
      {"string.matches", {"a/b", "/"}, true},  // a single "/" is the expression "/"
      {"string.matches", {"abc", "("}, kNull},
      {"string.regex_groups", {"a1 b2", "/([a-z])([0-9])/"},
       list({strings({"a1", "a", "1"}), strings({"b2", "b", "2"})})},
      {"string.regex_groups", {"x", "(a)?x"}, list({list({ZelkValue("x"), kNull})})},
      {"string.regex_groups", {"a", "(?P<letter>[a-z])(?P<digit>[0-9])?", true},
       list({map({{"letter", ZelkValue("a")}})})},
      {"string.regex_groups", {"a", "(a)", 1}, list({strings({"a", "a"})})},
      {"string.regex_groups", {"zzz", "a"}, list({})},
      {"replace", {"aaa", "a", "b", 0}, "aaa"},
      {"string.replace", {"aaa", "/a/", "b", 0}, "bbb"},
      {"replace", {"aaa", "a", "b", -1}, "bbb"},
      {"replace", {"aaa", "a", "b", 2}, "bba"},
      {"replace", {"aaa", "a", "b", 2.0}, "bbb"},
      {"replace", {"x", "x", "$1"}, "$1"},
      {"replace", {"x", "x", kNull}, kNull},
      {"string.replace", {"x", "/(/", "y"}, kNull},
  });
}

// The language's own `split` and `replace` take the search text literally,
// slashes and regular-expression characters included; `string.split` and
// `string.replace` read a text between two slashes as an expression.
TEST(StringNamespace, PlainSplitAndReplaceSearchLiterally) {
  // A Null in `namespaced` means the string.* call is not compared for that row; the loops below
  // skip it.
  struct Row {
    std::vector<ZelkValue> args;
    ZelkValue literal;     // split / replace
    ZelkValue namespaced;  // string.split / string.replace
  };
  // In the first row the literal search removes "/b/" whole, leaving "a" and "c". The namespaced
  // one searches for the expression b, so both slashes stay in the pieces. In the last row "/b" is
  // listed before "/" and takes both characters, which leaves an empty last piece.
  const Row splits[] = {
      {{"a/b/c", "/b/"}, strings({"a", "c"}), strings({"a/", "/c"})},
      {{"http://a.b", "//"}, strings({"http:", "a.b"}), kNull},  // "//" is the empty expression
      {{"a//b", "//"}, strings({"a", "b"}), kNull},
      {{"/", "/"}, strings({"", ""}), strings({"", ""})},  // one slash is text for both
      {{"a(b", "/(/"}, strings({"a(b"}), kNull},
      {{"x/(/y", "/(/"}, strings({"x", "y"}), kNull},
      {{"a1b2", "/[0-9]/"}, strings({"a1b2"}), strings({"a", "b", ""})},
      {{"a.b.c", "."}, strings({"a", "b", "c"}), strings({"a", "b", "c"})},
      {{"a|b", "|"}, strings({"a", "b"}), strings({"a", "b"})},
      {{"abc", ""}, strings({"a", "b", "c"}), strings({"a", "b", "c"})},
      {{"", "/x/"}, strings({""}), kNull},
      {{"a/b", strings({"/b", "/"})}, strings({"a", ""}), strings({"a", ""})},
  };
  for (const Row& r : splits) {
    EXPECT_EQ(call_ok("split", r.args), r.literal) << r.args[0] << " " << r.args[1];
    // The language's own name and its namespaced literal twin must agree on each row, so a change
    // to one has to carry over to the other.
    EXPECT_EQ(call_ok("string.split_literal", r.args), r.literal) << r.args[0] << " " << r.args[1];
    if (!r.namespaced.is_null()) {
      EXPECT_EQ(call_ok("string.split", r.args), r.namespaced) << r.args[1];
    }
  }
  // With "/home/" as an expression only the word home is replaced, and the slashes around it join
  // those of the replacement: "/" + "/srv/" + "/user/". The class [0-9] finds the 0 and the 9
  // inside its own spelling, giving "[#-#]". In the row with a count of 1 just the first match
  // changes in both forms. A group reference such as "$1" is expanded only when the search text is
  // an expression, so a plain search inserts it unchanged.
  const Row replaces[] = {
      {{"/home/user/", "/home/", "/srv/"}, "/srv/user/", "//srv//user/"},
      {{"/a/a/", "/a/", "x", 1}, "xa/", "/x/a/"},
      {{"//", "//", "x"}, "x", kNull},
      {{"a.b.c", ".", "-"}, "a-b-c", "a-b-c"},
      {{"x+y", "/+/", "!"}, "x+y", kNull},
      {{"a/[0-9]/b", "/[0-9]/", "#"}, "a#b", "a/[#-#]/b"},
      {{"$1 a", "a", "$1"}, "$1 $1", "$1 $1"},
      {{"ab", "", "-"}, "-a-b-", "-a-b-"},
      {{"ab", "/", "-"}, "ab", "ab"},
      {{"hello world", "/(\\w+) (\\w+)/", "$2, $1"}, "hello world", "world, hello"},
  };
  for (const Row& r : replaces) {
    EXPECT_EQ(call_ok("replace", r.args), r.literal) << r.args[0] << " " << r.args[1];
    EXPECT_EQ(call_ok("string.replace_literal", r.args), r.literal) << r.args[0] << " " << r.args[1];
    // Failure messages here show the search text, the argument that decides between the two
    // readings.
    if (!r.namespaced.is_null()) {
      EXPECT_EQ(call_ok("string.replace", r.args), r.namespaced) << r.args[1];
    }
  }
  EXPECT_EQ(call_ok("string.count", {"a/b/c", "/b/"}), ZelkValue(1));  // the namespaced count keeps the form
  EXPECT_EQ(call_ok("replace", {kNull, "/", "x"}), kNull);
  EXPECT_EQ(call_ok("split", {"a", 5}), kNull);
}

// Syntax the engine knows but cannot run is an error, unlike a malformed expression such as "/(/",
// which gives Null. The message names both the calling function and the construct, so the
// function's name has to reach the place where the expression is compiled.
TEST(StringNamespace, UnsupportedRegularExpressionsRaiseClearErrors) {
  EXPECT_EQ(call_error("string.matches", {"abab", "(ab)\\1"}),
            "regular expression in `string.matches` uses a back-reference (`\\1`), which is not supported");
  EXPECT_EQ(call_error("string.count", {"ab", "/a(?=b)/"}),
            "regular expression in `string.count` uses a look-ahead assertion (`(?=`), which is not supported");
  EXPECT_EQ(call_error("string.split", {"ab", "/(?<=a)/"}),
            "regular expression in `string.split` uses a look-behind assertion (`(?<=`), which is not supported");
  // In the C++ source the backslash is doubled; the expression itself holds a single one before
  // the C.
  EXPECT_EQ(call_error("string.replace", {"ab", "/\\C/", "x"}),
            "regular expression in `string.replace` uses the single-byte escape (`\\C`), which is not supported");
  EXPECT_EQ(call_error("string.regex_groups", {"ab", "(?>a)", true}),
            "regular expression in `string.regex_groups` uses an atomic group (`(?>`), which is not supported");
}

TEST(StringNamespace, CaseEscapingUrlAndNormalization) {
  // One code point, e with an acute accent.
  const std::string composed = "\xC3\xA9";
  // The same visible letter as two code points: a plain e followed by a combining acute accent.
  const std::string decomposed = "e\xCC\x81";
  // string.capitalize raises the first letter only, or that of each word when given true, and
  // leaves the other letters alone; 1 is not true. Text without any words becomes an empty String
  // in a case style. Decoding "%FF" gives Null because that lone byte is not valid UTF-8.
  // normalize composes when no form is given, but a form that is Null, empty, unknown or not a
  // String gives Null instead of that default.
  expect_cases({
      {"string.capitalize", {"hello wORLD"}, "Hello wORLD"},
      {"string.capitalize", {"hello wORLD", true}, "Hello WORLD"},
      {"string.capitalize", {"hello wORLD", 1}, "Hello wORLD"},
      {"string.case", {"helloWorld_fooBar", "CAMEL"}, "helloWorldFooBar"},
      {"string.case", {"helloWorld_fooBar", "upper"}, kNull},
      {"string.case", {"helloWorld_fooBar", kNull}, kNull},
      {"string.case", {"  --  ", "Title"}, ""},
      {"string.slugify", {"  Hello, World!  "}, "hello-world"},
      {"string.escape", {"a\n\"", "cypher"}, "\"a\\n\\\"\""},
      {"string.escape", {"a\n\"", "ZELK"}, "\"a\\n\\\"\""},
      {"string.escape", {"a", "sql"}, kNull},
      {"string.escape", {"a<b & 'c'", "html"}, "a&lt;b &amp; &#39;c&#39;"},
      {"string.escape", {"a\x01", "JSON"}, "\"a\\u0001\""},
      {"string.url_encode", {"a b/\xC3\xA9"}, "a%20b%2F%C3%A9"},
      {"string.url_decode", {"a%20b%2F%C3%A9"}, "a b/\xC3\xA9"},
      {"string.url_decode", {"%FF"}, kNull},
      {"normalize", {composed, "NFD"}, decomposed},
      {"normalize", {decomposed}, composed},
      {"normalize", {composed, 1}, kNull},
      {"normalize", {composed, kNull}, kNull},
      {"normalize", {composed, ""}, kNull},
      {"normalize", {composed, "nfx"}, kNull},
  });
  // Length counts code points, not visible letters: the decomposed accent is counted separately,
  // so the answer is 2.
  EXPECT_EQ(call_ok("string.length", {call_ok("normalize", {composed, "NFD"})}), ZelkValue(2));
}

TEST(StringNamespace, OversizedResultsAreRefusedWithAClearError) {
  // The limit is 2^30 bytes, and the message differs between functions only in the name put before
  // this text.
  const std::string limit = " result would exceed the maximum string size of 1073741824 bytes";
  // 2 bytes times 2^40 is 2^41, far above the limit.
  EXPECT_EQ(call_error("string.repeat", {"ab", std::int64_t{1} << 40}), "`string.repeat`" + limit);
  // With a target width at the top of the Int range, size arithmetic has to avoid wrapping around
  // to a small number that would pass the limit.
  EXPECT_EQ(call_error("string.pad", {"ab", std::numeric_limits<std::int64_t>::max(), "x", "both"}),
            "`string.pad`" + limit);
  EXPECT_EQ(call_error("string.pad_left", {"ab", std::int64_t{1} << 31}), "`string.pad_left`" + limit);
  EXPECT_EQ(call_error("string.pad_right", {"ab", std::int64_t{1} << 31, "z"}), "`string.pad_right`" + limit);
  const std::string chunk(1 << 20, 'x');
  // Null elements add no text, so the separators alone make up the size: 1999 gaps of 1 MiB each,
  // against a limit of 1024 MiB.
  ZelkValue::List many(2000, ZelkValue());
  EXPECT_EQ(call_error("string.join", {ZelkValue(std::move(many)), chunk}), "`string.join`" + limit);
  // There are 2^12 matches, each growing to 2^19 bytes, which makes 2^31 in total although neither
  // input is large.
  EXPECT_EQ(call_error("string.replace", {std::string(1 << 12, 'a'), "/a/", std::string(1 << 19, 'b')}),
            "`string.replace`" + limit);
}

// Every String inside a value is valid UTF-8.
bool all_valid_utf8(const ZelkValue& v) {
  // The check recurses through Lists and Map values, so text nested at any depth in them is
  // reached.
  if (v.is_string()) return builtins::utf8::is_valid(v.as_string());
  if (v.is_list()) {
    for (const ZelkValue& e : v.as_list()) {
      if (!all_valid_utf8(e)) return false;
    }
  }
  if (v.is_map()) {
    for (const auto& [k, e] : v.as_map()) {
      if (!all_valid_utf8(e)) return false;
    }
  }
  // Reached by numbers, Booleans and Null, which hold no text, and by containers whose elements
  // all passed.
  return true;
}

TEST(StringNamespace, ResultsOfRandomCallsStayValidUtf8) {
  // Characters of one to four bytes, white space, separators and a
  // combining mark, cut, padded, split and rewritten at random positions.
  const std::vector<std::string_view> chars = {"a", "B", " ", "_", "-", "\xC3\xA9", "\xC3\x9F", "\xCC\x81",
                                               "\xE2\x80\xA8", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xCE\xA3"};
  // A fixed seed makes the run repeatable. The generator's sequence is set by the C++ standard,
  // and taking remainders directly avoids the library distributions, whose results may differ
  // between platforms.
  std::mt19937 rng(11);
  // Builds 0 to 7 whole characters, so the input is valid UTF-8 and any broken text in a result
  // comes from the function under test.
  auto text = [&] {
    std::string s;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) s += chars[rng() % chars.size()];
    return s;
  };
  // Gives -10 to 10. Texts made above have at most 7 characters, so positions fall before the
  // start and past the end as well as inside. The cast comes before the subtraction because the
  // generator is unsigned and would wrap below zero.
  auto small_int = [&] { return ZelkValue(static_cast<std::int64_t>(rng() % 21) - 10); };
  for (int n = 0; n < 400; ++n) {
    const ZelkValue s(text());
    // The table is rebuilt in each round, so its texts and positions are drawn anew; braced lists
    // evaluate left to right, which keeps the order of draws fixed. The added "x" keeps the pad
    // text from being empty, which would just give Null. "//" exercises the empty expression, and
    // url_decode is fed encoded text so that it has something valid to restore.
    const std::vector<std::pair<std::string_view, std::vector<ZelkValue>>> calls = {
        {"string.slice", {s, small_int(), small_int()}}, {"string.prefix", {s, small_int()}},
        {"string.suffix", {s, small_int()}},              {"string.char_at", {s, small_int()}},
        {"string.reverse", {s}},                          {"string.pad", {s, small_int(), text() + "x", "both"}},
        {"string.trim", {s}},                             {"string.upper", {s}},
        {"string.lower", {s}},                            {"string.swap_case", {s}},
        {"string.capitalize", {s, true}},                 {"string.case", {s, "camel"}},
        {"string.split", {s, text()}},                    {"string.split", {s, ""}},
        {"string.split", {s, "//"}},                      {"string.split", {s, strings({"_", "-", ""})}},
        {"string.replace", {s, "", text()}},              {"string.replace", {s, "//", "|"}},
        {"string.words", {s}},                            {"string.before", {s, text()}},
        {"string.prefix_end", {s}},                       {"string.normalize", {s, "nfkd"}},
        {"string.url_decode", {ZelkValue(builtins::string_ns::url_encode(s.as_string()))}},
    };
    for (const auto& [name, args] : calls) {
      const ZelkValue got = call_ok(name, args);
      // Only the encoding is checked, not the content, so a Null from an unusual argument passes
      // too. The message holds the call needed to repeat a failure.
      EXPECT_TRUE(all_valid_utf8(got)) << name << " " << ZelkValue(args).debug();
    }
  }
}

TEST(StringNamespace, UnknownWordsAreNotHandled) {
  // Dispatch needs a graph argument, and an empty one is enough for these calls.
  static const store::InMemoryGraph graph;
  const std::vector<ZelkValue> args{ZelkValue("x")};
  // Called directly, dispatch takes the word without its "string." prefix. An empty optional means
  // the word is unknown, which differs from an optional holding Null, the answer of a known
  // function to unsuitable arguments.
  EXPECT_FALSE(builtins::string_ns::dispatch("uppercase", args, graph).has_value());
  // Function words are matched by exact case, unlike option words such as the trim side.
  EXPECT_FALSE(builtins::string_ns::dispatch("UPPER", args, graph).has_value());
  EXPECT_FALSE(builtins::string_ns::dispatch("", args, graph).has_value());
  EXPECT_TRUE(builtins::string_ns::dispatch("upper", args, graph).has_value());
  // Too few arguments count as wrong kinds.
  EXPECT_EQ(*builtins::string_ns::dispatch("pad", args, graph), ZelkValue());
}

}  // namespace
}  // namespace zelk::executor::test
