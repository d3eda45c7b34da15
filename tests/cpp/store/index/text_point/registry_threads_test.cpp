// Readers of a registry copy, on other threads, keep their answers while the
// owner of the original goes on writing into the postings and cells they
// share.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "store/index/point_index.hpp"
#include "store/index/text_index.hpp"

namespace zelk::store {
namespace {

using Ids = std::vector<std::uint64_t>;

// Fills a trigram registry and a point registry with 3000 ids, copies both, and records the
// copies' answers to one text and one box query. Three threads then repeat those queries on the
// copies while the main thread rewrites entries in the originals. A single differing answer fails
// the test.
TEST(IndexRegistryThreads, CopiesReadWhileTheOriginalIsWritten) {
  TrigramRegistry text;
  PointRegistry points;
  text.activate_scope("L", "p");
  points.activate_scope("L", "p", 10);
  std::mt19937_64 rng(3);
  for (std::uint64_t id = 0; id < 3000; ++id) {
    text.update("L", "p", id, std::nullopt, "item" + std::to_string(id % 97) + "tail");
    // Integer division gives whole rows: id 1234 becomes the point (34, 12).
    points.update("L", "p", id, std::nullopt, ZelkPoint{double(id % 100), double(id / 100), std::nullopt, kSridCartesian});
  }
  const TrigramRegistry text_copy = text;
  const PointRegistry points_copy = points;
  const std::optional<Ids> want_text = text_copy.candidates("L", "p", "item42t");
  const std::optional<Ids> want_points = points_copy.within_bbox("L", "p", 0, 0, 35, 15);
  // A failed ASSERT returns at once, so these stand before any thread starts: destroying a
  // joinable std::thread would terminate the program.
  ASSERT_TRUE(want_text && !want_text->empty());
  ASSERT_TRUE(want_points && !want_points->empty());

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load(std::memory_order_relaxed)) {
        if (text_copy.candidates("L", "p", "item42t") != want_text) ++wrong;
        if (points_copy.within_bbox("L", "p", 0, 0, 35, 15) != want_points) ++wrong;
      }
    });
  }
  for (int step = 0; step < 20000; ++step) {
    std::uint64_t id = rng() % 4000;
    std::string old_text = "item" + std::to_string(id % 97) + "tail";
    ZelkPoint old_point{double(id % 100), double(id / 100), std::nullopt, kSridCartesian};
    text.update("L", "p", id, old_text, "item42tail" + std::to_string(step));
    // New points fall in x 0 to 39 and y 0 to 19, so they land both inside and outside the queried
    // box.
    points.update("L", "p", id, old_point, ZelkPoint{double(rng() % 40), double(rng() % 20), std::nullopt, kSridCartesian});
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Every new string contains "item42t", so the original's answer must have grown; otherwise the
  // readers would have proved nothing.
  EXPECT_NE(text.candidates("L", "p", "item42t"), want_text);
}

}  // namespace
}  // namespace zelk::store
