#include "store/block_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace zelk::store {
namespace {

using Blocks = std::vector<std::pair<std::uint8_t*, std::size_t>>;

// Every block made by every thread, in one list.
Blocks all_blocks(const std::vector<Blocks>& made) {
  Blocks all;
  for (const Blocks& mine : made) all.insert(all.end(), mine.begin(), mine.end());
  return all;
}

// No two blocks overlap.
void expect_disjoint(Blocks blocks) {
  std::sort(blocks.begin(), blocks.end());
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    ASSERT_LE(blocks[i - 1].first + blocks[i - 1].second, blocks[i].first);
  }
}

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

// Freed blocks larger than a request serve it, split, before new slab
// bytes are carved: small blocks asked after large ones were freed come
// out of the large ones' bytes, disjoint and each keeping its contents.
TEST(BlockPool, LargerFreeBlocksAreSplitBeforeCarving) {
  constexpr std::size_t kLarge = block_pool::kMaxPooledBytes;
  constexpr std::size_t kSmall = 16;
  std::vector<std::uint8_t*> large;
  for (int i = 0; i < 4; ++i) large.push_back(static_cast<std::uint8_t*>(block_pool::allocate(kLarge)));
  for (std::uint8_t* p : large) block_pool::deallocate(p, kLarge);
  // Every request is served by free bytes until the large blocks are used
  // up, so there are at most this many before that.
  const std::size_t bound = block_pool::idle_bytes() / kSmall + 1;
  const std::size_t pieces = large.size() * (kLarge / kSmall);
  std::vector<std::uint8_t*> small;
  std::size_t inside = 0;
  for (std::size_t i = 0; i < bound && inside < pieces; ++i) {
    auto* p = static_cast<std::uint8_t*>(block_pool::allocate(kSmall));
    std::memset(p, static_cast<int>(i & 0xFF), kSmall);
    small.push_back(p);
    for (std::uint8_t* l : large) inside += p >= l && p + kSmall <= l + kLarge ? 1 : 0;
  }
  EXPECT_EQ(inside, pieces);
  std::vector<std::uint8_t*> sorted = small;
  std::sort(sorted.begin(), sorted.end());
  for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i - 1] + kSmall, sorted[i]);
  for (std::size_t i = 0; i < small.size(); ++i) {
    for (std::size_t k = 0; k < kSmall; ++k) ASSERT_EQ(small[i][k], static_cast<std::uint8_t>(i & 0xFF));
  }
  for (std::uint8_t* p : small) block_pool::deallocate(p, kSmall);
}

// Caches on several threads at once: blocks are disjoint and keep their
// contents while each thread allocates and frees (more than a refill's
// worth of one size, so blocks go back to the pool while the cache lives),
// blocks made under one cache are freed on another thread without one, and
// once every cache has ended and every block is freed the pool's idle
// bytes are what they were plus what it carved meanwhile (none lost).
TEST(BlockPool, LocalCachesOnSeveralThreads) {
  const std::size_t idle_start = block_pool::idle_bytes();
  constexpr int kThreads = 3;
  constexpr std::size_t kBlocks = 5000;
  std::vector<Blocks> made(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &made] {
        block_pool::LocalCache cache;
        std::vector<std::pair<std::uint8_t*, std::size_t>>& mine = made[t];
        for (std::size_t i = 0; i < kBlocks; ++i) {
          const std::size_t bytes = 8 + 4 * ((i * 7 + static_cast<std::size_t>(t)) % 40);
          auto* p = static_cast<std::uint8_t*>(block_pool::allocate(bytes));
          std::memset(p, (t * 40 + static_cast<int>(i)) & 0xFF, bytes);
          mine.push_back({p, bytes});
          // Free two of every three again, the last 200 of them all of
          // one size.
          if (i % 3 != 0) {
            block_pool::deallocate(mine.back().first, mine.back().second);
            mine.pop_back();
          }
        }
        for (int k = 0; k < 200; ++k) {
          void* p = block_pool::allocate(48);
          block_pool::deallocate(p, 48);
        }
        std::vector<void*> same;
        for (int k = 0; k < 200; ++k) same.push_back(block_pool::allocate(48));
        for (void* p : same) block_pool::deallocate(p, 48);
      });
    }
    for (std::thread& th : threads) th.join();
  }
  const Blocks all = all_blocks(made);
  ASSERT_NO_FATAL_FAILURE(expect_disjoint(all));
  for (int t = 0; t < kThreads; ++t) {
    std::size_t i = 0;
    for (const auto& [p, bytes] : made[t]) {
      const auto want = static_cast<std::uint8_t>((t * 40 + static_cast<int>(i)) & 0xFF);
      for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(p[k], want);
      i += 3;
    }
  }
  std::size_t live = 0;
  for (const auto& [p, bytes] : all) live += (bytes + 3) / 4 * 4;
  const std::size_t idle_with_live = block_pool::idle_bytes();
  for (const auto& [p, bytes] : all) block_pool::deallocate(p, bytes);
  EXPECT_EQ(block_pool::idle_bytes(), idle_with_live + live);
  EXPECT_GE(block_pool::idle_bytes(), idle_start);
  // The freed blocks serve later requests of the same size without a cache.
  void* again = block_pool::allocate(all.back().second);
  EXPECT_EQ(again, all.back().first);
  block_pool::deallocate(again, all.back().second);
}

// A cache's refill takes the blocks the pool has to carve in one step and
// links them after letting the pool go. Refills of the largest and the
// smallest class on four threads at once, many of them running past the
// end of a slab (a refill then takes what the slab has left, and the next
// one starts a new slab), while blocks freed without a cache sit on the
// free lists of other sizes: every block is aligned, disjoint from every
// other, keeps what was written into it, and the pool's idle bytes move by
// exactly the blocks' sizes when they are freed.
TEST(BlockPool, RefillsCarvedInOneStepAcrossSlabEnds) {
  constexpr int kThreads = 4;
  constexpr std::size_t kBlocks = 3000;
  // Other sizes on the free lists, so that a refill carves only when its
  // own class and every larger one have nothing free.
  std::vector<void*> loose;
  for (std::size_t bytes : {12, 40, 100}) loose.push_back(block_pool::allocate(bytes));
  block_pool::deallocate(loose[0], 12);
  block_pool::deallocate(loose[1], 40);
  block_pool::deallocate(loose[2], 100);
  std::vector<Blocks> made(kThreads);
  {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t, &made] {
        block_pool::LocalCache cache;
        for (std::size_t i = 0; i < kBlocks; ++i) {
          const std::size_t bytes = i % 3 == 0 ? 4 : block_pool::kMaxPooledBytes;
          auto* p = static_cast<std::uint8_t*>(block_pool::allocate(bytes));
          ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % block_pool::kAlignment, 0u);
          std::memset(p, (t * 50 + static_cast<int>(i)) & 0xFF, bytes);
          made[t].push_back({p, bytes});
        }
      });
    }
    for (std::thread& th : threads) th.join();
  }
  const Blocks all = all_blocks(made);
  ASSERT_NO_FATAL_FAILURE(expect_disjoint(all));
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t i = 0; i < made[t].size(); ++i) {
      const auto [p, bytes] = made[t][i];
      const auto want = static_cast<std::uint8_t>((t * 50 + static_cast<int>(i)) & 0xFF);
      for (std::size_t k = 0; k < bytes; ++k) ASSERT_EQ(p[k], want);
    }
  }
  const std::size_t idle_with_live = block_pool::idle_bytes();
  std::size_t live = 0;
  for (const auto& [p, bytes] : all) {
    live += std::max(bytes, sizeof(void*));  // a free block holds a link
    block_pool::deallocate(p, bytes);
  }
  EXPECT_EQ(block_pool::idle_bytes(), idle_with_live + live);
}

// Blocks a cache frees go back to the pool in whole chains (while it lives,
// more than fit apart from the class's list, and the rest when it ends,
// a chain longer than one refill among them, and many short chains). Blocks held by a cache or
// a chain are never lost or handed out twice: another thread's cache then
// takes them all again without new slab bytes, the pool's idle bytes move
// by exactly the blocks' sizes, and a block freed without a cache still
// serves the next request of its size first.
TEST(BlockPool, CachesGiveBackWholeChainsThatServeOtherThreads) {
  constexpr std::size_t kBytes = 52;
  constexpr std::size_t kBlocks = 2000;
  auto take = [](std::vector<std::uint8_t*>& out, int fill) {
    block_pool::LocalCache cache;
    for (std::size_t i = 0; i < kBlocks; ++i) {
      auto* p = static_cast<std::uint8_t*>(block_pool::allocate(kBytes));
      std::memset(p, (fill + static_cast<int>(i)) & 0xFF, kBytes);
      out.push_back(p);
    }
  };
  auto check = [](const std::vector<std::uint8_t*>& blocks, int fill) {
    std::vector<std::uint8_t*> sorted = blocks;
    std::sort(sorted.begin(), sorted.end());
    for (std::size_t i = 1; i < sorted.size(); ++i) ASSERT_LE(sorted[i - 1] + kBytes, sorted[i]);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      for (std::size_t k = 0; k < kBytes; ++k) ASSERT_EQ(blocks[i][k], static_cast<std::uint8_t>((fill + static_cast<int>(i)) & 0xFF));
    }
  };
  std::vector<std::uint8_t*> first;
  std::thread([&] { take(first, 1); }).join();
  check(first, 1);
  const std::size_t idle_held = block_pool::idle_bytes();
  // Freed under a cache on another thread, in an order unlike the order
  // they were made in.
  std::thread([&] {
    block_pool::LocalCache cache;
    for (std::size_t i = 0; i < kBlocks; i += 2) block_pool::deallocate(first[i], kBytes);
    for (std::size_t i = 1; i < kBlocks; i += 2) block_pool::deallocate(first[kBlocks - i], kBytes);
  }).join();
  EXPECT_EQ(block_pool::idle_bytes(), idle_held + kBlocks * kBytes);
  // A block freed without a cache serves the next request first.
  void* loose = block_pool::allocate(kBytes);
  block_pool::deallocate(loose, kBytes);
  EXPECT_EQ(block_pool::allocate(kBytes), loose);
  block_pool::deallocate(loose, kBytes);
  // Short chains: caches that each free a few blocks and end (more of
  // them than a class keeps apart), which a later refill puts together.
  // The class's chains are used up first (the blocks taken under a cache
  // and freed without one).
  std::vector<void*> drained;
  std::thread([&] {
    block_pool::LocalCache cache;
    for (std::size_t i = 0; i < 3 * kBlocks; ++i) drained.push_back(block_pool::allocate(kBytes));
  }).join();
  for (void* p : drained) block_pool::deallocate(p, kBytes);
  std::vector<void*> few;
  for (int i = 0; i < 60; ++i) few.push_back(block_pool::allocate(kBytes));
  for (std::size_t at = 0; at < few.size(); at += 3) {
    block_pool::LocalCache cache;
    for (std::size_t k = at; k < at + 3; ++k) block_pool::deallocate(few[k], kBytes);
  }
  const std::size_t idle_free = block_pool::idle_bytes();
  std::vector<std::uint8_t*> second;
  std::thread([&] { take(second, 7); }).join();
  check(second, 7);
  EXPECT_EQ(block_pool::idle_bytes(), idle_free - kBlocks * kBytes);
  for (std::uint8_t* p : second) block_pool::deallocate(p, kBytes);
  EXPECT_EQ(block_pool::idle_bytes(), idle_free);
}

}  // namespace
}  // namespace zelk::store
