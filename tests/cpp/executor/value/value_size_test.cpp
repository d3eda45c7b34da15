// The unfolded size of a value, measured sharing-aware, and the bounds of a
// built value; releasing a value allocates nothing, so a release that runs
// while memory has run out cannot fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string>
#include <utility>

#include "compiler/plan_tree/plan_tree.hpp"
#include "executor/read/aggregate/group_key.hpp"
#include "executor/value/result_nesting.hpp"
#include "executor/value/value_size.hpp"
#include "executor/allocation_failures.hpp"

namespace zelk::executor {
namespace {

using List = ZelkValue::List;
constexpr std::uint64_t kValue = sizeof(ZelkValue);

// `levels` of [a, a] around `core`.
ZelkValue doubled(int levels, ZelkValue core) {
  ZelkValue v = std::move(core);
  for (int i = 0; i < levels; ++i) v = ZelkValue(List{v, v});
  return v;
}

// A list of `copies` places of one shared list of `inner` Ints.
ZelkValue square(std::size_t copies, std::size_t inner) {
  List ints;
  for (std::size_t i = 0; i < inner; ++i) ints.emplace_back(static_cast<std::int64_t>(i));
  const ZelkValue shared(std::move(ints));
  return ZelkValue(List(copies, shared));
}

TEST(ValueSize, CountsEveryElementAndByteWhereverItStands) {
  const auto size = [](const ZelkValue& v) { return measure_unfolding(v).size; };
  EXPECT_EQ(size(ZelkValue(1)).elements, 0u);
  EXPECT_EQ(size(ZelkValue(1)).bytes, kValue);
  EXPECT_EQ(size(ZelkValue(std::string(100, 'x'))).bytes, kValue + 100);
  const UnfoldedSize three = size(ZelkValue(List{ZelkValue(1), ZelkValue(2), ZelkValue("ab")}));
  EXPECT_EQ(three.elements, 3u);
  EXPECT_EQ(three.bytes, 4 * kValue + 2);
  ValueMap m;
  m.insert_or_assign("key", ZelkValue(List{ZelkValue(1)}));
  const UnfoldedSize map = size(ZelkValue(std::move(m)));
  EXPECT_EQ(map.elements, 2u);
  EXPECT_EQ(map.bytes, 3 * kValue + 3);
  // [a, a] doubled n times around [1]: 3 * 2^n - 2 elements, each 40 bytes
  // and the root's.
  for (int n : {0, 1, 5, 20}) {
    const UnfoldedSize s = size(doubled(n, ZelkValue(List{ZelkValue(1)})));
    const std::uint64_t elements = 3 * (std::uint64_t{1} << n) - 2;
    EXPECT_EQ(s.elements, elements) << n;
    EXPECT_EQ(s.bytes, (elements + 1) * kValue) << n;
  }
  // Doubled far past the bounds, measured at once.
  EXPECT_FALSE(size(doubled(10000, ZelkValue(1))).within_limits());
}

// What unfolding adds: each place of a list or map but the first builds
// the part again, all but the place itself; a value that holds no part in
// two places adds nothing.
TEST(ValueSize, UnfoldingAddsWhatFurtherPlacesOfASharedPartBuild) {
  const auto added = [](const ZelkValue& v) { return measure_unfolding(v).added; };
  for (const ZelkValue& plain : {ZelkValue(1), ZelkValue(std::string(100, 'x')),
                                 ZelkValue(List{ZelkValue(1), ZelkValue(List{ZelkValue(2)}), ZelkValue("ab")})}) {
    EXPECT_EQ(added(plain).elements, 0u);
    EXPECT_EQ(added(plain).bytes, 0u);
    EXPECT_FALSE(unfolding_adds_past_limits(plain));
  }
  // Doubled n times around [1]: level j + 1 holds a second place of level
  // j, which adds its 3 * 2^j - 2 elements of 40 bytes each.
  for (int n : {1, 5, 20}) {
    const Unfolding u = measure_unfolding(doubled(n, ZelkValue(List{ZelkValue(1)})));
    std::uint64_t elements = 0;
    for (int j = 0; j < n; ++j) elements += 3 * (std::uint64_t{1} << j) - 2;
    EXPECT_EQ(u.added.elements, elements) << n;
    EXPECT_EQ(u.added.bytes, elements * kValue) << n;
  }
  // A list held in other places too, but in one place of the value, is no
  // further place of it.
  const ZelkValue inner(List{ZelkValue(1), ZelkValue(2)});
  const ZelkValue held_elsewhere = inner;
  ASSERT_FALSE(held_elsewhere.is_unshared());
  EXPECT_EQ(added(ZelkValue(List{inner})).elements, 0u);
  EXPECT_EQ(added(ZelkValue(List{inner, inner})).elements, 2u);
  EXPECT_EQ(added(ZelkValue(List{inner, inner})).bytes, 2 * kValue);
  // A map's further places add their keys too.
  ValueMap keyed;
  keyed.insert_or_assign("abc", ZelkValue(1));
  const ZelkValue map(std::move(keyed));
  EXPECT_EQ(added(ZelkValue(List{map, map, map})).bytes, 2 * (kValue + 3));
  // Doubled far past the bounds, measured at once.
  EXPECT_TRUE(unfolding_adds_past_limits(doubled(10000, ZelkValue(1))));
  EXPECT_TRUE(unfolding_adds_past_limits(doubled(40, ZelkValue(List{}))));
}

// Both sides of both bounds, on what unfolding adds.
TEST(ValueSize, TheBoundsOnWhatUnfoldingAddsAreInclusive) {
  // 4097 places of a list of 4096 Ints: 4096 further places of 4096
  // elements add 2^24 elements (of 40 bytes: within the byte bound).
  const ZelkValue at = square(4097, 4096);
  EXPECT_EQ(measure_unfolding(at).added.elements, kMaxValueElements);
  EXPECT_EQ(measure_unfolding(at).size.elements, kMaxValueElements + 2 * 4096 + 1);
  EXPECT_FALSE(unfolding_adds_past_limits(at));
  // A plain element more adds nothing; a further place of a one-element
  // list adds one element too many.
  List plain_more = at.as_list();
  plain_more.emplace_back(0);
  EXPECT_FALSE(unfolding_adds_past_limits(ZelkValue(plain_more)));
  const ZelkValue one(List{ZelkValue(0)});
  List one_more = at.as_list();
  one_more.push_back(one);
  EXPECT_FALSE(unfolding_adds_past_limits(ZelkValue(one_more)));
  one_more.push_back(one);
  EXPECT_EQ(measure_unfolding(ZelkValue(one_more)).added.elements, kMaxValueElements + 1);
  EXPECT_TRUE(unfolding_adds_past_limits(ZelkValue(std::move(one_more))));
  // 1025 places of a list holding a text of 2^20 - 41 bytes: 1024 further
  // places add 1024 * (40 + 2^20 - 41) bytes; two places of a list holding
  // a text of 984 bytes add 40 + 984 more: 2^30 bytes in all.
  const ZelkValue text_list(List{ZelkValue(std::string((1u << 20) - 41, 'x'))});
  List bytes(1025, text_list);
  const ZelkValue small_text(List{ZelkValue(std::string(984, 'y'))});
  bytes.push_back(small_text);
  bytes.push_back(small_text);
  EXPECT_EQ(measure_unfolding(ZelkValue(bytes)).added.bytes, kMaxValueBytes);
  EXPECT_FALSE(unfolding_adds_past_limits(ZelkValue(bytes)));
  // A byte more in the second text: one byte too many.
  const ZelkValue longer_text(List{ZelkValue(std::string(985, 'y'))});
  bytes[bytes.size() - 2] = longer_text;
  bytes.back() = longer_text;
  EXPECT_EQ(measure_unfolding(ZelkValue(bytes)).added.bytes, kMaxValueBytes + 1);
  EXPECT_TRUE(unfolding_adds_past_limits(ZelkValue(std::move(bytes))));
}

// The nesting walk of result rows finds the same size, and as much or more
// added: exactly as much in a walk of its own.
TEST(ValueSize, TheResultWalkFindsTheSameSize) {
  const ZelkValue shared = doubled(5, ZelkValue(1));
  for (const ZelkValue& v : {doubled(20, ZelkValue(List{ZelkValue(1), ZelkValue("abc")})), square(4096, 4095),
                             ZelkValue(List{ZelkValue::node(1), doubled(3, ZelkValue(2))}),
                             ZelkValue(List{shared, ZelkValue(List{shared})})}) {
    MeasuredParts parts;
    const ResultReach reach = result_reach(v, kMaxResultNesting, parts);
    const Unfolding u = measure_unfolding(v);
    EXPECT_EQ(reach.size.elements, u.size.elements);
    EXPECT_EQ(reach.size.bytes, u.size.bytes);
    EXPECT_EQ(reach.added.elements, u.added.elements);
    EXPECT_EQ(reach.added.bytes, u.added.bytes);
  }
  // Parts met in an earlier value of the row count as met again: an upper
  // bound, never less.
  MeasuredParts parts;
  result_reach(shared, kMaxResultNesting, parts);
  const ZelkValue once(List{shared});
  const ResultReach again = result_reach(once, kMaxResultNesting, parts);
  EXPECT_GE(again.added.elements, measure_unfolding(once).added.elements);
  EXPECT_EQ(result_reach(shared, kMaxResultNesting, parts).added.elements,
            measure_unfolding(shared).size.elements);
}

// A key of DISTINCT or grouping holds its value unfolded: past the bounds
// it is refused before anything is built; at them it is built.
TEST(ValueSize, AKeyPastTheBoundsIsRefusedBeforeItIsBuilt) {
  EXPECT_THROW(GroupValueKey::from_value(doubled(40, ZelkValue(1))), ValueTooLarge);
  ZelkValue map_of_doubled(ValueMap{});
  map_of_doubled.as_map().insert_or_assign("k", doubled(40, ZelkValue(1)));
  EXPECT_THROW(GroupValueKey::from_value(map_of_doubled), ValueTooLarge);
  const ZelkValue fits = doubled(10, ZelkValue(1));
  EXPECT_EQ(GroupValueKey::from_value(fits), GroupValueKey::from_value(doubled(10, ZelkValue(1))));
  // It is a failed allocation to every handler of one.
  try {
    GroupValueKey::from_value(doubled(40, ZelkValue(1)));
    FAIL();
  } catch (const std::bad_alloc& e) {
    EXPECT_EQ(std::string(e.what()), value_too_large_message());
  }
}

// The debug text (the key text of several builtins, the value shown in
// messages) holds a value unfolded too.
TEST(ValueSize, TheDebugTextOfAValuePastTheBoundsIsRefused) {
  EXPECT_THROW(doubled(40, ZelkValue(1)).debug(), ValueTooLarge);
  std::string out = "x";
  EXPECT_THROW(ZelkValue(List{ZelkValue(1), doubled(40, ZelkValue(1))}).append_debug(out), ValueTooLarge);
  EXPECT_EQ(out, "x");
  EXPECT_EQ(doubled(1, ZelkValue(List{ZelkValue(1)})).debug(), "List([List([Int(1)]), List([Int(1)])])");
  // At the bounds it is written.
  EXPECT_FALSE(square(4096, 4095).debug().empty());
}

// Releasing lists and maps, deep, wide or shared, tries no allocation: it
// runs while a statement that ran out of memory unwinds.
TEST(ValueRelease, AReleaseAllocatesNothing) {
  if (!zelk::test::allocations_replaced()) GTEST_SKIP() << zelk::test::allocations_not_replaced();
  // A million levels of one-element lists and maps.
  ZelkValue deep(1);
  for (int i = 0; i < 1'000'000; ++i) {
    if (i % 2 == 0) {
      deep = ZelkValue(List{std::move(deep)});
    } else {
      ValueMap m;
      m.insert_or_assign("k", std::move(deep));
      deep = ZelkValue(std::move(m));
    }
  }
  // A hundred thousand lists each holding a list, and a doubled value.
  List wide;
  for (int i = 0; i < 100'000; ++i) wide.emplace_back(List{ZelkValue(List{ZelkValue(i)})});
  ZelkValue values[] = {std::move(deep), ZelkValue(std::move(wide)), doubled(1000, ZelkValue(List{ZelkValue(1)}))};
  const zelk::test::FailAllocations failing;
  for (ZelkValue& v : values) v = ZelkValue();
  EXPECT_EQ(failing.failed(), 0);
}

// A plan tree, as long as a long statement's chain or as wide as a long
// UNION, is released without an allocation too.
TEST(ValueRelease, APlanTreeReleaseAllocatesNothing) {
  if (!zelk::test::allocations_replaced()) GTEST_SKIP() << zelk::test::allocations_not_replaced();
  using compiler::plan_tree::PlanTreeNode;
  PlanTreeNode chain;
  chain.operator_name = "Top";
  for (int i = 0; i < 100'000; ++i) {
    PlanTreeNode above;
    above.operator_name = "Filter with a name past the short string";
    above.details.emplace("predicate", std::string(40, 'p'));
    above.children.push_back(std::move(chain));
    chain = std::move(above);
  }
  PlanTreeNode wide;
  for (int i = 0; i < 1000; ++i) {
    PlanTreeNode branch;
    branch.children.resize(3);
    branch.children[1].children.resize(2);
    wide.children.push_back(std::move(branch));
  }
  {
    const zelk::test::FailAllocations failing;
    { PlanTreeNode gone = std::move(chain); }
    { PlanTreeNode gone = std::move(wide); }
    EXPECT_EQ(failing.failed(), 0);
  }
}

}  // namespace
}  // namespace zelk::executor
