#include "store/cow/adjacency.hpp"
#include "store/block_pool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "util/internal_error.hpp"

namespace zelk::store {
namespace {

std::vector<std::uint8_t> bytes_of(const AdjList& l) { return {l.bytes().begin(), l.bytes().end()}; }

std::vector<AdjEntry> entries_of(const AdjList& l) {
  std::vector<AdjEntry> out;
  for (const AdjEntry& e : l) out.push_back(e);
  return out;
}

TEST(AdjList, EntryBytes) {
  struct Case {
    std::uint64_t neighbour, rel;
    std::uint32_t type;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {0, 0, 0, {0xC0, 0x00, 0x00}},
      {0, 0, 1, {0x00, 0x01, 0x00, 0x00}},
      {70000, 9, 0, {0xC2, 0x70, 0x11, 0x01, 0x09}},
      {65536, 5, 300, {0x42, 0x2C, 0x01, 0x00, 0x00, 0x01, 0x05}},
      {255, 256, 255, {0x08, 0xFF, 0xFF, 0x00, 0x01}},
      {1, 1, 65536, {0x80, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01}},
      {UINT64_MAX, UINT64_MAX, UINT32_MAX,
       {0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
        0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const Case& c : cases) {
    AdjList l;
    l.push(c.neighbour, c.rel, c.type);
    if (c.bytes.size() <= AdjList::kInlineBytes) {
      EXPECT_EQ(bytes_of(l), c.bytes) << c.neighbour << " " << c.rel << " " << c.type;
      EXPECT_FALSE(l.fixed_header());
    } else {
      // On the heap alone: the fixed form, the header kept once.
      EXPECT_EQ(l.fixed_header(), c.bytes[0]);
      EXPECT_EQ(bytes_of(l), std::vector<std::uint8_t>(c.bytes.begin() + 1, c.bytes.end()));
    }
    EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{c.neighbour, c.rel, c.type}}));
  }
}

TEST(AdjList, TypeWidthCodeThreeHoldsNoTypeBytes) {
  // Code 3: the type id is 0 and no byte of it is written.
  const std::uint8_t entry[] = {0xC0, 0x07, 0x09};
  AdjEntry e;
  EXPECT_EQ(AdjIter::decode(entry, entry + sizeof entry, e), sizeof entry);
  EXPECT_EQ(e, (AdjEntry{7, 9, 0}));
  // Entries of type 0 and of other types mixed in one list, inline and on
  // the heap, read back in order.
  AdjList l;
  std::vector<AdjEntry> want;
  for (std::uint64_t i = 0; i < 40; ++i) {
    const AdjEntry next{i * 977, i * 65537, static_cast<std::uint32_t>(i % 3 == 0 ? 0 : i * 300)};
    l.push(next.neighbour, next.relationship, next.type_id);
    want.push_back(next);
    ASSERT_EQ(entries_of(l), want);
  }
}

TEST(AdjList, TruncatedEntryIsAnInternalError) {
  const std::uint8_t entry[] = {0x42, 0x2C, 0x01, 0x00};
  AdjIter it;
  EXPECT_THROW(it = AdjIter(entry, sizeof entry), InternalError);
}

TEST(AdjList, InlineUpToSevenBytesThenSizeClasses) {
  static_assert(sizeof(AdjList) == 8);
  AdjList l;
  l.push(0, 0, 0);  // 3 bytes
  l.push(1, 1, 0);
  EXPECT_EQ(l.size_bytes(), 6u);
  EXPECT_FALSE(l.on_heap());
  EXPECT_EQ(l.capacity(), 7u);
  EXPECT_EQ(l.heap_bytes(), 0u);
  l.push(2, 2, 0);
  EXPECT_TRUE(l.on_heap());
  // On the heap the three entries share one header: 2 bytes each.
  EXPECT_EQ(l.fixed_header(), 0xC0);
  EXPECT_EQ(l.size_bytes(), 6u);
  EXPECT_EQ(l.capacity(), 12u);
  EXPECT_EQ(l.heap_bytes(), 16u);  // a 4-byte header
  for (int i = 3; i < 12; ++i) l.push(i, i, 0);
  EXPECT_EQ(l.size_bytes(), 24u);
  EXPECT_EQ(l.capacity(), 28u);
  AdjList copy = l;
  AdjList moved = std::move(l);
  EXPECT_EQ(entries_of(copy), entries_of(moved));
  EXPECT_EQ(copy.count(), 12u);
  EXPECT_TRUE(l.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
  // Inline lists keep their bytes through copies and moves.
  AdjList small;
  small.push(5, 6, 0);
  small.push(7, 8, 0);
  AdjList small_copy = small;
  AdjList small_moved = std::move(small);
  EXPECT_EQ(entries_of(small_copy), (std::vector<AdjEntry>{{5, 6, 0}, {7, 8, 0}}));
  EXPECT_EQ(entries_of(small_moved), entries_of(small_copy));
  small_copy.push(9, 9, 0);  // past 7 bytes: to the heap, the other copy unchanged
  EXPECT_TRUE(small_copy.on_heap());
  EXPECT_EQ(entries_of(small_moved), (std::vector<AdjEntry>{{5, 6, 0}, {7, 8, 0}}));
}

// Steps of 16 bytes up to 252, then about a quarter; a pooled buffer with
// its 4-byte header is a multiple of 16 bytes (the pool then never leaves a
// rest too short to keep when it splits one for a relationship record).
TEST(AdjList, SizeClassesStepBySixteenThenByAboutAQuarter) {
  EXPECT_EQ(AdjList::class_bytes(0), 12u);
  EXPECT_EQ(AdjList::class_bytes(1), 28u);
  EXPECT_EQ(AdjList::class_bytes(2), 44u);
  for (unsigned k = 1; k < 128; ++k) {
    const std::size_t before = AdjList::class_bytes(k - 1);
    const std::size_t bytes = AdjList::class_bytes(k);
    if (bytes + 4 <= block_pool::kMaxPooledBytes) {
      EXPECT_EQ((bytes + 4) % 16, 0u) << k;
    } else {
      EXPECT_EQ(bytes % 16, 0u) << k;
    }
    EXPECT_GE(bytes, before + 16);
    if (before < 252) {
      EXPECT_EQ(bytes, before + 16) << k;
    } else {
      EXPECT_LE(bytes, before + before / 4 + 16) << k;
    }
    EXPECT_EQ(AdjList::class_for(bytes), k);
    EXPECT_EQ(AdjList::class_for(before + 1), k);
  }
  // Every length up to past the pooled sizes goes to the smallest class
  // holding it.
  for (std::size_t n = 0; n <= 2 * block_pool::kMaxPooledBytes; ++n) {
    const unsigned k = AdjList::class_for(n);
    ASSERT_GE(AdjList::class_bytes(k), n) << n;
    if (k > 0) {
      ASSERT_LT(AdjList::class_bytes(k - 1), n) << n;
    }
  }
  EXPECT_GT(AdjList::class_bytes(127), std::size_t{1} << 44);
  EXPECT_THROW(AdjList::class_for(AdjList::class_bytes(127) + 1), std::bad_alloc);
}

// Copies share the buffer, and a shared buffer never changes: whichever
// copy writes (appends or removes) first copies it; a list that holds its
// buffer alone writes in place. No copy ever sees another's entries. The
// same holds for pooled buffers (a 4-byte header) and larger ones (length
// in 8 more header bytes), and for lists crossing from one to the other.
TEST(AdjList, CopiesShareTheHeapBufferAndWriteOnlyTheirOwn) {
  for (const int entries : {3, 9, 30, 126, 127, 128, 129, 400}) {
    SCOPED_TRACE(entries);
    AdjList a;
    std::vector<AdjEntry> want;
    for (int i = 0; i < entries; ++i) {
      a.push(i, i, 1);  // 4 bytes each
      want.push_back({static_cast<std::uint64_t>(i), static_cast<std::uint64_t>(i), 1});
    }
    ASSERT_TRUE(a.on_heap());
    const std::uint8_t* buffer = a.bytes().data();
    AdjList b = a;
    AdjList c = b;
    EXPECT_EQ(b.bytes().data(), buffer);  // shared, not copied
    EXPECT_EQ(c.bytes().data(), buffer);
    b.push(100, 100, 1);  // shared: b copies
    EXPECT_NE(b.bytes().data(), buffer);
    AdjList e = c;
    EXPECT_TRUE(e.remove(2));  // a removal from a shared buffer copies too
    EXPECT_NE(e.bytes().data(), buffer);
    a.push(300, 300, 1);  // c still shares it
    EXPECT_NE(a.bytes().data(), buffer);
    EXPECT_EQ(entries_of(c), want);
    c = AdjList();  // the buffer's last holder lets it go
    std::vector<AdjEntry> want_a = want, want_b = want, want_e = want;
    want_a.push_back({300, 300, 1});
    want_b.push_back({100, 100, 1});
    want_e.erase(want_e.begin() + 2);
    EXPECT_EQ(entries_of(a), want_a);
    EXPECT_EQ(entries_of(b), want_b);
    EXPECT_EQ(entries_of(e), want_e);
    // b holds its buffer alone: it appends in place up to its capacity.
    const std::uint8_t* own = b.bytes().data();
    while (b.size_bytes() + 4 <= b.capacity()) {
      b.push(101, 101, 1);
      want_b.push_back({101, 101, 1});
      ASSERT_EQ(b.bytes().data(), own);
    }
    b.push(102, 102, 1);  // past the capacity: a larger buffer
    want_b.push_back({102, 102, 1});
    EXPECT_EQ(entries_of(b), want_b);
    EXPECT_TRUE(b.remove(0));  // alone: in place
    want_b.erase(want_b.begin());
    EXPECT_EQ(entries_of(b), want_b);
    EXPECT_EQ(b.count(), want_b.size());
  }
  // A copy of a list that fits inline again holds its bytes inline.
  AdjList small;
  for (int i = 0; i < 3; ++i) small.push(i, i, 0);  // 3 bytes each
  ASSERT_TRUE(small.remove(0));
  ASSERT_TRUE(small.on_heap());
  const AdjList inline_copy = small;
  EXPECT_FALSE(inline_copy.on_heap());
  EXPECT_EQ(entries_of(inline_copy), entries_of(small));
}

// A buffer counts its sharers in 6 bits: a copy that would pass that gets
// a buffer of its own, and every copy still reads only its own entries.
TEST(AdjList, CopiesPastTheSharerCountGetTheirOwnBuffer) {
  for (const int entries : {5, 200}) {  // a pooled and a larger buffer
    SCOPED_TRACE(entries);
    AdjList a;
    for (int i = 0; i < entries; ++i) a.push(i, i, 1);
    const std::vector<AdjEntry> want = entries_of(a);
    constexpr std::size_t kFull = (std::size_t{1} << 6) - 1;
    std::vector<AdjList> copies;
    copies.reserve(kFull);
    for (std::size_t i = 1; i < kFull; ++i) copies.push_back(a);  // the count is full now
    EXPECT_EQ(copies.back().bytes().data(), a.bytes().data());
    AdjList own = a;
    EXPECT_NE(own.bytes().data(), a.bytes().data());
    EXPECT_EQ(entries_of(own), want);
    own.push(60, 60, 1);  // its own buffer, held alone: in place
    copies.pop_back();  // room for one more sharer
    const AdjList shared = a;
    EXPECT_EQ(shared.bytes().data(), a.bytes().data());
    a.push(50, 50, 1);
    EXPECT_NE(a.bytes().data(), shared.bytes().data());
    EXPECT_EQ(entries_of(shared), want);
    EXPECT_EQ(entries_of(copies.front()), want);
    copies.clear();
    std::vector<AdjEntry> want_a = want;
    want_a.push_back({50, 50, 1});
    EXPECT_EQ(entries_of(a), want_a);
    std::vector<AdjEntry> want_own = want;
    want_own.push_back({60, 60, 1});
    EXPECT_EQ(entries_of(own), want_own);
  }
}

// A list left alone with its buffer, once the other sharers are gone,
// writes in place again.
TEST(AdjList, LastSharerWritesOverTheBytesOfCopiesGone) {
  AdjList a;
  for (int i = 0; i < 5; ++i) a.push(i, i, 1);
  AdjList b = a;
  b.push(50, 50, 1);
  b = AdjList();
  const std::uint8_t* buffer = a.bytes().data();
  a.push(60, 60, 1);
  EXPECT_EQ(a.bytes().data(), buffer);
  std::vector<AdjEntry> want;
  for (std::uint64_t i = 0; i < 5; ++i) want.push_back({i, i, 1});
  want.push_back({60, 60, 1});
  EXPECT_EQ(entries_of(a), want);
}

// Copies of one list appended to on several threads at once: each keeps
// exactly its own entries.
TEST(AdjList, CopiesAppendOnSeveralThreads) {
  AdjList base;
  for (int i = 0; i < 20; ++i) base.push(i, i, 1);
  constexpr int kThreads = 4;
  std::vector<AdjList> copies(kThreads, base);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&copies, t] {
      for (std::uint64_t i = 0; i < 200; ++i) copies[t].push(1000 * (t + 1) + i, i, 1);
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    std::vector<AdjEntry> want = entries_of(base);
    for (std::uint64_t i = 0; i < 200; ++i) want.push_back({1000 * (t + 1) + i, i, 1});
    EXPECT_EQ(entries_of(copies[t]), want) << t;
  }
  EXPECT_EQ(base.count(), 20u);
}

TEST(AdjList, RemoveFirstMatchKeepsOrder) {
  AdjList l;
  l.push(10, 1, 0);
  l.push(11, 2, 300);
  l.push(12, 3, 0);
  std::vector<std::uint8_t> before = bytes_of(l);
  EXPECT_FALSE(l.remove(99));
  EXPECT_EQ(bytes_of(l), before);
  EXPECT_TRUE(l.remove(2));
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{10, 1, 0}, {12, 3, 0}}));
  // Only the first entry of a relationship id goes.
  l.push(13, 1, 0);
  EXPECT_TRUE(l.remove(1));
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{12, 3, 0}, {13, 1, 0}}));
}

TEST(AdjList, RandomModel) {
  std::mt19937_64 rng(11);
  AdjList l;
  std::vector<AdjEntry> model;
  for (int step = 0; step < 5000; ++step) {
    if (rng() % 3 != 0 || model.empty()) {
      unsigned w = rng() % 64;
      AdjEntry e{rng() >> w, rng() % 3000, static_cast<std::uint32_t>(rng() >> (32 + rng() % 32))};
      l.push(e.neighbour, e.relationship, e.type_id);
      model.push_back(e);
    } else {
      std::uint64_t rel = model[rng() % model.size()].relationship;
      ASSERT_TRUE(l.remove(rel));
      for (auto it = model.begin(); it != model.end(); ++it) {
        if (it->relationship == rel) {
          model.erase(it);
          break;
        }
      }
    }
    if (step % 500 == 0) {
      ASSERT_EQ(entries_of(l), model);
    }
  }
  EXPECT_EQ(entries_of(l), model);
}

// The bytes of entries in the per-entry form, and in the fixed form read
// with header h.
std::vector<std::uint8_t> per_entry_bytes(const std::vector<AdjEntry>& entries) {
  std::vector<std::uint8_t> out;
  for (const AdjEntry& e : entries) {
    std::uint8_t buf[AdjList::kMaxEntryBytes];
    const std::size_t n = AdjList::encode_entry(e.neighbour, e.relationship, e.type_id, buf);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}
std::vector<std::uint8_t> fixed_bytes(std::uint8_t h, const std::vector<AdjEntry>& entries) {
  std::vector<std::uint8_t> out;
  for (const AdjEntry& e : entries) {
    std::uint8_t buf[AdjList::kMaxEntryBytes];
    const std::size_t n = AdjList::encode_fixed_entry(h, e.neighbour, e.relationship, e.type_id, buf);
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

// Which form a heap list takes: the fixed form when its entries share a
// type width and it takes no more bytes; a wider id widens a fixed list;
// another type width puts it in the per-entry form, where it stays.
TEST(AdjList, HeapListsTakeTheSmallerForm) {
  struct Case {
    const char* what;
    std::vector<AdjEntry> entries;
    std::optional<std::uint8_t> fixed;  // none: the per-entry form
  };
  const Case cases[] = {
      {"one width", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}}, 0xC0},
      {"a wider neighbour widens", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {70000, 4, 0}}, 0xC2},
      {"a wider relationship id widens", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 1u << 20, 0}, {5, 5, 0}}, 0xD0},
      {"narrower ids later are padded", {{70000, 70000, 0}, {70001, 70001, 0}, {1, 1, 0}, {2, 2, 0}}, 0xD2},
      {"the smaller form when it goes to the heap", {{70000, 70000, 0}, {1, 1, 0}, {2, 2, 0}}, std::nullopt},
      {"one type width, several types", {{1, 1, 5}, {2, 2, 7}, {3, 3, 5}}, 0x00},
      {"two-byte types", {{1, 1, 300}, {2, 2, 65535}, {3, 3, 256}}, 0x40},
      {"four-byte types", {{1, 1, 65536}, {2, 2, 70000}}, 0x80},
      {"another type width", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 300}}, std::nullopt},
      {"a per-entry list stays so", {{1, 1, 0}, {2, 2, 0}, {3, 3, 0}, {4, 4, 300}, {5, 5, 0}, {6, 6, 0}},
       std::nullopt},
      {"fixed would take more", {{1, 1, 0}, {UINT64_MAX, 2, 0}}, std::nullopt},
      {"fixed takes as much", {{1, 1, 0}, {2, 2, 0}, {300, 3, 0}}, 0xC1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AdjList l;
    for (const AdjEntry& e : c.entries) l.push(e.neighbour, e.relationship, e.type_id);
    ASSERT_TRUE(l.on_heap());
    EXPECT_EQ(l.fixed_header(), c.fixed);
    EXPECT_EQ(entries_of(l), c.entries);
    EXPECT_EQ(bytes_of(l), c.fixed ? fixed_bytes(*c.fixed, c.entries) : per_entry_bytes(c.entries));
    EXPECT_EQ(l.count(), c.entries.size());
    // A copy reads the same, and a removal keeps the form.
    AdjList copy = l;
    EXPECT_EQ(entries_of(copy), c.entries);
    ASSERT_TRUE(copy.remove(c.entries[1].relationship));
    std::vector<AdjEntry> rest = c.entries;
    rest.erase(rest.begin() + 1);
    EXPECT_EQ(entries_of(copy), rest);
    EXPECT_EQ(entries_of(l), c.entries);
  }
}

// An emptied heap list takes the form its next entry suits, whatever form
// it had.
TEST(AdjList, EmptiedListTakesTheFormOfItsNextEntry) {
  AdjList l;
  const std::vector<AdjEntry> mixed = {{1, 1, 0}, {2, 2, 300}, {3, 3, 0}, {4, 4, 0}};
  for (const AdjEntry& e : mixed) l.push(e.neighbour, e.relationship, e.type_id);
  ASSERT_FALSE(l.fixed_header());
  for (const AdjEntry& e : mixed) ASSERT_TRUE(l.remove(e.relationship));
  ASSERT_TRUE(l.on_heap());
  EXPECT_TRUE(l.empty());
  l.push(7, 8, 0);
  EXPECT_EQ(l.fixed_header(), 0xC0);
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{7, 8, 0}}));
  const AdjList held = l;  // shares the buffer the next writes must not touch
  ASSERT_TRUE(l.remove(8));
  l.push(9, 10, 300);
  EXPECT_EQ(l.fixed_header(), 0x40);
  EXPECT_EQ(entries_of(l), (std::vector<AdjEntry>{{9, 10, 300}}));
  EXPECT_EQ(entries_of(held), (std::vector<AdjEntry>{{7, 8, 0}}));
}

// Lists in the fixed form against a model: one type each (so they stay
// fixed), ids whose widths grow as they would in a graph being loaded (the
// list widens), removals, and copies taken along the way, each of which
// must keep exactly what it held when taken. A copy left with few entries
// holds them inline.
TEST(AdjList, FixedFormAgainstAModelWithCopiesAlongTheWay) {
  for (const std::uint32_t type : {0u, 9u, 300u, 70000u}) {
    SCOPED_TRACE(type);
    std::mt19937_64 rng(type + 5);
    AdjList l;
    std::vector<AdjEntry> model;
    std::vector<std::pair<AdjList, std::vector<AdjEntry>>> copies;
    std::uint64_t next_rel = 0;
    for (int step = 0; step < 3000; ++step) {
      if (rng() % 4 != 0 || model.empty()) {
        // Ids up to a bound that grows with the step: 1 to 5 bytes.
        const std::uint64_t bound = std::uint64_t{1} << (4 + step / 100);
        const AdjEntry e{rng() % bound, next_rel, type};
        next_rel += 1 + rng() % (1 + step);
        l.push(e.neighbour, e.relationship, e.type_id);
        model.push_back(e);
      } else {
        const std::uint64_t rel = model[rng() % model.size()].relationship;
        ASSERT_TRUE(l.remove(rel));
        model.erase(std::find_if(model.begin(), model.end(),
                                 [rel](const AdjEntry& e) { return e.relationship == rel; }));
      }
      if (l.on_heap()) {
        ASSERT_TRUE(l.fixed_header());
      }
      if (step % 97 == 0) copies.emplace_back(l, model);
    }
    EXPECT_EQ(entries_of(l), model);
    for (const auto& [copy, want] : copies) EXPECT_EQ(entries_of(copy), want);
    // Removed down to one entry, a copy holds it inline with its header.
    while (model.size() > 1) {
      ASSERT_TRUE(l.remove(model.back().relationship));
      model.pop_back();
    }
    const AdjList small = l;
    EXPECT_EQ(small.on_heap(), per_entry_bytes(model).size() > AdjList::kInlineBytes);
    EXPECT_EQ(entries_of(small), model);
    if (!small.on_heap()) {
      EXPECT_EQ(bytes_of(small), per_entry_bytes(model));
    }
  }
}

// A list's capacity passes through every size class in turn (entries of 2
// bytes, smaller than every step), past the pooled sizes; a copy taken at
// each step keeps its entries while the list grows on.
TEST(AdjList, CapacityStepsThroughEverySizeClass) {
  AdjList l;
  std::vector<AdjEntry> model;
  std::vector<std::pair<AdjList, std::vector<AdjEntry>>> copies;
  std::vector<std::size_t> capacities;
  const std::size_t last = AdjList::class_for(block_pool::kMaxPooledBytes) + 3;
  while (capacities.size() <= last) {
    const std::uint64_t i = model.size() % 256;
    l.push(i, i, 0);
    model.push_back({i, i, 0});
    if (!l.on_heap()) continue;
    ASSERT_EQ(l.fixed_header(), 0xC0);
    ASSERT_EQ(l.size_bytes(), 2 * model.size());
    if (capacities.empty() || capacities.back() != l.capacity()) {
      capacities.push_back(l.capacity());
      copies.emplace_back(l, model);
    }
  }
  for (std::size_t k = 0; k < capacities.size(); ++k) EXPECT_EQ(capacities[k], AdjList::class_bytes(k)) << k;
  for (const auto& [copy, want] : copies) EXPECT_EQ(entries_of(copy), want);
  EXPECT_EQ(entries_of(l), model);
}

struct FakeDict {
  std::map<std::string, std::uint32_t, std::less<>> ids;
  std::optional<std::uint32_t> id_of(std::string_view name) const {
    auto it = ids.find(name);
    if (it == ids.end()) return std::nullopt;
    return it->second;
  }
};

TEST(TypeFilter, Resolve) {
  FakeDict dict{{{"KNOWS", 0}, {"LIKES", 3}, {"OWNS", 7}}};
  using Names = std::vector<std::string>;
  EXPECT_EQ(TypeFilter::resolve(Names{}, dict).kind(), TypeFilter::Kind::Any);
  TypeFilter one = TypeFilter::resolve(Names{"LIKES"}, dict);
  EXPECT_EQ(one.kind(), TypeFilter::Kind::One);
  EXPECT_TRUE(one.matches(3));
  EXPECT_FALSE(one.matches(0));
  EXPECT_EQ(TypeFilter::resolve(Names{"NOPE"}, dict).kind(), TypeFilter::Kind::Nothing);
  TypeFilter half = TypeFilter::resolve(Names{"NOPE", "OWNS"}, dict);
  EXPECT_EQ(half.kind(), TypeFilter::Kind::One);
  EXPECT_TRUE(half.matches(7));
  EXPECT_EQ(TypeFilter::resolve(Names{"NOPE", "GONE"}, dict).kind(), TypeFilter::Kind::Nothing);
  TypeFilter set = TypeFilter::resolve(Names{"OWNS", "KNOWS", "NOPE"}, dict);
  EXPECT_EQ(set.kind(), TypeFilter::Kind::Set);
  EXPECT_EQ(std::vector<std::uint32_t>(set.ids().begin(), set.ids().end()), (std::vector<std::uint32_t>{7, 0}));
  EXPECT_TRUE(set.matches(0));
  EXPECT_TRUE(set.matches(7));
  EXPECT_FALSE(set.matches(3));
  EXPECT_TRUE(TypeFilter::any().matches(12345));
  EXPECT_FALSE(TypeFilter::nothing().matches(0));
}

TEST(TypeFilter, LargeSetsMatchInAndPastTheBlocks) {
  std::vector<std::uint32_t> ids;
  for (std::uint32_t i = 0; i < 37; ++i) ids.push_back(i * 3);
  TypeFilter f = TypeFilter::of_ids(ids);
  for (std::uint32_t t = 0; t < 120; ++t) EXPECT_EQ(f.matches(t), t % 3 == 0 && t < 111) << t;
  TypeFilter copy = f;
  EXPECT_TRUE(copy.matches(108));
}

}  // namespace
}  // namespace zelk::store
