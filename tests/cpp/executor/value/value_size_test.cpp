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
  EXPECT_EQ(unfolded_size(ZelkValue(1)).elements, 0u);
  EXPECT_EQ(unfolded_size(ZelkValue(1)).bytes, kValue);
  EXPECT_EQ(unfolded_size(ZelkValue(std::string(100, 'x'))).bytes, kValue + 100);
  const UnfoldedSize three = unfolded_size(ZelkValue(List{ZelkValue(1), ZelkValue(2), ZelkValue("ab")}));
  EXPECT_EQ(three.elements, 3u);
  EXPECT_EQ(three.bytes, 4 * kValue + 2);
  ValueMap m;
  m.insert_or_assign("key", ZelkValue(List{ZelkValue(1)}));
  const UnfoldedSize map = unfolded_size(ZelkValue(std::move(m)));
  EXPECT_EQ(map.elements, 2u);
  EXPECT_EQ(map.bytes, 3 * kValue + 3);
  // [a, a] doubled n times around [1]: 3 * 2^n - 2 elements, each 40 bytes
  // and the root's.
  for (int n : {0, 1, 5, 20}) {
    const UnfoldedSize s = unfolded_size(doubled(n, ZelkValue(List{ZelkValue(1)})));
    const std::uint64_t elements = 3 * (std::uint64_t{1} << n) - 2;
    EXPECT_EQ(s.elements, elements) << n;
    EXPECT_EQ(s.bytes, (elements + 1) * kValue) << n;
  }
  // Doubled far past the bounds, measured at once.
  EXPECT_FALSE(unfolded_size(doubled(10000, ZelkValue(1))).within_limits());
  EXPECT_TRUE(unfolds_past_limits(doubled(10000, ZelkValue(1))));
}

// Both sides of both bounds.
TEST(ValueSize, TheBoundsOfABuiltValueAreInclusive) {
  // 4096 places of a list of 4095 Ints: 4096 + 4096 * 4095 = 2^24 elements.
  const ZelkValue at = square(4096, 4095);
  EXPECT_EQ(unfolded_size(at).elements, kMaxValueElements);
  EXPECT_FALSE(unfolds_past_limits(at));
  List one_more = at.as_list();
  one_more.emplace_back(0);
  EXPECT_EQ(unfolded_size(ZelkValue(one_more)).elements, kMaxValueElements + 1);
  EXPECT_TRUE(unfolds_past_limits(ZelkValue(std::move(one_more))));
  // 1024 places of a list holding a text of 2^20 - 81 bytes, and a text of
  // 944 bytes: 40 + 1024 * (80 + 2^20 - 81) + 40 + 944 = 2^30 bytes.
  const ZelkValue text_list(List{ZelkValue(std::string((1u << 20) - 81, 'x'))});
  List bytes(1024, text_list);
  bytes.emplace_back(std::string(944, 'y'));
  EXPECT_EQ(unfolded_size(ZelkValue(bytes)).bytes, kMaxValueBytes);
  EXPECT_FALSE(unfolds_past_limits(ZelkValue(bytes)));
  bytes.back().as_string() += 'y';
  EXPECT_EQ(unfolded_size(ZelkValue(bytes)).bytes, kMaxValueBytes + 1);
  EXPECT_TRUE(unfolds_past_limits(ZelkValue(std::move(bytes))));
}

// The nesting walk of result rows finds the same size.
TEST(ValueSize, TheResultWalkFindsTheSameSize) {
  for (const ZelkValue& v : {doubled(20, ZelkValue(List{ZelkValue(1), ZelkValue("abc")})), square(4096, 4095),
                             ZelkValue(List{ZelkValue::node(1), doubled(3, ZelkValue(2))})}) {
    MeasuredParts parts;
    const ResultReach reach = result_reach(v, kMaxResultNesting, parts);
    const UnfoldedSize size = unfolded_size(v);
    EXPECT_EQ(reach.size.elements, size.elements);
    EXPECT_EQ(reach.size.bytes, size.bytes);
  }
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
