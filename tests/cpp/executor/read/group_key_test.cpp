/*
 * Checks which values count as one when rows are grouped or made distinct: equal values must share
 * a key, its hash and its place in the order, and all others must stay apart. The first tests
 * build keys straight from values, covering numbers, nested lists, maps, binaries, paths and
 * temporal values. The same rules are then observed through DISTINCT and UNION queries. The last
 * tests cover the row helpers that drop duplicate rows and join chunks of rows.
 */
#include "executor/read/aggregate/group_key.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <compare>
#include <limits>

#include "executor/read/row_ops.hpp"
#include "executor/read/row_sets.hpp"
#include "read_support.hpp"

namespace zelk::executor::test {
namespace {

GroupValueKey key(const ZelkValue& v) { return GroupValueKey::from_value(v); }

ZelkValue list_of(std::vector<ZelkValue> items) { return ZelkValue(std::move(items)); }

TEST(GroupValueKey, KindsStayApart) {
  // NaN never equals itself as a number, but its keys are equal whatever the sign, so NaN values
  // fall into one group.
  EXPECT_EQ(key(ZelkValue(std::nan(""))), key(ZelkValue(-std::nan(""))));
  EXPECT_EQ(key(ZelkValue(2.5)), key(ZelkValue(2.5)));
  EXPECT_EQ(key(ZelkValue("a")), key(ZelkValue(std::string("a"))));
  EXPECT_NE(key(ZelkValue("1")), key(ZelkValue(std::int64_t{1})));
  EXPECT_EQ(key(ZelkValue::node(3)), key(ZelkValue::node(3)));
  // The kind is part of the key: node 3, relationship 3 and the Int 3 share a number but make
  // three groups.
  EXPECT_NE(key(ZelkValue::node(3)), key(ZelkValue::relationship(3)));
  EXPECT_NE(key(ZelkValue::node(3)), key(ZelkValue(std::int64_t{3})));
}

// Numbers key by their exact value, at any depth: a whole Float shares the
// key of its Int (the hash with it), any other Float keeps its own.
TEST(GroupValueKey, NumericallyEqualIntsAndFloatsShareAKey) {
  // Above 2^53 a double cannot hold every integer: 2^53 + 1 would round to 2^53, so comparing
  // after a cast would merge two different Ints.
  constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;
  // 2^63 is one more than the largest Int, though casting that Int to double yields exactly this
  // number. The smallest Int is -2^63 itself, so it does have an equal Float.
  const double kTwo63 = 9223372036854775808.0;
  // Wraps a value in nested one-element lists: two levels around 1 give [[1]].
  const auto deep = [](ZelkValue v, int levels) {
    for (int i = 0; i < levels; ++i) v = list_of({std::move(v)});
    return v;
  };
  ValueMap m_int;
  m_int.insert_or_assign("a", ZelkValue(std::int64_t{1}));
  ValueMap m_float;
  m_float.insert_or_assign("a", ZelkValue(1.0));
  const ZelkValue i1(std::int64_t{1});
  const ZelkValue f1(1.0);
  struct Case {
    ZelkValue a, b;
    bool same;
  };
  const Case cases[] = {
      {i1, f1, true},
      {ZelkValue(std::int64_t{-7}), ZelkValue(-7.0), true},
      {ZelkValue(std::int64_t{0}), ZelkValue(-0.0), true},
      {ZelkValue(0.0), ZelkValue(-0.0), true},
      {i1, ZelkValue(1.5), false},
      {ZelkValue(1.5), ZelkValue(1.5), true},
      {i1, ZelkValue("1"), false},
      {i1, ZelkValue(true), false},
      {ZelkValue(kTwo53), ZelkValue(static_cast<double>(kTwo53)), true},
      // Beyond 2^53 the key is exact: an Int no double represents keeps its
      // own key, apart from the Float nearest to it and from its neighbour.
      {ZelkValue(kTwo53 + 1), ZelkValue(static_cast<double>(kTwo53)), false},
      {ZelkValue(kTwo53 + 1), ZelkValue(kTwo53), false},
      {ZelkValue(std::numeric_limits<std::int64_t>::min()), ZelkValue(-kTwo63), true},
      {ZelkValue(std::numeric_limits<std::int64_t>::max()), ZelkValue(kTwo63), false},
      {ZelkValue(kTwo63), ZelkValue(kTwo63), true},
      {ZelkValue(std::numeric_limits<double>::infinity()), ZelkValue(std::numeric_limits<double>::infinity()), true},
      {list_of({i1, ZelkValue(2.0)}), list_of({f1, ZelkValue(std::int64_t{2})}), true},
      {list_of({i1}), list_of({f1, f1}), false},
      {ZelkValue(m_int), ZelkValue(m_float), true},
      {list_of({ZelkValue(m_int)}), list_of({ZelkValue(m_float)}), true},
      {deep(i1, 3), deep(f1, 3), true},
      // Past the native recursion budget the flat form keys the same way.
      {deep(i1, 300), deep(f1, 300), true},
      {deep(i1, 300), deep(ZelkValue(1.5), 300), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key(c.a) == key(c.b), c.same) << c.a.debug() << " / " << c.b.debug();
    // Equal keys with different hashes would land in different buckets of a hash table and split a
    // group, and an ordered container needs the comparison to agree as well.
    if (c.same) {
      EXPECT_EQ(key(c.a).hash(), key(c.b).hash()) << c.a.debug();
      EXPECT_EQ(key(c.a) <=> key(c.b), std::strong_ordering::equal) << c.a.debug();
    }
  }
}

TEST(GroupValueKey, OrderFollowsTheKeyRules) {
  // Floats order as their texts.
  EXPECT_LT(key(ZelkValue(10.5)), key(ZelkValue(2.5)));
  // Kinds by their number: Null, Bool, Int, Float, String, ...
  EXPECT_LT(key(ZelkValue()), key(ZelkValue(false)));
  EXPECT_LT(key(ZelkValue(false)), key(ZelkValue(true)));
  EXPECT_LT(key(ZelkValue(true)), key(ZelkValue(std::int64_t{-5})));
  EXPECT_LT(key(ZelkValue(std::int64_t{-5})), key(ZelkValue(std::int64_t{3})));
  // The kind decides before the number does, so 99 precedes 0.5. A whole Float such as 2.0 has the
  // key of its Int and sorts among the Ints.
  EXPECT_LT(key(ZelkValue(std::int64_t{99})), key(ZelkValue(0.5)));
  EXPECT_LT(key(ZelkValue(0.5)), key(ZelkValue("a")));
  // A list is less than a longer list it is a prefix of.
  EXPECT_LT(key(list_of({ZelkValue(std::int64_t{1})})),
            key(list_of({ZelkValue(std::int64_t{1}), ZelkValue(std::int64_t{0})})));
  // Ids order as numbers, 2 before 10, unlike the Float texts above.
  EXPECT_LT(key(ZelkValue::node(2)), key(ZelkValue::node(10)));
}

// Both values hold the bytes 1, 2, 3 with length 3, yet the split into segments is part of the
// key.
TEST(GroupValueKey, BinarySegmentationMatters) {
  store::ZelkBinary one;
  one.segments = {{1, 2, 3}};
  one.len = 3;
  store::ZelkBinary two;
  two.segments = {{1, 2}, {3}};
  two.len = 3;
  EXPECT_NE(key(ZelkValue(one)), key(ZelkValue(two)));
  EXPECT_EQ(key(ZelkValue(one)), key(ZelkValue(one)));
}

TEST(GroupValueKey, PathsKeyByTheirIdsAndNeverMeetNull) {
  const ZelkValue p1(ZelkPath{{0, 1}, {5}});
  const ZelkValue p2(ZelkPath{{0, 2}, {6}});
  EXPECT_NE(key(p1), key(p2));
  EXPECT_NE(key(p1), key(ZelkValue()));
  EXPECT_EQ(key(p1), key(ZelkValue(ZelkPath{{0, 1}, {5}})));
  // The same id as a node and as a relationship gives two keys, so the two id lists are not simply
  // run together.
  EXPECT_NE(key(ZelkValue(ZelkPath{{0}, {}})), key(ZelkValue(ZelkPath{{}, {0}})));
}

TEST(GroupValueKey, TemporalPointAndVectorValuesNeverShareAStringKey) {
  const ZelkValue date(store::ZelkDate{2024, 2, 29});
  EXPECT_NE(key(date), key(ZelkValue("2024-02-29")));
  EXPECT_EQ(key(date), key(ZelkValue(store::ZelkDate{2024, 2, 29})));
  const ZelkValue point(store::ZelkPoint{1.5, 2.0, std::nullopt, 4326});
  EXPECT_NE(key(point), key(ZelkValue("point({srid:4326, x:1.5, y:2})")));
  EXPECT_EQ(key(point), key(ZelkValue(store::ZelkPoint{1.5, 2.0, std::nullopt, 4326})));
  // The coordinates are the same; the last field alone keeps these points apart.
  EXPECT_NE(key(point), key(ZelkValue(store::ZelkPoint{1.5, 2.0, std::nullopt, 7203})));
}

TEST(GroupValueKey, MapsCompareEntryByEntry) {
  ValueMap a;
  a.insert_or_assign("a", ZelkValue(std::int64_t{1}));
  ValueMap b = a;
  EXPECT_EQ(key(ZelkValue(a)), key(ZelkValue(b)));
  // An entry holding null still counts as an entry, so {a: 1} and {a: 1, b: null} differ, and the
  // map with fewer entries sorts first.
  b.insert_or_assign("b", ZelkValue());
  EXPECT_NE(key(ZelkValue(a)), key(ZelkValue(b)));
  EXPECT_LT(key(ZelkValue(a)), key(ZelkValue(b)));
}

TEST(GroupValueKey, DistinctAndUnionGiveOneRowPerDistinctValue) {
  ReadFixture f;
  // Every path is its own value, and Null is apart from all of them.
  auto a = f.node({"P"});
  auto b = f.node({"P"});
  auto c = f.node({"P"});
  f.rel(a, b, "T");
  f.rel(a, c, "T");
  EXPECT_EQ(f.lines("MATCH p = (:P)-[:T]->(:P) RETURN DISTINCT p"),
            (std::vector<std::string>{"<0-r0-1>", "<0-r1-2>"}));
  f.param("d", ZelkValue(store::ZelkDate{2024, 2, 29}));
  // Three values remain: the date, the string with the same text, and null. The second $d repeats
  // the first.
  EXPECT_EQ(f.lines("UNWIND [$d, '2024-02-29', null, $d] AS x RETURN DISTINCT x").size(), 3u);
  // 1 and 1.0 are one value; the first met stands for it.
  EXPECT_EQ(f.lines("RETURN 1 AS x UNION RETURN 1.0 AS x UNION RETURN 1 AS x"),
            (std::vector<std::string>{"1"}));
  EXPECT_EQ(f.lines("RETURN 1.0 AS x UNION RETURN 1 AS x"), (std::vector<std::string>{"1.0"}));
  EXPECT_EQ(f.lines("RETURN 1 AS x UNION ALL RETURN 1 AS x"), (std::vector<std::string>{"1", "1"}));
}

TEST(RowSets, DedupRowsKeepsFirstAndTellsColumnNamesApart) {
  auto named = [](const char* name, std::int64_t v) {
    Row r;
    r.set_named(VarId(0), std::make_shared<const std::string>(name), SlotValue::make(ZelkValue(v)));
    return r;
  };
  std::vector<Row> rows;
  rows.push_back(named("x", 1));
  rows.push_back(named("x", 1));
  rows.push_back(named("y", 1));
  Row unnamed;
  unnamed.insert(VarId(0), ZelkValue(std::int64_t{1}));
  rows.push_back(unnamed);
  // An unnamed slot 0 and one named "_0" count as the same column, so this row is a duplicate of
  // the unnamed one. Five rows therefore shrink to three, and the survivor still has no name
  // because the first is kept.
  Row unnamed_same_text;
  unnamed_same_text.set_named(VarId(0), std::make_shared<const std::string>("_0"),
                              SlotValue::make(ZelkValue(std::int64_t{1})));
  rows.push_back(unnamed_same_text);
  std::vector<Row> out = dedup_rows(std::move(rows));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(*out[0].entry(VarId(0))->column_name(), "x");
  EXPECT_EQ(*out[1].entry(VarId(0))->column_name(), "y");
  EXPECT_EQ(out[2].entry(VarId(0))->column_name(), nullptr);
}

TEST(RowSets, FlattenRowChunksReturnsTheFirstErrorInChunkOrder) {
  std::vector<RowChunk> chunks;
  chunks.emplace_back(std::vector<Row>(2));
  chunks.emplace_back(std::unexpected(ExecutorError::runtime_error("A")));
  chunks.emplace_back(std::vector<Row>(5000));
  chunks.emplace_back(std::unexpected(ExecutorError::runtime_error("B")));
  // Error A wins over B because its chunk comes earlier, and the good rows around it are not
  // returned.
  auto out = flatten_row_chunks(std::move(chunks));
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().display(), "A");

  std::vector<RowChunk> ok;
  ok.emplace_back(std::vector<Row>(2));
  ok.emplace_back(std::vector<Row>(3));
  auto joined = flatten_row_chunks(std::move(ok));
  ASSERT_TRUE(joined.has_value());
  EXPECT_EQ(joined->size(), 5u);
  // Capacity equal to the size, 2 + 3, shows that the result was sized for the total instead of
  // growing step by step.
  EXPECT_EQ(joined->capacity(), 5u);
  discard_rows(std::vector<Row>(5000));  // dropped on the pool
  discard_rows(std::vector<Row>(10));
}

}  // namespace
}  // namespace zelk::executor::test
