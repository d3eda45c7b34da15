// Maps whose entries come from an arena scope behave as heap-built maps:
// equal, shared by their copies (a written copy's entries lie on the heap),
// and intact however long they outlive the scope and on whichever thread
// they are freed.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "executor/test_util.hpp"
#include "executor/value/zelk_value.hpp"
#include "arena_expected.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::executor {
namespace {

using test::list;
using test::map;

// Whether scopes hand out region memory here (not under AddressSanitizer,
// nor under an address-space or data limit).
const bool kArena = test_env::arena_expected();

ZelkValue wide_map(int keys) {
  ValueMap::Entries entries;
  for (int i = keys - 1; i >= 0; --i) entries.emplace_back("k" + std::to_string(i), ZelkValue(i));
  return ZelkValue(ValueMap::from_entries(std::move(entries)));
}

ZelkValue deep_map(int levels) {
  ZelkValue v(1);
  for (int i = 0; i < levels; ++i) v = map({{"in", std::move(v)}, {"at", ZelkValue(i)}});
  return v;
}

// Whether every map in `v`, at any depth, keeps its entries where `arena` says.
bool maps_in_arena(const ZelkValue& v, bool arena) {
  if (v.is_list()) {
    for (const ZelkValue& x : v.as_list()) {
      if (!maps_in_arena(x, arena)) return false;
    }
    return true;
  }
  if (!v.is_map()) return true;
  const auto& entries = v.as_map().entries();
  if (!entries.empty() && util::in_arena(entries.data()) != arena) return false;
  for (const auto& e : entries) {
    if (!maps_in_arena(e.second, arena)) return false;
  }
  return true;
}

TEST(ValueMapArena, MapsMadeInAScopeOutliveItAndCopyOnWriteOntoTheHeap) {
  struct Case {
    const char* what;
    std::function<ZelkValue()> make;
    bool from_arena;  // where the outermost map's entries lie
  };
  const Case cases[] = {
      {"a row", [] { return map({{"src", ZelkValue(1)}, {"dst", ZelkValue(2)}, {"since", ZelkValue(2001)}}); },
       kArena},
      {"long strings", [] { return map({{std::string(100, 'k'), ZelkValue(std::string(300, 'v'))}}); }, kArena},
      {"nested maps", [] { return map({{"a", map({{"b", map({{"c", ZelkValue("x")}})}})}}); }, kArena},
      {"a list of rows",
       [] { return list({map({{"id", ZelkValue(1)}}), map({{"id", ZelkValue(2)}, {"tags", list({ZelkValue("t")})}})}); },
       kArena},
      {"deeply nested", [] { return deep_map(200); }, kArena},
      {"a huge row (heap)", [] { return wide_map(5000); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ZelkValue reference = c.make();
    ASSERT_TRUE(maps_in_arena(reference, false));
    std::optional<ZelkValue> made;
    {
      util::ArenaScope scope;
      made = c.make();
    }
    EXPECT_EQ(maps_in_arena(*made, true), c.from_arena);
    EXPECT_EQ(*made, reference);
    EXPECT_EQ(made->debug(), reference.debug());
    // Later scopes reuse every region that is free; this one is not.
    for (int round = 0; round < 3; ++round) {
      util::ArenaScope scope;
      std::vector<ZelkValue> churn;
      for (int i = 0; i < 50'000; ++i) churn.push_back(map({{"x", ZelkValue(round)}, {"y", ZelkValue(i)}}));
      ASSERT_EQ(*made, reference);
    }
    // A copy shares the payload wherever it lies; a write to it gives the
    // writer entries of its own, made on the heap outside the scope.
    const ZelkValue copy = *made;
    EXPECT_TRUE(shares_payload(copy, *made));
    EXPECT_EQ(copy, reference);
    if (made->is_map()) {
      ZelkValue written = *made;
      written.as_map().insert_or_assign("~", ZelkValue(0));
      EXPECT_FALSE(util::in_arena(std::as_const(written).as_map().entries().data()));
      EXPECT_EQ(copy, reference);
      EXPECT_EQ(*made, reference);
    }
    // Moved into another thread and freed there.
    std::thread([moved = std::move(*made), &reference]() mutable {
      EXPECT_EQ(moved, reference);
      ZelkValue gone = std::move(moved);
    }).join();
  }
}

TEST(ValueMapArena, EntriesTakenAndEditedAfterTheScope) {
  std::optional<ValueMap> m;
  {
    util::ArenaScope scope;
    m = map({{"b", ZelkValue(2)}, {"d", ZelkValue(4)}}).as_map();
  }
  // Growing after the scope moves the entries to the heap; the arena
  // buffer is freed then.
  for (int i = 0; i < 20; ++i) m->insert_or_assign("e" + std::to_string(i), ZelkValue(i));
  m->insert_or_assign("a", ZelkValue(1));
  EXPECT_TRUE(m->erase("d"));
  ValueMap::Entries taken = m->take_entries();
  EXPECT_TRUE(m->empty());
  ASSERT_EQ(taken.size(), 22u);
  EXPECT_EQ(taken.front().first, "a");
  const ValueMap again = ValueMap::from_sorted_unique(std::move(taken));
  EXPECT_EQ(*again.find("b"), ZelkValue(2));
  EXPECT_EQ(again.find("d"), nullptr);
}

}  // namespace
}  // namespace zelk::executor
