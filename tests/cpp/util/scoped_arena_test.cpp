#include "util/scoped_arena.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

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

// Under AddressSanitizer scopes do nothing: every buffer is the heap's.
constexpr bool kArena = !build_info::kAddressSanitized;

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
// allocate; once everything is freed the regions come back for reuse and
// at most kIdleBytes of them stay committed.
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
  EXPECT_LE(after.regions_idle * arena_detail::kRegionBytes, kIdleBytes);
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
    EXPECT_EQ(end.regions_idle * arena_detail::kRegionBytes, kIdleBytes);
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
  if (!kArena) GTEST_SKIP() << "no arena in sanitized builds";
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
          std::vector<Rows> held;
          for (std::size_t b = 0; b < c.bursts; ++b) {
            ArenaScope scope;
            std::vector<Rows> rows = make_rows(c.rows, 3, 40 + b);
            if (!stamped(rows, 40 + b) || !in_arena(rows.back().data())) std::_Exit(3);
            if (b == 0 && c.hold_first) held = std::move(rows);
          }
          if (c.hold_first && !stamped(held, 40)) std::_Exit(4);
          arena_wait_warmed();
          const ArenaStats s = arena_stats();
          // Asked once a region was taken; one ready after, at least.
          if (s.regions_warmed == 0 || s.regions_warming != 0) std::_Exit(5);
          if (s.regions_idle * arena_detail::kRegionBytes > kIdleBytes) std::_Exit(6);
          if (s.regions_idle < 1 || (c.idle != 0 && s.regions_idle != c.idle)) std::_Exit(7);
          held.clear();
          if (arena_stats().regions_in_use != 0) std::_Exit(8);
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "")
        << c.what;
  }
}

// A process with a data or address-space limit gets no reservation (it
// would count against the limit): every buffer is the heap's.
TEST(ScopedArena, NoReservationUnderALimit) {
  if (arena_stats().reserved) GTEST_SKIP() << "reserved already by an earlier test of this process";
  for (const int resource : {RLIMIT_DATA, RLIMIT_AS}) {
    EXPECT_EXIT(
        {
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = rlim_t{1} << 45;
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
