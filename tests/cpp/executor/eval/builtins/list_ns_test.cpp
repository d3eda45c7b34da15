// The `list` namespace through the evaluator's builtin door: positions and
// building, membership and sets, with their Null rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "executor/eval/builtins/call_builtin.hpp"
#include "executor/eval/builtins/dispatch.hpp"
#include "executor/eval/builtins/lists/list_limits.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor::test {
namespace {

// Runs tables of calls against the builtins that index, cut, build, flatten, search and group
// lists. A row goes through `call_ok`, which yields the value to compare; results that would grow
// too large go through `call_error`, which yields the message. A wrong kind of argument mostly
// gives Null, and an oversized result is an error. The size helpers and the namespace's own
// dispatcher are also called directly, to pin edges that would be costly or impossible to reach by
// a whole call.
const ZelkValue kNull;
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One table row. `name` is a view and owns no characters, so it must refer to text that outlives
// the row, as the string literals in the tables do.
struct Case {
  std::string_view name;
  std::vector<ZelkValue> args;
  ZelkValue want;
};

void expect_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Wrapping the arguments in one list value lets the failure message print them all with a
    // single `debug()`.
    EXPECT_EQ(call_ok(c.name, c.args), c.want) << c.name << " " << ZelkValue(c.args).debug();
  }
}

// An empty list is an answer of its own: the tables expect it where nothing is left over, and Null
// where the input has the wrong kind or the position does not exist.
const ZelkValue kEmpty = list({});

TEST(ListNamespace, PositionsCountFromTheEndWhenNegative) {
  const ZelkValue l = list({10, 20, 30});
  // A negative index has the size added once: -3 + 3 = 0 is the first element, -4 + 3 = -1 is out
  // of range. The two Int extremes check that this arithmetic does not overflow. The bare `head`,
  // `last` and `tail` follow the rules of their `list.` forms. `list.is_empty` also takes Strings
  // and maps, which `list.size` answers with Null.
  expect_cases({
      {"list.at", {l, 0}, 10},
      {"list.at", {l, -1}, 30},
      {"list.at", {l, -3}, 10},
      {"list.at", {l, -4}, kNull},
      {"list.at", {l, 3}, kNull},
      {"list.at", {l, kMin}, kNull},
      {"list.at", {l, kMax}, kNull},
      {"list.at", {list({1}), 1.0}, kNull},  // a Float is no index
      {"list.at", {list({1}), kNull}, kNull},
      {"list.at", {kNull, 0}, kNull},
      {"list.at", {"abc", 0}, kNull},
      {"list.first", {l}, 10},
      {"head", {l}, 10},
      {"list.first", {kEmpty}, kNull},
      {"list.last", {l}, 30},
      {"last", {kEmpty}, kNull},
      {"list.rest", {l}, list({20, 30})},
      {"tail", {list({1})}, kEmpty},
      {"list.rest", {kEmpty}, kEmpty},
      {"tail", {kEmpty}, kEmpty},
      {"tail", {kNull}, kNull},
      {"tail", {"abc"}, kNull},
      {"list.init", {l}, list({10, 20})},
      {"list.init", {list({1})}, kEmpty},
      {"list.init", {kEmpty}, kEmpty},
      {"list.size", {l}, 3},
      {"list.size", {"abc"}, kNull},
      {"list.size", {map({{"a", 1}})}, kNull},
      {"list.is_empty", {kEmpty}, true},
      {"list.is_empty", {""}, true},
      {"list.is_empty", {map({})}, true},
      {"list.is_empty", {0}, false},
      {"list.is_empty", {"x"}, false},
      {"list.is_empty", {l}, false},
      {"list.is_empty", {kNull}, kNull},
  });
}

TEST(ListNamespace, SlicesAndCounts) {
  const ZelkValue l = list({1, 2, 3, 4});
  // The start is included and the end is not: for 1 and -1 the end is 4 - 1 = 3, leaving positions
  // 1 and 2. Bounds outside the list are clamped. A start that is no Int gives Null, but such an
  // end falls back to the list's end. For take and drop a negative number means zero, not a count
  // from the end.
  expect_cases({
      {"list.slice", {l, -2}, list({3, 4})},
      {"list.slice", {l, 1, -1}, list({2, 3})},
      {"list.slice", {l, 3, 1}, kEmpty},
      {"list.slice", {l, 1, kNull}, list({2, 3, 4})},
      {"list.slice", {l, 1, 2.0}, list({2, 3, 4})},  // a Float end means the end
      {"list.slice", {l, -10, 10}, l},
      {"list.slice", {l, kMin, kMax}, l},
      {"list.slice", {l, 4}, kEmpty},
      {"list.slice", {l, 1.0}, kNull},
      {"list.slice", {l, kNull, 2}, kNull},
      {"list.take", {l, 2}, list({1, 2})},
      {"list.take", {l, 9}, l},
      {"list.take", {l, -1}, kEmpty},
      {"list.take", {l, 2.0}, kNull},
      {"list.drop", {l, 3}, list({4})},
      {"list.drop", {l, 0}, l},
      {"list.drop", {l, kMin}, l},
      {"list.drop", {l, kMax}, kEmpty},
      {"list.take_last", {l, 3}, list({2, 3, 4})},
      {"list.take_last", {l, 0}, kEmpty},
      {"list.take_last", {l, 7}, l},
      {"list.drop_last", {l, 1}, list({1, 2, 3})},
      {"list.drop_last", {l, -5}, l},
      {"list.drop_last", {l, 99}, kEmpty},
      {"list.drop_last", {kNull, 1}, kNull},
  });
}

TEST(ListNamespace, Range) {
  // Both ends are included when the step lands on them: 0 to 10 by 4 stops at 8. In the extreme
  // rows the next value would leave the Int range: kMax + kMin is -1, and adding kMin again would
  // overflow, so the list must end there.
  expect_cases({
      {"list.range", {1, 4}, list({1, 2, 3, 4})},
      {"range", {0, 0}, list({0})},
      {"list.range", {5, 1}, kEmpty},
      {"list.range", {5, 1, -2}, list({5, 3, 1})},
      {"list.range", {0, 10, 4}, list({0, 4, 8})},
      {"list.range", {1, 4, 0}, kNull},
      // A bound or step of another kind than Int is a wrong kind: Null,
      // never a bound of 0 or a step of 1.
      {"list.range", {kNull, 2}, kNull},
      {"list.range", {0, kNull}, kNull},
      {"list.range", {0, 3, kNull}, kNull},
      {"list.range", {1.5, 2}, kNull},
      {"list.range", {1.0, 2}, kNull},
      {"list.range", {0, 2.0}, kNull},
      {"list.range", {0, 3, 1.0}, kNull},
      {"list.range", {0, 1, 0.25}, kNull},
      {"list.range", {"5", 2}, kNull},
      {"list.range", {0, "2"}, kNull},
      {"list.range", {0, 3, "1"}, kNull},
      {"list.range", {true, 3}, kNull},
      {"list.range", {-3, -1}, list({-3, -2, -1})},
      // Near the ends of the Int range the values stop before overflowing.
      {"list.range", {kMax - 2, kMax, 2}, list({kMax - 2, kMax})},
      {"list.range", {kMin + 1, kMin, -1}, list({kMin + 1, kMin})},
      {"list.range", {kMax, kMin, kMin}, list({kMax, -1})},
      {"list.range", {kMin, kMax, kMax}, list({kMin, -1, kMax - 1})},
  });
  // 0 to 16777215 is 2^24 values, the most a list may have; the next test asks for one more and is
  // refused.
  const ZelkValue largest = call_ok("list.range", {0, 16777215});
  ASSERT_TRUE(largest.is_list());
  EXPECT_EQ(largest.as_list().size(), 16777216u);
  EXPECT_EQ(largest.as_list().back(), ZelkValue(16777215));
}

TEST(ListNamespace, BuildersFromCountsRefuseOversizedResults) {
  const std::string too_long = "result would exceed the maximum list size of 16777216 elements";
  // The count has to be worked out before anything is built, and without wrapping: kMin to kMax is
  // 2^64 values, which a 64-bit counter would show as 0.
  EXPECT_EQ(call_error("list.range", {0, 16777216}), "`list.range` " + too_long);
  EXPECT_EQ(call_error("list.range", {0, kMax}), "`list.range` " + too_long);
  EXPECT_EQ(call_error("list.range", {kMin, kMax}), "`list.range` " + too_long);
  EXPECT_EQ(call_error("list.range", {kMax, kMin, -1}), "`list.range` " + too_long);
  EXPECT_EQ(call_error("list.repeat", {1, kMax}), "`list.repeat` " + too_long);
  EXPECT_EQ(call_error("list.repeat", {kNull, 16777217}), "`list.repeat` " + too_long);
  // Few copies of a large value are refused by their bytes.
  const ZelkValue big(std::string(1 << 20, 'x'));
  EXPECT_EQ(call_error("list.repeat", {big, 2048}),
            "`list.repeat` result would exceed the maximum result size of 1073741824 bytes");
  EXPECT_EQ(call_ok("list.repeat", {big, 3}).as_list().size(), 3u);

  // The Ints 1 to 100000.
  const ZelkValue thousand = call_ok("list.range", {1, 100000});
  // Elements inside the windows count: 100000 - 50000 + 1 = 50001 windows of 50000 make about 2.5
  // * 10^9. With a step of 10000 the starts are 0 to 50000, six windows and 300000 elements, which
  // pass.
  EXPECT_EQ(call_error("list.windows", {thousand, 50000}), "`list.windows` " + too_long);
  EXPECT_EQ(call_ok("list.windows", {thousand, 50000, 10000}).as_list().size(), 6u);
  EXPECT_EQ(call_error("list.combinations", {thousand, 3}), "`list.combinations` " + too_long);
  // This number of combinations has some thirty thousand decimal digits, so it fits no integer
  // type; the overflow itself has to be taken as too many.
  EXPECT_EQ(call_error("list.combinations", {thousand, 50000}), "`list.combinations` " + too_long);
}

TEST(ListNamespace, SizeBoundsCountElementsAndBytes) {
  using namespace builtins::list_limits;
  // The limit itself is allowed and one more is not.
  EXPECT_EQ(check_size("list.concat", kMaxListElements, 0), std::nullopt);
  EXPECT_EQ(check_size("list.concat", kMaxListElements + 1, 0),
            "`list.concat` result would exceed the maximum list size of 16777216 elements");
  // An empty count stands for one that could not be represented and is refused like a count that
  // is too high. The byte count is treated alike below.
  EXPECT_EQ(check_size("list.concat", std::nullopt, 0), too_many_elements("list.concat"));
  EXPECT_EQ(check_size("list.concat", 1, kMaxResultBytes + 1), too_many_bytes("list.concat"));
  EXPECT_EQ(check_size("list.concat", 1, std::nullopt), too_many_bytes("list.concat"));
  // 2^32 * 2^32 = 2^64 is one past the largest `uint64_t`, so the product is reported as empty
  // instead of wrapping to 0.
  EXPECT_EQ(checked_mul(std::uint64_t{1} << 32, std::uint64_t{1} << 32), std::nullopt);
  // The footprint stops counting past its limit.
  const ZelkValue strings = list({std::string(100, 'a'), map({{"k", "vv"}})});
  // Four values are counted: the outer list, the long String, the map and the String in it. Added
  // to them are 100 characters, 1 for the key and 2 for "vv".
  EXPECT_EQ(footprint(strings), 4 * sizeof(ZelkValue) + 100 + 1 + 2);
  // The whole list holds over a million characters. With a limit of 5000 the count may overshoot
  // by one element at most, since it stops after the element that passes the limit.
  EXPECT_LE(footprint(call_ok("list.repeat", {std::string(1000, 'x'), 1000}), 5000), 5000u + 1000 + sizeof(ZelkValue));
}

TEST(ListNamespace, RepeatConcatAndEdits) {
  // Negative positions differ between the two edits: `list.insert` clamps -1 to the front, while
  // `list.remove` counts it from the end. Past the end, insert appends and remove leaves the list
  // as it is. A count of 0 repeats to an empty list but a negative one gives Null, and
  // `list.append` adds a list or a Null as one element.
  expect_cases({
      {"list.repeat", {"a", 3}, list({"a", "a", "a"})},
      {"list.repeat", {kNull, 2}, list({kNull, kNull})},
      {"list.repeat", {list({1}), 2}, list({list({1}), list({1})})},
      {"list.repeat", {1, 0}, kEmpty},
      {"list.repeat", {1, -1}, kNull},
      {"list.repeat", {1, 2.0}, kNull},
      {"list.concat", {list({1}), list({2, 3}), kEmpty, list({4})}, list({1, 2, 3, 4})},
      {"list.concat", {list({1}), kNull}, kNull},
      {"list.concat", {list({1}), "2"}, kNull},
      {"list.append", {list({1}), kNull}, list({1, kNull})},
      {"list.append", {kEmpty, list({2})}, list({list({2})})},
      {"list.append", {kNull, 1}, kNull},
      {"list.prepend", {list({1}), kNull}, list({kNull, 1})},
      {"list.insert", {list({1, 2}), -1, 0}, list({0, 1, 2})},
      {"list.insert", {list({1, 2}), 1, 9}, list({1, 9, 2})},
      {"list.insert", {list({1, 2}), 99, 3}, list({1, 2, 3})},
      {"list.insert", {list({1, 2}), 1.0, 3}, kNull},
      {"list.remove", {list({1, 2}), -1}, list({1})},
      {"list.remove", {list({1, 2, 3}), 1}, list({1, 3})},
      {"list.remove", {list({1, 2}), 2}, list({1, 2})},
      {"list.remove", {list({1, 2}), -3}, list({1, 2})},
      {"list.remove", {list({1, 2}), kNull}, kNull},
      {"list.compact", {list({kNull, 1, kNull, "a", kNull})}, list({1, "a"})},
      {"list.reverse", {list({1, "b", kNull})}, list({kNull, "b", 1})},
      {"list.reverse", {kEmpty}, kEmpty},
  });
}

TEST(ListNamespace, FlattenZipChunksWindows) {
  // Two levels of nesting and an empty list, which vanishes when flattened because it has no
  // elements to give.
  const ZelkValue nested = list({1, list({2, list({3})}), kEmpty});
  const ZelkValue five = list({1, 2, 3, 4, 5});
  // Flatten goes one level deep unless an Int says otherwise, and a depth of 0 or less changes
  // nothing. Zip stops at the shorter list. The last chunk may be short, but a window never is:
  // size 2 with step 3 starts at 0 and 3 only. A step of 0 acts as 1, and a step of kMax must not
  // overflow when moving on.
  expect_cases({
      {"list.flatten", {nested}, list({1, 2, list({3})})},
      {"list.flatten", {nested, 2}, list({1, 2, 3})},
      {"list.flatten", {nested, kMax}, list({1, 2, 3})},
      {"list.flatten", {nested, kNull}, list({1, 2, list({3})})},
      {"list.flatten", {nested, 2.0}, list({1, 2, list({3})})},
      {"list.flatten", {nested, 0}, nested},
      {"list.flatten", {nested, -4}, nested},
      {"list.zip", {list({1, 2, 3}), list({"a", "b"})}, list({list({1, "a"}), list({2, "b"})})},
      {"list.zip", {kEmpty, list({1})}, kEmpty},
      {"list.zip", {list({1}), kNull}, kNull},
      {"list.chunks", {five, 2}, list({list({1, 2}), list({3, 4}), list({5})})},
      {"list.chunks", {five, 5}, list({five})},
      {"list.chunks", {five, kMax}, list({five})},
      {"list.chunks", {kEmpty, 3}, kEmpty},
      {"list.chunks", {five, 0}, kNull},
      {"list.chunks", {five, 2.0}, kNull},
      {"list.windows", {five, 3}, list({list({1, 2, 3}), list({2, 3, 4}), list({3, 4, 5})})},
      {"list.windows", {five, 3, 2}, list({list({1, 2, 3}), list({3, 4, 5})})},
      {"list.windows", {five, 2, 0}, list({list({1, 2}), list({2, 3}), list({3, 4}), list({4, 5})})},
      {"list.windows", {five, 2, kMax}, list({list({1, 2})})},
      {"list.windows", {five, 2, 3}, list({list({1, 2}), list({4, 5})})},
      {"list.windows", {five, 6}, kEmpty},
      {"list.windows", {five, kMax}, kEmpty},
      {"list.windows", {five, 0}, kNull},
      {"list.windows", {five, 3, kNull}, list({list({1, 2, 3}), list({2, 3, 4}), list({3, 4, 5})})},
  });
}

// list.flatten bounds what it builds beyond the elements its argument
// holds: a list doubled by sharing gives as many elements as it unfolds to;
// one that shares nothing gives at most the elements it holds.
TEST(ListNamespace, FlattenBoundsWhatItBuildsBeyondWhatItsArgumentHolds) {
  const std::string refused = "`list.flatten` result would exceed the maximum list size of 16777216 elements";
  ZelkValue doubled = list({1});
  // After 40 doublings the list stands for 2^40 Ints, and the depth of 100 asked for below is
  // enough to reach them.
  for (int i = 0; i < 40; ++i) doubled = list({doubled, doubled});
  EXPECT_EQ(call_error("list.flatten", {doubled, 100}), refused);
  // 24930 places of one list of 674 Ints give 24930 * 674 elements, 24929 *
  // 673 - 1 = 2^24 more than the two lists hold.
  ZelkValue::List at(24930, ZelkValue(ZelkValue::List(674, ZelkValue(1))));
  // The result has 16802820 elements, more than 2^24, and is still allowed: the bound applies to
  // the excess over the 24930 + 674 elements the argument already holds.
  EXPECT_EQ(call_ok("list.flatten", {ZelkValue(at)}).as_list().size(), 24930u * 674u);
  // Three places of a two-element list: one element more.
  const ZelkValue two = list({1, 2});
  // The three places add 3 elements to the outer list and 2 in the shared one, so 5 are held,
  // while flattening yields 6. The excess grows by 1 and passes the bound.
  for (int i = 0; i < 3; ++i) at.push_back(two);
  EXPECT_EQ(call_error("list.flatten", {ZelkValue(std::move(at))}), refused);
}

TEST(ListNamespace, Membership) {
  const ZelkValue l = list({1, kNull, 2.0, "a", 1});
  // Numbers match across Int and Float, so 2 finds 2.0 at position 2, but the String "1" never
  // matches the Int 1. Null matches Null here and can be searched for. `list.equal_unordered`
  // compares how often each element occurs: 1, 1, 2 is not 1, 2, 2.
  expect_cases({
      {"list.contains", {list({1, 2}), 2.0}, true},
      {"list.contains", {l, kNull}, true},
      {"list.contains", {list({1}), "1"}, false},
      {"list.contains", {kNull, 1}, kNull},
      {"list.contains_all", {list({1, 2}), kEmpty}, true},
      {"list.contains_all", {kEmpty, list({1})}, false},
      {"list.contains_all", {l, list({2, 1.0, kNull})}, true},
      {"list.contains_all", {l, kNull}, kNull},
      {"list.index_of", {l, 7}, -1},
      {"list.index_of", {list({1, kNull}), kNull}, 1},
      {"list.index_of", {l, 2}, 2},
      {"list.find_index", {l, "a"}, 3},
      {"list.indexes_of", {l, 1.0}, list({0, 4})},
      {"list.find_indexes", {l, 9}, kEmpty},
      {"list.has_duplicates", {l}, true},
      {"list.has_duplicates", {list({1, 2})}, false},
      {"list.has_duplicates", {list({kNull, kNull})}, true},
      {"list.all_distinct", {kEmpty}, true},
      {"list.all_distinct", {list({1, 1.0})}, false},
      {"list.all_distinct", {"ab"}, kNull},
      {"list.equal_unordered", {list({1, 1, 2}), list({1, 2, 2})}, false},
      {"list.equal_unordered", {list({1, 2, 1}), list({1, 1, 2})}, true},
      {"list.equal_unordered", {list({1, kNull}), list({kNull, 1.0})}, true},
      {"list.equal_unordered", {kEmpty, kEmpty}, true},
      {"list.equal_unordered", {list({1}), list({1, 1})}, false},
      {"list.equal_unordered", {list({1}), kNull}, kNull},
  });
  // NaN equals nothing, not even itself.
  const double nan = std::nan("");
  EXPECT_EQ(call_ok("list.contains", {list({nan}), nan}), ZelkValue(false));
  EXPECT_EQ(call_ok("list.has_duplicates", {list({nan, nan})}), ZelkValue(false));
}

TEST(ListNamespace, SetsKeepFirstOccurrencesInOrder) {
  // Results list a repeated element once, except `list.diff`, which keeps the repeats of its first
  // list. `list.find_duplicates` orders by second occurrence: in 2, 1, 1, 2 the 1 repeats first,
  // giving 1, 2. Intersections follow the order of the first list.
  expect_cases({
      {"list.unique", {list({3, 1, 3.0, kNull, 1, kNull})}, list({3, 1, kNull})},
      {"list.unique", {list({1.0, 1})}, list({1.0})},  // the first of equal elements is kept
      {"list.find_duplicates", {list({1, 2, 1, 2, 1, 3})}, list({1, 2})},
      {"list.find_duplicates", {list({2, 1, 1, 2})}, list({1, 2})},
      {"list.union", {list({1, 1, 2}), list({2, 3})}, list({1, 2, 3})},
      {"list.union", {list({2.0}), list({2, "2"})}, list({2.0, "2"})},
      {"list.intersect", {list({1, 1, 2}), list({1})}, list({1})},
      {"list.intersect", {list({3, 2, 1}), list({1, 2})}, list({2, 1})},
      {"list.diff", {list({1, 1, 2}), list({2})}, list({1, 1})},
      {"list.diff", {list({1, kNull}), list({kNull})}, list({1})},
      {"list.symmetric_diff", {list({1, 2, 2}), list({2, 3, 3})}, list({1, 3})},
      {"list.symmetric_diff", {list({1, 1}), kEmpty}, list({1})},
      {"list.union", {list({1}), kNull}, kNull},
      {"list.intersect", {kNull, list({1})}, kNull},
      {"list.diff", {list({1}), 1}, kNull},
  });
}

TEST(ListNamespace, SplitByAndCountBy) {
  // Separators are dropped and n of them give n + 1 pieces, so neighbours leave an empty piece
  // between them and an empty list gives one empty piece. `list.count_by` counts under the text of
  // each element: 1, 1.0 and "1" share the key "1", and false shares its key with "false".
  expect_cases({
      {"list.split_by", {list({1, 0, 2, 0, 0, 3}), 0}, list({list({1}), list({2}), kEmpty, list({3})})},
      {"list.split_by", {list({0}), 0}, list({kEmpty, kEmpty})},
      {"list.split_by", {kEmpty, 0}, list({kEmpty})},
      {"list.split_by", {list({1, kNull, 2}), kNull}, list({list({1}), list({2})})},
      {"list.split_by", {list({1, 2.0, 3}), 2}, list({list({1}), list({3})})},
      {"list.split_by", {kNull, 0}, kNull},
      {"list.count_by", {list({1, 1.0, "1", true, kNull})}, map({{"1", 3}, {"true", 1}, {"null", 1}})},
      {"list.count_by", {kEmpty}, map({})},
      {"list.count_by", {list({0.5, 1e20, -2, false, "false"})},
       map({{"0.5", 1}, {"100000000000000000000", 1}, {"-2", 1}, {"false", 2}})},
      {"list.count_by", {list({std::nan(""), std::numeric_limits<double>::infinity(), list({1})})},
       map({{"NaN", 1}, {"inf", 1}, {"List([Int(1)])", 1}})},
      {"list.count_by", {"abc"}, kNull},
  });
  // Keys come out in ascending byte order.
  const ZelkValue counted = call_ok("list.count_by", {list({"b", "B", "a", "b"})});
  ASSERT_TRUE(counted.is_map());
  // Collected in iteration order, since comparing whole maps would not show the order. B is 0x42
  // and sorts before a, 0x61.
  std::vector<std::string> keys;
  for (const auto& entry : counted.as_map()) keys.push_back(entry.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"B", "a", "b"}));
}

TEST(ListNamespace, UnknownWordsAreNotHandled) {
  // The dispatcher takes the word without its `list.` prefix. An empty optional means that the
  // word is unknown, which is not the same as a known word answering Null.
  const store::InMemoryGraph graph;
  const std::vector<ZelkValue> args{list({1})};
  EXPECT_FALSE(builtins::list::dispatch("sorted", args, graph).has_value());
  // Words are matched with their exact case: `sort` is one, `SORT` is not.
  EXPECT_FALSE(builtins::list::dispatch("SORT", args, graph).has_value());
  EXPECT_FALSE(builtins::list::dispatch("", args, graph).has_value());
  EXPECT_TRUE(builtins::list::dispatch("find_index", args, graph).has_value());
}

}  // namespace
}  // namespace zelk::executor::test
