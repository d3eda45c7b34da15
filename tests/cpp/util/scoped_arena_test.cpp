#include "util/scoped_arena.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "arena_expected.hpp"
#include "sanitized.hpp"

namespace zelk::util {
namespace {

struct Row {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t c = 0;
  friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::vector<Row, ArenaAllocator<Row>>;

// Whether scopes hand out region memory here: under AddressSanitizer, or
// under an address-space or data limit, every buffer is the heap's.
const bool kArena = test_env::arena_expected();

// `count` vectors of `size` rows each, every row stamped with its place.
std::vector<Rows> make_rows(std::size_t count, std::size_t size, std::uint64_t stamp) {
  std::vector<Rows> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Rows& r = out.emplace_back();
    r.reserve(size);
    for (std::size_t j = 0; j < size; ++j) r.push_back({stamp, i, j});
  }
  return out;
}

bool stamped(const std::vector<Rows>& rows, std::uint64_t stamp) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < rows[i].size(); ++j) {
      const Row& r = rows[i][j];
      if (r.a != stamp || r.b != i || r.c != j) return false;
    }
  }
  return true;
}

TEST(ScopedArena, WhereBuffersComeFrom) {
  struct Case {
    const char* what;
    bool scoped;
    std::size_t rows;
    bool from_arena;
  };
  const Case cases[] = {
      {"no scope", false, 3, false},
      {"a scope", true, 3, kArena},
      {"one row", true, 1, kArena},
      {"just under the largest arena buffer", true, arena_detail::kMaxArenaBuffer / sizeof(Row), kArena},
      {"past the largest arena buffer", true, arena_detail::kMaxArenaBuffer / sizeof(Row) + 1, false},
      {"a huge buffer", true, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::optional<ArenaScope> scope;
    if (c.scoped) scope.emplace();
    Rows rows;
    rows.reserve(c.rows);
    EXPECT_EQ(in_arena(rows.data()), c.from_arena);
    rows.resize(c.rows, Row{1, 2, 3});
    EXPECT_EQ(rows.back().c, 3u);
  }
  // A scope has asked for the reservation by now: it exists exactly when
  // the arena serves scopes.
  EXPECT_EQ(arena_stats().reserved, kArena);
}

TEST(ScopedArena, CopiesOutsideTheScopeAreTheHeaps) {
  std::optional<Rows> inside;
  {
    ArenaScope scope;
    inside.emplace(5, Row{7, 8, 9});
    EXPECT_EQ(in_arena(inside->data()), kArena);
  }
  const Rows copy = *inside;
  EXPECT_FALSE(in_arena(copy.data()));
  // Moving hands the buffer over; freeing it after the scope is fine.
  Rows moved = std::move(*inside);
  EXPECT_EQ(in_arena(moved.data()), kArena);
  inside.reset();
  EXPECT_EQ(moved, copy);
}

TEST(ScopedArena, ScopesNestAndTheOuterResumes) {
  ArenaScope outer;
  Rows a(4, Row{1, 1, 1});
  std::optional<Rows> inner_rows;
  {
    ArenaScope inner;
    inner_rows.emplace(4, Row{2, 2, 2});
  }
  Rows b(4, Row{3, 3, 3});
  EXPECT_EQ(in_arena(a.data()), kArena);
  EXPECT_EQ(in_arena(inner_rows->data()), kArena);
  EXPECT_EQ(in_arena(b.data()), kArena);
  // The inner scope took its own region; the outer one kept bumping its own.
  if (kArena) {
    const auto region = [](const void* p) { return reinterpret_cast<std::uintptr_t>(p) >> arena_detail::kRegionBits; };
    EXPECT_EQ(region(a.data()), region(b.data()));
    EXPECT_NE(region(a.data()), region(inner_rows->data()));
  }
  EXPECT_EQ(a[3].a + inner_rows->at(3).a + b[3].a, 6u);
}

// Buffers still held keep their region out of reuse, whatever later scopes
// allocate; once everything is freed the regions come back for reuse, at
// most kRunIdleBytes of them stay committed, and a trim leaves kIdleBytes.
TEST(ScopedArena, HeldBuffersAreNeverReusedAndFreedRegionsComeBack) {
  const ArenaStats before = arena_stats();
  std::vector<Rows> kept;
  std::vector<Rows> dropped;
  {
    ArenaScope scope;
    kept = make_rows(20'000, 3, 11);     // about 1.4 MB: within one or two regions
    dropped = make_rows(200'000, 3, 12); // about 14 MB over several regions
  }
  dropped.clear();
  // Later bursts churn through every free region while `kept` is held.
  for (std::uint64_t round = 0; round < 4; ++round) {
    ArenaScope scope;
    std::vector<Rows> churn = make_rows(300'000, 3, 100 + round);
    ASSERT_TRUE(stamped(churn, 100 + round));
    ASSERT_TRUE(stamped(kept, 11)) << "round " << round;
  }
  EXPECT_TRUE(stamped(kept, 11));
  kept.clear();
  kept.shrink_to_fit();
  const ArenaStats after = arena_stats();
  EXPECT_EQ(after.regions_in_use, before.regions_in_use);
  EXPECT_LE(after.regions_idle * arena_detail::kRegionBytes, kRunIdleBytes);
  if (kArena) {
    EXPECT_TRUE(after.reserved);
    // A burst larger than the idle bound: what is freed past it goes back.
    {
      ArenaScope scope;
      std::vector<Rows> big = make_rows(1'000'000, 3, 5);  // about 72 MB
      EXPECT_GT(arena_stats().regions_in_use, before.regions_in_use + kIdleBytes / arena_detail::kRegionBytes);
    }
    const ArenaStats end = arena_stats();
    EXPECT_EQ(end.regions_in_use, before.regions_in_use);
    EXPECT_GE(end.regions_idle * arena_detail::kRegionBytes, kIdleBytes);
    EXPECT_LE(end.regions_idle * arena_detail::kRegionBytes, kRunIdleBytes);
    arena_trim();
    EXPECT_EQ(arena_stats().regions_idle * arena_detail::kRegionBytes, kIdleBytes);
  }
}

TEST(ScopedArena, BuffersFreedOnOtherThreads) {
  const ArenaStats before = arena_stats();
  std::vector<Rows> rows;
  {
    ArenaScope scope;
    rows = make_rows(80'000, 3, 21);
  }
  // Four threads free a quarter each, all at once, while this thread opens
  // a scope of its own and allocates.
  std::vector<std::vector<Rows>> parts(4);
  for (std::size_t i = 0; i < rows.size(); ++i) parts[i % 4].push_back(std::move(rows[i]));
  rows.clear();
  std::vector<std::thread> threads;
  for (auto& part : parts) {
    threads.emplace_back([&part] {
      for (Rows& r : part) {
        EXPECT_EQ(r.size(), 3u);
        EXPECT_EQ(r[0].a, 21u);
        Rows gone = std::move(r);
      }
    });
  }
  {
    ArenaScope scope;
    std::vector<Rows> mine = make_rows(50'000, 2, 22);
    EXPECT_TRUE(stamped(mine, 22));
  }
  for (std::thread& t : threads) t.join();
  parts.clear();
  EXPECT_EQ(arena_stats().regions_in_use, before.regions_in_use);
}

// A burst that fails half way (an exception unwinding through the scope)
// leaves nothing held.
TEST(ScopedArena, AFailedBurstFreesEverything) {
  const ArenaStats before = arena_stats();
  try {
    ArenaScope scope;
    std::vector<Rows> rows = make_rows(50'000, 3, 31);
    throw std::runtime_error("half way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(arena_stats().regions_in_use, before.regions_in_use);
}

// Cold regions are faulted in ahead of the scope that fills them, on the
// arena's own thread: a burst finds them ready in the idle list, reads back
// what it wrote, and the idle bound holds however warming and frees
// interleave. Each case runs in a child, so the regions start cold.
TEST(ScopedArena, ColdRegionsAreWarmedAheadWithinTheIdleBound) {
  if (!kArena) GTEST_SKIP() << test_env::no_arena_reason();
  struct Case {
    const char* what;
    std::size_t bursts;  // bursts one after another, each freed before the next
    std::size_t rows;    // three-row vectors per burst (72 bytes each)
    bool hold_first;     // the first burst is kept while the later ones run
    std::size_t idle;    // regions idle at the end, when known: the burst's and the warmed one
  };
  const Case cases[] = {
      {"one small burst", 1, 1'000, false, 2},
      {"one burst over several regions", 1, 100'000, false, 0},
      {"bursts past the idle bound", 3, 600'000, false, kIdleBytes / arena_detail::kRegionBytes},
      {"later bursts beside a held one", 3, 150'000, true, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          // A child of a process whose earlier tests left idle regions
          // starts with them: the exact idle count holds only from none.
          const bool from_none = arena_stats().regions_idle == 0;
          std::vector<Rows> held;
          for (std::size_t b = 0; b < c.bursts; ++b) {
            ArenaScope scope;
            std::vector<Rows> rows = make_rows(c.rows, 3, 40 + b);
            if (!stamped(rows, 40 + b) || !in_arena(rows.back().data())) std::_Exit(3);
            if (b == 0 && c.hold_first) held = std::move(rows);
          }
          if (c.hold_first && !stamped(held, 40)) std::_Exit(4);
          arena_wait_warmed();
          // Run alone, the test's child may have the arena's thread, and
          // with it regions kept past the bound at rest for a while.
          arena_trim();
          const ArenaStats s = arena_stats();
          // Asked once a region was taken; one ready after, at least.
          if (s.regions_warmed == 0 || s.regions_warming != 0) std::_Exit(5);
          if (s.regions_idle * arena_detail::kRegionBytes > kIdleBytes) std::_Exit(6);
          if (s.regions_idle < 1 || (c.idle != 0 && from_none && s.regions_idle != c.idle)) std::_Exit(7);
          held.clear();
          if (arena_stats().regions_in_use != 0) std::_Exit(8);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// A burst that knows its size asks for its regions ahead: they wait warm in
// the idle list, never more than the idle bound, whatever is asked. And the
// scope counts the bytes it took, across regions.
TEST(ScopedArena, RegionsAskedAheadForAKnownBurst) {
  if (!kArena) GTEST_SKIP() << test_env::no_arena_reason();
  constexpr std::size_t kRegion = arena_detail::kRegionBytes;
  constexpr std::size_t kBound = kIdleBytes / kRegion;
  struct Case {
    const char* what;
    std::size_t bytes;  // asked for ahead
    std::size_t idle;   // regions idle after the warming thread is done
  };
  const Case cases[] = {
      {"nothing", 0, 0},
      {"one byte", 1, 1},
      {"five regions", 5 * kRegion, 5},
      {"past the idle bound", 100 * kRegion, kBound},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          {
            ArenaScope scope;
            Rows rows(1, Row{1, 2, 3});  // makes the reservation
          }
          arena_wait_warmed();
          // At least the burst's region and the one warmed ahead of it
          // (earlier tests of this process may have left more).
          const std::size_t before = arena_stats().regions_idle;
          if (before < 2) std::_Exit(3);
          arena_warm_for(c.bytes);
          arena_wait_warmed();
          const ArenaStats s = arena_stats();
          if (s.regions_idle != std::max(c.idle, before) || s.regions_in_use != 0) std::_Exit(4);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
  ArenaScope scope;
  EXPECT_EQ(arena_bytes_taken(), 0u);
  const std::vector<Rows> rows = make_rows(40'000, 3, 7);  // 72 bytes each, past one region
  EXPECT_GE(arena_bytes_taken(), 40'000u * 72);
  EXPECT_LE(arena_bytes_taken(), 40'000u * 72 + 2 * kRegion);
  EXPECT_TRUE(stamped(rows, 7));
}

// Whether each page of [p, p + bytes) is resident.
std::vector<unsigned char> resident(const char* p, std::size_t bytes) {
  std::vector<unsigned char> out(bytes / 4096);
  if (::mincore(const_cast<char*>(p), bytes, out.data()) != 0) out.clear();
  return out;
}

// A large buffer is faulted in on the warming thread while its owner
// writes it: what the owner wrote is kept, the rest reads as zeros, pages
// only partly in the buffer are left alone, and the object's end waits
// until the thread is off the buffer (so it may be unmapped at once).
TEST(ScopedArena, ABufferIsFaultedInAheadOfItsWriter) {
  if (build_info::kAddressSanitized) GTEST_SKIP() << "no warming thread in sanitized builds";
  struct Case {
    const char* what;
    std::size_t pages;   // of the mapping
    std::size_t write;   // bytes the owner writes from the buffer's start
    bool wait_resident;  // wait until every whole page is resident
  };
  const Case cases[] = {
      {"written wholly meanwhile", 1024, 1024 * 4096 - 200, false},
      {"left to the thread", 1024, 0, true},
      {"ended at once", 4096, 0, false},
      {"shorter than a page", 1, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EXIT(
        {
          const std::size_t bytes = c.pages * 4096;
          void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
          if (raw == MAP_FAILED) std::_Exit(3);
          char* map = static_cast<char*>(raw);
          // The buffer starts 100 bytes into the mapping and ends 100
          // bytes before its end: its first and last pages are not whole.
          char* buffer = map + 100;
          const std::size_t size = bytes - 200;
          {
            PrefaultAhead ahead(buffer, size);
            for (std::size_t i = 0; i < c.write; ++i) buffer[i] = static_cast<char>(i % 251 + 1);
            if (c.wait_resident) {
              for (int tries = 0; tries < 20'000; ++tries) {
                const auto pages = resident(map + 4096, bytes - 2 * 4096);
                if (!pages.empty() && std::ranges::all_of(pages, [](unsigned char p) { return (p & 1) != 0; })) {
                  break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(500));
              }
              const auto ends = resident(map, bytes);
              if (ends.empty() || (ends.front() & 1) != 0 || (ends.back() & 1) != 0) std::_Exit(4);
            }
          }
          for (std::size_t i = 0; i < size; ++i) {
            const char want = i < c.write ? static_cast<char>(i % 251 + 1) : 0;
            if (buffer[i] != want) std::_Exit(5);
          }
          if (::munmap(raw, bytes) != 0) std::_Exit(6);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// Two buffers at once: the second asks for nothing, and both end without
// waiting on each other. In a forked child (no warming thread) asking does
// nothing and ending returns at once.
TEST(ScopedArena, BufferFaultingOneAtATimeAndNoneInAForkedChild) {
  if (build_info::kAddressSanitized) GTEST_SKIP() << "no warming thread in sanitized builds";
  std::vector<char> a(8 << 20);
  std::vector<char> b(8 << 20);
  {
    PrefaultAhead first(a.data(), a.size());
    PrefaultAhead second(b.data(), b.size());
    a.back() = 1;
    b.back() = 2;
  }
  EXPECT_EQ(a.back(), 1);
  EXPECT_EQ(b.back(), 2);
  EXPECT_EXIT(
      {
        std::vector<char> c(8 << 20);
        {
          PrefaultAhead ahead(c.data(), c.size());
          c[12345] = 3;
        }
        arena_warm_for(8 << 20);
        arena_wait_warmed();
        std::_Exit(c[12345] == 3 && c[12346] == 0 && arena_stats().regions_warming == 0 ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// Resident pages in the arena's whole reservation.
std::size_t arena_resident_pages() {
  const auto base = arena_detail::reserved_base.load();
  const auto span = arena_detail::reserved_span.load();
  const std::vector<unsigned char> pages = resident(reinterpret_cast<const char*>(base), span);
  return static_cast<std::size_t>(std::count_if(pages.begin(), pages.end(), [](unsigned char p) { return (p & 1) != 0; }));
}

// Regions freed past the bound at rest during a run of bursts stay
// committed for the next burst of the run, which takes them again rather
// than fresh ones; trimming gives back all but kIdleBytes of them and never
// one a held buffer lies in; and if nothing trims, the arena's own thread
// gives them back once no region has been taken for a while.
TEST(ScopedArena, ARunKeepsItsRegionsUntilTrimmedOrOver) {
  if (!kArena) GTEST_SKIP() << test_env::no_arena_reason();
  using Clock = std::chrono::steady_clock;
  constexpr std::size_t kBound = kIdleBytes / arena_detail::kRegionBytes;
  constexpr std::size_t kRunBound = kRunIdleBytes / arena_detail::kRegionBytes;
  constexpr auto kKeep = std::chrono::milliseconds(kRunKeepMillis);
  arena_trim();
  std::vector<Rows> held;
  {
    ArenaScope scope;
    held = make_rows(10'000, 3, 70);
  }
  const auto committed = [] {
    const ArenaStats s = arena_stats();
    return s.regions_in_use + s.regions_idle;
  };
  std::size_t after_first = 0;
  for (std::uint64_t round = 0; round < 3; ++round) {
    const auto began = Clock::now();  // the burst's last region is taken after this
    {
      ArenaScope scope;
      std::vector<Rows> rows = make_rows(500'000, 3, 71 + round);  // about 36 MB
      ASSERT_TRUE(stamped(rows, 71 + round));
      // Later bursts of the run find the regions the first one freed.
      if (round > 0) {
        EXPECT_LE(committed(), after_first + 1) << "round " << round;
      }
    }
    const ArenaStats s = arena_stats();
    EXPECT_LE(s.regions_idle, kRunBound);
    // Unless this thread lost its processor for longer than a run keeps
    // them, the arena's thread cannot have given them back yet.
    if (Clock::now() - began < kKeep) {
      EXPECT_GT(s.regions_idle, kBound) << "round " << round;
    }
    if (round == 0) after_first = committed();
  }
  // The trim gives the pages back to the system, not only off the list.
  const std::size_t idle_before_trim = arena_stats().regions_idle;
  const std::size_t resident_before_trim = arena_resident_pages();
  arena_trim();
  EXPECT_EQ(arena_stats().regions_idle, kBound);
  EXPECT_GE(resident_before_trim - arena_resident_pages(),
            (idle_before_trim - kBound) * (arena_detail::kRegionBytes / 4096));
  EXPECT_TRUE(stamped(held, 70));
  // Nothing trims this time: the arena's thread gives them back by itself.
  {
    ArenaScope scope;
    std::vector<Rows> rows = make_rows(500'000, 3, 80);
    ASSERT_TRUE(stamped(rows, 80));
  }
  const auto deadline = Clock::now() + 20 * kKeep;
  while (arena_stats().regions_idle > kBound && Clock::now() < deadline) {
    std::this_thread::sleep_for(kKeep / 10);
  }
  EXPECT_EQ(arena_stats().regions_idle, kBound);
  EXPECT_TRUE(stamped(held, 70));
  held.clear();
}

// A forked child has no arena thread to give regions back later: it keeps
// none past the bound at rest.
TEST(ScopedArena, AForkedChildKeepsNoRunOfRegions) {
  if (!kArena) GTEST_SKIP() << test_env::no_arena_reason();
  { ArenaScope scope; Rows rows(1, Row{1, 2, 3}); }  // the arena exists before the fork
  EXPECT_EXIT(
      {
        {
          ArenaScope scope;
          std::vector<Rows> rows = make_rows(500'000, 3, 90);
          if (!stamped(rows, 90)) std::_Exit(3);
        }
        std::_Exit(arena_stats().regions_idle * arena_detail::kRegionBytes <= kIdleBytes ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "");
}

// A process with a data or address-space limit gets no reservation (it
// would count against the limit): every buffer is the heap's. The child
// sets a soft limit of its own, under the hard limit the process may have.
TEST(ScopedArena, NoReservationUnderALimit) {
  if (arena_stats().reserved) GTEST_SKIP() << "reserved already by an earlier test of this process";
  for (const int resource : {RLIMIT_DATA, RLIMIT_AS}) {
    EXPECT_EXIT(
        {
          rlimit limit{};
          if (::getrlimit(resource, &limit) != 0) std::_Exit(3);
          limit.rlim_cur = std::min<rlim_t>(rlim_t{1} << 45, limit.rlim_max);
          if (::setrlimit(resource, &limit) != 0) std::_Exit(3);
          ArenaScope scope;
          Rows rows(3, Row{1, 2, 3});
          std::_Exit(!in_arena(rows.data()) && !arena_stats().reserved && rows[2].c == 3 ? 0 : 4);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace zelk::util
