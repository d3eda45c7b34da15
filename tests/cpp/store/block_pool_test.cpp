#include "store/block_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace zelk::store {
namespace {

// Blocks of every pooled size (and a few larger ones) are 4-byte aligned,
// never overlap, and keep what was written into them while others come and
// go; a freed block of a size is handed out again for that size.
TEST(BlockPool, BlocksAreAlignedDisjointAndReused) {
  struct Held {
    std::uint8_t* at;
    std::size_t bytes;
  };
  std::vector<Held> held;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t bytes = 1; bytes <= block_pool::kMaxPooledBytes + 24; ++bytes) {
      auto* p = static_cast<std::uint8_t*>(block_pool::allocate(bytes));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % block_pool::kAlignment, 0u) << bytes;
      std::memset(p, static_cast<int>(bytes & 0xFF), bytes);
      held.push_back({p, bytes});
    }
    // Free every other block, so the next round is served from free lists.
    std::vector<Held> kept;
    for (std::size_t i = 0; i < held.size(); ++i) {
      if (i % 2 == 0) {
        block_pool::deallocate(held[i].at, held[i].bytes);
      } else {
        kept.push_back(held[i]);
      }
    }
    held = std::move(kept);
  }
  std::vector<Held> sorted = held;
  std::sort(sorted.begin(), sorted.end(), [](const Held& a, const Held& b) { return a.at < b.at; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    ASSERT_LE(sorted[i - 1].at + sorted[i - 1].bytes, sorted[i].at);
  }
  for (const Held& h : held) {
    for (std::size_t k = 0; k < h.bytes; ++k) ASSERT_EQ(h.at[k], static_cast<std::uint8_t>(h.bytes & 0xFF));
  }
  // A freed 20-byte block serves the next 20-byte request, and the pool's
  // idle bytes move by the block's size (20: a multiple of the grain).
  void* a = block_pool::allocate(20);
  const std::size_t idle = block_pool::idle_bytes();
  block_pool::deallocate(a, 20);
  EXPECT_EQ(block_pool::idle_bytes(), idle + 20);
  EXPECT_EQ(block_pool::allocate(20), a);
  EXPECT_EQ(block_pool::idle_bytes(), idle);
  block_pool::deallocate(a, 20);
  for (const Held& h : held) block_pool::deallocate(h.at, h.bytes);
}

}  // namespace
}  // namespace zelk::store
