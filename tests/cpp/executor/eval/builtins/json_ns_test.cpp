// The `json` namespace through the evaluator's builtin door.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/json/json_convert.hpp"
#include "executor/test_util.hpp"

#include <nlohmann/json.hpp>

namespace zelk::executor::test {
namespace {

// Checks how values turn into JSON text, how text turns back into values, and how a path picks a
// part out of a value. Cases mostly run a builtin by its full name: `call_ok` hands back the
// result to compare, `call_error` the message of a refusal. Two outcomes are kept apart
// throughout: input of the wrong kind, malformed text and values JSON cannot hold give Null, while
// a value too deep or too large to write is an error. The helpers build a deep value and its text
// from the same depth, so that both sides of a nesting limit can be compared exactly.
const ZelkValue kNull;
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Lists nested `depth` deep around an Int: [[...[1]...]].
ZelkValue nested_lists(std::size_t depth) {
  // Depth 0 is the bare Int 1 and each pass adds one list around it, so the list count equals
  // `depth`.
  ZelkValue v(1);
  for (std::size_t i = 0; i < depth; ++i) v = ZelkValue(ZelkValue::List{std::move(v)});
  return v;
}

// The compact text of `nested_lists(depth)`: depth 2 gives `[[1]]`. The two must stay in step, as
// the nesting tests compare one against the other.
std::string nested_arrays_text(std::size_t depth) {
  return std::string(depth, '[') + "1" + std::string(depth, ']');
}

TEST(JsonNamespace, EncodeScalarsListsAndMaps) {
  // The map is given with "b" first and written with "a" first: keys come out sorted, so equal
  // maps give equal text.
  EXPECT_EQ(call_ok("json.encode", {map({{"b", 1}, {"a", list({true, kNull, "x"})}})}),
            ZelkValue(R"({"a":[true,null,"x"],"b":1})"));
  // A Null argument is representable and gives the four-letter String "null", which differs from
  // the Null result that stands for a value that cannot be written.
  EXPECT_EQ(call_ok("json.encode", {kNull}), ZelkValue("null"));
  // The smallest Int has no positive counterpart in 64 bits, so a writer that negated it before
  // printing digits would overflow.
  EXPECT_EQ(call_ok("json.encode", {kMin}), ZelkValue("-9223372036854775808"));
  EXPECT_EQ(call_ok("json.encode", {1.0}), ZelkValue("1.0"));
  EXPECT_EQ(call_ok("json.encode", {0.1}), ZelkValue("0.1"));
  EXPECT_EQ(call_ok("json.encode", {-2.5e300}), ZelkValue("-2.5e+300"));
  // JSON has no NaN or infinity. They are written as `null` in their place, and the rest of the
  // value is still written.
  EXPECT_EQ(call_ok("json.encode", {std::nan("")}), ZelkValue("null"));
  EXPECT_EQ(call_ok("json.encode", {list({std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})}),
            ZelkValue("[null,null]"));
  EXPECT_EQ(call_ok("json.encode", {"a\"b\\c\n\x01é"}), ZelkValue("\"a\\\"b\\\\c\\n\\u0001é\""));
  EXPECT_EQ(call_ok("json.encode", {list({})}), ZelkValue("[]"));
  // Keys sort by bytes: Z is 0x5A, z is 0x7A and é starts with 0xC3 in UTF-8, so no alphabet or
  // case folding is involved.
  EXPECT_EQ(call_ok("json.encode", {map({{"é", 1}, {"z", 2}, {"Z", 3}})}), ZelkValue(R"({"Z":3,"z":2,"é":1})"));
  EXPECT_EQ(call_ok("json.encode", {list({1}), "true"}), ZelkValue("[1]"));  // only the Bool true indents
  EXPECT_EQ(call_ok("json.encode", {list({1}), false}), ZelkValue("[1]"));
}

TEST(JsonNamespace, EncodePretty) {
  // Two spaces for each level, and empty lists and maps stay closed on one line even when
  // indenting.
  EXPECT_EQ(call_ok("json.encode", {map({{"b", map({})}, {"a", list({1, list({})})}}), true}),
            ZelkValue("{\n  \"a\": [\n    1,\n    []\n  ],\n  \"b\": {}\n}"));
  EXPECT_EQ(call_ok("json.encode", {5, true}), ZelkValue("5"));
}

TEST(JsonNamespace, EncodeTemporalValues) {
  // Years are padded to four characters and a minus sign takes up one of them: 5 becomes 0005, -44
  // becomes -044.
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(*ZelkDate::create(5, 3, 7))}), ZelkValue("\"0005-03-07\""));
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(*ZelkDate::create(-44, 3, 15))}), ZelkValue("\"-044-03-15\""));
  // The fraction is as long as the value needs, here three digits for 500000000 ns. Below, 1 ns
  // takes nine digits and zero leaves the fraction out.
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(*ZelkLocalTime::create(10, 11, 12, 500'000'000))}),
            ZelkValue("\"10:11:12.500\""));
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(*ZelkLocalTime::create(10, 11, 12, 1))}),
            ZelkValue("\"10:11:12.000000001\""));
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(*ZelkLocalTime::create(0, 0, 0, 0))}), ZelkValue("\"00:00:00\""));
  // From here on the expected text is built from `display()`, so these lines pin that the encoder
  // quotes that text, not what the text itself looks like.
  const ZelkDuration d = *ZelkDuration::parse("P1Y2M3DT4H5M6.5S");
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(d)}), ZelkValue("\"" + d.display() + "\""));
  const ZelkDateTime dt = *ZelkDateTime::parse("2024-02-29T12:30:00+01:00");
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(dt)}), ZelkValue("\"" + dt.display() + "\""));
  const ZelkTime t = *ZelkTime::parse("12:30:00Z");
  EXPECT_EQ(call_ok("json.encode", {list({ZelkValue(t)})}), ZelkValue("[\"" + t.display() + "\"]"));
  const ZelkLocalDateTime ldt = *ZelkLocalDateTime::parse("2024-02-29T12:30:00");
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(ldt)}), ZelkValue("\"" + ldt.display() + "\""));
}

TEST(JsonNamespace, UnrepresentableValuesGiveNull) {
  const ZelkValue binary(ZelkBinary::from_bytes({1, 2}));
  // One element that JSON cannot hold makes the whole result Null, however deep it sits; no
  // partial text and no `null` in its place.
  EXPECT_EQ(call_ok("json.encode", {list({1, ZelkValue::node(3)})}), kNull);
  EXPECT_EQ(call_ok("json.encode", {map({{"a", list({map({{"b", binary}})})}})}), kNull);
  EXPECT_EQ(call_ok("json.encode", {ZelkValue::relationship(1)}), kNull);
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(ZelkPath{{1}, {}})}), kNull);
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(ZelkPoint{1, 2, std::nullopt, store::kSridCartesian})}), kNull);
  const store::InMemoryGraph g;
  // Calls the dispatcher directly with no arguments: the word must cope with an empty argument
  // list and answer with an optional that holds Null, not with an empty optional.
  EXPECT_EQ(builtins::find_dispatcher("json")("encode", {}, g), std::optional<ZelkValue>(kNull));
}

// Nesting is bounded so that the writer's recursion stays shallow; a value
// past the bound is refused naming it, never written as Null.
TEST(JsonNamespace, EncodeRefusesNestingPastItsLimit) {
  const std::size_t limit = builtins::json_ns::kMaxWriteDepth;
  // The refusal text below spells out 1000, so a changed limit stops the test here instead of
  // failing on the messages.
  ASSERT_EQ(limit, 1000u);
  const std::string refused = "`json.encode` cannot write a value nested more than 1000 levels deep";
  // The limit itself is still written: 1000 nested lists pass and 1001 are refused.
  EXPECT_EQ(call_ok("json.encode", {nested_lists(limit)}), ZelkValue(nested_arrays_text(limit)));
  EXPECT_EQ(call_error("json.encode", {nested_lists(limit + 1)}), refused);
  EXPECT_EQ(call_error("json.encode", {nested_lists(limit + 1), true}), refused);
  // A map is a level like a list, so one map around 1000 lists makes 1001.
  EXPECT_EQ(call_error("json.encode", {map({{"a", nested_lists(limit)}})}), refused);
  ZelkValue maps(1);
  // `<=` runs limit + 1 times, which gives 1001 nested maps, one past the bound.
  for (std::size_t i = 0; i <= limit; ++i) maps = map({{"k", std::move(maps)}});
  EXPECT_EQ(call_error("json.encode", {maps}), refused);
  EXPECT_EQ(call_error("json.encode", {nested_lists(100'000)}), refused);
}

// The text is written leaf by leaf, not through a library document; it
// reads exactly as the library's own writer writes the same document.
nlohmann::json library_document(const ZelkValue& v) {
  // Recurses once per level without a bound, so it suits only shallow values.
  if (v.is_list()) {
    // Starts from an explicit array because a default `nlohmann::json` is null, and an empty list
    // would then be dumped as `null` instead of `[]`. The object below is made the same way for
    // the same reason.
    nlohmann::json out = nlohmann::json::array();
    for (const ZelkValue& e : v.as_list()) out.push_back(library_document(e));
    return out;
  }
  if (v.is_map()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [key, e] : v.as_map()) out[key] = library_document(e);
    return out;
  }
  if (v.is_null()) return nullptr;
  if (v.is_bool()) return v.as_bool();
  if (v.is_int()) return v.as_int();
  if (v.kind() == ZelkValue::Kind::Float) return v.as_float();
  // Whatever is left is taken for a String, so callers must pass values built from Null, Bool,
  // Int, Float, String, lists and maps alone.
  return v.as_string();
}

TEST(JsonNamespace, EncodeWritesAsTheLibraryWrites) {
  // The entries cover spots where a hand-written writer could part from the library: empty
  // containers, number formats with both Int ends, an empty key, and U+2028 and 0x7F, which the
  // library leaves unescaped by default.
  const ZelkValue values[] = {
      list({}),
      map({}),
      list({1, -2.5, 1e-7, 123456789012.0, 1e300, kMin, kMax, true, false, kNull}),
      map({{"a", list({list({}), map({}), list({map({{"x", "y\t\"z"}})})})}, {"", 0}, {"é\u2028", "\x7f"}}),
      list({map({{"k", list({1, 2})}, {"l", map({{"m", list({})}})}}), list({list({list({3})})})}),
  };
  for (const ZelkValue& v : values) {
    const nlohmann::json doc = library_document(v);
    EXPECT_EQ(call_ok("json.encode", {v}), ZelkValue(doc.dump())) << doc.dump();
    // `dump(2)` indents by two spaces, the layout that a second argument of true asks for.
    EXPECT_EQ(call_ok("json.encode", {v, true}), ZelkValue(doc.dump(2))) << doc.dump();
  }
}

// A value doubled by sharing unfolds into a text as large as its unfolded
// size: one past the bounds of a built value is refused before any of it
// is written, on both sides of the bound.
TEST(JsonNamespace, EncodeRefusesAValueThatUnfoldsPastTheBounds) {
  const std::string refused =
      "`json.encode` cannot write a value that unfolds to more than 16777216 elements or 1073741824 bytes";
  // Forty doublings unfold to 2^40 Ints, while the value itself stays small because both places
  // refer to one shared list.
  ZelkValue doubled = list({1});
  for (int i = 0; i < 40; ++i) doubled = list({doubled, doubled});
  EXPECT_EQ(call_error("json.encode", {doubled}), refused);
  EXPECT_EQ(call_error("json.encode", {map({{"a", doubled}}), true}), refused);
  // 4097 places of one list of 4096 Ints: the further places add 2^24
  // elements, written, and so is a plain element more; a second place of a
  // one-element list adds one too many.
  ZelkValue::List ints;
  for (int i = 0; i < 4096; ++i) ints.emplace_back(7);
  ZelkValue::List at(4097, ZelkValue(std::move(ints)));
  // Text of one inner list: 2 brackets, 4096 digits and 4095 commas, 8193 characters in all. The
  // outer list adds 2 brackets and 4096 commas around its 4097 copies.
  const std::size_t inner = 2 + 4096 + 4095;
  const ZelkValue text = call_ok("json.encode", {ZelkValue(at)});
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(text.as_string().size(), 2 + 4097 * inner + 4096);
  at.emplace_back(7);
  // The added element costs a comma and a digit, hence the 2. It repeats no list, so the count of
  // unfolded elements stays at the bound.
  EXPECT_EQ(call_ok("json.encode", {ZelkValue(at)}).as_string().size(), 2 + 4097 * inner + 4096 + 2);
  const ZelkValue one = list({7});
  at.push_back(one);
  at.push_back(one);
  EXPECT_EQ(call_error("json.encode", {ZelkValue(std::move(at))}), refused);
}

TEST(JsonNamespace, Decode) {
  EXPECT_EQ(call_ok("json.decode", {R"( {"b": [1, 2.5, "x", null, true], "a": {}} )"}),
            map({{"a", map({})}, {"b", list({1, 2.5, "x", kNull, true})}}));
  // Both ends of the Int range must stay exact Ints; a detour through a double would round the
  // largest one up to 2^63.
  EXPECT_EQ(call_ok("json.decode", {"9223372036854775807"}), ZelkValue(kMax));
  EXPECT_EQ(call_ok("json.decode", {"-9223372036854775808"}), ZelkValue(kMin));
  EXPECT_EQ(call_ok("json.decode", {"1.0"}), ZelkValue(1.0));
  EXPECT_EQ(call_ok("json.decode", {"1e2"}), ZelkValue(100.0));
  EXPECT_EQ(call_ok("json.decode", {"-0"}), ZelkValue(0));
  EXPECT_EQ(call_ok("json.decode", {"\"2024-01-01\""}), ZelkValue("2024-01-01"));  // never a Date
  EXPECT_EQ(call_ok("json.decode", {R"({"a": 1, "a": 2})"}), map({{"a", 2}}));  // the last value wins
  // The surrogate pair is joined into one code point, 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600,
  // whose UTF-8 form is the four bytes expected here.
  EXPECT_EQ(call_ok("json.decode", {"\"\\u00e9\\ud83d\\ude00\""}), ZelkValue("é\xF0\x9F\x98\x80"));
  EXPECT_EQ(call_ok("json.decode", {"\t[]\r\n"}), list({}));
  // Malformed text gives Null, not an error. The list holds to strict JSON: no trailing commas,
  // comments, hex, leading zeros, byte order mark or vertical tab, no lone surrogate, and no
  // number past the Float range.
  for (const char* bad : {"[1, 2,]", "1 2", "{\"a\":1}x", "", "   ", "nul", "{a: 1}", "'x'", "[1", "\"\\ud800\"",
                          "1e400", "-1e400", "NaN", "// c\n1", "0x10", "01", "\xEF\xBB\xBF[1]", "\v1"}) {
    EXPECT_EQ(call_ok("json.decode", {bad}), kNull) << bad;
  }
  // A NUL byte is no white space: text after the value, or in it, makes
  // the text malformed as any other stray character does.
  using namespace std::string_literals;
  // The `s` suffix keeps the NUL bytes; a plain literal would end at the first one and `[1]` would
  // parse. In "\0001" the octal escape takes three digits, so the text is a NUL followed by the
  // digit 1.
  for (const std::string& bad : {"[1]\0, 2]"s, "1\0junk"s, "1\0"s, "\0"s, "\0001"s, "\"a\0b\""s, "{\"a\":1}\0"s,
                                 "[1,\0 2]"s}) {
    EXPECT_EQ(call_ok("json.decode", {bad}), kNull) << bad.size();
  }
  EXPECT_EQ(call_ok("json.decode", {"\"a\\u0000b\""}), ZelkValue("a\0b"s));  // an escaped NUL is text
  EXPECT_EQ(call_ok("json.decode", {5}), kNull);
  EXPECT_EQ(call_ok("json.decode", {kNull}), kNull);
}

// An integer past the signed 64-bit range is read as the nearest Float;
// only a number past the Float range fails the parse.
TEST(JsonNamespace, DecodeReadsIntegersOutsideTheIntRangeAsFloats) {
  EXPECT_EQ(call_ok("json.decode", {"9223372036854775808"}), ZelkValue(9223372036854775808.0));
  // nlohmann reads 2^64 - 1 as an unsigned integer, a number kind of its own, so it needs a
  // conversion that 2^64 below does not. The expected literal rounds to 2^64, as doubles just
  // below that are 2048 apart.
  EXPECT_EQ(call_ok("json.decode", {"18446744073709551615"}), ZelkValue(18446744073709551615.0));
  EXPECT_EQ(call_ok("json.decode", {"[1, -9223372036854775809]"}), list({1, -9223372036854775809.0}));
  EXPECT_EQ(call_ok("json.decode", {R"({"n": 18446744073709551616})"}), map({{"n", 18446744073709551616.0}}));
  // A 1 with 308 zeros is still under the largest double, about 1.8e308; 400 nines are past it and
  // give Null.
  EXPECT_EQ(call_ok("json.decode", {"1" + std::string(308, '0')}), ZelkValue(1e308));
  EXPECT_EQ(call_ok("json.decode", {std::string(400, '9')}), kNull);
  EXPECT_EQ(call_ok("json.decode", {"-" + std::string(400, '9')}), kNull);
  EXPECT_EQ(call_ok("json.decode", {"9223372036854775808.0"}), ZelkValue(9223372036854775808.0));
  EXPECT_EQ(call_ok("json.decode", {"1e19"}), ZelkValue(1e19));
}

TEST(JsonNamespace, DecodeBoundsNesting) {
  // Unlike the writer's limit, this one is exclusive: 127 levels are read and 128 are not. Text
  // that `json.encode` writes for a value 128 to 1000 levels deep therefore does not decode.
  const std::size_t limit = builtins::json_ns::kMaxReadDepth;
  ASSERT_EQ(limit, 128u);
  EXPECT_EQ(call_ok("json.decode", {nested_arrays_text(127)}), nested_lists(127));
  EXPECT_EQ(call_ok("json.decode", {nested_arrays_text(128)}), kNull);
  std::string objects;
  // Objects count towards the same limit as arrays.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  EXPECT_EQ(call_ok("json.decode", {objects + "1" + std::string(128, '}')}), kNull);
  // Far deeper input fails the same way, without exhausting the stack.
  EXPECT_EQ(call_ok("json.decode", {nested_arrays_text(1'000'000)}), kNull);
}

TEST(JsonNamespace, EncodeDecodeRoundTrip) {
  // The largest Int is in the value so that a loss of precision on either way would show.
  const ZelkValue v = map({{"list", list({1, -2.25, "s", kNull, false, map({{"k", list({})}})})}, {"n", kMax}});
  const ZelkValue text = call_ok("json.encode", {v});
  ASSERT_TRUE(text.is_string());
  EXPECT_EQ(call_ok("json.decode", {text}), v);
  EXPECT_EQ(call_ok("json.decode", {call_ok("json.encode", {v, true})}), v);
}

TEST(JsonNamespace, Path) {
  // "x y" has a space in its key and holds a list within a list, for keys that are not identifiers
  // and for two indexes in a row.
  const ZelkValue doc = map({{"a", list({1, 2, 3})}, {"m", map({{"x y", list({list({"deep"})})}})}});
  // One path into the shared document and the value it must reach.
  struct Case {
    const char* path;
    ZelkValue expected;
  };
  const Case cases[] = {
      {"$.a[1]", 2},
      {"$.a[1", 2},  // a missing "]" is tolerated
      {"$.a[-1]", 3},
      {"$.a[+0]", 1},
      {"$.a[-3]", 1},
      {"$.a[-4]", kNull},
      {"$.a[3]", kNull},
      {"$.b", kNull},
      {"$.a.x", kNull},
      {"$.m.x y[0][0]", "deep"},
      {"$", doc},
      {"", doc},
      {".a[0]", 1},
      {"a", kNull},
      {"$$", kNull},
      {"$..a", kNull},
      {"$.", kNull},
      {"$.a[]", kNull},
      {"$.a[-]", kNull},
      {"$.a[ 1]", kNull},
      {"$.a[1.0]", kNull},
      {"$.a[99999999999999999999]", kNull},
      {"$.a[-9223372036854775808]", kNull},
      {"$[0]", kNull},
      {"$.a[0]x", kNull},
  };
  // The leading `$` may be left out, but a key needs its dot. Negative indexes add the size: -1 +
  // 3 is position 2, while -4 + 3 falls before the start and gives Null. The smallest Int must
  // survive that addition without overflow, and an index too long for an Int gives Null.
  for (const Case& c : cases) EXPECT_EQ(call_ok("json.path", {doc, c.path}), c.expected) << c.path;
  EXPECT_EQ(call_ok("json.path", {list({"x", "y"}), "[1]"}), ZelkValue("y"));
  EXPECT_EQ(call_ok("json.path", {R"({"a": 1})", "$.a"}), kNull);  // a String is not parsed
  // The bare root returns the document unchanged, even a String, because no step has to look
  // inside it.
  EXPECT_EQ(call_ok("json.path", {R"({"a": 1})", "$"}), ZelkValue(R"({"a": 1})"));
  EXPECT_EQ(call_ok("json.path", {kNull, "$"}), kNull);
  EXPECT_EQ(call_ok("json.path", {doc, 1}), kNull);
  EXPECT_EQ(call_ok("json.path", {doc, kNull}), kNull);
}

}  // namespace
}  // namespace zelk::executor::test
