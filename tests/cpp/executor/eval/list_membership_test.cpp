#include "executor/eval/list_membership.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "executor/eval/compare.hpp"
#include "executor/test_util.hpp"

namespace zelk::executor {
namespace {

using analyzer::ResolvedExpr;
using analyzer::VarId;
using test::list;
using test::map;
const ZelkValue N;
const double kNaN = std::nan("");
constexpr std::int64_t kTwo53 = std::int64_t{1} << 53;

// The membership test as a plain scan: the answer the index must give.
ZelkValue scanned(const ZelkValue& left, const ZelkValue::List& items) {
  bool null = false;
  for (const ZelkValue& item : items) {
    if (value_eq(left, item)) return ZelkValue(true);
    null = null || item.is_null();
  }
  return null ? ZelkValue() : ZelkValue(false);
}

ZelkValue point(double x, double y, std::optional<double> z = std::nullopt,
                std::uint32_t srid = store::kSridCartesian) {
  return ZelkValue(ZelkPoint{x, y, z, srid});
}

ZelkValue binary(std::vector<std::vector<std::uint8_t>> segments) {
  ZelkBinary b;
  for (auto& s : segments) b.append_segment(std::move(s));
  return ZelkValue(std::move(b));
}

ZelkValue nested(ZelkValue leaf, int levels) {
  for (int i = 0; i < levels; ++i) leaf = list({std::move(leaf)});
  return leaf;
}

// A value whose every level holds the level below twice: 2^levels leaves
// unfolded, `levels` nodes shared.
ZelkValue doubled(int levels) {
  ZelkValue v = list({1});
  for (int i = 0; i < levels; ++i) v = list({v, v});
  return v;
}

// Values that value_eq holds equal share a hash, however they are written
// and however deep or wide they are.
TEST(MembershipHash, EqualValuesHashAlike) {
  const double tiny = std::nextafter(0.1, 1.0);
  const std::pair<ZelkValue, ZelkValue> equal[] = {
      {1, 1.0},
      {0, -0.0},
      {0.0, -0.0},
      {kTwo53 + 1, static_cast<double>(kTwo53)},
      {list({1, list({2, map({{"a", 3}}), N})}), list({1.0, list({2.0, map({{"a", 3.0}}), N})})},
      {map({{"k", list({1})}, {"j", "x"}}), map({{"j", "x"}, {"k", list({1.0})}})},
      {binary({{1, 2}, {3}}), binary({{1}, {2, 3}})},
      {list({point(0.1, 0.2)}), list({point(tiny, 0.2)})},
      {ZelkValue(ZelkDate{2020, 1, 2}), ZelkValue(ZelkDate{2020, 1, 2})},
      {ZelkValue(ZelkVector{2, store::VectorValues(std::vector<double>{0.0, 1.0})}),
       ZelkValue(ZelkVector{2, store::VectorValues(std::vector<double>{-0.0, 1.0})})},
      {nested(1, 100000), nested(1.0, 100000)},
      {ZelkValue::node(7), ZelkValue::node(7)},
      {std::string(1000, 'a'), std::string(1000, 'a')},
  };
  for (const auto& [a, b] : equal) {
    ASSERT_TRUE(value_eq(a, b)) << a.debug().substr(0, 80);
    EXPECT_EQ(membership_hash(a), membership_hash(b)) << a.debug().substr(0, 80);
  }
  // A value that holds each level twice is hashed within its first levels,
  // not over its unfolded size (which no walk could finish).
  EXPECT_EQ(membership_hash(doubled(10000)), membership_hash(doubled(10000)));
  // Kinds the equality keeps apart, and values that differ early, do not
  // share one.
  EXPECT_NE(membership_hash(true), membership_hash(1));
  EXPECT_NE(membership_hash(ZelkValue::node(1)), membership_hash(ZelkValue::relationship(1)));
  EXPECT_NE(membership_hash(list({1, 2})), membership_hash(list({2, 1})));
  EXPECT_NE(membership_hash("a"), membership_hash("b"));
}

// Every value of a pool against lists drawn from it, with and without a
// Null: the index's answers are the scan's. The pool holds values the
// equality joins across kinds and within tolerances: numbers around 2^53
// and zero, NaN, points on both sides of a 2^-52 cell's edge, near zero,
// infinite or with a NaN coordinate, 2D beside 3D.
TEST(MembershipIndex, AnswersAsTheScanDoes) {
  const double cell = 0x1p-52;
  std::vector<ZelkValue> pool = {
      1, 1.0, 2, 2.5, 0, -0.0, kNaN, kTwo53, kTwo53 + 1, static_cast<double>(kTwo53), -kTwo53 - 1,
      true, false, "a", "A", "", std::string(300, 'z'), std::string(299, 'z') + "y",
      list({}), list({1}), list({1.0}), list({N}), list({1, 2}), list({kNaN}), list({list({1})}),
      map({}), map({{"a", 1}}), map({{"a", 1.0}}), map({{"a", 1}, {"b", 2}}), map({{"a", N}}),
      ZelkValue::node(1), ZelkValue::node(2), ZelkValue::relationship(1),
      ZelkValue(ZelkPath{{1, 2}, {3}}), ZelkValue(ZelkDate{2020, 1, 1}), ZelkValue(ZelkDate{2020, 1, 2}),
      ZelkValue(ZelkDuration{0, 1, 0, 0}), ZelkValue(ZelkDuration{0, 0, 86400, 0}),
      binary({{1, 2}}), binary({{1}, {2}}),
      point(1.0, 2.0), point(1.0 + 2 * cell, 2.0), point(0.5 * cell, 0.0), point(-0.5 * cell, 0.0),
      point(1.5 * cell, 0.0), point(0.0, 0.0), point(0.0, 0.0, 0.0), point(0.0, 0.0, kNaN),
      point(kNaN, 0.0), point(0.0, kNaN), point(INFINITY, 1.0), point(-INFINITY, 1.0), point(1e300, 1.0),
      point(0.3, 0.7), point(std::nextafter(0.3, 1.0), std::nextafter(0.7, 0.0)),
      point(0.3, 0.7, std::nullopt, store::kSridWgs84), list({point(0.3, 0.7)}),
  };
  std::mt19937 random(105);
  for (int round = 0; round < 200; ++round) {
    ZelkValue::List items;
    const std::size_t length = kIndexedListLength + random() % 40;
    for (std::size_t i = 0; i < length; ++i) items.push_back(pool[random() % pool.size()]);
    if (round % 2 == 1) items[random() % length] = N;
    const auto index = MembershipIndex::build(items);
    ASSERT_NE(index, nullptr);
    for (const ZelkValue& left : pool) {
      ASSERT_EQ(index->probe(left, items), scanned(left, items))
          << left.debug() << " in " << ZelkValue(items).debug();
    }
  }
}

// The index of a list of n elements is built by the test whose scan brings
// the elements the list's scans have read to 2n: not before, and never for a
// list shorter than kIndexedListLength however often it is tested.
TEST(MembershipIndex, BuiltOnceTheScansHaveReadTwiceTheLength) {
  auto numbers = [](std::size_t n) {
    ZelkValue::List items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(static_cast<std::int64_t>(i));
    return ZelkValue(std::move(items));
  };
  const ZelkValue short_list = numbers(kIndexedListLength - 1);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(eval_in(-1, short_list), ZelkValue(false));
  EXPECT_FALSE(has_membership_index(short_list));

  // Misses read the whole list: the second builds the index.
  const ZelkValue misses = numbers(kIndexedListLength);
  EXPECT_EQ(eval_in(-1, misses), ZelkValue(false));
  EXPECT_FALSE(has_membership_index(misses));
  EXPECT_EQ(eval_in(-1, misses), ZelkValue(false));
  EXPECT_TRUE(has_membership_index(misses));
  EXPECT_EQ(eval_in(3, misses), ZelkValue(true));
  EXPECT_EQ(eval_in(-1, misses), ZelkValue(false));

  // A hit on the first element reads one: 2n of them build it.
  const ZelkValue hits = numbers(kIndexedListLength);
  for (std::size_t i = 1; i < 2 * kIndexedListLength; ++i) {
    EXPECT_EQ(eval_in(0, hits), ZelkValue(true));
    EXPECT_FALSE(has_membership_index(hits)) << i;
  }
  EXPECT_EQ(eval_in(0, hits), ZelkValue(true));
  EXPECT_TRUE(has_membership_index(hits));
}

// The index belongs to the list's node: copies share it, a write in place
// forgets it, and a copy written to has a node (and a count) of its own.
TEST(MembershipIndex, BelongsToTheListsNode) {
  ZelkValue::List items;
  for (std::int64_t i = 0; i < 40; ++i) items.push_back(i);
  ZelkValue v(std::move(items));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(eval_in(-1, v), ZelkValue(false));
  ASSERT_TRUE(has_membership_index(v));

  ZelkValue copy = v;
  EXPECT_TRUE(has_membership_index(copy));
  copy.as_list().push_back(-1);
  EXPECT_FALSE(has_membership_index(copy));
  EXPECT_TRUE(has_membership_index(v));
  EXPECT_EQ(eval_in(-1, copy), ZelkValue(true));
  EXPECT_EQ(eval_in(-1, v), ZelkValue(false));

  copy = ZelkValue();
  v.as_list().push_back(N);  // held alone: written in place
  EXPECT_FALSE(has_membership_index(v));
  EXPECT_EQ(eval_in(-1, v), ZelkValue());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(eval_in(-1, v), ZelkValue());
  EXPECT_TRUE(has_membership_index(v));
  EXPECT_EQ(eval_in(-1, v), ZelkValue());
  EXPECT_EQ(eval_in(39, v), ZelkValue(true));
}

// Rows test the list their slot holds in place: the parameter's or the
// variable's own node is the one that gets the index, nothing is copied.
TEST(MembershipIndex, RowsReadTheListInPlace) {
  test::EvalFixture f;
  ZelkValue::List items;
  for (std::int64_t i = 0; i < 100; ++i) items.push_back(i);
  const ZelkValue l(std::move(items));
  f.params.insert_or_assign("l", l);
  Row row;
  row.insert(VarId(0), l);
  const auto in_variable = test::bin(test::var(1), test::BinaryOp::In, test::var(0));
  const auto in_parameter =
      test::bin(test::var(1), test::BinaryOp::In, ResolvedExpr::Parameter{"l"});
  for (std::int64_t x = 0; x < 200; ++x) {
    row.insert(VarId(1), x);
    EXPECT_EQ(f.eval(in_variable, row), ZelkValue(x < 100));
    EXPECT_EQ(f.eval(in_parameter, row), ZelkValue(x < 100));
  }
  EXPECT_TRUE(has_membership_index(l));
  EXPECT_TRUE(shares_payload(*f.params.find("l"), l));
}

// Threads testing one list at once all answer right; one index is built.
TEST(MembershipIndex, ThreadsTestingOneListShareItsIndex) {
  ZelkValue::List items;
  for (std::int64_t i = 0; i < 1000; ++i) items.push_back(2 * i);
  const ZelkValue v(std::move(items));
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (std::int64_t i = 0; i < 2000; ++i) {
        const std::int64_t x = (i * 7 + t) % 2000;
        if (eval_in(x, v) != ZelkValue(x % 2 == 0)) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(has_membership_index(v));
}

}  // namespace
}  // namespace zelk::executor
