// Copies of the equality and range indexes read on other threads keep their
// answers while the original is written (copy-on-write shares every piece
// the writer has not touched, and copies the ones it touches).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "store/intern.hpp"
#include "store/index/property_index.hpp"
#include "store/index/sorted_property_index.hpp"

namespace zelk::store {
namespace {

using Ids = std::vector<std::uint64_t>;

TEST(IndexThreads, CopiesReadWhileTheOriginalIsWritten) {
  const Name label = intern("L");
  const Name property = intern("x");
  constexpr std::uint64_t kNodes = 20000;
  PropertyIndexState equality;
  equality.activate(property);
  SortedPropertyIndex range;
  range.activate_scope("L", "x");
  // Ids cycle through 1000 values, so each value belongs to exactly 20 nodes (value 3 to ids 3,
  // 1003, 2003 and so on), which is what the readers count on.
  for (std::uint64_t id = 0; id < kNodes; ++id) {
    PropertyValue v(static_cast<std::int64_t>(id % 1000));
    equality.insert_with_scopes(id, std::span<const Name>(&label, 1), property, v);
    range.update("L", "x", id, nullptr, &v);
  }
  const PropertyIndexState equality_copy = equality;
  const SortedPropertyIndex range_copy = range;

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&, t] {
      std::uint64_t round = 0;
      // The second condition gives each reader at least 50 rounds even if the writer finishes
      // first.
      while (!done.load(std::memory_order_acquire) || round < 50) {
        auto value = static_cast<std::int64_t>((round * 7 + static_cast<std::uint64_t>(t)) % 1000);
        EqualityAnswer a = equality_copy.find_in_scope("L", "x", PropertyValue(value));
        if (!a.answered() || a.ids()->len() != kNodes / 1000) failures.fetch_add(1);
        PropertyValue lo(value), hi(value + 9);
        std::optional<Ids> ids = range_copy.range_candidates("L", "x", &lo, &hi);
        // Both bounds are inclusive, so a range covers ten values unless it runs past 999: from
        // 995 only five remain, giving 5 * 20 = 100 ids.
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(10, 1000 - value)) * (kNodes / 1000);
        if (!ids || ids->size() != want) failures.fetch_add(1);
        ++round;
      }
    });
  }
  // Moved values start at 5000, outside every range the readers ask for, so a write that reached a
  // copy would show up as a short answer.
  for (std::uint64_t id = 0; id < kNodes; ++id) {
    PropertyValue old(static_cast<std::int64_t>(id % 1000));
    PropertyValue moved(static_cast<std::int64_t>(5000 + id));
    equality.node_property_set(id, std::span<const Name>(&label, 1), property, &old, moved);
    range.update("L", "x", id, &old, &moved);
  }
  // Pairs with the acquire load in the readers' loop; the joins then make the final failure count
  // complete.
  done.store(true, std::memory_order_release);
  for (std::thread& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
  // Every node now has a value of its own, so neither index may keep anything under the old 1000
  // values.
  EXPECT_EQ(equality.scope("L")->at(property).len(), kNodes);
  EXPECT_EQ(range.scope("L", "x")->entries.len(), kNodes);
}

}  // namespace
}  // namespace zelk::store
