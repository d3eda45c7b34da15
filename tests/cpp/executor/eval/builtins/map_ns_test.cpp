// The `map` namespace through the evaluator's builtin door: reading and
// editing keys, building from lists, merging, key paths and nesting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/maps/map_paths.hpp"
#include "executor/eval/builtins/maps/stringify.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

// A default-constructed ZelkValue is Null. The tests pass it as a Null argument and also expect it
// as the result of calls that reject their input without raising an error.
const ZelkValue kNull;
const ZelkValue kEmptyMap = map({});

// One table row: the builtin's full name, its arguments in order and the exact result wanted. The
// name is only a view, so it must point at text that outlives the row, as the string literals
// below do.
struct Case {
  std::string_view name;
  std::vector<ZelkValue> args;
  ZelkValue want;
};

// EXPECT_EQ lets the loop go on after a mismatch, so one run reports each failing row. The
// arguments are wrapped in a single list value so that debug() can print them together.
void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(call_ok(c.name, c.args), c.want) << c.name << " " << ZelkValue(c.args).debug();
  }
}

// Copies the keys in the map's own iteration order and does not sort them, so a map that kept its
// keys out of order would show up in the comparison.
std::vector<std::string> keys_of(const ZelkValue& m) {
  std::vector<std::string> out;
  for (const auto& entry : m.as_map()) out.push_back(entry.first);
  return out;
}

// A default replaces only an absent key: with "z" missing, `map.get` gives 5, but a Null map gives
// Null even though a default was passed. Most wrong argument kinds here also give Null rather than
// an error.
TEST(MapNamespace, ReadingAndEditingKeys) {
  const ZelkValue m = map({{"a", 1}, {"b", kNull}, {"c", "x"}});
  // The key lists are read differently by each word. `map.remove` skips the non-string 7 and the
  // absent "zz", and `map.values` skips 3 and "zz" and follows the order of the list, so "c", "a"
  // gives "x", 1. `map.pick` skips an absent key but gives Null for the whole call if one key is
  // not a string. Renaming "a" onto the existing "c" overwrites it, leaving c as 1, while renaming
  // an absent key leaves the map as it was.
  expect_cases({
      {"map.get", {m, "a"}, 1},
      {"map.get", {m, "b", 5}, kNull},  // a present Null is the value
      {"map.get", {m, "z", 5}, 5},
      {"map.get", {m, "z"}, kNull},
      {"map.get", {m, 1}, kNull},
      {"map.get", {kNull, "a", 5}, kNull},
      {"map.set", {m, "a", kNull}, map({{"a", kNull}, {"b", kNull}, {"c", "x"}})},
      {"map.set", {m, "0", 2}, map({{"0", 2}, {"a", 1}, {"b", kNull}, {"c", "x"}})},
      {"map.set", {m, kNull, 2}, kNull},
      {"map.remove", {m, "a"}, map({{"b", kNull}, {"c", "x"}})},
      {"map.remove", {m, list({"a", 7, "c", "zz"})}, map({{"b", kNull}})},
      {"map.remove", {m, "zz"}, m},
      {"map.remove", {m, 1}, kNull},
      {"map.remove", {m, kNull}, kNull},
      {"map.has_key", {m, "b"}, true},
      {"map.has_key", {m, "B"}, false},
      {"map.has_key", {m, kNull}, kNull},
      {"map.size", {m}, 3},
      {"map.size", {list({1})}, kNull},
      {"map.keys", {m}, list({"a", "b", "c"})},
      {"map.keys", {kEmptyMap}, list({})},
      {"map.values", {m}, list({1, kNull, "x"})},
      {"map.values", {m, list({"c", "zz", 3, "a"})}, list({"x", 1})},
      {"map.values", {m, kNull}, list({1, kNull, "x"})},
      {"map.entries", {map({{"b", 2}, {"a", 1}})}, list({list({"a", 1}), list({"b", 2})})},
      {"map.entries", {map({{"a", 1}}), true}, list({list({"a", 1})})},
      {"map.pick", {m, list({"c", "a", "zz"})}, map({{"a", 1}, {"c", "x"}})},
      {"map.pick", {m, list({"a", 1})}, kNull},
      {"map.pick", {m, "a"}, kNull},
      {"map.rename", {m, "a", "z"}, map({{"b", kNull}, {"c", "x"}, {"z", 1}})},
      {"map.rename", {m, "a", "c"}, map({{"b", kNull}, {"c", 1}})},
      {"map.rename", {m, "a", "a"}, m},
      {"map.rename", {m, "q", "r"}, m},
      {"map.rename", {m, "a", kNull}, kNull},
      {"map.compact", {m}, map({{"a", 1}, {"c", "x"}})},
      {"map.compact", {kNull}, kNull},
  });
}

TEST(MapNamespace, KeysOfBuiltMapsAscendByBytes) {
  // "B" is byte 0x42 and "a" is 0x61, so the capital comes first although it was added last. A
  // case-blind or insertion order would fail here.
  const ZelkValue m = call_ok("map.set", {map({{"b", 1}, {"a", 2}}), "B", 3});
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"B", "a", "b"}));
  // The two-byte key starts with 0xC3, which sorts after "z" (0x7A) only when bytes are compared
  // as unsigned; as signed chars it would come first.
  const ZelkValue from = call_ok("map.from", {list({"z", 1, "\xC3\xA9", 2, "A", 3})});
  EXPECT_EQ(keys_of(from), (std::vector<std::string>{"A", "z", "\xC3\xA9"}));
}

TEST(MapNamespace, From) {
  // Three shapes are accepted: a flat list of alternating keys and values, a list of two-element
  // pairs, and separate lists of keys and values. A key left without a value is dropped, as "b" is
  // in the first and fourth rows. Repeated keys keep the last value. Mixing pairs with plain
  // elements, a pair of the wrong length or a key that is not a string gives Null. A second
  // argument that is not a list is ignored.
  expect_cases({
      {"map.from", {list({"a", 1, "b"})}, map({{"a", 1}})},
      {"map.from", {list({list({"a", 1}), list({"b", 2})})}, map({{"a", 1}, {"b", 2}})},
      {"map.from", {list({list({"a", 1}), "b"})}, kNull},
      {"map.from", {list({"a", "b"}), list({1})}, map({{"a", 1}})},
      {"map.from", {list({"a", "a"}), list({1, 2})}, map({{"a", 2}})},
      {"map.from", {list({1}), list({1})}, kNull},
      {"map.from", {list({list({"a", 1, 2})})}, kNull},
      {"map.from", {list({list({1, 2})})}, kNull},
      {"map.from", {list({"a", 1, "a", 2})}, map({{"a", 2}})},
      {"map.from", {list({"a", 1}), "ignored"}, map({{"a", 1}})},
      {"map.from", {list({})}, kEmptyMap},
      {"map.from", {"a"}, kNull},
  });
}

TEST(MapNamespace, Merge) {
  const ZelkValue a = map({{"a", 1}});
  const ZelkValue b = map({{"a", 2}});
  // The mode is matched without regard to case, and right is the default. A mode that is not a
  // string (Null or 3) falls back to that default, but an unknown string, the empty one included,
  // gives Null. A conflict in "error" mode is also reported as Null, not as a raised error.
  expect_cases({
      {"map.merge", {a, b}, map({{"a", 2}})},
      {"map.merge", {a, b, "LEFT"}, map({{"a", 1}})},
      {"map.merge", {a, b, "right"}, map({{"a", 2}})},
      {"map.merge", {a, b, "error"}, kNull},
      {"map.merge", {a, a, "Error"}, kNull},  // even equal values conflict
      {"map.merge", {a, map({{"b", 2}}), "error"}, map({{"a", 1}, {"b", 2}})},
      {"map.merge", {a, b, "up"}, kNull},
      {"map.merge", {a, b, ""}, kNull},
      {"map.merge", {a, b, kNull}, map({{"a", 2}})},
      {"map.merge", {a, b, 3}, map({{"a", 2}})},
      {"map.merge", {a, kNull}, kNull},
      // A shallow merge replaces nested maps whole.
      {"map.merge", {map({{"a", map({{"x", 1}})}}), map({{"a", map({{"y", 2}})}})}, map({{"a", map({{"y", 2}})}})},
  });
  // Both sides hold a map under "a", so the merge goes down into it and finds x and y side by
  // side. Nothing conflicts there, which is why all three modes must agree.
  const ZelkValue x = map({{"a", map({{"x", 1}})}});
  const ZelkValue y = map({{"a", map({{"y", 2}})}});
  for (const char* mode : {"left", "right", "error"}) {
    EXPECT_EQ(call_ok("map.deep_merge", {x, y, mode}), map({{"a", map({{"x", 1}, {"y", 2}})}})) << mode;
  }
  // This one does clash with x at a.x, 1 against 2, and "b" exists on this side only. "left"
  // therefore keeps 1 but still takes in b.
  const ZelkValue x2 = map({{"a", map({{"x", 2}})}, {"b", 1}});
  // A map meeting a plain value cannot be merged further and counts as a conflict: 1 against {y:
  // 2} gives Null in "error" mode and the right-hand map by default.
  expect_cases({
      {"map.deep_merge", {x, x2, "error"}, kNull},
      {"map.deep_merge", {x, x2, "left"}, map({{"a", map({{"x", 1}})}, {"b", 1}})},
      {"map.deep_merge", {x, x2}, x2},
      {"map.deep_merge", {map({{"a", 1}}), y, "error"}, kNull},
      {"map.deep_merge", {map({{"a", 1}}), y}, y},
      {"map.deep_merge", {x, y, "bogus"}, kNull},
  });
}

TEST(MapNamespace, GroupIndexInvert) {
  const ZelkValue k1 = map({{"k", 1}});
  const ZelkValue k1s = map({{"k", "1"}});
  const ZelkValue kn = map({{"k", kNull}, {"n", 1}});
  // Group keys are turned into text, so Int 1 and the string "1" share the group "1". Elements
  // without the key, such as {j: 2}, and elements that are not maps, such as 5, are left out, but
  // a present Null is grouped under "null". `map.index_by` keeps the last element for each key, so
  // k1s replaces k1. `map.invert` does the same in key order: a and b both hold 1, and b wins.
  expect_cases({
      {"map.group_by", {list({k1, k1s, map({{"j", 2}}), 5}), "k"}, map({{"1", list({k1, k1s})}})},
      {"map.group_by", {list({k1, kn, k1s}), "k"}, map({{"1", list({k1, k1s})}, {"null", list({kn})}})},
      {"map.group_by", {list({}), "k"}, kEmptyMap},
      {"map.group_by", {list({k1}), 1}, kNull},
      {"map.group_by", {k1, "k"}, kNull},
      {"map.index_by", {list({k1, k1s, kn}), "k"}, map({{"1", k1s}, {"null", kn}})},
      {"map.index_by", {list({map({{"k", 1.5}})}), "k"}, map({{"1.5", map({{"k", 1.5}})}})},
      {"map.invert", {map({{"a", 1}, {"b", 1}, {"c", 2}})}, map({{"1", "b"}, {"2", "c"}})},
      {"map.invert", {map({{"a", true}, {"b", 2.0}, {"c", list({1})}})},
       map({{"true", "a"}, {"2", "b"}, {"List([Int(1)])", "c"}})},
      {"map.invert", {kEmptyMap}, kEmptyMap},
      {"map.invert", {list({})}, kNull},
  });
  EXPECT_EQ(builtins::map_ns::stringify(ZelkValue(-0.25)), "-0.25");
  // Large floats are written out in full without an exponent, and 10^300 has 301 digits.
  EXPECT_EQ(builtins::map_ns::stringify(ZelkValue(1e300)).size(), 301u);
}

TEST(MapNamespace, KeyPaths) {
  using builtins::map_ns::path_parts;
  // A string path is split on dots and its empty parts are dropped. A list path is taken
  // literally, so it can name an empty key or one that contains a dot.
  EXPECT_EQ(path_parts(ZelkValue("a..b.")), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(path_parts(list({"a", "", "b.c"})), (std::vector<std::string>{"a", "", "b.c"}));
  // With the empty parts dropped nothing remains, and a path without parts is no path at all, not
  // a reference to the whole map.
  EXPECT_EQ(path_parts(ZelkValue("")), std::nullopt);
  EXPECT_EQ(path_parts(ZelkValue(".")), std::nullopt);
  EXPECT_EQ(path_parts(list({})), std::nullopt);
  EXPECT_EQ(path_parts(list({"a", 1})), std::nullopt);
  EXPECT_EQ(path_parts(ZelkValue(1)), std::nullopt);

  const ZelkValue m = map({{"a", map({{"b", 1}, {"c", 2}})}, {"x", 5}});
  // The default serves a valid path that leads nowhere, such as "a.b.c", which would have to step
  // into the Int 1. A malformed path gives Null even with a default. `map.set_path` creates
  // missing levels and replaces a plain value that is in the way, so {a: 5} with "a.b" becomes {a:
  // {b: 1}}. `map.remove_path` leaves the map unchanged when the path is not there.
  expect_cases({
      {"map.get_path", {m, "a.b"}, 1},
      {"map.get_path", {m, list({"a", "b"})}, 1},
      {"map.get_path", {m, "a"}, map({{"b", 1}, {"c", 2}})},
      {"map.get_path", {m, "a.b.c", "dflt"}, "dflt"},
      {"map.get_path", {m, "a.z"}, kNull},
      {"map.get_path", {m, "x.y", 0}, 0},
      {"map.get_path", {m, "", "dflt"}, kNull},
      {"map.get_path", {m, list({"a", 1}), "dflt"}, kNull},
      {"map.get_path", {kNull, "a"}, kNull},
      {"map.set_path", {map({{"a", 5}}), "a.b", 1}, map({{"a", map({{"b", 1}})}})},
      {"map.set_path", {m, "a.d.e", kNull},
       map({{"a", map({{"b", 1}, {"c", 2}, {"d", map({{"e", kNull}})}})}, {"x", 5}})},
      {"map.set_path", {m, "x", list({})}, map({{"a", map({{"b", 1}, {"c", 2}})}, {"x", list({})}})},
      {"map.set_path", {kEmptyMap, list({"", ""}), 1}, map({{"", map({{"", 1}})}})},
      {"map.set_path", {m, "..", 1}, kNull},
      {"map.remove_path", {m, "a.b"}, map({{"a", map({{"c", 2}})}, {"x", 5}})},
      {"map.remove_path", {m, "x.y"}, m},
      {"map.remove_path", {m, "a.q"}, m},
      {"map.remove_path", {m, "x"}, map({{"a", map({{"b", 1}, {"c", 2}})}})},
      {"map.remove_path", {m, 3}, kNull},
  });
}

TEST(MapNamespace, PathsThatWouldNestTooDeeplyAreRefused) {
  // One part over the limit. The refusal is a raised error, unlike the Null given for a malformed
  // path.
  ZelkValue::List deep(1001, ZelkValue("k"));
  EXPECT_EQ(call_error("map.set_path", {kEmptyMap, ZelkValue(deep), 1}), "`map.set_path` path has more than 1000 parts");
  std::string key = "k";
  // The first "k" plus 1000 times ".k" makes 1001 parts.
  for (int i = 0; i < 1000; ++i) key += ".k";
  EXPECT_EQ(call_error("map.unflatten", {map({{key, 1}})}), "`map.unflatten` path has more than 1000 parts");
  // 1000 parts are accepted; reading a long path builds nothing and has no bound.
  deep.pop_back();
  const ZelkValue nested = call_ok("map.set_path", {kEmptyMap, ZelkValue(deep), 1});
  EXPECT_EQ(call_ok("map.get_path", {nested, ZelkValue(deep)}), ZelkValue(1));
  // Over a million dots followed by "k" split into the single part "k", since empty parts are
  // dropped, so this must equal a plain lookup of "k".
  EXPECT_EQ(call_ok("map.get_path", {nested, ZelkValue(std::string(1 << 20, '.') + "k")}),
            call_ok("map.get", {nested, "k"}));
}

TEST(MapNamespace, FlattenAndUnflatten) {
  const ZelkValue nested = map({{"a", map({{"b", 1}, {"c", map({{"d", 2}})}})}, {"e", 3}, {"f", kEmptyMap}});
  // A separator that is not a string falls back to "." in `map.flatten`. `map.unflatten` keeps
  // empty parts, unlike a dotted path, so "a..b" nests through an empty key. It also never
  // replaces a plain value by a map: with a = 1 already placed, "a.b" is dropped, where
  // `map.set_path` would overwrite a. An empty separator leaves the keys whole.
  expect_cases({
      {"map.flatten", {nested}, map({{"a.b", 1}, {"a.c.d", 2}, {"e", 3}})},
      {"map.flatten", {nested, "_"}, map({{"a_b", 1}, {"a_c_d", 2}, {"e", 3}})},
      {"map.flatten", {nested, ""}, map({{"ab", 1}, {"acd", 2}, {"e", 3}})},
      {"map.flatten", {nested, 1}, map({{"a.b", 1}, {"a.c.d", 2}, {"e", 3}})},
      // Two paths that join to one key: the later in key order wins.
      {"map.flatten", {map({{"a", map({{"b", 1}})}, {"a.b", 2}})}, map({{"a.b", 2}})},
      {"map.flatten", {list({})}, kNull},
      {"map.unflatten", {map({{"a.b", 1}, {"a.c", 2}})}, map({{"a", map({{"b", 1}, {"c", 2}})}})},
      {"map.unflatten", {map({{"a", 1}, {"a.b", 2}})}, map({{"a", 1}})},
      {"map.unflatten", {map({{"a..b", 1}})}, map({{"a", map({{"", map({{"b", 1}})}})}})},
      {"map.unflatten", {map({{"a_b", 1}, {"c.d", 2}}), "_"}, map({{"a", map({{"b", 1}})}, {"c.d", 2}})},
      {"map.unflatten", {map({{"a::b", 1}}), "::"}, map({{"a", map({{"b", 1}})}})},
      {"map.unflatten", {map({{"a.b", 1}}), ""}, map({{"a.b", 1}})},
      {"map.unflatten", {map({{"x", 1}}), kNull}, map({{"x", 1}})},
      {"map.unflatten", {kNull}, kNull},
  });
  // Round trip.
  const ZelkValue flat = call_ok("map.flatten", {nested});
  // "f" does not come back: its empty map has no leaves, so flattening produced no entry for it.
  EXPECT_EQ(call_ok("map.unflatten", {flat}), map({{"a", map({{"b", 1}, {"c", map({{"d", 2}})}})}, {"e", 3}}));
}

// map.flatten bounds what it builds beyond what its argument holds: a map
// doubled by sharing gives as many entries as it unfolds to; one that shares
// nothing gives at most the entries it holds, and only joined keys that
// repeat a long path many times add more.
TEST(MapNamespace, FlattenBoundsWhatItBuildsBeyondWhatItsArgumentHolds) {
  const std::string refused =
      "`map.flatten` result would exceed the maximum size of a built value (16777216 entries, 1073741824 bytes)";
  ZelkValue doubled = map({{"k", 1}});
  // Each level refers twice to the one below, so 40 levels unfold to 2^40 leaves, far over the
  // 2^24 entries allowed. Building it is cheap only because the copies share their contents.
  for (int i = 0; i < 40; ++i) doubled = map({{"l", doubled}, {"r", doubled}});
  EXPECT_EQ(call_error("map.flatten", {doubled}), refused);
  ZelkValue fits = map({{"k", 1}});
  // The same shape with 10 levels unfolds to 2^10 = 1024 entries, within the limit.
  for (int i = 0; i < 10; ++i) fits = map({{"l", fits}, {"r", fits}});
  EXPECT_EQ(call_ok("map.flatten", {fits}).as_map().size(), 1024u);
  // 1000 levels of 1000-byte keys above `leaves` entries: each leaf's key
  // repeats the 1 MB path. 1100 of them join to 1.1 GB of keys.
  const auto chain = [](int leaves) {
    ValueMap bottom;
    for (int i = 0; i < leaves; ++i) bottom.insert_or_assign("k" + std::to_string(i), ZelkValue(i));
    ZelkValue m(std::move(bottom));
    // Wraps the map from the inside out. The old m is moved into the new level and then m is
    // assigned afresh, so its moved-from state is never read.
    for (int level = 0; level < 1000; ++level) {
      ValueMap above;
      above.insert_or_assign(std::string(999, 'a') + static_cast<char>('a' + level % 26), std::move(m));
      m = ZelkValue(std::move(above));
    }
    return m;
  };
  const ZelkValue flat = call_ok("map.flatten", {chain(10)});
  ASSERT_EQ(flat.as_map().size(), 10u);
  // 1000 path keys of 1000 bytes, 1000 separators (999 between them and one before the leaf), and
  // the two bytes of "k0".
  EXPECT_EQ(flat.as_map().entries().front().first.size(), 1000u * 1000u + 1000u + 2u);
  // Only 1100 entries, so it is the byte limit that refuses this: 1100 keys of about 1,001,000
  // bytes pass 1,073,741,824.
  EXPECT_EQ(call_error("map.flatten", {chain(1100)}), refused);
}

TEST(MapNamespace, ArgumentsAreNeverChanged) {
  const ZelkValue m = map({{"a", map({{"b", 1}})}});
  const ZelkValue copy = m;
  // The results are dropped because only m matters here. The first three calls change what lies
  // under "a" and the rename changes the outer map, so both levels are put to the test.
  call_ok("map.set_path", {m, "a.c", 2});
  call_ok("map.remove_path", {m, "a.b"});
  call_ok("map.deep_merge", {m, map({{"a", map({{"z", 0}})}})});
  call_ok("map.rename", {m, "a", "q"});
  EXPECT_EQ(m, copy);
}

TEST(MapNamespace, UnknownWordsAreNotHandled) {
  const store::InMemoryGraph graph;
  const std::vector<ZelkValue> args{map({})};
  // dispatch takes the word without its "map." prefix and returns an empty optional for a word it
  // does not know. Words are case-sensitive, unlike the merge modes.
  EXPECT_FALSE(builtins::map_ns::dispatch("length", args, graph).has_value());
  EXPECT_FALSE(builtins::map_ns::dispatch("Keys", args, graph).has_value());
  EXPECT_TRUE(builtins::map_ns::dispatch("keys", args, graph).has_value());
}

}  // namespace
}  // namespace zelk::executor::test
