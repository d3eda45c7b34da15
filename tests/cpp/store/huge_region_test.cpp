#include "store/huge_region.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "sanitized.hpp"
#if __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define ZELK_TEST_HAS_LSAN_INTERFACE 1
#endif
#include "store/block_pool.hpp"
#include "store/chunk_pool.hpp"
#include "store/cow/chunked_vec.hpp"

namespace zelk::store {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kKiB = std::size_t{1} << 10;

std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A mapping that always fails, as mmap does when address space runs out.
void* refuse(std::size_t) noexcept { return nullptr; }

// Maps the first region, then refuses every later one.
std::atomic<int> g_maps_left{0};
void* map_then_refuse(std::size_t bytes) noexcept {
  if (g_maps_left.fetch_sub(1) <= 0) return nullptr;
  return HugeRegions::map_huge(bytes);
}

// Carves of several sizes: page aligned, rounded up to whole pages, side by
// side from a 2 MiB-aligned region start; the idle figure is the rest of
// the last begun 2 MiB page.
TEST(HugeRegions, CarvesSideBySideFromAnAlignedRegion) {
  struct Case {
    std::size_t ask;
    std::size_t takes;
  };
  const Case cases[] = {{1, 4 * kKiB}, {4 * kKiB, 4 * kKiB}, {4 * kKiB + 1, 8 * kKiB}, {256 * kKiB, 256 * kKiB},
                        {kMiB + 3, kMiB + 4 * kKiB}, {700 * kKiB, 700 * kKiB}};
  HugeRegions regions(8 * kMiB);
  const char* start = nullptr;
  std::size_t offset = 0;
  for (const Case& c : cases) {
    auto* p = static_cast<char*>(regions.carve(c.ask));
    ASSERT_NE(p, nullptr) << c.ask;
    if (start == nullptr) {
      start = p;
      EXPECT_EQ(addr(start) % HugeRegions::kHugePage, 0u);
    }
    EXPECT_EQ(p, start + offset) << c.ask;
    std::memset(p, 0x5A, c.ask);  // writable
    offset += c.takes;
    EXPECT_EQ(regions.carved_bytes(), offset);
    const std::size_t begun = (offset + HugeRegions::kHugePage - 1) / HugeRegions::kHugePage * HugeRegions::kHugePage;
    EXPECT_EQ(regions.idle_bytes(), begun - offset) << c.ask;
    EXPECT_TRUE(regions.contains(p));
    EXPECT_TRUE(regions.contains(p + c.ask - 1));
  }
  EXPECT_EQ(regions.region_count(), 1u);
  EXPECT_FALSE(regions.contains(&offset));
  EXPECT_EQ(regions.carve(0), nullptr);
  EXPECT_EQ(regions.carve(8 * kMiB + 1), nullptr);  // more than a region
}

// Ranges the populating thread was asked for, and how many more it may
// fault in (really, without writing) before it refuses.
std::mutex g_populated_lock;
std::vector<std::pair<char*, std::size_t>> g_populated;
std::atomic<int> g_populates_left{0};
bool record_populate(void* at, std::size_t bytes) noexcept {
  if (g_populates_left.fetch_sub(1) <= 0) return false;
  if (!HugeRegions::populate_for_writing(at, bytes)) return false;
  std::lock_guard<std::mutex> guard(g_populated_lock);
  g_populated.emplace_back(static_cast<char*>(at), bytes);
  return true;
}

// Pages faulted in ahead of the carves: nothing before kAheadFrom bytes are
// carved; then whole huge pages past the one carves have begun, never one
// twice, at most a thirty-second of what was carved (and kMaxAhead) ahead,
// counted idle; across a new region. Bytes written to carved pieces before
// and while pages are faulted in stay as written. After a refusal nothing
// more is asked for and carves go on as before.
TEST(HugeRegions, PagesAreFaultedInAheadOfLargeCarves) {
  if (!HugeRegions::enabled_in_build()) GTEST_SKIP() << "no regions in sanitized builds";
  for (const int allowed : {1000, 3}) {
    SCOPED_TRACE(allowed);
    {
      std::lock_guard<std::mutex> guard(g_populated_lock);
      g_populated.clear();
    }
    g_populates_left = allowed;
    HugeRegions regions(HugeRegions::kDefaultRegionBytes, &HugeRegions::map_huge, &record_populate);
    std::vector<std::pair<char*, std::size_t>> pieces;
    std::size_t carved = 0;
    std::size_t most_ahead = 0;
    auto carve = [&](std::size_t bytes) {
      auto* p = static_cast<char*>(regions.carve(bytes));
      ASSERT_NE(p, nullptr);
      carved += bytes;
      p[0] = static_cast<char>(pieces.size() & 0x7F);
      p[bytes - 1] = static_cast<char>(pieces.size() & 0x7F);
      pieces.emplace_back(p, bytes);
      const std::size_t begun = HugeRegions::kHugePage - (addr(p + bytes) % HugeRegions::kHugePage);
      most_ahead = std::max(most_ahead, regions.idle_bytes() - (begun % HugeRegions::kHugePage));
    };
    while (carved + 256 * kKiB < HugeRegions::kAheadFrom) carve(256 * kKiB);
    regions.wait_populated();
    EXPECT_EQ(regions.populated_bytes(), 0u);
    // On through two more regions, in pieces of several sizes.
    for (std::size_t i = 0; carved < 2 * HugeRegions::kDefaultRegionBytes + HugeRegions::kDefaultRegionBytes / 2; ++i) {
      carve(i % 5 == 0 ? 64 * kKiB : 4 * kKiB * (1 + i % 7));
      if (i % 64 == 0) regions.wait_populated();
    }
    regions.wait_populated();
    EXPECT_EQ(regions.region_count(), 3u);
    EXPECT_LE(most_ahead, HugeRegions::kMaxAhead + 2 * 64 * kKiB);  // with an abandoned region's rest
    std::vector<std::pair<char*, std::size_t>> ranges;
    {
      std::lock_guard<std::mutex> guard(g_populated_lock);
      ranges = g_populated;
    }
    std::size_t total = 0;
    for (const auto& [at, bytes] : ranges) {
      EXPECT_EQ(addr(at) % HugeRegions::kHugePage, 0u);
      EXPECT_EQ(bytes % HugeRegions::kHugePage, 0u);
      EXPECT_TRUE(regions.contains(at) && regions.contains(at + bytes - 1));
      total += bytes;
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) EXPECT_LE(ranges[i - 1].first + ranges[i - 1].second, ranges[i].first);
    EXPECT_EQ(regions.populated_bytes(), total);
    if (allowed == 3) {
      EXPECT_EQ(ranges.size(), 3u);
    } else {
      EXPECT_GT(total, HugeRegions::kDefaultRegionBytes);
    }
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      const auto [p, bytes] = pieces[i];
      ASSERT_EQ(p[0], static_cast<char>(i & 0x7F));
      ASSERT_EQ(p[bytes - 1], static_cast<char>(i & 0x7F));
    }
  }
}


// A carve the current region cannot hold opens a new region; the old
// region's last begun page stays idle; a region refused later makes carve
// answer null, and carves made before stay usable.
TEST(HugeRegions, ExhaustedRegionsOpenNewOnesUntilRefused) {
  g_maps_left = 2;
  HugeRegions regions(4 * kMiB, &map_then_refuse);
  auto* a = static_cast<char*>(regions.carve(3 * kMiB));
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(regions.idle_bytes(), kMiB);
  auto* b = static_cast<char*>(regions.carve(2 * kMiB));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(regions.region_count(), 2u);
  EXPECT_EQ(addr(b) % HugeRegions::kHugePage, 0u);
  EXPECT_TRUE(b >= a + 3 * kMiB || b + 2 * kMiB <= a);
  EXPECT_EQ(regions.idle_bytes(), kMiB);  // the first region's rest only
  auto* c = static_cast<char*>(regions.carve(2 * kMiB));
  ASSERT_NE(c, nullptr);  // fills the second region exactly
  EXPECT_EQ(c, b + 2 * kMiB);
  EXPECT_EQ(regions.carve(4 * kKiB), nullptr);  // third region refused
  EXPECT_EQ(regions.carve(4 * kKiB), nullptr);
  EXPECT_EQ(regions.region_count(), 2u);
  EXPECT_EQ(regions.carved_bytes(), 7 * kMiB);
  std::memset(a, 1, 3 * kMiB);
  std::memset(c, 2, 2 * kMiB);
  EXPECT_EQ(a[3 * kMiB - 1], 1);
}

// Which requests the chunk pool serves from its blocks, and of what size.
TEST(ChunkPool, PooledSizes) {
  struct Case {
    std::size_t bytes;
    bool pooled;
    std::size_t block;
  };
  const Case cases[] = {{8, false, 0},          {2048, false, 0},          {2049, true, 4 * kKiB},
                        {4096, true, 4 * kKiB}, {4097, true, 8 * kKiB},    {8192, true, 8 * kKiB},
                        {40000, true, 64 * kKiB}, {65536, true, 64 * kKiB}, {65537, false, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(ChunkPool::pooled(c.bytes), c.pooled) << c.bytes;
    if (c.pooled) {
      EXPECT_EQ(ChunkPool::block_bytes(c.bytes), c.block) << c.bytes;
    }
  }
}

// Blocks of a size freed are handed out again for requests of that size
// (idle bytes follow); blocks of every pooled size are disjoint and keep
// their bytes; unpooled sizes never touch the lists. With regions refused,
// the general allocator serves the same way and the pool frees those
// blocks when it ends (sanitized builds would report them otherwise).
TEST(ChunkPool, BlocksAreReusedWithOrWithoutRegions) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    HugeRegions regions(4 * kMiB, refused ? &refuse : &HugeRegions::map_huge);
    ChunkPool pool(regions);
    struct Held {
      char* at;
      std::size_t bytes;
    };
    std::vector<Held> held;
    for (std::size_t bytes : {4096, 4096, 3000, 8192, 65536, 100, 70000}) {
      auto* p = static_cast<char*>(pool.allocate(bytes));
      std::memset(p, static_cast<int>(held.size() + 1), bytes);
      EXPECT_EQ(regions.contains(p), !refused && ChunkPool::pooled(bytes)) << bytes;
      held.push_back({p, bytes});
    }
    EXPECT_EQ(pool.fallback_bytes(), refused ? 4 * kKiB * 3 + 8 * kKiB + 64 * kKiB : 0);
    for (std::size_t i = 0; i < held.size(); ++i) {
      for (std::size_t k = 0; k < held[i].bytes; ++k) ASSERT_EQ(held[i].at[k], static_cast<char>(i + 1));
    }
    EXPECT_EQ(pool.idle_bytes(), 0u);
    pool.deallocate(held[1].at, 4096);
    pool.deallocate(held[5].at, 100);
    pool.deallocate(held[6].at, 70000);
    EXPECT_EQ(pool.idle_bytes(), 4 * kKiB);
    EXPECT_EQ(pool.allocate(2500), held[1].at);  // same block size
    EXPECT_EQ(pool.idle_bytes(), 0u);
    pool.deallocate(held[1].at, 2500);
    pool.deallocate(held[0].at, 4096);
    pool.deallocate(held[2].at, 3000);
    pool.deallocate(held[3].at, 8192);
    pool.deallocate(held[4].at, 65536);
    EXPECT_EQ(pool.idle_bytes(), 3 * 4 * kKiB + 8 * kKiB + 64 * kKiB);
  }
}

// Blocks made on some threads and freed on others: every block keeps its
// owner's bytes while held, none is handed out twice, and at the end every
// block is idle.
TEST(ChunkPool, BlocksMadeAndFreedAcrossThreads) {
  HugeRegions regions(4 * kMiB);
  ChunkPool pool(regions);
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::vector<std::vector<char*>> handed(kThreads);
  std::vector<std::thread> threads;
  std::atomic<bool> bad{false};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<char*> mine;
      for (int r = 0; r < kRounds; ++r) {
        auto* p = static_cast<char*>(pool.allocate(4096));
        std::memset(p, t + 1, 4096);
        mine.push_back(p);
        if (r % 3 == 2) {  // free one of the older blocks
          char* q = mine[mine.size() - 3];
          for (int k = 0; k < 4096; k += 512) {
            if (q[k] != static_cast<char>(t + 1)) bad = true;
          }
          pool.deallocate(q, 4096);
          mine.erase(mine.end() - 3);
        }
      }
      handed[t] = std::move(mine);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_FALSE(bad);
  // Freed on other threads than their makers.
  threads.clear();
  std::vector<char*> all;
  for (int t = 0; t < kThreads; ++t) {
    for (char* p : handed[t]) {
      EXPECT_EQ(p[4095], static_cast<char>(t + 1));
      all.push_back(p);
    }
  }
  std::vector<char*> sorted = all;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < all.size(); i += kThreads) pool.deallocate(all[i], 4096);
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(pool.idle_bytes(), regions.carved_bytes());
  EXPECT_EQ(regions.carved_bytes() % (4 * kKiB), 0u);
}

// The process's record slabs and full chunks lie in the process's regions,
// except in sanitized builds, where no region is used and the general
// allocator (which the sanitizer and its leak checker watch) serves them.
TEST(HugeRegions, ProcessBlocksUseRegionsOutsideSanitizedBuilds) {
  EXPECT_EQ(HugeRegions::enabled_in_build(), !build_info::kAddressSanitized);
  void* block = block_pool::allocate(16);
  ChunkedVec<std::uint64_t> vec;
  for (std::uint64_t i = 0; i < 2 * ChunkedVec<std::uint64_t>::kChunkLen; ++i) vec.push(i);
  const void* chunk = vec.get(ChunkedVec<std::uint64_t>::kChunkLen);
  const bool regions = HugeRegions::enabled_in_build();
  EXPECT_EQ(HugeRegions::process().contains(block), regions);
  EXPECT_EQ(HugeRegions::process().contains(chunk), regions);
  if (!regions) {
    EXPECT_EQ(HugeRegions::process().carve(4096), nullptr);
  }
  block_pool::deallocate(block, 16);
}

#if defined(ZELK_TEST_HAS_LSAN_INTERFACE)
constexpr std::uintptr_t kHide = 0x5A5A5A5A5A5A5A5AULL;

// A full chunk block, made and then forgotten: only its address,
// scrambled, is kept.
[[gnu::noinline]] std::uintptr_t leak_a_chunk() {
  std::uint64_t* chunk = ChunkAllocator<std::uint64_t>().allocate(ChunkedVec<std::uint64_t>::kChunkLen);
  chunk[0] = 1;
  return reinterpret_cast<std::uintptr_t>(chunk) ^ kHide;
}
#endif

// In sanitized builds the leak checker still sees a chunk block that no
// one holds (chunks come from the general allocator there).
TEST(HugeRegions, LeakCheckerSeesLeakedChunksInSanitizedBuilds) {
#if defined(ZELK_TEST_HAS_LSAN_INTERFACE)
  if (!build_info::kAddressSanitized) GTEST_SKIP() << "needs the leak checker";
  const std::uintptr_t hidden = leak_a_chunk();
  EXPECT_NE(__lsan_do_recoverable_leak_check(), 0);
  auto* chunk = reinterpret_cast<std::uint64_t*>(hidden ^ kHide);
  ChunkAllocator<std::uint64_t>().deallocate(chunk, ChunkedVec<std::uint64_t>::kChunkLen);
#else
  GTEST_SKIP() << "no leak checker interface";
#endif
}

}  // namespace
}  // namespace zelk::store
