// Lists and maps are shared by their copies and copied on the first write:
// a copy costs the same whatever the value's size, and a write through any
// mutable accessor leaves every other holder as it was, at any depth, on any
// thread.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "analyzer/small_stack.hpp"
#include "executor/test_util.hpp"
#include "executor/value/zelk_value.hpp"

namespace zelk::executor {
namespace {

using test::list;
using test::map;

// A list holding a map holding a list: every level a write may reach.
ZelkValue nested() {
  return list({1, map({{"k", list({2, 3})}, {"s", std::string(300, 's')}}), "x"});
}

struct Write {
  const char* name;
  std::function<void(ZelkValue&)> apply;
};

// Each write changes `v` through one mutable accessor, at the top or
// through the levels below it.
const std::vector<Write>& writes() {
  static const std::vector<Write> kWrites = {
      {"as_list push_back", [](ZelkValue& v) { v.as_list().push_back(ZelkValue(9)); }},
      {"as_list element", [](ZelkValue& v) { v.as_list()[0] = ZelkValue(7); }},
      {"as_list move out", [](ZelkValue& v) { ZelkValue::List taken = std::move(v.as_list()); }},
      {"get_if<List> clear", [](ZelkValue& v) { v.get_if<ZelkValue::List>()->clear(); }},
      {"nested map insert",
       [](ZelkValue& v) { v.as_list()[1].as_map().insert_or_assign("new", ZelkValue(1)); }},
      {"nested map erase", [](ZelkValue& v) { v.as_list()[1].as_map().erase("s"); }},
      {"nested map find", [](ZelkValue& v) { *v.as_list()[1].as_map().find("s") = ZelkValue(0); }},
      {"nested map iterator", [](ZelkValue& v) { v.as_list()[1].as_map().begin()->second = ZelkValue(); }},
      {"get_if<Map> take",
       [](ZelkValue& v) { ValueMap::Entries gone = v.as_list()[1].get_if<ValueMap>()->take_entries(); }},
      {"innermost list",
       [](ZelkValue& v) { v.as_list()[1].as_map().find("k")->as_list().push_back(ZelkValue(4)); }},
      {"innermost get_if",
       [](ZelkValue& v) { v.as_list()[1].as_map().find("k")->get_if<ZelkValue::List>()->pop_back(); }},
      {"emplace_map over element", [](ZelkValue& v) { v.as_list()[1].emplace_map(); }},
      {"emplace_map over value", [](ZelkValue& v) { v.emplace_map().insert_or_assign("a", ZelkValue(1)); }},
      {"string in element", [](ZelkValue& v) { v.as_list()[2].as_string() += "y"; }},
  };
  return kWrites;
}

TEST(SharedValue, CopiesShareUntilWritten) {
  const ZelkValue a = nested();
  ZelkValue b = a;
  EXPECT_TRUE(shares_payload(a, b));
  EXPECT_FALSE(a.is_unshared());
  // A copy of an element shares that element's payload too.
  const ZelkValue inner = a.as_list()[1];
  EXPECT_TRUE(shares_payload(inner, a.as_list()[1]));
  // Reads through the const accessors copy nothing.
  EXPECT_EQ(std::as_const(b).as_list().size(), 3u);
  EXPECT_TRUE(shares_payload(a, b));
  // The first write copies one level, sharing the elements below it.
  b.as_list().push_back(ZelkValue(5));
  EXPECT_FALSE(shares_payload(a, b));
  EXPECT_TRUE(b.is_unshared());
  EXPECT_TRUE(shares_payload(a.as_list()[1], b.as_list()[1]));
  EXPECT_EQ(a.as_list().size(), 3u);
  // A value held alone is written in place.
  const void* before = &b.as_list();
  b.as_list().push_back(ZelkValue(6));
  EXPECT_EQ(before, &b.as_list());
}

TEST(SharedValue, AWriteLeavesEveryOtherHolderUnchanged) {
  for (const Write& write : writes()) {
    SCOPED_TRACE(write.name);
    const ZelkValue original = nested();
    const std::string text = original.debug();
    // Holders of the whole value and of an inner level, by copy and by
    // copy assignment.
    ZelkValue whole = original;
    ZelkValue assigned;
    assigned = original;
    const ZelkValue inner = original.as_list()[1];
    const ZelkValue innermost = *original.as_list()[1].as_map().find("k");
    const std::string inner_text = inner.debug();
    const std::string innermost_text = innermost.debug();

    ZelkValue written = original;
    write.apply(written);
    EXPECT_NE(written.debug(), text);
    EXPECT_EQ(original.debug(), text);
    EXPECT_EQ(whole.debug(), text);
    EXPECT_EQ(assigned.debug(), text);
    EXPECT_EQ(inner.debug(), inner_text);
    EXPECT_EQ(innermost.debug(), innermost_text);

    // The same write on the other side: the copy keeps what it had.
    ZelkValue keeper = whole;
    write.apply(whole);
    EXPECT_EQ(whole.debug(), written.debug());
    EXPECT_EQ(keeper.debug(), text);
  }
}

TEST(SharedValue, MapsShareAndUnshareAsListsDo) {
  const ZelkValue a = map({{"a", 1}, {"l", list({1, 2})}});
  ZelkValue b = a;
  EXPECT_TRUE(shares_payload(a, b));
  b.as_map().insert_or_assign("b", ZelkValue(2));
  b.as_map().find("l")->as_list().push_back(ZelkValue(3));
  EXPECT_EQ(a.debug(), "Map({\"a\": Int(1), \"l\": List([Int(1), Int(2)])})");
  EXPECT_EQ(b.debug(), "Map({\"a\": Int(1), \"b\": Int(2), \"l\": List([Int(1), Int(2), Int(3)])})");
  // Equal values stay equal whether or not they share.
  ZelkValue c = a;
  EXPECT_TRUE(c == a);
  c.as_map();  // unshared, unchanged
  EXPECT_FALSE(shares_payload(a, c));
  EXPECT_TRUE(c == a);
  // Structural equality stays structural: a shared list holding NaN is
  // unequal to itself, as an unshared one is.
  const ZelkValue nan = list({ZelkValue(std::numeric_limits<double>::quiet_NaN())});
  const ZelkValue nan_copy = nan;
  EXPECT_FALSE(nan == nan_copy);
}

TEST(SharedValue, MovesTakeThePayload) {
  ZelkValue a = list({1, 2, 3});
  const ZelkValue b = a;
  ZelkValue moved = std::move(a);
  EXPECT_TRUE(shares_payload(moved, b));
  // The moved-from value stays usable.
  a = ZelkValue(1);
  EXPECT_EQ(a.as_int(), 1);
  ZelkValue c = list({4});
  ZelkValue d = std::move(c);
  EXPECT_EQ(d.debug(), "List([Int(4)])");
}

// Copies of one value released on several threads at once, while others
// read and unshare theirs: every holder keeps its own contents (the sanitizer
// builds see a count that races).
TEST(SharedValue, CopiesReleasedAndWrittenOnManyThreads) {
  const ZelkValue source = nested();
  const std::string text = source.debug();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&source, &text, t] {
      for (int i = 0; i < 2000; ++i) {
        ZelkValue mine = source;
        ZelkValue inner = mine.as_list()[1];
        if ((i + t) % 2 == 0) {
          mine.as_list()[1].as_map().find("k")->as_list().push_back(ZelkValue(i));
          EXPECT_EQ(std::as_const(mine).as_list()[1].as_map().find("k")->as_list().size(), 3u);
        }
        EXPECT_EQ(inner.as_map().size(), 2u);
      }
      EXPECT_EQ(source.debug(), text);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(source.debug(), text);
}

// A value nested a million levels deep, copied, written and released in
// every order on a small thread stack: the copy shares, the write copies one
// level, and whichever holder goes last frees the levels without a native
// frame per level.
TEST(SharedValue, DeepValuesShareWriteAndReleaseOnASmallStack) {
  constexpr std::size_t kDepth = 1000000;
  for (int order = 0; order < 3; ++order) {
    SCOPED_TRACE(order);
    bool ran = false;
    analyzer::testing::run_on_small_stack(256 * 1024, [&] {
      ZelkValue deep(1);
      for (std::size_t i = 0; i < kDepth; ++i) deep = ZelkValue(ZelkValue::List{std::move(deep)});
      auto copy = std::make_unique<ZelkValue>(deep);
      auto written = std::make_unique<ZelkValue>(deep);
      written->as_list().push_back(ZelkValue(2));
      EXPECT_TRUE(shares_payload(copy->as_list()[0], written->as_list()[0]));
      EXPECT_EQ(deep.as_list().size(), 1u);
      EXPECT_EQ(written->as_list().size(), 2u);
      if (order == 0) {
        deep = ZelkValue();
        copy.reset();
        written.reset();
      } else if (order == 1) {
        written.reset();
        copy.reset();
        deep = ZelkValue();
      } else {
        copy.reset();
        deep = ZelkValue();
        // The last holder goes on another thread with a small stack too.
        ZelkValue last = std::move(*written);
        written.reset();
        analyzer::testing::run_on_small_stack(256 * 1024, [&] { last = ZelkValue(); });
      }
      ran = true;
    });
    ASSERT_TRUE(ran);
  }
}

}  // namespace
}  // namespace zelk::executor
