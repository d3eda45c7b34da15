// The memory of the hash maps' trie nodes: pooled blocks are line aligned,
// never overlap a live block, serve the next block of their size once
// freed, and stay apart when several threads make and free them at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "store/cow/cow_map.hpp"
#include "store/cow/leaf_memory.hpp"
#include "store/huge_region.hpp"

namespace zelk::store {
namespace {

using leaf_memory::kGrain;
using leaf_memory::kMaxPooledBytes;

struct Block {
  std::uint8_t* at;
  std::size_t bytes;
  std::size_t align;
};

// Fills a block with a byte of its own, so that an overlap with another
// live block shows as a changed byte.
void stamp(const Block& b, std::uint8_t mark) { std::memset(b.at, mark, b.bytes); }
bool stamped(const Block& b, std::uint8_t mark) {
  return std::all_of(b.at, b.at + b.bytes, [&](std::uint8_t x) { return x == mark; });
}

TEST(LeafMemory, BlocksOfEverySizeAreAlignedDisjointAndKeepTheirBytes) {
  // Sizes around the line grain and the pooled limit; alignments a leaf or
  // a branch box asks for, and one past a line (never pooled).
  const std::size_t sizes[] = {1, 8, 63, 64, 65, 264, 320, 1000, 4096, kMaxPooledBytes - 1, kMaxPooledBytes,
                               kMaxPooledBytes + 1, 40000};
  const std::size_t aligns[] = {8, 16, 64, 128};
  std::vector<Block> live;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t bytes : sizes) {
      for (const std::size_t align : aligns) {
        Block b{static_cast<std::uint8_t*>(leaf_memory::allocate(bytes, align)), bytes, align};
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.at) % align, 0u) << bytes << " " << align;
        if (leaf_memory::pooled(bytes, align)) {
          EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b.at) % kGrain, 0u) << bytes;
        }
        stamp(b, static_cast<std::uint8_t>(live.size() * 7 + 1));
        live.push_back(b);
      }
    }
  }
  for (std::size_t i = 0; i < live.size(); ++i) {
    ASSERT_TRUE(stamped(live[i], static_cast<std::uint8_t>(i * 7 + 1))) << "block " << i << " was overwritten";
  }
  for (const Block& b : live) leaf_memory::deallocate(b.at, b.bytes, b.align);
}

TEST(LeafMemory, AFreedBlockServesTheNextOfItsSize) {
  if (!HugeRegions::enabled_in_build()) GTEST_SKIP() << "no pool in this build";
  EXPECT_TRUE(leaf_memory::pooled(kMaxPooledBytes, 64));
  EXPECT_FALSE(leaf_memory::pooled(kMaxPooledBytes + 1, 8));
  EXPECT_FALSE(leaf_memory::pooled(64, 128));
  for (const std::size_t bytes : {std::size_t{24}, std::size_t{264}, std::size_t{2500}, kMaxPooledBytes}) {
    void* first = leaf_memory::allocate(bytes, 8);
    const std::size_t idle = leaf_memory::idle_bytes();
    leaf_memory::deallocate(first, bytes, 8);
    // The freed block's whole lines are idle now, and the next block of the
    // same lines takes it again (a size rounding to the same lines too).
    EXPECT_EQ(leaf_memory::idle_bytes(), idle + (bytes + kGrain - 1) / kGrain * kGrain) << bytes;
    const std::size_t same_lines = (bytes + kGrain - 1) / kGrain * kGrain;
    void* again = leaf_memory::allocate(same_lines, 8);
    EXPECT_EQ(again, first) << bytes;
    EXPECT_EQ(leaf_memory::idle_bytes(), idle) << bytes;
    leaf_memory::deallocate(again, same_lines, 8);
  }
}

TEST(LeafMemory, ThreadsMakingAndFreeingBlocksNeverShareOne) {
  constexpr int kThreads = 6;
  std::vector<std::thread> threads;
  std::vector<int> broken(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &broken] {
      std::uint64_t x = 88172645463325252ull + static_cast<std::uint64_t>(t);
      std::vector<std::pair<Block, std::uint8_t>> held;
      for (int step = 0; step < 20000; ++step) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        if (held.size() < 64 && (x & 3) != 0) {
          const std::size_t bytes = 1 + x % 3000;
          Block b{static_cast<std::uint8_t*>(leaf_memory::allocate(bytes, 8)), bytes, 8};
          const auto mark = static_cast<std::uint8_t>(t * 40 + step % 40);
          stamp(b, mark);
          held.emplace_back(b, mark);
        } else if (!held.empty()) {
          const std::size_t at = (x >> 8) % held.size();
          auto [b, mark] = held[at];
          if (!stamped(b, mark)) ++broken[t];
          leaf_memory::deallocate(b.at, b.bytes, b.align);
          held[at] = held.back();
          held.pop_back();
        }
      }
      for (auto& [b, mark] : held) {
        if (!stamped(b, mark)) ++broken[t];
        leaf_memory::deallocate(b.at, b.bytes, b.align);
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(broken[t], 0) << "thread " << t;
}

TEST(LeafMemory, MapsWhoseNodesLiveThereAnswerAsTheirKeysSay) {
  // Maps deep enough for branches at three levels, copied and written apart,
  // then dropped in another order: each answers from its own nodes.
  CowMap<std::uint64_t, std::uint64_t> a;
  for (std::uint64_t k = 0; k < 200000; ++k) a.insert(k, k * 3);
  CowMap<std::uint64_t, std::uint64_t> b = a;
  for (std::uint64_t k = 0; k < 200000; k += 2) b.remove(k);
  for (std::uint64_t k = 200000; k < 260000; ++k) b.insert(k, k * 5);
  {
    CowMap<std::uint64_t, std::uint64_t> c = b;
    for (std::uint64_t k = 1; k < 200000; k += 4) c.remove(k);
    ASSERT_EQ(c.len(), 100000u + 60000u - 50000u);
  }
  ASSERT_EQ(a.len(), 200000u);
  ASSERT_EQ(b.len(), 160000u);
  for (std::uint64_t k = 0; k < 260000; ++k) {
    const std::uint64_t* in_a = a.lookup(k);
    const std::uint64_t* in_b = b.lookup(k);
    ASSERT_EQ(in_a != nullptr, k < 200000) << k;
    if (in_a) {
      ASSERT_EQ(*in_a, k * 3);
    }
    const bool b_holds = k >= 200000 || k % 2 == 1;
    ASSERT_EQ(in_b != nullptr, b_holds) << k;
    if (in_b) {
      ASSERT_EQ(*in_b, k < 200000 ? k * 3 : k * 5);
    }
  }
}

}  // namespace
}  // namespace zelk::store
