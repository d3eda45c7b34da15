/*
 * Checks a vector that makes storage in chunks on first write: get gives a null pointer where no
 * chunk exists, while get_mut makes the chunk. Copies share chunks, so the tests compare addresses
 * from get to tell a shared chunk from a separate one. Growing, shrinking and moving are checked
 * against the default value zero.
 */
#include "store/cow/sparse_vec.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace zelk::store {
namespace {

using Vec = SparseVec<std::uint32_t>;

TEST(SparseVec, GrowingMakesNoChunkUntilAWrite) {
  Vec v;
  v.resize(200'000);
  EXPECT_EQ(v.len(), 200'000u);
  EXPECT_EQ(v.chunk_count(), 0u);
  EXPECT_EQ(v.get(0), nullptr);
  EXPECT_EQ(v.get(199'999), nullptr);
  EXPECT_EQ(v.get(200'000), nullptr);  // past the end
  // Writes at chunk and group boundaries make one chunk each, all defaults
  // beside the written element.
  for (std::uint64_t i : {511ull, 512ull, 65535ull, 65536ull}) v.get_mut(i) = static_cast<std::uint32_t>(i + 1);
  // With 512 elements to a chunk, the four indices divide to chunks 0, 1, 127 and 128.
  EXPECT_EQ(v.chunk_count(), 4u);
  for (std::uint64_t i : {511ull, 512ull, 65535ull, 65536ull}) ASSERT_EQ(*v.get(i), i + 1);
  ASSERT_NE(v.get(510), nullptr);
  EXPECT_EQ(*v.get(510), 0u);
  EXPECT_EQ(v.get(1024), nullptr);
  EXPECT_THROW(v.get_mut(200'000), InternalError);
}

TEST(SparseVec, CopiesShareUntilWrittenAndStayIsolated) {
  Vec a;
  a.resize(70'000);
  a.get_mut(5) = 50;
  a.get_mut(66'000) = 660;
  a.get_mut(67'000) = 670;  // another chunk of the same group
  Vec b = a;
  EXPECT_EQ(a.get(5), b.get(5));  // the same chunk
  b.get_mut(5) = 51;
  b.get_mut(600) = 6;
  // Index 66'001 lies in the chunk of 66'000, which b still shares, so this write must leave b's
  // zero alone.
  a.get_mut(66'001) = 661;
  EXPECT_EQ(*a.get(5), 50u);
  EXPECT_EQ(*b.get(5), 51u);
  EXPECT_EQ(a.get(600), nullptr);
  EXPECT_EQ(*b.get(600), 6u);
  EXPECT_EQ(*a.get(66'001), 661u);
  EXPECT_EQ(*b.get(66'001), 0u);
  EXPECT_EQ(*b.get(66'000), 660u);
  EXPECT_EQ(a.get(67'000), b.get(67'000)) << "a chunk neither copy wrote stays shared";
  EXPECT_NE(a.get(66'001), b.get(66'001));
}

TEST(SparseVec, ShrinkingPutsElementsBackToTheDefault) {
  Vec v;
  v.resize(1000);
  v.get_mut(10) = 1;
  v.get_mut(900) = 9;
  v.resize(500);
  EXPECT_EQ(v.len(), 500u);
  EXPECT_EQ(v.get(900), nullptr);
  v.resize(1000);
  // The element still has a chunk here, so a 9 merely hidden by the shorter length would show
  // again.
  ASSERT_NE(v.get(900), nullptr);
  EXPECT_EQ(*v.get(900), 0u);
  EXPECT_EQ(*v.get(10), 1u);
  std::vector<std::pair<std::uint64_t, std::uint32_t>> held;
  v.for_each_held([&](std::uint64_t i, std::uint32_t x) {
    if (x != 0) held.emplace_back(i, x);
  });
  EXPECT_EQ(held, (std::vector<std::pair<std::uint64_t, std::uint32_t>>{{10, 1}}));
  Vec moved = std::move(v);
  EXPECT_EQ(v.len(), 0u);  // NOLINT: a moved-from vector is empty
  EXPECT_EQ(*moved.get(10), 1u);
}

}  // namespace
}  // namespace zelk::store
