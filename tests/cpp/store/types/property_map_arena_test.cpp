// Property maps whose buffers were taken in an arena scope (a node load
// reserves every row's buffer at once, then fills them on other threads)
// behave as heap-built maps: equal, filled in place without moving, copied
// onto the heap, grown onto the heap, and intact however long they outlive
// the scope and on whichever thread they are filled and freed.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "arena_expected.hpp"
#include "store/intern.hpp"
#include "store/types/property_map.hpp"
#include "util/scoped_arena.hpp"

namespace zelk::store {
namespace {

// Whether scopes hand out region memory here (not under AddressSanitizer,
// nor under an address-space or data limit).
const bool kArena = test_env::arena_expected();

// A person's map: keys arrive in ascending order, as a load inserts them.
void fill(PropertyMap& m, int i) {
  m.insert(intern("age"), PropertyValue(std::int64_t{18 + i % 70}));
  m.insert(intern("city"), PropertyValue(std::string(i % 3 == 0 ? "a city name longer than sixteen" : "Paris")));
  m.insert(intern("id"), PropertyValue(std::int64_t{i}));
  m.insert(intern("name"), PropertyValue(std::string("n") + std::to_string(i)));
}

PropertyMap person(int i) {
  PropertyMap m;
  fill(m, i);
  return m;
}

bool in_arena(const PropertyMap& m) { return util::in_arena(m.entries().data()); }

TEST(PropertyMapArena, BuffersReservedInAScopeAreFilledInPlaceElsewhere) {
  constexpr int kMaps = 20'000;
  std::vector<PropertyMap> maps(kMaps);
  {
    util::ArenaScope scope;
    for (PropertyMap& m : maps) m.reserve(4);
  }
  std::vector<const void*> buffers;
  for (const PropertyMap& m : maps) {
    EXPECT_EQ(in_arena(m), kArena);
    buffers.push_back(m.entries().data());
  }
  // Filled on four threads, each emptying its maps first as a reader does:
  // clearing keeps the buffer, so nothing moves.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&maps, t] {
      for (int i = t; i < kMaps; i += 4) {
        maps[i].clear();
        maps[i].reserve(4);
        fill(maps[i], i);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < kMaps; ++i) {
    ASSERT_EQ(maps[i], person(i)) << i;
    ASSERT_EQ(maps[i].entries().data(), buffers[i]) << i;
  }
  // Later scopes take every free region; these maps' regions are not free.
  for (int round = 0; round < 3; ++round) {
    util::ArenaScope scope;
    std::vector<PropertyMap> churn(50'000);
    for (PropertyMap& m : churn) {
      m.reserve(4);
      m.insert(intern("id"), PropertyValue(std::int64_t{-round}));
    }
    ASSERT_EQ(maps[7], person(7));
  }
  // A copy, and a map grown past its buffer, live on the heap.
  const PropertyMap copy = maps[3];
  EXPECT_FALSE(in_arena(copy));
  EXPECT_EQ(copy, person(3));
  PropertyMap grown = std::move(maps[5]);
  grown.insert(intern("zeta"), PropertyValue(true));
  EXPECT_FALSE(in_arena(grown));
  EXPECT_EQ(grown.size(), 5u);
  EXPECT_EQ(*grown.get("id"), PropertyValue(std::int64_t{5}));
  // Freed on another thread, in two halves.
  std::vector<PropertyMap> half(std::make_move_iterator(maps.begin()),
                                std::make_move_iterator(maps.begin() + kMaps / 2));
  std::thread([moved = std::move(half)]() mutable { std::vector<PropertyMap> gone = std::move(moved); }).join();
  maps.clear();
  EXPECT_EQ(copy, person(3));
}

TEST(PropertyMapArena, ClearKeepsTheBufferAndEmptiesTheMap) {
  std::optional<PropertyMap> m;
  {
    util::ArenaScope scope;
    m.emplace();
    m->reserve(4);
  }
  fill(*m, 1);
  const void* buffer = m->entries().data();
  const std::size_t capacity = m->capacity();
  m->clear();
  EXPECT_TRUE(m->empty());
  EXPECT_EQ(m->get("id"), nullptr);
  EXPECT_EQ(m->capacity(), capacity);
  m->insert(intern("id"), PropertyValue(std::int64_t{9}));
  EXPECT_EQ(m->entries().data(), buffer);
  EXPECT_EQ(*m->get("id"), PropertyValue(std::int64_t{9}));
  EXPECT_EQ(m->size(), 1u);
}

}  // namespace
}  // namespace zelk::store
